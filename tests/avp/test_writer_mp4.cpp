// The media writer into MP4 files, checked with ffprobe and a full decode.

#include "avp/AudioVideoWriter3.h"
#include "support/AvpTestFrames.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ztvo_test;

namespace
{

// Origin of the capture clock that writeClip stamps from by default. The writer makes times
// relative to the first stamp it accepts, so files start at 0, and several expected log lines
// quote this value.
const int64_t clockBase = 5000000000LL; // an arbitrary capture clock, microseconds
const int width = 320, height = 240;
// Bit masks whose set bits writeClip counts: stereo 0x3 has two bits and gives two channels, and
// mono 0x4 has one.
const int layoutMono = 0x4, layoutStereo = 0x3; // channel-layout bits

// Settings for one generated clip. The defaults describe 60 BGR32 frames at 29.97 fps with stereo
// S16 audio at 48000 Hz in 480-sample (10 ms) blocks, and each test changes only the fields it
// needs.
struct Clip
{
    int pixelType = avp::PixelTypeBGR32;
    double fps = 29.97;
    int videoFrames = 60;
    bool audio = true;
    int sampleType = avp::SampleTypeS16;
    int channelLayout = layoutStereo;
    int sampleRate = 48000;
    int blockSamples = 480;
};

// Writes video frames and audio blocks in time order, from the first frame's stamp on.
// Returns false at the first write that fails.
bool writeClip(avp::AudioVideoWriter3& writer, const Clip& clip, int64_t start = clockBase)
{
    // One channel per set layout bit, so the channel count always agrees with the layout passed to
    // the writer.
    int channels = __builtin_popcount(clip.channelLayout);
    // Length of the video in microseconds, truncated: 60 frames at 29.97 fps give 2002002 us.
    // Audio is written until it covers this span.
    int64_t duration = int64_t(clip.videoFrames * 1000000.0 / clip.fps);
    int v = 0;
    int64_t a = 0; // samples written
    // Runs until every video frame is written and, with audio on, until the written samples reach
    // the video's length. With the defaults that takes 201 blocks, because after 200 blocks (96000
    // samples) the audio is at 2000000 us, still short of 2002002.
    while (v < clip.videoFrames || (clip.audio && a * 1000000 / clip.sampleRate < duration))
    {
        // Each stamp comes from the frame index rather than from adding a rounded interval, so no
        // error piles up: frame 1 at 29.97 fps is start + 33366 us.
        int64_t vts = start + int64_t(v * 1000000.0 / clip.fps);
        int64_t ats = start + a * 1000000 / clip.sampleRate;
        // Audio goes first only when its stamp is strictly earlier. On a tie video is written, so
        // the very first frame is video and fixes the writer's origin, which the first test reads
        // from the log.
        bool audioNext = clip.audio && a * 1000000 / clip.sampleRate < duration &&
                         (v >= clip.videoFrames || ats < vts);
        if (audioNext)
        {
            avp::AudioVideoFrame f = makeAudioFrame(clip.sampleType, channels, clip.channelLayout,
                clip.sampleRate, clip.blockSamples, a, ats);
            if (!writer.write(f))
                return false;
            // Advancing by whole blocks keeps each block's stamp equal to its sample position; 480
            // samples are 10000 us at 48000 Hz.
            a += clip.blockSamples;
        }
        else
        {
            if (!writer.write(makeVideoFrame(clip.pixelType, width, height, vts, v)))
                return false;
            v++;
        }
    }
    // Reached only when every write succeeded.
    return true;
}

// Calls quietFFmpegLog once while the binary loads, before any test runs; the comma expression
// just gives the call a bool to initialize.
const bool quiet = (quietFFmpegLog(), true);

// Opens an MP4 for the clip with AAC audio, included only when clip.audio is set, and the given
// video encoder. The default options ask for the ultrafast preset, and tests pass other lists to
// change it.
bool openMp4(avp::AudioVideoWriter3& writer, const std::string& path, const Clip& clip,
    const std::string& videoEncoder = "h264", const avp::OptionList& options = {{"preset", "ultrafast"}})
{
    return writer.open(path, "mp4", clip.audio, "aac", clip.sampleType, clip.channelLayout,
        clip.sampleRate, 96000, videoEncoder, clip.pixelType, width, height, clip.fps, 500000, options);
}

// For each encoder name and input pixel type, writes the default clip and checks with ffprobe that
// the file holds one H.264 and one AAC stream of the designed size, rate and frame count.
TEST(WriterMp4, FileHasTheDesignedStreams)
{
    struct Case
    {
        const char* encoder;
        int pixelType;
        double fps;
        const char* frameRate;
    };
    // Both encoder names must yield codec_name h264, and every input pixel type must come out as
    // yuv420p. The fps values come back as exact fractions, so 29.97 becomes 30000/1001.
    const Case cases[] = {
        {"h264", avp::PixelTypeBGR32, 29.97, "30000/1001"},
        {"h264_1", avp::PixelTypeYUV420P, 25, "25/1"},
        {"h264", avp::PixelTypeNV12, 59.94, "60000/1001"},
        {"h264_1", avp::PixelTypeBGR24, 30, "30/1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.pixelType));
        TempDir dir;
        std::string path = dir.file("clip.mp4");
        Clip clip;
        clip.pixelType = c.pixelType;
        clip.fps = c.fps;
        // Captures the writer's log from here on, so failures print it and the origin message can
        // be looked for.
        AvpLogCapture log;
        {
            avp::AudioVideoWriter3 writer;
            // Two B frames reorder the packets, yet the checks below still expect the stream to
            // start at 0 and keep every frame.
            ASSERT_TRUE(openMp4(writer, path, clip, c.encoder, {{"preset", "veryfast"}, {"bf", "2"}}))
                << log.log();
            ASSERT_TRUE(writeClip(writer, clip)) << log.log();
            // The file is finished on close, and ffprobe reads it only after the writer's scope
            // has ended.
            writer.close();
        }
        std::vector<ProbedStream> streams = probeStreams(path);
        const ProbedStream* video = findStream(streams, "video");
        const ProbedStream* audio = findStream(streams, "audio");
        ASSERT_NE(video, nullptr) << path;
        ASSERT_NE(audio, nullptr) << path;
        EXPECT_EQ(field(video, "codec_name"), "h264");
        EXPECT_EQ(field(video, "width"), "320");
        EXPECT_EQ(field(video, "height"), "240");
        EXPECT_EQ(field(video, "pix_fmt"), "yuv420p");
        EXPECT_EQ(field(video, "r_frame_rate"), c.frameRate);
        EXPECT_EQ(field(video, "avg_frame_rate"), c.frameRate);
        // The stamps start at clockBase, so a start of 0 shows the writer made times relative to
        // the first frame.
        EXPECT_EQ(field(video, "start_pts"), "0");
        EXPECT_EQ(field(video, "nb_read_frames"), std::to_string(clip.videoFrames));
        EXPECT_EQ(field(audio, "codec_name"), "aac");
        EXPECT_EQ(field(audio, "sample_rate"), "48000");
        EXPECT_EQ(field(audio, "channels"), "2");
        // An empty string means a full decode of the file reported no error.
        EXPECT_EQ(decodeErrors(path), "");
        // writeClip writes video first, so the origin comes from the first video frame's stamp.
        EXPECT_TRUE(log.contains("Info in avp::AudioVideoWriter3::Impl::write, use extern time stamp, "
                                 "first pts video " + std::to_string(clockBase) + "\n"))
            << log.log();
    }
}

// Feeds single video frames with chosen stamps and checks which ones reach the file. Frames before
// the origin, at the same frame time as the last kept one, or earlier than it are dropped.
TEST(WriterMp4, VideoTimesAreRelativeToTheFirstFrameAndNeverRepeat)
{
    // 30 fps: one frame every 33333 us. Stamps relative to the first frame, and whether the
    // frame reaches the file.
    struct Step
    {
        int64_t offset;
        bool kept;
        const char* message;
    };
    // The messages imply each stamp is rounded to the nearest interval. 40000 us is 1.2 intervals
    // and becomes frame 1; 20000 us (0.6) becomes 1 and repeats it; 10000 us (0.3) becomes 0,
    // earlier than 1. 66667 and 133333 land on 2 and 4.
    const Step steps[] = {
        {0, true, nullptr},
        {0, false, "Warning in avp::BuiltinCodecVideoStreamWriter::writeFrame, incoming video frame "
                   "pts equals last frame pts (0), which may cause video encoder warning, skip "
                   "writing this frame\n"},
        {-10000, false, "Info in avp::AudioVideoWriter3::Impl::write, current frame time stamp "
                        "4999990000 smaller than first time stamp 5000000000, skip writing this frame\n"},
        {40000, true, nullptr},
        {45000, false, "pts equals last frame pts (1)"},
        {20000, false, "Warning in avp::BuiltinCodecVideoStreamWriter::writeFrame, incoming video "
                       "frame pts equals last frame pts (1)"},
        {10000, false, "incoming video frame pts (0) smaller than last frame pts (1), skip writing this frame\n"},
        {66667, true, nullptr},
        {133333, true, nullptr},
    };
    TempDir dir;
    std::string path = dir.file("times.mp4");
    Clip clip;
    clip.fps = 30;
    clip.audio = false;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(openMp4(writer, path, clip));
        int index = 0;
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.offset);
            AvpLogCapture log;
            // Dropped frames still return true: a skip is logged, not reported as a failed write.
            EXPECT_TRUE(writer.write(
                makeVideoFrame(clip.pixelType, width, height, clockBase + step.offset, index++)));
            // Kept frames must log no skip, so a frame dropped by mistake fails here.
            if (step.message)
                EXPECT_TRUE(log.contains(step.message)) << log.log();
            else
                EXPECT_FALSE(log.contains("skip writing")) << log.log();
        }
    }
    // Kept frames have presentation times 0, 1, 2, 4 frame intervals.
    std::vector<ProbedStream> streams = probeStreams(path);
    const ProbedStream* video = findStream(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(field(video, "nb_read_frames"), "4");
    std::string timeBase = field(video, "time_base");
    // The time base reads as num/den, and only the denominator after the slash is used.
    int tbDen = std::atoi(timeBase.substr(timeBase.find('/') + 1).c_str());
    // The expected times are whole multiples of den/30, so den must divide by 30. With 1/15360,
    // one interval is 512 ticks and the list is 0, 512, 1024, 2048.
    ASSERT_EQ(tbDen % 30, 0) << timeBase;
    std::vector<long long> expected = {0, tbDen / 30, 2 * tbDen / 30, 4 * tbDen / 30};
    // The frame stamped 133333 lands on 4 intervals, leaving a gap at 3 rather than being moved
    // up.
    EXPECT_EQ(packetPts(path, "v"), expected);
    EXPECT_EQ(decodeErrors(path), "");
}

