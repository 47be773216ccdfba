#include "avp/AudioVideoReader3.h"
#include "avp/StreamReader.h"
#include "support/LocalPeers.h"
#include "support_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using avp::AudioVideoFrame;
using avp::AudioVideoReader3;

namespace
{

const char* multiFrameText =
    "Error in decodeAudioPacket, decoded num of bytes not equal to packet size, such packet containing multiple "
    "frames is not supported in this library\n";

int probedFrames(const std::string& path, const std::string& kind)
{
    for (const ztvo_test::ProbedStream& s : ztvo_test::probeStreams(path))
    {
        auto type = s.find("codec_type");
        auto frames = s.find("nb_read_frames");
        if (type != s.end() && type->second == kind && frames != s.end())
            return std::atoi(frames->second.c_str());
    }
    return -1;
}

// AV1: its decoder runs frame threads of its own, keeps pictures back and refuses new
// packets until they are taken.
std::string av1File()
{
    return avptest::makeMediaFile("av1.mkv",
        "-f lavfi -i testsrc=size=64x64:rate=30 -frames:v 48 -c:v libaom-av1 -cpu-used 8 -g 12 -threads 2");
}

// 1 s of MP2 at 32 kHz, one frame (1152 samples) per packet.
std::string mp2File()
{
    return avptest::makeMediaFile("one.mp2",
        "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 1 -c:a mp2 -b:a 64k");
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the second packet's data to the first's.
void appendData(AVPacket* first, const AVPacket* second)
{
    const int size = first->size;
    av_grow_packet(first, second->size);
    std::copy(second->data, second->data + second->size, first->data + size);
}

// The packets of source joined two by two by join into the packets of a NUT file named
// name beside it, whose reader leaves packets as stored.
std::string pairedFile(const std::string& source, const std::string& name,
    const std::function<void(AVPacket*, const AVPacket*)>& join)
{
    if (source.empty())
        return std::string();
    const std::string path = source.substr(0, source.rfind('/')) + "/" + name;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, source.c_str(), nullptr, nullptr) < 0)
        return std::string();
    avformat_find_stream_info(in, nullptr);
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "nut", path.c_str());
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar);
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[0]->time_base;
    bool ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVPacket* first = av_packet_alloc();
    AVPacket* second = av_packet_alloc();
    while (ok && av_read_frame(in, first) >= 0)
    {
        if (av_read_frame(in, second) >= 0)
        {
            join(first, second);
            first->duration += second->duration;
            av_packet_unref(second);
        }
        av_packet_rescale_ts(first, in->streams[0]->time_base, stream->time_base);
        first->stream_index = 0;
        ok = av_interleaved_write_frame(out, first) >= 0;
        av_packet_unref(first);
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&first);
    av_packet_free(&second);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok ? path : std::string();
}

// The MP2 frames of mp2File joined two by two.
std::string pairedMp2File()
{
    return pairedFile(mp2File(), "paired.nut", appendData);
}

// VP9 without hidden frames (one shown picture per packet), its packets joined two by two
// into superframes of two shown pictures. Its decoder splits a superframe into its frames
// and takes the next packet only once both are out: the packet after each superframe finds
// it still holding the second picture and is refused.
std::string vp9SuperframeFile()
{
    const std::string source = avptest::makeMediaFile("shown.webm",
        "-f lavfi -i testsrc=size=64x64:rate=30 -frames:v 48 -c:v libvpx-vp9 -auto-alt-ref 0 -lag-in-frames 0 "
        "-deadline realtime -cpu-used 8");
    return pairedFile(source, "superframes.nut", [](AVPacket* first, const AVPacket* second) {
        const uint32_t sizes[2] = {static_cast<uint32_t>(first->size), static_cast<uint32_t>(second->size)};
        appendData(first, second);
        // The index: a marker (two frames, sizes of four bytes), the sizes, the marker again.
        const uint8_t marker = 0xc0 | (3 << 3) | 1;
        uint8_t index[10] = {marker};
        for (int f = 0; f < 2; f++)
            for (int b = 0; b < 4; b++)
                index[1 + 4 * f + b] = static_cast<uint8_t>(sizes[f] >> (8 * b));
        index[9] = marker;
        const int size = first->size;
        av_grow_packet(first, sizeof index);
        std::copy(index, index + sizeof index, first->data + size);
    });
}

