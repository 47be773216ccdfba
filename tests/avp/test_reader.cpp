/*
 * Drives AudioVideoReader3 over small media files made by the test helper. It checks stream
 * properties, the time stamps, indices and order of delivered frames, readTo into caller frames,
 * the choice of pixel type, and the closed state left by failed opens. Two StreamReader helpers
 * are covered as well: toFrameRate, and readInputPacket retrying EAGAIN through a read function
 * the caller supplies. Time stamps are in microseconds, for example 2000000 for the 2 s offset.
 */
#include "avp/AudioVideoReader3.h"
#include "avp/StreamReader.h"
#include "support_media.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

using avp::AudioVideoFrame;
using avp::AudioVideoReader3;

namespace
{

// 20 video frames at 30 fps (MPEG-4 with B-frames, so the decoder holds frames at the
// end) and 6 audio frames of 800 samples at 8000 Hz, both starting at 2 s.
std::string avFile()
{
    return avptest::makeMediaFile("av.mkv",
        "-f lavfi -i testsrc=size=64x48:rate=30 -f lavfi -t 0.6 -i sine=frequency=300:sample_rate=8000:"
        "samples_per_frame=800 -frames:v 20 -c:v mpeg4 -bf 2 -g 10 -c:a pcm_s16le -output_ts_offset 2");
}

// Solid red BGR0 frames stored raw: decoded as BGR32 without conversion.
std::string bgr0File()
{
    return avptest::makeMediaFile("bgr0.nut",
        "-f lavfi -i color=c=red:size=40x30:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt bgr0");
}

// One delivered frame, recorded so that order, stamps and indices can be checked after the read
// loop.
struct Event
{
    int mediaType;
    int64_t timeStamp;
    int frameIndex;
};

} // namespace

// A single read loop returns frames of both streams, each stream with its own index count. After
// the last frame, read keeps returning false.
TEST(AudioVideoReader3, TimeStampsAndDrainOrder)
{
    const std::string path = avFile();
    ASSERT_FALSE(path.empty());
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path.c_str(), true, true, avp::PixelTypeBGR32));
    EXPECT_TRUE(reader.isOpened());
    EXPECT_EQ(reader.getVideoPixelType(), avp::PixelTypeBGR32);
    EXPECT_EQ(reader.getVideoWidth(), 64);
    EXPECT_EQ(reader.getVideoHeight(), 48);
    EXPECT_DOUBLE_EQ(reader.getVideoFrameRate(), 30.0);
    EXPECT_EQ(reader.getAudioSampleRate(), 8000);
    EXPECT_EQ(reader.getAudioNumChannels(), 1);
    EXPECT_EQ(reader.getAudioSampleType(), avp::SampleTypeS16);
    EXPECT_EQ(reader.getAudioChannelLayout(), 4);  // front centre

    std::vector<Event> events;
    AudioVideoFrame frame;
    while (reader.read(frame))
    {
        ASSERT_NE(frame.data[0], nullptr);
        EXPECT_FALSE(frame.buffer);  // wraps reader memory
        if (frame.mediaType == avp::MediaTypeVideo)
        {
            EXPECT_EQ(frame.pixelType, avp::PixelTypeBGR32);
            EXPECT_EQ(frame.width, 64);
            EXPECT_GE(frame.steps[0], 256);
        }
        else
        {
            EXPECT_EQ(frame.numSamples, 800);
            EXPECT_EQ(frame.sampleType, avp::SampleTypeS16);
        }
        events.push_back({frame.mediaType, frame.timeStamp, frame.frameIndex});
        ASSERT_LT(events.size(), 100u);
    }
    // Ended for good.
    EXPECT_FALSE(reader.read(frame));
    EXPECT_FALSE(reader.read(frame));

    std::vector<Event> video, audio;
    for (const Event& e : events)
        (e.mediaType == avp::MediaTypeVideo ? video : audio).push_back(e);
    ASSERT_EQ(video.size(), 20u);
    ASSERT_EQ(audio.size(), 6u);
    for (size_t i = 0; i < video.size(); i++)
    {
        // The container keeps milliseconds.
        EXPECT_EQ(video[i].timeStamp, 2000000 + (int64_t(i) * 1000 + 15) / 30 * 1000) << i;
        EXPECT_EQ(video[i].frameIndex, int(i)) << i;
    }
    // Frame 15 falls exactly 0.5 s after the 2 s offset.
    EXPECT_EQ(video[15].timeStamp, 2500000);
    for (size_t i = 0; i < audio.size(); i++)
    {
        // Each audio frame of 800 samples at 8000 Hz lasts 100 ms, which is 100000 µs.
        EXPECT_EQ(audio[i].timeStamp, 2000000 + int64_t(i) * 100000) << i;
        EXPECT_EQ(audio[i].frameIndex, int(i)) << i;
    }
    // The frames the video decoder still held at the end come last, after all audio.
    EXPECT_EQ(events.back().mediaType, avp::MediaTypeVideo);
    EXPECT_EQ(events.back().frameIndex, 19);
}