// An audio block written first sets the origin for both streams. Video stamped before it is
// dropped, and video after it starts one interval in.
TEST(WriterMp4, FirstAudioFrameFixesTheOriginForVideoToo)
{
    TempDir dir;
    std::string path = dir.file("origin.mp4");
    Clip clip;
    clip.fps = 30;
    AvpLogCapture log;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(openMp4(writer, path, clip));
        // 480 samples starting at sample 0, stamped at clockBase. This is the first write, so the
        // log should name audio as the origin.
        ASSERT_TRUE(writer.write(makeAudioFrame(clip.sampleType, 2, clip.channelLayout,
            clip.sampleRate, 480, 0, clockBase)));
        EXPECT_TRUE(log.contains("Info in avp::AudioVideoWriter3::Impl::write, use extern time stamp, "
                                 "first pts audio 5000000000\n"))
            << log.log();
        // Before the origin: dropped, reported as written.
        EXPECT_TRUE(writer.write(makeVideoFrame(clip.pixelType, width, height, clockBase - 1, 0)));
        // Each step writes video frame i at i/30 s and then a 1600-sample block (1/30 s at 48000
        // Hz). The blocks start at 10000 us, right after the first 480-sample block, so the audio
        // has no gaps.
        for (int i = 1; i <= 30; i++)
        {
            ASSERT_TRUE(writer.write(makeVideoFrame(clip.pixelType, width, height,
                clockBase + i * 1000000LL / 30, i)));
            ASSERT_TRUE(writer.write(makeAudioFrame(clip.sampleType, 2, clip.channelLayout,
                clip.sampleRate, 1600, 480 + (i - 1) * 1600, clockBase + 10000 + (i - 1) * 1000000LL / 30)));
        }
    }
    std::vector<ProbedStream> streams = probeStreams(path);
    const ProbedStream* video = findStream(streams, "video");
    ASSERT_NE(video, nullptr);
    // Only the 30 frames stamped after the origin count.
    EXPECT_EQ(field(video, "nb_read_frames"), "30");
    std::string timeBase = field(video, "time_base");
    int tbDen = std::atoi(timeBase.substr(timeBase.find('/') + 1).c_str());
    std::vector<long long> pts = packetPts(path, "v");
    ASSERT_FALSE(pts.empty());
    // One frame after the audio origin (the file's edit lists may round by a fraction of a
    // millisecond).
    EXPECT_NEAR(pts.front(), tbDen / 30, tbDen / 1000);
    // The audio starts at 0 (after the AAC encoder's priming packet) and runs on in steps
    // of one encoder frame.
    std::vector<long long> audioPts = packetPts(path, "a");
    // Packets with negative times come before the first real sample and are skipped.
    auto first = std::find_if(audioPts.begin(), audioPts.end(), [](long long p) { return p >= 0; });
    ASSERT_TRUE(first != audioPts.end() && first + 1 != audioPts.end());
    EXPECT_EQ(*first, 0);
    // The audio time base is 1/48000 here, so the second packet sits one AAC frame of 1024 samples
    // later.
    EXPECT_EQ(*(first + 1), 1024);
    EXPECT_EQ(decodeErrors(path), "");
}