// Two raw streams one after the other, the second with other parameters.
std::string joinedFile(const std::string& name, const std::string& firstArgs, const std::string& secondArgs)
{
    const std::string a = avptest::makeMediaFile(name + ".a", firstArgs);
    const std::string b = avptest::makeMediaFile(name + ".b", secondArgs);
    if (a.empty() || b.empty())
        return std::string();
    const std::string path = a.substr(0, a.size() - 2);
    std::ofstream(path, std::ios::binary) << readBytes(a) << readBytes(b);
    return path;
}

// Marks a packet's first and last samples as skipped, as containers mark an encoder's
// start-up and the padding of its last frame.
void markSkipped(AVPacket* packet, uint32_t start, uint32_t end)
{
    uint8_t* marks = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
    AV_WL32(marks, start);
    AV_WL32(marks + 4, end);
    marks[8] = marks[9] = 0;
}

// The packets of an input's first stream, read up front.
struct Input
{
    explicit Input(const std::string& path)
    {
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
            return;
        avformat_find_stream_info(context, nullptr);
        for (;;)
        {
            avp::PacketPtr p(av_packet_alloc());
            if (av_read_frame(context, p.get()) < 0)
                break;
            packets.push_back(std::move(p));
        }
    }
    ~Input() { avformat_close_input(&context); }
    AVFormatContext* context = nullptr;
    std::vector<avp::PacketPtr> packets;
};

// A decoder of the input's first stream of its own, cutting what the packets mark as skipped
// itself as FFmpeg's decoders do unless told otherwise; null when it does not open.
avp::CodecContextPtr decoderOf(const Input& input)
{
    const AVStream* stream = input.context->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    avp::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) != 0)
        return nullptr;
    return decoder;
}

typedef std::vector<std::pair<int, int64_t> > SampleStamps; // samples and time stamp of each frame

struct Counts
{
    int audio = 0;
    int video = 0;
};

Counts readAll(const std::string& path, bool audio, bool video)
{
    Counts counts;
    AudioVideoReader3 reader;
    if (!reader.open(path.c_str(), audio, video, -1))
        return counts;
    AudioVideoFrame frame;
    for (int i = 0; i < 1000 && reader.read(frame); i++)
        (frame.mediaType == avp::MediaTypeVideo ? counts.video : counts.audio)++;
    return counts;
}

} // namespace

