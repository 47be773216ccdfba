// Presentation times of the video writers under capture jitter: every frame that comes at
// its own time reaches the file, repeats are skipped and counted, and so are the slots left
// empty that no gap in the time stamps explains.

#include "avp/AudioVideoWriter3.h"
#include "avp/nvenc/testing/X264NvPlatform.h"
#include "avp/qsv/testing/X264MfxSession.h"
#include "support/AvpTestFrames.h"
#include "support/HardwareWriterChecks.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <random>

using namespace ztvo_test;

namespace
{

const bool quiet = (quietFFmpegLog(), true);
const int width = 320, height = 240;
const int64_t clockBase = 7000000000LL;
const int layoutMono = 0x4;

// count stamps at fps from clockBase + offset with up to jitter microseconds either way
// (capture-like: each frame late or early by its own amount).
std::vector<int64_t> jitteredStamps(int count, double fps, int64_t offset, int jitter, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-jitter, jitter);
    std::vector<int64_t> stamps;
    for (int i = 0; i < count; i++)
        stamps.push_back(clockBase + offset + int64_t(i * 1000000.0 / fps) + d(rng));
    return stamps;
}

struct Writes
{
    long long encoded = 0, skipped = 0;
    std::string log;
};

// Writes one frame at the origin (standing in for the first audio frame, which fixes it),
// then a frame for each stamp, into an MP4.
Writes writeStamped(const std::string& encoder, int pixelType, double fps, const std::vector<int64_t>& stamps,
    const std::string& file)
{
    Writes w;
    AvpLogCapture log;
    avp::AudioVideoWriter3 writer;
    EXPECT_TRUE(openVideoOnly(writer, file, "mp4", encoder, pixelType, width, height, fps, 800000, {})) << log.log();
    EXPECT_TRUE(writer.write(makeVideoFrame(pixelType, width, height, clockBase, 0)));
    int i = 1;
    for (int64_t ts : stamps)
        EXPECT_TRUE(writer.write(makeVideoFrame(pixelType, width, height, ts, i++)));
    EXPECT_TRUE(writer.close()) << log.log();
    writer.getVideoFrameCounts(w.encoded, w.skipped);
    w.log = log.log();
    return w;
}

TEST(WriterSlots, JitteredFramesAllReachTheFileOncePerSlot)
{
    // The frames half a frame off the origin's grid (a frame and a half after it), so that
    // a few ms either way change the rounding: two frames in one slot, then an empty one.
    struct Case
    {
        const char* encoder;
        int pixelType;
        double fps;
        int64_t offset;
        int jitter;
    };
    const Case cases[] = {
        {"h264", avp::PixelTypeYUV420P, 30, 50000, 4000},
        {"h264", avp::PixelTypeBGR32, 25, 60000, 6000},
        {"h264_1", avp::PixelTypeYUV420P, 29.97, 50050, 5000},
        {"h264_qsv", avp::PixelTypeNV12, 30, 50000, 4000},
        {"nvenc_h264", avp::PixelTypeNV12, 25, 60000, 6000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.fps));
        std::unique_ptr<avp::testing::ScopedX264MfxSessions> qsv;
        std::unique_ptr<avp::testing::ScopedX264NvPlatform> nv;
        if (std::string(c.encoder) == "h264_qsv")
            qsv.reset(new avp::testing::ScopedX264MfxSessions);
        if (std::string(c.encoder) == "nvenc_h264")
            nv.reset(new avp::testing::ScopedX264NvPlatform);
        TempDir dir;
        const std::string file = dir.file("jitter.mp4");
        const int frames = 90;
        const Writes w = writeStamped(c.encoder, c.pixelType, c.fps, jitteredStamps(frames, c.fps, c.offset,
            c.jitter, 7), file);
        EXPECT_EQ(w.skipped, 0) << w.log;
        EXPECT_EQ(w.log.find("skip writing"), std::string::npos) << w.log;
        // one picture per slot, none twice, and no slot left empty: a frame a few ms late
        // keeps its slot, so the hardware writers have no gap to fill either
        std::vector<long long> times = videoFrameTimes(file, c.fps);
        std::vector<ProbedStream> streams = probeStreams(file);
        EXPECT_EQ(field(findStream(streams, "video"), "nb_read_frames"), std::to_string(times.size()));
        EXPECT_EQ(w.encoded, static_cast<long long>(times.size()));
        std::vector<long long> consecutive(frames + 1);
        std::iota(consecutive.begin(), consecutive.end(), 0LL);
        EXPECT_EQ(times, consecutive);
        EXPECT_EQ(decodeErrors(file), "");
    }
}