// Opens three outputs in turn with one writer, once for each encoder name, and checks that each
// file is complete and starts at 0.
TEST(WriterMp4, ReopeningFinishesTheOldOutputAndStartsAtZeroAgain)
{
    // MP4 wants global headers: every segment's encoder headers (extradata) are made and
    // released again; under the sanitizers a second release or a leak fails this test.
    for (const char* encoder : {"h264", "h264_1"})
    {
        SCOPED_TRACE(encoder);
        TempDir dir;
        Clip clip;
        clip.videoFrames = 15;
        avp::AudioVideoWriter3 writer;
        writer.close(); // closing a closed writer is harmless
        const std::string paths[] = {dir.file("a.mp4"), dir.file("b.mp4"), dir.file("c.mp4")};
        for (int k = 0; k < 3; k++)
        {
            // Each segment starts later on the capture clock; b is opened over an open a.
            ASSERT_TRUE(openMp4(writer, paths[k], clip, encoder));
            // Starts are 0, 7 and 14 s after clockBase. A 15-frame clip at 29.97 fps lasts about
            // 0.5 s, so each origin is far from the last, and a file starting at 0 shows the
            // origin was reset.
            ASSERT_TRUE(writeClip(writer, clip, clockBase + k * 7000000LL));
            // Only the last output is closed explicitly, and twice; a and b are finished by the
            // later opens.
            if (k == 2)
            {
                writer.close();
                writer.close();
            }
        }
        // Each file must be readable and hold both streams with all 15 frames.
        for (const std::string& path : paths)
        {
            SCOPED_TRACE(path);
            std::vector<ProbedStream> streams = probeStreams(path);
            const ProbedStream* video = findStream(streams, "video");
            ASSERT_NE(video, nullptr);
            ASSERT_NE(findStream(streams, "audio"), nullptr);
            EXPECT_EQ(field(video, "start_pts"), "0");
            EXPECT_EQ(field(video, "nb_read_frames"), "15");
            EXPECT_EQ(decodeErrors(path), "");
        }
    }
}