// With audio off, readTo converts each video frame into the caller's pooled frame, so the same
// plane is reused each time and mediaType always reports video. The indices count from 0.
TEST(AudioVideoReader3, ReadToFillsPooledFramesAndRefusesOtherSizes)
{
    const std::string path = avFile();
    ASSERT_FALSE(path.empty());
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path.c_str(), false, true, avp::PixelTypeBGR32, nullptr, avp::OptionList()));
    avp::AudioVideoFramePool pool;
    ASSERT_TRUE(pool.initVideo(avp::PixelTypeBGR32, 64, 48));
    AudioVideoFrame audio, video;
    ASSERT_TRUE(pool.getFrame(video));
    unsigned char* plane = video.data[0];
    int mediaType = -1;
    int count = 0;
    while (reader.readTo(audio, video, mediaType))
    {
        EXPECT_EQ(mediaType, avp::MediaTypeVideo);
        EXPECT_EQ(video.data[0], plane);
        EXPECT_EQ(video.frameIndex, count);
        count++;
    }
    EXPECT_EQ(count, 20);
    // testsrc is not black: the conversion wrote into the pooled frame.
    int sum = 0;
    for (int i = 0; i < 64 * 4; i++)
        sum += video.data[0][i];
    EXPECT_GT(sum, 0);

    // A target of another size is never filled.
    avptest::LogCollector log;
    // The 32-pixel-wide target does not match the 64-pixel stream, so the first readTo already
    // fails and logs the buffer error.
    ASSERT_TRUE(reader.open(path.c_str(), false, true, avp::PixelTypeBGR32));
    AudioVideoFrame wrong;
    ASSERT_TRUE(wrong.createVideo(avp::PixelTypeBGR32, 32, 48));
    count = 0;
    while (reader.readTo(audio, wrong, mediaType))
        count++;
    EXPECT_EQ(count, 0);
    EXPECT_NE(log.text().find("Error in avp::VideoStreamReader::readTo, buffer not satisfied\n"), std::string::npos);
}

TEST(AudioVideoReader3, PixelTypesAsDecodedOrConverted)
{
    const std::string path = bgr0File();
    ASSERT_FALSE(path.empty());
    struct Case
    {
        int wanted;
        int delivered;
    };
    // BGR32 wanted from a BGR32 stream, or a wanted type outside the four: as decoded.
    const Case cases[] = {{avp::PixelTypeBGR32, avp::PixelTypeBGR32}, {-1, avp::PixelTypeBGR32},
        {27, avp::PixelTypeBGR32}, {avp::PixelTypeNV12, avp::PixelTypeNV12},
        {avp::PixelTypeYUV420P, avp::PixelTypeYUV420P}, {avp::PixelTypeBGR24, avp::PixelTypeBGR24}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wanted);
        AudioVideoReader3 reader;
        // Each wanted type gets a fresh reader with the container format named explicitly as
        // "nut".
        ASSERT_TRUE(reader.open(path.c_str(), false, true, c.wanted, "nut"));
        EXPECT_EQ(reader.getVideoPixelType(), c.delivered);
        AudioVideoFrame frame;
        ASSERT_TRUE(reader.read(frame));
        EXPECT_EQ(frame.pixelType, c.delivered);
        // The first frame of the 25 fps file has stamp 0. The second, read below by readTo, has
        // index 1 and stamp 40000 µs, which is 1/25 s.
        EXPECT_EQ(frame.timeStamp, 0);
        if (c.delivered == avp::PixelTypeBGR32)
        {
            // Red (the colour source passes through YUV on the way).
            EXPECT_LE(frame.data[0][0], 3);
            EXPECT_LE(frame.data[0][1], 3);
            EXPECT_GE(frame.data[0][2], 250);

            // readTo copies without conversion.
            AudioVideoFrame target, audio;
            ASSERT_TRUE(target.createVideo(avp::PixelTypeBGR32, 40, 30));
            int mediaType = -1;
            ASSERT_TRUE(reader.readTo(audio, target, mediaType));
            EXPECT_EQ(mediaType, avp::MediaTypeVideo);
            EXPECT_EQ(target.frameIndex, 1);
            EXPECT_EQ(target.timeStamp, 40000);
            // Red byte of the bottom-right pixel: row 29 starts at steps[0] * 29, column 39 at 39
            // * 4 bytes, and red is byte 2 in BGR order.
            EXPECT_GE(target.data[0][target.steps[0] * 29 + 39 * 4 + 2], 250);
        }
    }
}