// Every picture comes out of a decoder that runs frame threads, holds pictures back and
// refuses packets meanwhile: a refused packet is sent again.
TEST(StreamReader, PacketsRefusedWhileTheDecoderHoldsFramesAreSentAgain)
{
    const std::string path = av1File();
    ASSERT_FALSE(path.empty());
    const int expected = probedFrames(path, "video");
    ASSERT_EQ(expected, 48);

    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    const AVCodecParameters* par = context->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    decoder->thread_count = 4;
    decoder->thread_type = FF_THREAD_FRAME;
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVFrame* decoded = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int frames = 0;
    int resent = 0;
    auto decode = [&](AVPacket* p) {
        int gotFrame = 0;
        int ret = avp::decodeVideoPacket(p, decoder, decoded, par->width, par->height, par->format, nullptr,
            nullptr, nullptr, gotFrame);
        frames += gotFrame;
        return ret;
    };
    while (av_read_frame(context, packet) >= 0)
    {
        int ret = decode(packet);
        for (int i = 0; i < 100 && ret == 0; i++, resent++)
            ret = decode(packet);
        EXPECT_EQ(ret, packet->size);
        av_packet_unref(packet);
    }
    for (int i = 0; i < 100 && frames < expected + 1; i++)
        decode(packet);
    EXPECT_EQ(frames, expected) << resent << " packets sent again";
    av_packet_free(&packet);
    av_frame_free(&decoded);
    avcodec_free_context(&decoder);
    avformat_close_input(&context);

    // The reader's own decoder gets them all as well.
    avptest::LogCollector log;
    EXPECT_EQ(readAll(path, false, true).video, expected);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

// A stream reader handed each packet once, as it comes: its own decoder refuses the packet
// after each superframe while it still holds the superframe's second picture. Each refused
// packet waits and goes in again, and every picture comes out, in order, by both read paths.
TEST(StreamReader, PacketsItsDecoderRefusesWaitAndGoInAgain)
{
    const std::string path = vp9SuperframeFile();
    ASSERT_FALSE(path.empty());
    const int expected = probedFrames(path, "video");
    ASSERT_EQ(expected, 48);

    for (bool wrapped : {true, false})
    {
        SCOPED_TRACE(wrapped ? "readFrame" : "readTo");
        AVFormatContext* context = nullptr;
        ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
        avptest::LogCollector log;
        std::vector<int64_t> stamps;
        {
            avp::VideoStreamReader reader;
            ASSERT_TRUE(reader.open(context, 0, avp::PixelTypeBGR32));
            AudioVideoFrame frame;
            if (!wrapped)
            {
                ASSERT_TRUE(frame.createVideo(avp::PixelTypeBGR32, 64, 64));
            }
            const auto read = [&](AVPacket* p) { return wrapped ? reader.readFrame(p, frame) : reader.readTo(p, frame); };
            AVPacket* packet = av_packet_alloc();
            int packets = 0;
            while (av_read_frame(context, packet) >= 0)
            {
                packets++;
                if (read(packet))
                    stamps.push_back(frame.timeStamp);
            }
            EXPECT_EQ(packets, expected / 2);
            // The end: the decoder drained, one picture a call.
            for (int i = 0; i < 100 && read(packet); i++)
                stamps.push_back(frame.timeStamp);
            av_packet_free(&packet);
        }
        avformat_close_input(&context);
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        ASSERT_EQ(static_cast<int>(stamps.size()), expected);
        // The two pictures of a superframe share its time stamp; the superframes follow in order.
        for (int i = 1; i < expected; i++)
        {
            if (i % 2)
                EXPECT_EQ(stamps[i], stamps[i - 1]) << i;
            else
                EXPECT_GT(stamps[i], stamps[i - 1]) << i;
        }
    }
    // The reader gets them all as well.
    EXPECT_EQ(readAll(path, false, true).video, expected);
}

// A packet that holds more than one audio frame is refused with its message, and the
// frames after it still come.
TEST(AudioVideoReader3, AudioPacketsOfSeveralFramesAreRefused)
{
    const std::string single = mp2File();
    const std::string paired = pairedMp2File();
    ASSERT_FALSE(single.empty());
    ASSERT_FALSE(paired.empty());
    const int frames = probedFrames(single, "audio");
    ASSERT_GT(frames, 20);

    avptest::LogCollector log;
    EXPECT_EQ(readAll(single, true, false).audio, frames);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();

    log.clear();
    // An odd count leaves the last packet with one frame.
    EXPECT_EQ(readAll(paired, true, false).audio, frames % 2);
    const std::string text = log.text();
    EXPECT_NE(text.find(multiFrameText), std::string::npos) << text;
    EXPECT_NE(text.find("Error in avp::AudioStreamReader::readFrame, decoding audio packet failed\n"),
        std::string::npos);

    // The same when none of the packet's samples are kept: both its frames marked as skipped.
    Input input(paired);
    ASSERT_GT(input.packets.size(), 2u);
    avp::AudioStreamReader reader;
    ASSERT_TRUE(reader.open(input.context, 0));
    markSkipped(input.packets[0].get(), 2 * 1152, 0);
    log.clear();
    AudioVideoFrame frame;
    EXPECT_FALSE(reader.readFrame(input.packets[0].get(), frame));
    EXPECT_NE(log.text().find(multiFrameText), std::string::npos) << log.text();

    // The same when the decoder gives no frame yet while it still holds the packet's rest: left
    // to cut padding itself, it pauses once it has cut more than max_samples in one call. Five
    // FLAC frames in one packet, the four of 1152 samples cut as padding (two a call, the first
    // call being the send's), the last one of 500 held back.
    const std::string flac = avptest::makeMediaFile("short.flac",
        "-f lavfi -i sine=sample_rate=32000 -af atrim=end_sample=5108 -c:a flac -frame_size 1152");
    ASSERT_FALSE(flac.empty());
    Input five(flac);
    ASSERT_EQ(five.packets.size(), 5u);
    AVPacket* joined = five.packets[0].get();
    for (size_t i = 1; i < five.packets.size(); i++)
        appendData(joined, five.packets[i].get());
    markSkipped(joined, 0, 1152);
    avp::CodecContextPtr decoder = decoderOf(five);
    ASSERT_TRUE(decoder);
    decoder->max_samples = 1152;
    avp::FramePtr decoded(av_frame_alloc());
    log.clear();
    int numSamples = 0;
    int gotFrame = 0;
    EXPECT_EQ(avp::decodeAudioPacket(joined, decoder.get(), decoded.get(), 32000, decoder->sample_fmt, 1,
                  numSamples, gotFrame),
        -1);
    EXPECT_EQ(gotFrame, 0);
    EXPECT_NE(log.text().find(multiFrameText), std::string::npos) << log.text();
}

// Samples a stream marks as skipped (at its start, carried over to the next frames, at its
// end) are cut as the decoder cuts them when it is left to: the same frames with the same
// sample counts and time stamps.
TEST(StreamReader, AudioSamplesMarkedAsSkippedAreCutAsTheDecoderCutsThem)
{
    const std::string path = mp2File();
    ASSERT_FALSE(path.empty());
    const struct
    {
        uint32_t start, end;
    } cases[] = {{1152, 0}, {1500, 0}, {100, 0}, {0, 500}, {0, 1152}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.start) + " at the start, " + std::to_string(c.end) + " at the end");
        Input input(path);
        ASSERT_GT(input.packets.size(), 4u);
        markSkipped(input.packets.front().get(), c.start, 0);
        markSkipped(input.packets.back().get(), 0, c.end);
        const AVStream* stream = input.context->streams[0];

        // The decoder's own cut.
        SampleStamps expected;
        avp::CodecContextPtr decoder = decoderOf(input);
        ASSERT_TRUE(decoder);
        AVFrame* decoded = av_frame_alloc();
        for (size_t i = 0; i <= input.packets.size(); i++)
        {
            avcodec_send_packet(decoder.get(), i < input.packets.size() ? input.packets[i].get() : nullptr);
            while (avcodec_receive_frame(decoder.get(), decoded) == 0)
            {
                expected.emplace_back(decoded->nb_samples,
                    av_rescale_q(decoded->best_effort_timestamp, stream->time_base, AVRational{1, 1000000}));
                av_frame_unref(decoded);
            }
        }
        av_frame_free(&decoded);

        avptest::LogCollector log;
        avp::AudioStreamReader reader;
        ASSERT_TRUE(reader.open(input.context, 0));
        SampleStamps got;
        AudioVideoFrame frame;
        for (avp::PacketPtr& p : input.packets)
            if (reader.readFrame(p.get(), frame))
                got.emplace_back(frame.numSamples, frame.timeStamp);
        AVPacket* drain = av_packet_alloc();
        for (int i = 0; i < 10 && reader.readFrame(drain, frame); i++)
            got.emplace_back(frame.numSamples, frame.timeStamp);
        av_packet_free(&drain);
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        EXPECT_EQ(got, expected);
        long long samples = 0;
        for (const auto& f : got)
            samples += f.first;
        EXPECT_EQ(samples, 1152LL * static_cast<long long>(input.packets.size()) - c.start - c.end);
    }
}