// Writes only through a copy of the writer. The file must then hold all 10 frames, which shows the
// copy and the original reach the same output.
TEST(WriterMp4, CopiesShareOneOutput)
{
    TempDir dir;
    std::string path = dir.file("shared.mp4");
    Clip clip;
    clip.audio = false;
    clip.videoFrames = 10;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(openMp4(writer, path, clip));
        // The original stays open and in scope until the block ends.
        avp::AudioVideoWriter3 copy = writer;
        ASSERT_TRUE(writeClip(copy, clip));
        // The last copy going out of scope closes the file.
    }
    std::vector<ProbedStream> streams = probeStreams(path);
    EXPECT_EQ(field(findStream(streams, "video"), "nb_read_frames"), "10");
    EXPECT_EQ(decodeErrors(path), "");
}

// Writes the default clip with audio at 44000 Hz and checks the stored rate, time base and audio
// duration.
TEST(WriterMp4, AudioAtARateTheEncoderLacksKeepsItsDuration)
{
    // 44000 Hz is not an AAC rate: the encoder runs at another rate, and the stream's time
    // base follows it, so two seconds of sound stay two seconds long.
    TempDir dir;
    std::string path = dir.file("rate.mp4");
    Clip clip;
    // 441 samples at 44000 Hz make blocks of 10.02 ms.
    clip.sampleRate = 44000;
    clip.blockSamples = 441;
    AvpLogCapture log;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(openMp4(writer, path, clip));
        ASSERT_TRUE(writeClip(writer, clip)) << log.log();
    }
    // The line shows the rate was changed on open; the value after it is not checked here.
    EXPECT_TRUE(log.contains("Info in addAudioStream, requested sample rate 44000, actual sample rate "))
        << log.log();
    std::vector<ProbedStream> streams = probeStreams(path);
    const ProbedStream* audio = findStream(streams, "audio");
    ASSERT_NE(audio, nullptr);
    int rate = std::atoi(field(audio, "sample_rate").c_str());
    // The stored rate differs from 44000 and the time base is one over it, so packet times count
    // the encoder's own samples.
    EXPECT_NE(rate, 44000);
    EXPECT_EQ(field(audio, "time_base"), "1/" + std::to_string(rate));
    double duration = std::atof(field(audio, "duration").c_str());
    // 60 frames at 29.97 fps last about 2.002 s, and the audio must come within 0.1 s of that.
    EXPECT_NEAR(duration, clip.videoFrames / clip.fps, 0.1);
    EXPECT_EQ(decodeErrors(path), "");
}