// A copy of an opened reader shares its state: when the copy's open fails, the original also
// reports closed defaults and its reads fail. The three cases are no stream requested, a missing
// file, and audio requested from a file with no audio. close may be called twice on the closed
// reader.
TEST(AudioVideoReader3, FailedOpensLeaveItClosed)
{
    const std::string path = bgr0File();
    ASSERT_FALSE(path.empty());
    struct Case
    {
        const char* url;
        bool audio, video;
        const char* message;
    };
    const std::string missing = path + ".missing";
    const Case cases[] = {
        {path.c_str(), false, false,
            "Error in avp::AudioVideoReader3::Impl::open, at least audio or video should be opened\n"},
        {missing.c_str(), false, true, "Error in avp::AudioVideoReader3::Impl::open, could not open source file "},
        {path.c_str(), true, true, "Error in avp::AudioVideoReader3::Impl::open, could not find audio stream\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        avptest::LogCollector log;
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path.c_str(), false, true));
        AudioVideoReader3 copy = reader;
        EXPECT_FALSE(copy.open(c.url, c.audio, c.video));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_FALSE(reader.isOpened());
        EXPECT_EQ(reader.getVideoWidth(), 0);
        EXPECT_EQ(reader.getVideoPixelType(), -1);
        EXPECT_EQ(reader.getAudioSampleRate(), 0);
        AudioVideoFrame frame;
        EXPECT_FALSE(reader.read(frame));
        int mediaType = -1;
        EXPECT_FALSE(reader.readTo(frame, frame, mediaType));
        reader.close();
        reader.close();
    }
}

// The result is num/den only when both terms are positive, otherwise 0; for example, 30000/1001
// gives about 29.97.
TEST(StreamReader, FrameRateNeedsPositiveTerms)
{
    struct Case
    {
        int num, den;
        double rate;
    };
    const Case cases[] = {{30, 1, 30.0}, {30000, 1001, 30000.0 / 1001}, {30, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-25, 1, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(avp::toFrameRate(c.num, c.den), c.rate) << c.num << "/" << c.den;
}

namespace
{

// Counts EAGAIN replies since the last real read and is reset after each one, so every packet is
// preceded by exactly two failures.
int againCount = 0;

// Reports "try again" twice before every real packet.
int flakyRead(AVFormatContext* context, AVPacket* packet)
{
    if (againCount < 2)
    {
        againCount++;
        return AVERROR(EAGAIN);
    }
    againCount = 0;
    return av_read_frame(context, packet);
}

int alwaysAgain(AVFormatContext*, AVPacket*)
{
    return AVERROR(EAGAIN);
}

} // namespace

// readInputPacket retries the supplied read while it reports EAGAIN, so all five packets of the
// raw file arrive despite the failures. With a read that always reports EAGAIN, it gives up once
// the wait limit passed as the last argument runs out and returns that error.
TEST(StreamReader, TransientReadErrorsAreRetried)
{
    const std::string path = bgr0File();
    ASSERT_FALSE(path.empty());
    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    while (avp::readInputPacket(context, packet, &flakyRead) >= 0)
    {
        packets++;
        av_packet_unref(packet);
    }
    EXPECT_EQ(packets, 5);
    // A source that never recovers ends after the wait limit.
    EXPECT_EQ(avp::readInputPacket(context, packet, &alwaysAgain, 5000), AVERROR(EAGAIN));
    av_packet_free(&packet);
    avformat_close_input(&context);
}
