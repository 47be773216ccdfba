// The Quick Sync writer: its parameters from the options, and its pipeline end to end on the
// software test session (frames through the writer front into MP4 and to an RTMP server).
// On this machine the real session cannot start, which the writer reports cleanly.

#include "avp/AudioVideoWriter3.h"
#include "avp/qsv/QsvEncoder.h"
#include "avp/qsv/QsvVideoStreamWriter.h"
#include "avp/qsv/testing/X264MfxSession.h"
#include "support/AvpTestFrames.h"
#include "support/HardwareWriterChecks.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ztvo_test;
using avp::testing::ScopedX264MfxSessions;
using avp::testing::x264MfxState;

namespace
{

const bool quiet = (quietFFmpegLog(), true);
// Not a multiple of 16 or 32, so surfaces are larger than the picture and have a pitch of
// their own.
const int width = 328, height = 184;

TEST(QsvParams, OptionsChooseTargetUsageProfileAndReferenceDistance)
{
    struct Case
    {
        avp::OptionList options;
        mfxU32 codec;
        int targetUsage, profile, gopRefDist;
    };
    const Case cases[] = {
        {{}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"preset", "superfast"}, {"profile", "high"}, {"bf", "2"}}, MFX_CODEC_AVC, 7, 100, 3},
        {{{"preset", "veryslow"}, {"profile", "baseline"}}, MFX_CODEC_AVC, 1, 66, 0},
        {{{"preset", "slower"}, {"profile", "main"}, {"bf", "0"}}, MFX_CODEC_AVC, 2, 77, 1},
        {{{"preset", "slow"}}, MFX_CODEC_AVC, 3, 0, 0},
        {{{"preset", "fast"}}, MFX_CODEC_AVC, 5, 0, 0},
        {{{"preset", "faster"}}, MFX_CODEC_AVC, 6, 0, 0},
        {{{"preset", "veryfast"}, {"preset", "medium"}}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"preset", "placebo"}, {"profile", "simple"}}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"bf", "-5"}}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"bf", "-1"}}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"Preset", "veryslow"}, {"tune", "film"}}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"profile", "simple"}}, MFX_CODEC_MPEG2, 4, 80, 0},
        {{{"profile", "baseline"}}, MFX_CODEC_MPEG2, 4, 80, 0},
        {{{"profile", "main"}}, MFX_CODEC_MPEG2, 4, 64, 0},
        {{{"profile", "high"}}, MFX_CODEC_MPEG2, 4, 16, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        avp::QsvInputParams p;
        ASSERT_TRUE(avp::setInputParams(p, 640, 480, 30, 2000, c.options, c.codec));
        EXPECT_EQ(p.targetUsage, c.targetUsage);
        EXPECT_EQ(p.codecProfile, c.profile);
        EXPECT_EQ(p.gopRefDist, c.gopRefDist);
        EXPECT_EQ(p.codecId, c.codec);
        EXPECT_EQ(p.bitRateKbps, 2000);
        EXPECT_EQ(p.asyncDepth, 4);
        EXPECT_EQ(p.rateControlMethod, MFX_RATECONTROL_CBR);
        EXPECT_EQ(p.picStruct, MFX_PICSTRUCT_PROGRESSIVE);
        EXPECT_TRUE(p.useHardware);
    }
}

TEST(QsvParams, MissingBitRateFollowsTheCurveOfTheCodec)
{
    struct Case
    {
        mfxU32 codec;
        const char* preset;
        int width, height;
        double fps;
        int kbps;
    };
    const Case cases[] = {
        // beyond the last H.264 point: extrapolated to 5009.3, three quarters for usage 4
        {MFX_CODEC_AVC, "medium", 1920, 1080, 30, 3757},
        {MFX_CODEC_AVC, "veryslow", 1920, 1080, 30, 5009},
        {MFX_CODEC_AVC, "ultrafast", 1920, 1080, 30, 2504},
        {MFX_CODEC_AVC, "veryslow", 176, 144, 30, 225}, // on a point
        {MFX_CODEC_AVC, "veryslow", 640, 480, 30, 2970}, // between two points
        {MFX_CODEC_AVC, "veryslow", 640, 480, 15, 1500},
        {MFX_CODEC_MPEG2, "veryslow", 720, 576, 30, 12000},
        {MFX_CODEC_MPEG2, "medium", 1920, 1080, 30, 45000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.preset);
        avp::QsvInputParams p;
        ASSERT_TRUE(avp::setInputParams(p, c.width, c.height, c.fps, 0, {{"preset", c.preset}}, c.codec));
        EXPECT_EQ(p.bitRateKbps, c.kbps);
    }

    AvpLogCapture log;
    avp::QsvInputParams p;
    EXPECT_FALSE(avp::setInputParams(p, 0, 480, 30, 0, {}));
    EXPECT_TRUE(log.contains("Error in setInputParams, width and height not set\n")) << log.log();
    EXPECT_FALSE(avp::setInputParams(p, 640, 480, 0, 0, {}));
    EXPECT_TRUE(log.contains("Error in setInputParams, frame rate not set\n")) << log.log();
}