TEST(WriterMp4, JitteryAudioStampsNeverMakeEncoderFramesGoBack)
{
    // Every fifth 10 ms block claims to start 30 ms early, as a capture clock may do.
    TempDir dir;
    std::string path = dir.file("jitter.mp4");
    AvpLogCapture log;
    {
        avp::AudioVideoWriter3 writer;
        Clip clip;
        clip.audio = true;
        ASSERT_TRUE(openMp4(writer, path, clip));
        // A single video frame at clockBase sets the origin before any audio.
        ASSERT_TRUE(writer.write(makeVideoFrame(clip.pixelType, width, height, clockBase, 0)));
        for (int j = 0; j < 200; j++)
        {
            // j = 4 gives clockBase + 10000, earlier than block 3 at clockBase + 30000. Block 5 is
            // back on time at + 50000.
            int64_t ts = clockBase + j * 10000LL - (j % 5 == 4 ? 30000 : 0);
            // Sample positions run on in steps of 480 whatever the stamp says.
            ASSERT_TRUE(writer.write(makeAudioFrame(clip.sampleType, 2, clip.channelLayout, 48000,
                480, j * 480LL, ts)))
                << "block " << j << "\n" << log.log();
        }
    }
    std::vector<long long> pts = packetPts(path, "a");
    // 96000 samples make about 93 AAC frames of 1024, so 90 or fewer packets means sound was lost.
    ASSERT_GT(pts.size(), 90u);
    for (size_t i = 1; i < pts.size(); i++)
        ASSERT_GE(pts[i] - pts[i - 1], 1024) << "packet " << i;
    EXPECT_EQ(decodeErrors(path), "");
}