// Size, pixel format, sample rate, sample format and channel count stay as opened:
// frames that differ are refused with the old and the new values.
TEST(AudioVideoReader3, StreamParametersHaveToBeConstant)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
        bool video;
        const char* message;
    };
    const Case cases[] = {
        {"sizes.h264", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 60 -c:v libx264 -bf 0 -pix_fmt yuv420p -f h264",
            "-f lavfi -i testsrc=size=32x24:rate=25 -frames:v 5 -c:v libx264 -bf 0 -pix_fmt yuv420p -f h264", true,
            "Error in decodeVideoPacket, Width, height and pixel format have to be constant, but the width, height "
            "or pixel format of the input video changed:\nold: width = 64, height = 48, format = yuv420p\n"
            "new: width = 32, height = 24, format = yuv420p\n"},
        {"formats.h264", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 60 -c:v libx264 -bf 0 -pix_fmt yuv420p -f h264",
            "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v libx264 -bf 0 -pix_fmt yuv444p -f h264", true,
            "old: width = 64, height = 48, format = yuv420p\nnew: width = 64, height = 48, format = yuv444p\n"},
        {"rates.mp2", "-f lavfi -i sine=sample_rate=32000 -t 3.6 -c:a mp2 -f mp2",
            "-f lavfi -i sine=sample_rate=48000 -t 0.24 -c:a mp2 -f mp2", false,
            "Error in decodeAudioPacket, Sample rate, sample format and number of channels have to be Constant in "
            "the whole media file:\nold sample rate = 32000, sample format = s16p, number of channels = 1\n"
            ",new sample rate = 48000, sample format = s16p, number of channels = 1\n"},
        {"channels.mp2", "-f lavfi -i sine=sample_rate=32000 -t 3.6 -c:a mp2 -f mp2",
            "-f lavfi -i sine=sample_rate=32000 -t 0.36 -ac 2 -c:a mp2 -f mp2", false,
            ",new sample rate = 32000, sample format = s16p, number of channels = 2\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = joinedFile(c.name, c.first, c.second);
        ASSERT_FALSE(path.empty());
        avptest::LogCollector log;
        const Counts counts = readAll(path, !c.video, c.video);
        const std::string text = log.text();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Every frame comes out or is refused with its message, and the second part is refused.
        int refused = 0;
        for (size_t at = text.find(" have to be "); at != std::string::npos; at = text.find(" have to be ", at + 1))
            refused++;
        const char* kind = c.video ? "video" : "audio";
        EXPECT_EQ((c.video ? counts.video : counts.audio) + refused, probedFrames(path, kind));
        // (The audio decoder gives the first frame after a change the old rate.)
        EXPECT_GE(refused + 1, probedFrames(path + ".b", kind));
    }
}