TEST(QsvPipeline, EncoderGetsTheParametersAndGivesTheSequenceHeaders)
{
    struct Case
    {
        int width, height;
        double fps;
        mfxU32 rateNum, rateDen;
        int gopSize, frameWidth, frameHeight;
    };
    const Case cases[] = {
        {1920, 1080, 29.97, 30000, 1001, 30, 1920, 1088},
        {width, height, 25, 25, 1, 25, 336, 192},
        {640, 480, 23.5, 235000, 10000, 24, 640, 480},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fps);
        ScopedX264MfxSessions sessions;
        avp::QsvInputParams p;
        ASSERT_TRUE(avp::setInputParams(p, c.width, c.height, c.fps, 3000, {{"preset", "fast"}, {"bf", "1"}}));
        mfxU8 sps[128], pps[128];
        int spsSize = 0, ppsSize = 0;
        avp::CEncodingPipeline pipeline;
        ASSERT_EQ(pipeline.Init(p, sps, &spsSize, pps, &ppsSize), MFX_ERR_NONE);
        const mfxVideoParam& v = x264MfxState().lastParams;
        EXPECT_EQ(x264MfxState().lastImpl, mfxIMPL(MFX_IMPL_HARDWARE_ANY));
        EXPECT_EQ(v.mfx.CodecId, mfxU32(MFX_CODEC_AVC));
        EXPECT_EQ(v.mfx.TargetUsage, 5);
        EXPECT_EQ(v.mfx.TargetKbps, 3000);
        EXPECT_EQ(v.mfx.RateControlMethod, MFX_RATECONTROL_CBR);
        EXPECT_EQ(v.mfx.GopPicSize, c.gopSize);
        EXPECT_EQ(v.mfx.GopRefDist, 2);
        EXPECT_EQ(v.mfx.IdrInterval, 0);
        EXPECT_EQ(v.mfx.FrameInfo.FrameRateExtN, c.rateNum);
        EXPECT_EQ(v.mfx.FrameInfo.FrameRateExtD, c.rateDen);
        EXPECT_EQ(v.mfx.FrameInfo.FourCC, mfxU32(MFX_FOURCC_NV12));
        EXPECT_EQ(v.mfx.FrameInfo.Width, c.frameWidth);
        EXPECT_EQ(v.mfx.FrameInfo.Height, c.frameHeight);
        EXPECT_EQ(v.mfx.FrameInfo.CropW, c.width);
        EXPECT_EQ(v.mfx.FrameInfo.CropH, c.height);
        EXPECT_EQ(v.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
        EXPECT_EQ(v.AsyncDepth, 4);
        // Annex B parameter sets: an SPS (type 7) and a PPS (type 8)
        ASSERT_GT(spsSize, 5);
        ASSERT_GT(ppsSize, 4);
        EXPECT_EQ(sps[spsSize > 4 && sps[2] == 1 ? 3 : 4] & 0x1f, 7);
        EXPECT_EQ(pps[pps[2] == 1 ? 3 : 4] & 0x1f, 8);
        pipeline.Close();
        EXPECT_EQ(x264MfxState().liveSessions.load(), 0);
    }
}

struct FileCase
{
    const char* what;
    std::string encoder;
    int pixelType;
    avp::OptionList options;
    const char* codecName;
    bool checkPictures;
    mfxU32 minBitstreamBytes = 0;
};