TEST(WriterSlots, AFrameALittleLateKeepsItsSlotAndAGapStaysAGap)
{
    // 25 fps; stamps after the origin (microseconds) and the slot each frame gets.
    const int64_t slot = 40000, grid = 14400;
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, long long>> steps;
        long long unexplainedEmptySlots;
    };
    const Case cases[] = {
        // frames 0.36 of a slot after the origin's grid: frame 3 comes 6 ms late and rounds to
        // 4, yet keeps slot 3 and the frames after it keep theirs; frame 6 is missing (a drop
        // before the writer), so its slot stays empty and frame 7, early, is not pulled into it
        {"late frame, then a gap",
            {{1 * slot + grid, 1}, {2 * slot + grid, 2}, {3 * slot + grid + 6000, 3}, {4 * slot + grid, 4},
                {5 * slot + grid, 5}, {7 * slot + grid - 15000, 7}, {8 * slot + grid, 8}},
            0},
        // a camera slower than the nominal rate, a frame every 1.38 slots: a frame may take the
        // next slot only while it is less than a slot late for it, so the pictures never run
        // more than a slot ahead of their time
        // (no gap in the stamps shows the slots 3 and 7 missing: the writer counts them)
        {"slow camera", {{55200, 1}, {110400, 2}, {165600, 4}, {220800, 5}, {276000, 6}, {331200, 8}}, 2},
        // a late frame keeps slot 3; the next, on time 1.4 slots after it, leaves slot 4 empty
        {"late frame, then one on time",
            {{1 * slot, 1}, {2 * slot + 12000, 2}, {3 * slot + 24000, 3}, {5 * slot, 5}, {6 * slot, 6}}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> stamps;
        std::vector<long long> expected = {0};
        for (const auto& st : c.steps)
        {
            stamps.push_back(clockBase + st.first);
            expected.push_back(st.second);
        }
        TempDir dir;
        const std::string file = dir.file("late.mp4");
        const Writes w = writeStamped("h264", avp::PixelTypeYUV420P, 25, stamps, file);
        EXPECT_EQ(w.skipped, c.unexplainedEmptySlots) << w.log;
        EXPECT_EQ(w.encoded, static_cast<long long>(expected.size()));
        EXPECT_EQ(videoFrameTimes(file, 25), expected);
    }
}

TEST(WriterSlots, RepeatsAndFramesBehindAreSkippedAndCounted)
{
    // 30 fps: stamps after the origin, and whether each frame is written. 25 ms comes 5 ms
    // after 20 ms (a repeat); 49 ms rounds to slot 1 too but comes 29 ms after it: slot 2;
    // 60 ms rounds to 2, 11 ms after 49 ms: a repeat; 30 ms lies behind.
    const std::vector<std::pair<int64_t, bool>> steps = {
        {20000, true}, {25000, false}, {49000, true}, {60000, false}, {30000, false}, {100000, true}};
    TempDir dir;
    const std::string file = dir.file("repeats.mp4");
    std::vector<int64_t> stamps;
    for (const auto& s : steps)
        stamps.push_back(clockBase + s.first);
    // a frame before the origin is the writer front's skip, counted too
    stamps.push_back(clockBase - 1000);
    const Writes w = writeStamped("h264", avp::PixelTypeYUV420P, 30, stamps, file);
    EXPECT_EQ(w.skipped, 4) << w.log;
    EXPECT_EQ(w.encoded, 4);
    EXPECT_NE(w.log.find("incoming video frame pts equals last frame pts (1)"), std::string::npos) << w.log;
    EXPECT_NE(w.log.find("incoming video frame pts equals last frame pts (2)"), std::string::npos) << w.log;
    EXPECT_NE(w.log.find("incoming video frame pts (1) smaller than last frame pts (2)"), std::string::npos)
        << w.log;
    EXPECT_EQ(videoFrameTimes(file, 30), (std::vector<long long>{0, 1, 2, 3}));
}

} // namespace