// Both read paths of both decoders: a frame refused on the way is reported under the path's
// own name, and the frames that come carry the same time stamps and indices either way.
TEST(AudioVideoReader3, ReadAndReadToReportRefusedFramesAndStampAlike)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
        bool video;
        const char* reader;
    };
    const Case cases[] = {
        {"paths.ts", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 20 -c:v libx264 -bf 0 -pix_fmt yuv420p -f mpegts",
            "-f lavfi -i testsrc=size=32x24:rate=25 -frames:v 3 -c:v libx264 -bf 0 -pix_fmt yuv420p -f mpegts", true,
            "avp::VideoStreamReader"},
        {"paths.mp2", "-f lavfi -i sine=sample_rate=32000 -t 1.8 -c:a mp2 -f mp2",
            "-f lavfi -i sine=sample_rate=48000 -t 0.12 -c:a mp2 -f mp2", false, "avp::AudioStreamReader"},
    };
    typedef std::vector<std::pair<int64_t, int> > Stamps;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = joinedFile(c.name, c.first, c.second);
        ASSERT_FALSE(path.empty());
        const std::string kind = c.video ? "video" : "audio";
        const int mediaType = c.video ? avp::MediaTypeVideo : avp::MediaTypeAudio;

        avptest::LogCollector log;
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path.c_str(), !c.video, c.video));
        Stamps wrapped;
        int numSamples = 0;
        AudioVideoFrame frame;
        for (int i = 0; i < 1000 && reader.read(frame); i++)
        {
            ASSERT_EQ(frame.mediaType, mediaType);
            numSamples = frame.numSamples;
            wrapped.emplace_back(frame.timeStamp, frame.frameIndex);
        }
        EXPECT_NE(log.text().find("Error in " + std::string(c.reader) + "::readFrame, decoding " + kind +
                      " packet failed\n"),
            std::string::npos)
            << log.text();

        log.clear();
        ASSERT_TRUE(reader.open(path.c_str(), !c.video, c.video));
        AudioVideoFrame audio, video;
        ASSERT_TRUE(c.video ? video.createVideo(reader.getVideoPixelType(), reader.getVideoWidth(),
                                  reader.getVideoHeight())
                            : audio.createAudio(reader.getAudioSampleType(), reader.getAudioNumChannels(),
                                  reader.getAudioChannelLayout(), numSamples));
        Stamps copied;
        int got = -1;
        for (int i = 0; i < 1000 && reader.readTo(audio, video, got); i++)
        {
            ASSERT_EQ(got, mediaType);
            const AudioVideoFrame& target = c.video ? video : audio;
            copied.emplace_back(target.timeStamp, target.frameIndex);
        }
        EXPECT_NE(log.text().find("Error in " + std::string(c.reader) + "::readTo, decoding " + kind +
                      " packet failed\n"),
            std::string::npos)
            << log.text();

        ASSERT_GT(wrapped.size(), 10u);
        EXPECT_EQ(wrapped, copied);
        EXPECT_GE(wrapped.front().first, 0);
        EXPECT_EQ(wrapped.front().second, 0);
        EXPECT_EQ(wrapped[10].second, 10);
    }
}