TEST(QsvWriter, FramesReachAnMp4ThatDecodesToTheInput)
{
    const FileCase cases[] = {
        {"nv12", "h264_qsv", avp::PixelTypeNV12, {{"preset", "veryfast"}}, "h264", true},
        {"bgr32 with B frames", "h264_qsv", avp::PixelTypeBGR32, {{"bf", "2"}, {"profile", "high"}}, "h264", false},
        // the encoder holds surfaces while it waits for the B frames' reference
        {"nv12 with B frames", "h264_qsv", avp::PixelTypeNV12, {{"bf", "3"}}, "h264", true},
        // the encoder asks for larger output buffers than the pipeline made
        {"bitstream grown", "h264_qsv", avp::PixelTypeNV12, {}, "h264", true, 336 * 192 * 4 + 5000},
        {"yuv420p mpeg-2", "mpeg2_qsv", avp::PixelTypeYUV420P, {}, "mpeg2video", false},
    };
    const int frames = 45;
    const double fps = 30;
    for (const FileCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedX264MfxSessions sessions;
        x264MfxState().minBitstreamBytes = c.minBitstreamBytes;
        expectMp4HoldsEveryFrame({c.encoder, c.pixelType, width, height, fps, 800000, c.options}, frames, 7000000,
            c.checkPictures, c.codecName, [&](AvpLogCapture& log, const std::string&) {
                EXPECT_EQ(x264MfxState().framesEncoded, frames);
                EXPECT_EQ(x264MfxState().heldSurfacesSubmitted, 0);
                // one packet at a time comes out, so one task does the work and grows its buffer once
                EXPECT_EQ(x264MfxState().bitstreamsTooSmall, c.minBitstreamBytes ? 1 : 0);
                EXPECT_EQ(x264MfxState().liveSessions.load(), 0);
                EXPECT_LE(x264MfxState().maxSyncWaitMs, 10000); // bounded waits
                EXPECT_FALSE(log.contains("Error")) << log.log();
            });
    }
}

TEST(QsvWriter, GapsAreFilledByRepeatsForAtMostASecond)
{
    ScopedX264MfxSessions sessions;
    TempDir dir;
    const std::string file = dir.file("gaps.mp4");
    const double fps = 30;
    const int64_t t0 = 1000000;
    auto at = [&](double frame) { return t0 + int64_t(frame * 1000000 / fps); };
    // the time of each picture, in frames after t0
    const std::vector<int64_t> stamps = {
        at(0), at(1), at(2),
        at(5),      // three intervals on: written at 3, 4 and 5
        at(5.2),    // rounds to 5 again: skipped
        at(4),      // behind: skipped
        at(6),
        at(6 + 75), // two and a half seconds on: once, at its own time
        at(6 + 76),
    };
    AvpLogCapture log;
    std::vector<avp::AudioVideoFrame> frames;
    writeFrames({"h264_qsv", avp::PixelTypeNV12, width, height, fps, 800000, {}}, file, "mp4", stamps, true, log,
        frames);
    ASSERT_FALSE(HasFatalFailure());
    const std::string fn = "avp::QsvVideoStreamWriter::writeFrame";
    EXPECT_TRUE(log.contains("Warning in " + fn + ", current frame should encode 3 times\n")) << log.log();
    EXPECT_TRUE(log.contains("Warning in " + fn + ", incoming video frame pts equals last frame pts (5)")) << log.log();
    EXPECT_TRUE(log.contains("Warning in " + fn + ", incoming video frame pts (4) smaller than last frame pts (5)"))
        << log.log();
    EXPECT_TRUE(log.contains("Warning in " + fn + ", video time stamp jumps by 75 frames")) << log.log();
    EXPECT_EQ(x264MfxState().framesEncoded, 9);
    EXPECT_EQ(videoFrameTimes(file, fps), (std::vector<long long>{0, 1, 2, 3, 4, 5, 6, 81, 82}));
    EXPECT_EQ(decodeErrors(file), "");
    // the repeats show the frame that was late
    expectPicturesShow(file, dir.file("pictures.nv12"), width, height, frames, {0, 1, 2, 3, 3, 3, 6, 7, 8});
}

TEST(QsvWriter, FlvToRtmpServerDecodes)
{
    ScopedX264MfxSessions sessions;
    TempDir dir;
    std::string recording;
    expectRtmpServerRecordsEveryFrame(dir, "qsv-stream",
        {"h264_qsv", avp::PixelTypeBGR32, width, height, 29.97, 600000, {{"bf", "1"}}}, 40, "h264", recording);
}