// Sound that comes after a picture with a later stamp lies before the origin that picture
// fixed: it is skipped, and counted as sound.
TEST(WriterSlots, SoundBeforeTheOriginIsSkippedAndCounted)
{
    TempDir dir;
    AvpLogCapture log;
    avp::AudioVideoWriter3 writer;
    const int sampleRate = 16000, samples = 1024;
    ASSERT_TRUE(writer.open(dir.file("late.mp4"), "mp4", true, "aac", avp::SampleTypeS16, layoutMono, sampleRate,
        64000, "h264", avp::PixelTypeYUV420P, width, height, 25, 400000, {}))
        << log.log();
    const int64_t frame = samples * 1000000LL / sampleRate;
    ASSERT_TRUE(writer.write(makeVideoFrame(avp::PixelTypeYUV420P, width, height, clockBase, 0)));
    for (int i = -3; i < 3; i++)
        ASSERT_TRUE(writer.write(makeAudioFrame(avp::SampleTypeS16, 1, layoutMono, sampleRate, samples,
            (i + 3) * samples, clockBase + i * frame)));
    EXPECT_EQ(writer.takeSkippedAudioFrames(), 3);
    EXPECT_EQ(writer.takeSkippedAudioFrames(), 0);
    EXPECT_EQ(writer.takeSkippedVideoFrames(), 0);
    EXPECT_TRUE(writer.close()) << log.log();
}

// Pictures far slower than their nominal rate, as from a stitch under load: the video
// encoder's look-ahead then holds its first packet for more than ten seconds of sound. The
// sound must not go out alone before it, or the pictures' first decode stamps land before
// the stream's start, which FLV refuses.
TEST(WriterSlots, SlowPicturesBesideSoundAllReachAnFlvFile)
{
    TempDir dir;
    const std::string file = dir.path() + "/slow.flv";
    AvpLogCapture log;
    avp::AudioVideoWriter3 writer;
    const int sampleRate = 16000, samplesPerFrame = 1024;
    ASSERT_TRUE(writer.open(file, "flv", true, "aac", avp::SampleTypeS16, layoutMono, sampleRate, 64000,
        "h264", avp::PixelTypeYUV420P, width, height, 15, 400000, {}))
        << log.log();
    const int pictures = 60;
    const int64_t pictureStep = 333333; // 3 pictures a second
    int64_t sample = 0;
    int written = 0;
    for (int i = 0; i < pictures; i++)
    {
        const int64_t ts = clockBase + i * pictureStep;
        while (clockBase + sample * 1000000 / sampleRate <= ts)
        {
            ASSERT_TRUE(writer.write(makeAudioFrame(avp::SampleTypeS16, 1, layoutMono, sampleRate,
                samplesPerFrame, sample, clockBase + sample * 1000000 / sampleRate)))
                << log.log();
            sample += samplesPerFrame;
        }
        ASSERT_TRUE(writer.write(makeVideoFrame(avp::PixelTypeYUV420P, width, height, ts, i))) << "picture " << i
                                                                                             << "\n"
                                                                                             << log.log();
        written++;
    }
    ASSERT_TRUE(writer.close()) << log.log();
    const std::vector<ProbedStream> streams = probeStreams(file);
    int videoFrames = -1;
    for (const ProbedStream& s : streams)
        if (s.at("codec_type") == "video")
            videoFrames = std::stoi(s.at("nb_read_frames"));
    EXPECT_EQ(videoFrames, written) << log.log();
}