// Frames whose kind, size or format differ from the open streams are refused with false and a log
// line, and the writer still takes good frames afterwards.
TEST(WriterMp4, FramesThatDoNotMatchTheStreamsAreRefused)
{
    TempDir dir;
    Clip clip;
    avp::AudioVideoWriter3 writer;
    ASSERT_TRUE(openMp4(writer, dir.file("refuse.mp4"), clip));
    // A good first frame sets the origin, so the refusals below are about stream settings, not
    // time.
    ASSERT_TRUE(writer.write(makeVideoFrame(clip.pixelType, width, height, clockBase, 0)));

    struct Case
    {
        avp::AudioVideoFrame frame;
        const char* message;
    };
    // A valid stereo block whose media type is changed to -1, making it neither audio nor video.
    avp::AudioVideoFrame audioOfNoKind = makeAudioFrame(avp::SampleTypeS16, 2, layoutStereo, 48000, 480, 0, clockBase);
    audioOfNoKind.mediaType = -1;
    // Each message gives the frame's value next to the one the stream requires, so the log shows
    // which field did not match. Width 322, one channel and FLTP samples each differ from the clip
    // in a single field.
    Case cases[] = {
        {avp::AudioVideoFrame(), "Error in avp::AudioVideoWriter3::Impl::write, frame data NULL, cannot write\n"},
        {audioOfNoKind, "Error in avp::AudioVideoWriter3::Impl::write, frame neither audio nor video, cannot write\n"},
        {makeVideoFrame(clip.pixelType, 322, 240, clockBase + 40000, 1),
         "media type 1, require 1, width 322, require 320, height 240, require 240, pixel type 298, "
         "require 298, failed to write\n"},
        {makeVideoFrame(avp::PixelTypeYUV420P, 320, 240, clockBase + 40000, 1),
         "pixel type 0, require 298, failed to write\n"},
        {makeAudioFrame(avp::SampleTypeS16, 1, layoutMono, 48000, 480, 0, clockBase),
         "media type 0, require 0, num channels 1, required 2, channle layout 4, require 3, "
         "sample type 1, require 1,  failed to write\n"},
        {makeAudioFrame(avp::SampleTypeFLTP, 2, layoutStereo, 48000, 480, 0, clockBase),
         "sample type 8, require 1,  failed to write\n"},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        AvpLogCapture log;
        // Each bad frame returns false, unlike the silent drops of early stamps, which return
        // true.
        EXPECT_FALSE(writer.write(c.frame));
        EXPECT_TRUE(log.contains(c.message)) << log.log();
    }
    // The writer stays usable.
    EXPECT_TRUE(writer.write(makeVideoFrame(clip.pixelType, width, height, clockBase + 40000, 1)));
    writer.close();
    // The closed file must decode without error.
    EXPECT_EQ(decodeErrors(dir.file("refuse.mp4")), "");
}

} // namespace