TEST(QsvWriter, BitRateAboveTheSixteenBitFieldIsClamped)
{
    ScopedX264MfxSessions sessions;
    TempDir dir;
    AvpLogCapture log;
    avp::AudioVideoWriter3 writer;
    ASSERT_TRUE(openVideoOnly(writer, dir.file("fast.mp4"), "mp4", "h264_qsv", avp::PixelTypeNV12, width, height, 30, 80000000, {}));
    EXPECT_EQ(x264MfxState().lastParams.mfx.TargetKbps, 65535);
    EXPECT_TRUE(log.contains("Warning in avp::QsvVideoStreamWriter::open, bit rate 80000 kbit/s")) << log.log();
}

TEST(QsvWriter, FailuresToStartAreReportedAndLeaveNothingOpen)
{
    const std::string writerOpen = "Error in avp::QsvVideoStreamWriter::open, ";
    const std::string frontOpen = "Error in avp::AudioVideoWriter3::Impl::open, could not open video stream\n";
    struct Case
    {
        const char* what;
        bool testSessions;
        mfxStatus initStatus, encodeInitStatus;
        mfxU32 suggestedSurfaces;
        std::string message;
    };
    const Case cases[] = {
        // this machine has no Quick Sync: the dispatcher finds no implementation
        {"no hardware", false, MFX_ERR_NONE, MFX_ERR_NONE, 0, "\nReturn on error: error code "},
        {"session", true, MFX_ERR_UNSUPPORTED, MFX_ERR_NONE, 0, "\nReturn on error: error code -3,"},
        {"encoder", true, MFX_ERR_NONE, MFX_ERR_INVALID_VIDEO_PARAM, 0, "\nReturn on error: error code -15,"},
        {"software fallback", true, MFX_ERR_NONE, MFX_WRN_PARTIAL_ACCELERATION, 0,
         "Error in CEncodingPipeline::ResetMFXComponents: hardware acceleration not supported, return\n"},
        {"too few surfaces", true, MFX_ERR_NONE, MFX_ERR_NONE, 2, "\nReturn on error: error code -4,"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ScopedX264MfxSessions> sessions;
        if (c.testSessions)
        {
            sessions.reset(new ScopedX264MfxSessions);
            x264MfxState().initStatus = c.initStatus;
            x264MfxState().encodeInitStatus = c.encodeInitStatus;
            x264MfxState().suggestedSurfaces = c.suggestedSurfaces;
        }
        TempDir dir;
        const std::string file = dir.file("never.mp4");
        AvpLogCapture log;
        avp::AudioVideoWriter3 writer;
        EXPECT_FALSE(openVideoOnly(writer, file, "mp4", "h264_qsv", avp::PixelTypeBGR32, width, height, 30, 1000000, {}));
        EXPECT_TRUE(log.contains(c.message)) << log.log();
        EXPECT_TRUE(log.contains(writerOpen + "failed to init pipeline.\n" + frontOpen)) << log.log();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(writer.write(makeVideoFrame(avp::PixelTypeBGR32, width, height, 0, 0)));
        writer.close();
        EXPECT_EQ(x264MfxState().liveSessions.load(), 0);
        EXPECT_EQ(x264MfxState().liveEncoders.load(), 0);
    }

    EXPECT_FALSE(avp::isEncoderSupported(avp::EncoderTypeQuickSync));
    {
        ScopedX264MfxSessions sessions;
        EXPECT_TRUE(avp::isEncoderSupported(avp::EncoderTypeQuickSync));
        EXPECT_EQ(x264MfxState().lastParams.mfx.FrameInfo.CropW, 320);
        EXPECT_EQ(x264MfxState().lastParams.mfx.TargetKbps, 16960);
        EXPECT_EQ(x264MfxState().liveSessions.load(), 0);
        x264MfxState().initStatus = MFX_ERR_UNSUPPORTED;
        EXPECT_FALSE(avp::isEncoderSupported(avp::EncoderTypeQuickSync));
    }

    // a name of no encoder, and one of NVENC
    for (const char* name : {"h264_nvenc", "nvenc_h264"})
    {
        AvpLogCapture log;
        avp::QsvVideoStreamWriter direct;
        EXPECT_FALSE(direct.open(nullptr, name, true, nullptr, avp::PixelTypeNV12, width, height, 30, 1000000, {}));
        EXPECT_EQ(log.log(), writerOpen + "could not find qsv video codec\n") << name;
    }
}

} // namespace
