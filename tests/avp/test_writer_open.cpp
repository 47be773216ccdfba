// Opening the media writer: argument checks, the frame-rate rule, the RTSP probe before an
// RTSP output, the encoder choice and encoder support.

#include "avp/AudioVideoWriter3.h"
#include "avp/VideoStreamWriter.h"
#include "support/AvpTestFrames.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

using namespace ztvo_test;

namespace
{

const bool quiet = (quietFFmpegLog(), true);
const int layoutStereo = 0x3;

struct OpenArgs
{
    std::string url;
    std::string format = "mp4";
    bool openAudio = true;
    int sampleRate = 48000;
    int audioBitRate = 96000;
    std::string videoEncoder = "h264";
    int pixelType = avp::PixelTypeBGR32;
    int width = 320;
    int height = 240;
    double frameRate = 30;
    int videoBitRate = 500000;
};

bool openWith(avp::AudioVideoWriter3& writer, const OpenArgs& a)
{
    return writer.open(a.url, a.format, a.openAudio, "aac", avp::SampleTypeS16, layoutStereo,
        a.sampleRate, a.audioBitRate, a.videoEncoder, a.pixelType, a.width, a.height, a.frameRate,
        a.videoBitRate, {{"preset", "ultrafast"}});
}

TEST(WriterOpen, BadArgumentsAreRefusedWithTheirMessage)
{
    TempDir dir;
    const std::string file = dir.file("out.mp4");
    const std::string front = "Error in avp::AudioVideoWriter3::Impl::open, ";
    int refused = freeLoopbackPort();
    const std::string port = std::to_string(refused);

    struct Case
    {
        const char* what;
        std::function<void(OpenArgs&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"audio rate", [](OpenArgs& a) { a.sampleRate = 0; },
         front + "audio sample rate and audio bit rate should be larger than zero\n"},
        {"audio bit rate", [](OpenArgs& a) { a.audioBitRate = -1; },
         front + "audio sample rate and audio bit rate should be larger than zero\n"},
        {"frame rate", [](OpenArgs& a) { a.frameRate = 0; },
         front + "video frame rate and video bit rate should be larger than zero\n"},
        {"video bit rate", [](OpenArgs& a) { a.videoBitRate = 0; },
         front + "video frame rate and video bit rate should be larger than zero\n"},
        {"odd height", [](OpenArgs& a) { a.width = 1920; a.height = 1081; },
         front + "video width and height should be positive even numbers, but now 1920 1081\n"},
        {"zero width", [](OpenArgs& a) { a.width = 0; },
         front + "video width and height should be positive even numbers, but now 0 240\n"},
        {"negative width", [](OpenArgs& a) { a.width = -2; },
         front + "video width and height should be positive even numbers, but now -2 240\n"},
        {"pixel type", [](OpenArgs& a) { a.pixelType = 1; }, front + "invalid pixel type 1\n"},
        {"pixel type 23", [](OpenArgs& a) { a.pixelType = 23; }, front + "invalid pixel type 23\n"},
        {"fraction", [](OpenArgs& a) { a.frameRate = 23.5; },
         "Error in avp::BuiltinCodecVideoStreamWriter::open, input fps converted to fractional "
         "235000 / 10000, invalid, denominator should be 1 or 1001, add video stream failed.\n" +
             front + "could not open video stream\n"},
        {"fraction 2", [](OpenArgs& a) { a.frameRate = 23.5; a.videoEncoder = "h264_1"; },
         "Error in avp::BuiltinCodecVideoStreamWriter2::open, input fps converted to fractional "
         "235000 / 10000"},
        {"quick sync here", [](OpenArgs& a) { a.videoEncoder = "h264_qsv"; },
         front + "could not open video stream\n"},
        {"nvenc here", [](OpenArgs& a) { a.videoEncoder = "nvenc_hevc"; },
         front + "could not open video stream\n"},
        {"format", [](OpenArgs& a) { a.format = "no-such-format"; },
         front + "could not alloc output format context\n"},
        {"folder", [](OpenArgs& a) { a.url = "/no-such-folder/out.mp4"; },
         front + "could not open '/no-such-folder/out.mp4': No such file or directory\n"},
        {"RTSP probed", [&](OpenArgs& a) { a.url = "RTSP://127.0.0.1:" + port + "/live"; a.format = "rtsp"; },
         front + "cannot connect to url RTSP://127.0.0.1:" + port + "/live\n"},
        {"rtsp format probed", [&](OpenArgs& a) { a.url = "tcp://127.0.0.1:" + port; a.format = "rtsp"; },
         front + "cannot connect to url tcp://127.0.0.1:" + port + "\n"},
        {"password masked", [&](OpenArgs& a) { a.url = "rtsp://user:s3cret@127.0.0.1:" + port + "/live"; a.format = ""; },
         front + "cannot connect to url rtsp://user:****@127.0.0.1:" + port + "/live\n"},
        {"rtmp not probed, key masked", [&](OpenArgs& a) { a.url = "rtmp://127.0.0.1:" + port + "/live/s3cret"; a.format = "flv"; },
         front + "could not open 'rtmp://127.0.0.1:" + port + "/live/****': "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OpenArgs args;
        args.url = file;
        c.change(args);
        AvpLogCapture log;
        avp::AudioVideoWriter3 writer;
        EXPECT_FALSE(openWith(writer, args));
        EXPECT_TRUE(log.contains(c.message)) << log.log();
        EXPECT_FALSE(log.contains("s3cret")) << log.log();
        EXPECT_FALSE(log.contains("cannot connect") && c.message.find("connect") == std::string::npos)
            << log.log();
        // A failure at the peer or the file leaves its reason for the caller, the key masked.
        const bool atPeer = c.message.find("could not open '") != std::string::npos ||
                            c.message.find("cannot connect") != std::string::npos;
        EXPECT_EQ(atPeer, !writer.lastErrorText().empty()) << writer.lastErrorText();
        EXPECT_EQ(writer.lastErrorText().find("s3cret"), std::string::npos) << writer.lastErrorText();
        if (c.message.find("could not open '") != std::string::npos)
            EXPECT_EQ(writer.lastErrorText().find(args.url.substr(0, 20)), 0u) << writer.lastErrorText();
        // A writer that failed to open takes no frames and stays closable.
        log.clear();
        EXPECT_FALSE(writer.write(makeVideoFrame(avp::PixelTypeBGR32, 320, 240, 0, 0)));
        EXPECT_EQ(log.log(), "");
        writer.close();
    }
}

TEST(WriterOpen, WithoutAudioTheAudioValuesAreNotLookedAt)
{
    TempDir dir;
    OpenArgs args;
    args.url = dir.file("video-only.mp4");
    args.openAudio = false;
    args.sampleRate = 0;
    args.audioBitRate = 0;
    avp::AudioVideoWriter3 writer;
    ASSERT_TRUE(openWith(writer, args));
    // An audio frame has no stream to go to: refused without an error message.
    AvpLogCapture log;
    EXPECT_FALSE(writer.write(makeAudioFrame(avp::SampleTypeS16, 2, layoutStereo, 48000, 480, 0, 0)));
    EXPECT_FALSE(log.contains("Error")) << log.log();
    // Closed right after open: no packet, but a complete file.
    writer.close();
    CommandResult probe = runCommand("ffprobe -v error -show_format " + shellQuote(args.url));
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("format_name=mov,mp4"), std::string::npos) << probe.output;
    EXPECT_EQ(packetPts(args.url, "v"), std::vector<long long>());
}

TEST(WriterOpen, FrameRateBecomesAFractionOverOneOr1001)
{
    struct Case
    {
        double fps;
        int num, den;
        const char* refusal;
    };
    const Case cases[] = {
        {25, 25, 1, nullptr},
        {30, 30, 1, nullptr},
        {29.97, 30000, 1001, nullptr},
        {59.94, 60000, 1001, nullptr},
        {23.976, 24000, 1001, nullptr},
        {29.97002997, 30000, 1001, nullptr},
        {120, 120, 1, nullptr},
        {23.5, 0, 0, "input fps converted to fractional 235000 / 10000, invalid"},
        {29.9, 0, 0, "input fps converted to fractional 299000 / 10000, invalid"},
        {12.345, 0, 0, "input fps converted to fractional 123450 / 10000, invalid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fps);
        AvpLogCapture log;
        int num = 0, den = 0;
        bool ok = avp::frameRateToFraction(c.fps, num, den, "caller");
        EXPECT_EQ(ok, c.refusal == nullptr);
        if (ok)
        {
            EXPECT_EQ(num, c.num);
            EXPECT_EQ(den, c.den);
            EXPECT_EQ(log.log(), "");
        }
        else
            EXPECT_TRUE(log.contains(std::string("Error in caller, ") + c.refusal +
                                     ", denominator should be 1 or 1001, add video stream failed.\n"))
                << log.log();
    }
}

TEST(WriterOpen, EncoderNameOtherThanH264TakesTheFormatsDefaultCodec)
{
    struct Case
    {
        const char* encoder;
        const char* codec;
    };
    const Case cases[] = {{"h264", "h264"}, {"", "flv1"}, {"mpeg4", "flv1"}, {"h264_1", "h264"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.encoder);
        TempDir dir;
        OpenArgs args;
        args.url = dir.file("out.flv");
        args.format = "flv";
        args.videoEncoder = c.encoder;
        {
            avp::AudioVideoWriter3 writer;
            ASSERT_TRUE(openWith(writer, args));
            for (int i = 0; i < 5; i++)
                ASSERT_TRUE(writer.write(makeVideoFrame(args.pixelType, 320, 240, i * 33333LL, i)));
        }
        std::vector<ProbedStream> streams = probeStreams(args.url);
        EXPECT_EQ(field(findStream(streams, "video"), "codec_name"), c.codec);
        EXPECT_EQ(field(findStream(streams, "video"), "nb_read_frames"), "5");
    }
}

TEST(WriterOpen, OnlyTheBuiltInEncodersAreSupportedHere)
{
    const std::pair<int, bool> cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false},
        {-1, false}, {5, false}};
    for (const auto& c : cases)
        EXPECT_EQ(avp::isEncoderSupported(c.first), c.second) << c.first;
}

} // namespace
