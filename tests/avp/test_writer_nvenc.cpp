// The NVENC writer: its settings from the options, the encoder configuration and buffer
// ring, and the writer end to end on the software test platform (into MP4 and to an RTMP
// server). On this machine the CUDA driver is missing, which the writer reports cleanly.

#include "avp/AudioVideoWriter3.h"
#include "avp/nvenc/NvEncoder.h"
#include "avp/nvenc/NvVideoStreamWriter.h"
#include "avp/nvenc/testing/X264NvPlatform.h"
#include "support/AvpTestFrames.h"
#include "support/HardwareWriterChecks.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ztvo_test;
using avp::testing::ScopedX264NvPlatform;
using avp::testing::x264NvState;

namespace
{

// Quiets FFmpeg's log once at load time, before any test runs.
const bool quiet = (quietFFmpegLog(), true);
const int width = 328, height = 184;

// Compares the whole GUID struct byte for byte.
bool sameGuid(const GUID& a, const GUID& b)
{
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Everything the platform handed out has been given back.
void expectNothingOpen()
{
    // The platform counts what is alive. Every context, session and buffer it created must have
    // been destroyed, so any nonzero count is a leak.
    EXPECT_EQ(x264NvState().liveContexts.load(), 0);
    EXPECT_EQ(x264NvState().liveSessions.load(), 0);
    EXPECT_EQ(x264NvState().liveInputBuffers.load(), 0);
    EXPECT_EQ(x264NvState().liveBitstreamBuffers.load(), 0);
}

// The ring was used as the encoder expects.
void expectNoMisuse()
{
    // Counters the platform raises when the ring is used in the wrong order; all of them must stay
    // at zero.
    EXPECT_EQ(x264NvState().overwrittenBitstreams, 0);
    EXPECT_EQ(x264NvState().earlyLocks, 0);
    EXPECT_EQ(x264NvState().lockedInputsEncoded, 0);
}

// Bit rate for the end-to-end writer tests.
const int bitRate = 700000;

// Feeds option lists to setNvInputParams and checks the settings chosen; the remaining fields must
// be the same for every list.
TEST(NvParams, OptionsChooseThePresetProfileAndBFrames)
{
    struct Case
    {
        bool h264;
        avp::OptionList options;
        const char* preset;
        int profile, numB;
    };
    // Keys match case-sensitively, so "Preset" and "b" change nothing. veryslow maps to hq,
    // ultrafast to hp, and llhq and llhp to their low-latency names, while some names leave
    // presetName null. The HEVC cases keep profile 5 whatever profile is asked for, but still take
    // bf.
    const Case cases[] = {
        {true, {}, nullptr, 3, 0},
        {true, {{"preset", "veryslow"}, {"profile", "baseline"}, {"bf", "2"}}, "hq", 1, 2},
        {true, {{"preset", "hq"}, {"profile", "main"}}, "hq", 2, 0},
        {true, {{"preset", "slow"}, {"preset", "medium"}}, nullptr, 3, 0},
        {true, {{"preset", "ultrafast"}}, "hp", 3, 0},
        {true, {{"preset", "hp"}, {"profile", "high"}}, "hp", 3, 0},
        {true, {{"preset", "llhq"}}, "lowLatencyHQ", 3, 0},
        {true, {{"preset", "llhp"}}, "lowLatencyHP", 3, 0},
        {true, {{"preset", "hq"}, {"preset", "placebo"}, {"profile", "high10"}}, "hq", 3, 0},
        {true, {{"Preset", "hq"}, {"b", "3"}}, nullptr, 3, 0},
        {false, {{"profile", "high"}}, nullptr, 5, 0},
        {false, {{"preset", "default"}, {"bf", "1"}}, nullptr, 5, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        avp::NvEncoderSettings s;
        // 1920x960 at 30000/1001 fps and 4000000 bit/s, not streaming; the checks below show these
        // arguments landing in s.bitRate and s.notStreaming.
        avp::setNvInputParams(s, c.h264, 1920, 960, 30000, 1001, 4000000, true, c.options);
        EXPECT_STREQ(s.presetName, c.preset);
        EXPECT_EQ(s.profileIndex, c.profile);
        EXPECT_EQ(s.numB, c.numB);
        EXPECT_EQ(s.codec, c.h264 ? 0 : 1);
        // 30000/1001 is 29.97, which rounds to 30.
        EXPECT_EQ(s.roundedFrameRate, 30);
        EXPECT_EQ(s.rcMode, NV_ENC_PARAMS_RC_CBR);
        EXPECT_EQ(s.qp, 28);
        EXPECT_EQ(s.bitRate, 4000000);
        EXPECT_EQ(s.notStreaming, 1);
        EXPECT_EQ(s.pictureStruct, NV_ENC_PIC_STRUCT_FRAME);
        // The GUID stays the default at this stage even when a preset name is chosen, so the name
        // alone carries the choice.
        EXPECT_TRUE(sameGuid(s.presetGUID, NV_ENC_PRESET_DEFAULT_GUID));
    }
}

// Initializes CNvEncoder on the software platform for several sizes and option lists, then reads
// back the initialization and configuration the platform recorded.
TEST(NvEncoder, ConfigurationAndBufferRingFollowTheSettings)
{
    struct Case
    {
        const char* what;
        bool h264;
        int width, height;
        bool notStreaming;
        avp::OptionList options;
        int buffers;
        GUID preset, profile;
    };
    // The ring shrinks as frames grow: 32 buffers at 1920x960 and 640x480, 16 at 2560x1600, 8 at
    // 3840x1920 and 4 at 4096x2304. Two B frames at 3840x1920 give 6.
    const Case cases[] = {
        {"1920x960 file", true, 1920, 960, true, {{"preset", "veryslow"}}, 32, NV_ENC_PRESET_HQ_GUID,
         NV_ENC_H264_PROFILE_HIGH_GUID},
        {"3840x1920 stream", true, 3840, 1920, false, {{"preset", "medium"}, {"profile", "main"}}, 8,
         NV_ENC_PRESET_DEFAULT_GUID, NV_ENC_H264_PROFILE_MAIN_GUID},
        {"2560x1600", true, 2560, 1600, true, {{"profile", "baseline"}}, 16, NV_ENC_PRESET_DEFAULT_GUID,
         NV_ENC_H264_PROFILE_BASELINE_GUID},
        {"4096x2304", true, 4096, 2304, true, {{"preset", "fast"}}, 4, NV_ENC_PRESET_HP_GUID,
         NV_ENC_H264_PROFILE_HIGH_GUID},
        {"B frames", true, 3840, 1920, true, {{"bf", "2"}, {"preset", "llhq"}}, 6, NV_ENC_PRESET_LOW_LATENCY_HQ_GUID,
         NV_ENC_H264_PROFILE_HIGH_GUID},
        // a preset the encoder does not offer falls back to the default
        {"lossless not offered", true, 640, 480, true, {{"preset", "lossless"}}, 32, NV_ENC_PRESET_DEFAULT_GUID,
         NV_ENC_H264_PROFILE_HIGH_GUID},
        {"hevc", false, 640, 480, false, {{"profile", "high"}}, 32, NV_ENC_PRESET_DEFAULT_GUID,
         NV_ENC_HEVC_PROFILE_MAIN_GUID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedX264NvPlatform platform;
        avp::NvEncoderSettings s;
        avp::setNvInputParams(s, c.h264, c.width, c.height, 30, 1, 3000000, c.notStreaming, c.options);
        // The option list never yields this name, so it is set directly to reach the fallback.
        if (std::string(c.what) == "lossless not offered")
            s.presetName = "lossless";
        AvpLogCapture log;
        {
            avp::CNvEncoder encoder;
            // Receives the stream headers, with their size returned in headerSize.
            uint8_t headers[256];
            int headerSize = 0;
            ASSERT_EQ(encoder.Init(s, headers, &headerSize), 0) << log.log();
            EXPECT_EQ(encoder.BufferCount(), c.buffers);
            EXPECT_EQ(x264NvState().buffersCreated, c.buffers);
            EXPECT_GT(headerSize, 8);
            // The bytes are unsigned, so a sum of 0 means all three are zero, the opening of a
            // four-byte start code.
            EXPECT_EQ(headers[0] + headers[1] + headers[2], 0); // a start code
        }
        // The encoder's scope has ended, so everything it opened must be released.
        expectNothingOpen();
        const NV_ENC_INITIALIZE_PARAMS& init = x264NvState().lastInit;
        const NV_ENC_CONFIG& config = x264NvState().lastConfig;
        // The platform must have been called with the API version the headers define.
        EXPECT_EQ(x264NvState().lastApiVersion, uint32_t(NVENCAPI_VERSION));
        EXPECT_TRUE(sameGuid(init.encodeGUID, c.h264 ? NV_ENC_CODEC_H264_GUID : NV_ENC_CODEC_HEVC_GUID));
        EXPECT_TRUE(sameGuid(init.presetGUID, c.preset));
        EXPECT_TRUE(sameGuid(config.profileGUID, c.profile));
        EXPECT_EQ(init.encodeWidth, uint32_t(c.width));
        EXPECT_EQ(init.darHeight, uint32_t(c.height));
        EXPECT_EQ(init.frameRateNum, 30u);
        EXPECT_EQ(init.frameRateDen, 1u);
        EXPECT_EQ(init.enableEncodeAsync, 0u);
        EXPECT_EQ(init.enablePTD, 1u);
        // At 30/1 fps the GOP and the IDR period are both 30 frames, one key frame a second.
        EXPECT_EQ(config.gopLength, 30u);
        // A P frame comes every numB + 1 frames, so 3 with two B frames.
        EXPECT_EQ(config.frameIntervalP, uint32_t(s.numB + 1));
        // Constant bit rate at the requested 3000000 bit/s, with maxBitRate and vbvBufferSize left
        // at zero.
        EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CBR);
        EXPECT_EQ(config.rcParams.averageBitRate, 3000000u);
        EXPECT_EQ(config.rcParams.maxBitRate, 0u);
        EXPECT_EQ(config.rcParams.vbvBufferSize, 0u);
        EXPECT_EQ(config.mvPrecision, NV_ENC_MV_PRECISION_QUARTER_PEL);
        if (c.h264)
        {
            EXPECT_EQ(config.encodeCodecConfig.h264Config.idrPeriod, 30u);
            // Parameter sets are repeated in the stream only when it is streamed; a file carries
            // them once, in its header.
            EXPECT_EQ(config.encodeCodecConfig.h264Config.repeatSPSPPS, c.notStreaming ? 0u : 1u);
            EXPECT_EQ(config.encodeCodecConfig.h264Config.chromaFormatIDC, 1u);
        }
        else
        {
            EXPECT_EQ(config.encodeCodecConfig.hevcConfig.idrPeriod, 30u);
            EXPECT_EQ(config.encodeCodecConfig.hevcConfig.repeatSPSPPS, c.notStreaming ? 0u : 1u);
        }
        if (std::string(c.what) == "lossless not offered")
        {
            // The fallback is logged through a line from NvHWEncoder.cpp, and only that prefix is
            // checked.
            EXPECT_TRUE(log.contains("NvHWEncoder.cpp line ")) << log.log();
        }
    }
}

// Makes the platform fail at one step of startup at a time, and checks that open fails with the
// right messages, creates no file and leaves nothing open. It then checks the machine without the
// platform and the probe with it.
TEST(NvEncoder, FailuresToStartAreReportedAndLeaveNothingOpen)
{
    const std::string init = "Error in CNvEncoder::Init, ";
    struct Case
    {
        const char* what;
        std::function<void(avp::testing::X264NvState&)> machine;
        std::vector<std::string> messages;
    };
    // Each case sets one field of the platform's state. Its messages list the lines the log must
    // contain, from the failing step up to CNvEncoder::Init.
    const Case cases[] = {
        {"no driver", [](avp::testing::X264NvState& st) { st.cudaMissing = true; },
         {"Error in CNvEncoder::InitCuda, could not load the CUDA driver libcuda.so.1\n", init + "cuda init failed\n"}},
        {"no GPU", [](avp::testing::X264NvState& st) { st.deviceCount = 0; },
         {"Error in CNvEncoder::InitCuda, invalid Device Id = 0\n", init + "cuda init failed\n"}},
        {"compute 2.1", [](avp::testing::X264NvState& st) { st.computeMajor = 2; st.computeMinor = 1; },
         {"Error in CNvEncoder::InitCuda, GPU 0 does not have NVENC capabilities exiting\n", init + "cuda init failed\n"}},
        {"no library", [](avp::testing::X264NvState& st) { st.encodeLibraryMissing = true; },
         {"Error in CNvHWEncoder::Initialize, failed to load library nvEncodeAPI(64).dll\n",
          init + "hardware encoder init failed\n"}},
        {"no session", [](avp::testing::X264NvState& st) { st.openSessionStatus = NV_ENC_ERR_OUT_OF_MEMORY; },
         {"Error in CNvHWEncoder::Initialize, failed to open nvenc encode session\n",
          init + "hardware encoder init failed\n"}},
        {"no HEVC", [](avp::testing::X264NvState& st) { st.hevc = false; },
         {"NvHWEncoder.cpp line ", ": codec not supported \n", init + "hardware encoder create failed\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedX264NvPlatform platform;
        // Applies the case's failure after the platform is set up and before the writer opens.
        c.machine(x264NvState());
        TempDir dir;
        const std::string file = dir.file("never.mp4");
        AvpLogCapture log;
        {
            avp::AudioVideoWriter3 writer;
            EXPECT_FALSE(openVideoOnly(writer, file, "mp4", "nvenc_hevc", avp::PixelTypeBGR32, width, height, 30, bitRate, {}));
            // Writing after a failed open returns false.
            EXPECT_FALSE(writer.write(makeVideoFrame(avp::PixelTypeBGR32, width, height, 0, 0)));
        }
        for (const std::string& m : c.messages)
            EXPECT_TRUE(log.contains(m)) << log.log();
        EXPECT_TRUE(log.contains("Error in avp::NvVideoStreamWriter::open, failed to init nv encoder\n"
                                 "Error in avp::AudioVideoWriter3::Impl::open, could not open video stream\n"))
            << log.log();
        // A failed open leaves no file behind.
        EXPECT_FALSE(std::filesystem::exists(file));
        expectNothingOpen();
        // the probe asks for H.264
        EXPECT_EQ(avp::isEncoderSupported(avp::EncoderTypeNvenc), std::string(c.what) == "no HEVC");
        expectNothingOpen();
    }

    // this machine: no CUDA driver at all
    {
        TempDir dir;
        AvpLogCapture log;
        avp::AudioVideoWriter3 writer;
        EXPECT_FALSE(openVideoOnly(writer, dir.file("never.mp4"), "mp4", "nvenc_h264", avp::PixelTypeNV12, width, height, 30,
            bitRate, {}));
        EXPECT_TRUE(log.contains(init + "cuda init failed\n"
                                        "Error in avp::NvVideoStreamWriter::open, failed to init nv encoder\n"))
            << log.log();
        EXPECT_FALSE(std::filesystem::exists(dir.file("never.mp4")));
        // The probe fails the same way.
        EXPECT_FALSE(avp::isEncoderSupported(avp::EncoderTypeNvenc));
    }
    {
        // With the platform in place the probe succeeds; its recorded setup shows it encodes
        // 320-wide frames at 1000000 bit/s.
        ScopedX264NvPlatform platform;
        EXPECT_TRUE(avp::isEncoderSupported(avp::EncoderTypeNvenc));
        EXPECT_EQ(x264NvState().lastInit.encodeWidth, 320u);
        EXPECT_EQ(x264NvState().lastConfig.rcParams.averageBitRate, 1000000u);
        expectNothingOpen();
    }
    // a name of no encoder, and one of Quick Sync
    for (const char* name : {"h264_nvenc", "h264_qsv"})
    {
        AvpLogCapture log;
        avp::NvVideoStreamWriter direct;
        EXPECT_FALSE(direct.open(nullptr, name, true, nullptr, avp::PixelTypeNV12, width, height, 30, 1000000, {}));
        EXPECT_EQ(log.log(), "Error in avp::NvVideoStreamWriter::open, could not find nvenc video codec\n") << name;
    }
}

// Writes 45 frames per case into MP4. Besides the frame checks of expectMp4HoldsEveryFrame, it
// checks the platform's counters and the decode times.
TEST(NvWriter, FramesReachAnMp4ThatDecodesToTheInput)
{
    struct Case
    {
        const char* what;
        std::string encoder;
        int pixelType;
        avp::OptionList options;
        const char* codecName;
        bool checkPictures;
        int frameIntervalP;
    };
    const Case cases[] = {
        // more frames than the ring holds, so buffers are finished while frames come in
        {"nv12", "nvenc_h264", avp::PixelTypeNV12, {}, "h264", true, 1},
        {"bgr32 with B frames", "nvenc_h264", avp::PixelTypeBGR32, {{"bf", "2"}, {"preset", "hq"}}, "h264", false, 3},
        {"hevc", "nvenc_hevc", avp::PixelTypeYUV420P, {}, "hevc", false, 1},
    };
    const int frames = 45;
    const double fps = 30;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedX264NvPlatform platform;
        // checkPictures is on only for NV12; the other cases check frames and times.
        expectMp4HoldsEveryFrame({c.encoder, c.pixelType, width, height, fps, bitRate, c.options}, frames, 3000000,
            c.checkPictures, c.codecName, [&](AvpLogCapture& log, const std::string& file) {
                EXPECT_FALSE(log.contains("Error")) << log.log();
                EXPECT_FALSE(log.contains("decode time stamp is incorrect")) << log.log();
                EXPECT_EQ(x264NvState().framesEncoded, frames);
                // The encoder is flushed exactly once, at close.
                EXPECT_EQ(x264NvState().endOfStreamCount, 1);
                expectNoMisuse();
                expectNothingOpen();
                // decoding times: the submitted presentation times, one frame interval P earlier
                std::vector<long long> dts = videoDecodeTimes(file, fps), expectedDts;
                for (int k = 0; k < frames; k++)
                    expectedDts.push_back(k - c.frameIntervalP);
                EXPECT_EQ(dts, expectedDts);
            });
    }
}

// At 25 fps one interval is 40000 us, so the stamps are frames 0, 1, 4, 4 and 5. The jump from 1
// to 4 leaves frames 2 and 3 empty, and the repeated 4 is dropped.
TEST(NvWriter, GapsAreFilledByRepeats)
{
    ScopedX264NvPlatform platform;
    TempDir dir;
    const std::string file = dir.file("gaps.mp4");
    AvpLogCapture log;
    std::vector<avp::AudioVideoFrame> frames;
    writeFrames({"nvenc_h264", avp::PixelTypeNV12, width, height, 25, bitRate, {}}, file, "mp4",
        {0, 40000, 160000, 160000, 200000}, true, log, frames);
    ASSERT_FALSE(HasFatalFailure());
    // The frame at 160000 is encoded three times, filling frames 2, 3 and 4.
    EXPECT_TRUE(log.contains("Warning in avp::NvVideoStreamWriter::writeFrame, current frame should encode 3 times\n"))
        << log.log();
    EXPECT_TRUE(log.contains("Warning in avp::NvVideoStreamWriter::writeFrame, incoming video frame pts equals last "
                             "frame pts (4)"))
        << log.log();
    // The file has six frames with no gap.
    EXPECT_EQ(videoFrameTimes(file, 25), (std::vector<long long>{0, 1, 2, 3, 4, 5}));
    // Input 2 (stamp 160000) shows at outputs 2, 3 and 4, and input 4 (200000) at output 5; input
    // 3, the repeat, never appears.
    expectPicturesShow(file, dir.file("pictures.nv12"), width, height, frames, {0, 1, 2, 2, 2, 4});
    expectNoMisuse();
}

// Number of sequence parameter sets inside the packets of a file's video (not counting the
// ones in the header) and the number of key frames. The packets hold length-prefixed NAL
// units.
std::pair<int, int> inBandParameterSetsAndKeyFrames(const std::string& path)
{
    // Prints one compact line per video packet, holding its flags and a hex dump of its data.
    CommandResult r = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags,data "
                                 "-show_data -of compact=p=0 " + shellQuote(path));
    int sets = 0, keys = 0;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
    {
        // Only lines starting with flags= are packet records.
        if (line.rfind("flags=", 0) != 0)
            continue;
        // The flags run from after "flags=" up to the first '|', and a K among them marks a key
        // frame.
        if (line.substr(6, line.find('|') - 6).find('K') != std::string::npos)
            keys++;
        // hex dump rows "00000000: 0000 02ac ...  ascii", separated by a literal \n
        std::vector<unsigned char> bytes;
        size_t p = line.find("data=");
        // Dump rows are separated by the two characters backslash and n, not by a line break, so
        // the whole packet stays on one line.
        while ((p = line.find("\\n", p)) != std::string::npos)
        {
            p += 2;
            // A row starts with an eight-digit offset and a colon; rows that do not match are
            // passed over.
            if (line.size() < p + 10 || line[p + 8] != ':')
                continue;
            // The 39 characters after the offset are eight groups of four hex digits with single
            // spaces, 16 bytes in all; the ASCII column after them is left out.
            const std::string hex = line.substr(p + 10, 39);
            std::string digits;
            for (char ch : hex)
                if (isxdigit((unsigned char)ch))
                    digits += ch;
            // Pairs of digits become bytes, so a short last row yields fewer bytes.
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                bytes.push_back((unsigned char)std::stoi(digits.substr(i, 2), nullptr, 16));
        }
        // Each NAL unit is preceded by a 4-byte big-endian length. For example, 00 00 02 ac is
        // 684, and the next unit starts 688 bytes on.
        for (size_t i = 0; i + 4 < bytes.size();)
        {
            const size_t n = (size_t(bytes[i]) << 24) | (size_t(bytes[i + 1]) << 16) | (size_t(bytes[i + 2]) << 8) | bytes[i + 3];
            // The low five bits of the NAL header give its type; 7 is an H.264 sequence parameter
            // set.
            if ((bytes[i + 4] & 0x1f) == 7)
                sets++;
            i += 4 + n;
        }
    }
    return {sets, keys};
}

// Streams 75 frames as FLV to a local RTMP server and checks that the recording holds as many
// parameter sets as key frames. It then checks that an FLV file of the same frames has at most one
// in its packets.
TEST(NvWriter, FlvToRtmpServerCarriesParameterSetsOnEveryKeyFrame)
{
    ScopedX264NvPlatform platform;
    TempDir dir;
    const int frames = 75; // three key frames at one a second
    const HardwareOutput output{"nvenc_h264", avp::PixelTypeBGR32, width, height, 29.97, bitRate, {}};
    std::string recording;
    // Checked while the output is streamed, when repeatSPSPPS must be on.
    expectRtmpServerRecordsEveryFrame(dir, "nvenc-stream", output, frames, "h264", recording, [] {
        EXPECT_EQ(x264NvState().lastConfig.encodeCodecConfig.h264Config.repeatSPSPPS, 1u);
    });
    ASSERT_FALSE(HasFatalFailure());
    expectNoMisuse();
    expectNothingOpen();
    std::pair<int, int> setsAndKeys = inBandParameterSetsAndKeyFrames(recording);
    EXPECT_EQ(setsAndKeys.second, 3);
    // One sequence parameter set per key frame.
    EXPECT_EQ(setsAndKeys.first, setsAndKeys.second);

    // a file gets them once, in its header
    TempDir fileDir;
    const std::string file = fileDir.file("once.flv");
    AvpLogCapture log;
    std::vector<avp::AudioVideoFrame> written;
    // Writing the same output to a file turns repeatSPSPPS off.
    writeFrames(output, file, "flv", evenStamps(frames, 0, output.fps), false, log, written,
        [] { EXPECT_EQ(x264NvState().lastConfig.encodeCodecConfig.h264Config.repeatSPSPPS, 0u); });
    ASSERT_FALSE(HasFatalFailure());
    setsAndKeys = inBandParameterSetsAndKeyFrames(file);
    EXPECT_EQ(setsAndKeys.second, 3);
    // Parameter sets may appear in the packets at most once, since the header already has them.
    EXPECT_LE(setsAndKeys.first, 1);
    EXPECT_EQ(decodeErrors(file), "");
}

} // namespace
