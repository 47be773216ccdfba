#include "task/AudioVideoSource.h"
#include "task/ThreadTag.h"

#include "support/EngineLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Cameras that deliver scripted time stamps at once, in a single thread: stamp(k, i) is
// the time stamp of camera k's i-th frame, and a camera runs dry after `frames` frames.
// The capture stops (as close would) once `stopAfterSets` sets were delivered.
struct ScriptedCameras : FrameSetSyncPort
{
    std::function<int64_t(int, int)> stamp;
    std::vector<int> frames;      // per camera
    int stopAfterSets = 1 << 30;
    std::vector<int> pulled;      // per camera
    std::vector<std::vector<int64_t>> sets;
    std::vector<std::string> events; // "set" or the result of a synchronisation check
    bool ended = false;
    bool stoppedAtStart = false;
    int endCaptureCalls = 0;

    ScriptedCameras(int numCameras, std::function<int64_t(int, int)> stamps, int framesEach = 1 << 30)
        : stamp(std::move(stamps)), frames(numCameras, framesEach), pulled(numCameras, 0)
    {
    }

    bool pull(int camera, avp::AudioVideoFrame& frame) override
    {
        if (pulled[camera] >= frames[camera])
            return false;
        frame = avp::AudioVideoFrame();
        frame.mediaType = avp::MediaTypeVideo;
        frame.timeStamp = stamp(camera, pulled[camera]++);
        return true;
    }
    void deliver(const std::vector<avp::AudioVideoFrame>& set) override
    {
        std::vector<int64_t> s;
        for (const avp::AudioVideoFrame& f : set)
            s.push_back(f.timeStamp);
        sets.push_back(s);
    }
    bool captureEnded() override { return ended; }
    bool videoStopped() override { return stoppedAtStart || static_cast<int>(sets.size()) >= stopAfterSets; }
    void endCapture() override
    {
        ended = true;
        ++endCaptureCalls;
    }
    void passedOver(int camera) override { ++lost[camera]; }
    std::vector<long long> lost = std::vector<long long>(frames.size(), 0); // per camera
};

} // namespace

TEST(ThreadTag, HashesTheThreadIdentifier)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0u, 0x80ddc1f7u}, {1u, 0x94e7de8du}, {4660u, 0xc14eda26u}, {0xffffffffu, 0x057c5f67u}};
    for (const auto& c : cases)
        EXPECT_EQ(threadTag(c.first), c.second) << c.first;
    EXPECT_EQ(currentThreadTag(), currentThreadTag());
}

TEST(FrameSetSync, LargestFirstStampSetsTheReference)
{
    const int64_t T = 40000;
    struct Case
    {
        const char* name;
        std::vector<int64_t> first; // first stamp of every camera; then one frame every T
        std::vector<int64_t> firstSet;
        int reference;
    } cases[] = {
        // Cameras 1 and 2 tie: the lower index wins; cameras 0 and 2 skip to the reference.
        {"tie", {1000, 5000, 5000}, {81000, 45000, 45000}, 1},
        {"first camera latest", {9000, 1000, 9000, 2000}, {49000, 41000 + T, 49000, 42000 + T}, 0},
        {"one camera", {7000}, {47000}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ztvo_test::EngineLog log;
        const std::vector<int64_t> first = c.first;
        ScriptedCameras cams(static_cast<int>(first.size()), [&](int k, int i) { return first[k] + i * T; });
        cams.stopAfterSets = 3;
        EXPECT_TRUE(runFrameSetSync(cams, static_cast<int>(first.size()), 25));
        ASSERT_EQ(cams.sets.size(), 3u);
        EXPECT_EQ(cams.sets[0], c.firstSet);
        for (size_t k = 0; k < first.size(); ++k)
            EXPECT_EQ(cams.sets[1][k], c.firstSet[k] + T) << k; // one frame each from then on
        EXPECT_TRUE(log.contains("slowest ts = " + std::to_string(c.firstSet[c.reference]) + " at source index " +
                                 std::to_string(c.reference) + "\n"));
        EXPECT_FALSE(cams.ended);
    }
}

TEST(FrameSetSync, GivesUpChasingACameraThatNeverCatchesUp)
{
    // Camera 1's clock runs an hour behind: it never reaches the reference.
    const int64_t T = 40000, hour = 3600000000LL;
    ztvo_test::EngineLog log;
    ScriptedCameras cams(2, [&](int k, int i) { return i * T - (k == 1 ? hour : 0); });
    cams.stopAfterSets = 2;
    EXPECT_TRUE(runFrameSetSync(cams, 2, 25));
    ASSERT_EQ(cams.sets.size(), 2u);
    const int limit = maxChaseFrames(25);
    EXPECT_EQ(limit, 125);
    EXPECT_EQ(cams.pulled[1], 1 + limit + 1);
    EXPECT_EQ(cams.sets[0], (std::vector<int64_t>{T, limit * T - hour}));
    EXPECT_TRUE(log.contains("source index 1 did not reach ts = 40000 within 125 frames, alignment gave up"));
}

TEST(FrameSetSync, ResyncsWhenACameraDriftsBeyondTheThreshold)
{
    // 25 fps: checked every 1500 sets, threshold 44000 us. Camera 1's clock jumps by `drift`
    // at its 200th frame, after the first alignment.
    EXPECT_EQ(syncThreshold(25), 44000);
    EXPECT_EQ(syncThreshold(30), 36667);
    EXPECT_EQ(syncCheckInterval(25), 1500);
    const int64_t T = 40000;
    // A re-alignment drops frames, each of them lost: one of every camera, and the two the
    // camera behind pulls on its way to the reference. The first alignment's are not:
    // nothing had been delivered.
    struct Case
    {
        int64_t drift;
        std::vector<std::string> checks;
        std::vector<long long> lost;
    } cases[] = {
        {44000, {"well@1501", "well@3001"}, {0, 0}},
        {44001, {"bad@1501", "well@3002"}, {3, 1}},
        {-44001, {"bad@1501", "well@3002"}, {1, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.drift);
        const int64_t drift = c.drift;
        ScriptedCameras cams(2, [&](int k, int i) { return i * T + (k == 1 && i >= 200 ? drift : 0); });
        cams.stopAfterSets = 3100;
        std::vector<std::string> checks;
        {
            ztvo_test::EngineLog log([&](const std::string& text) {
                if (text.find("synchronized") != std::string::npos)
                    checks.push_back((text.find("well") != std::string::npos ? "well@" : "bad@") +
                                     std::to_string(cams.sets.size()));
            });
            EXPECT_TRUE(runFrameSetSync(cams, 2, 25));
        }
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(cams.lost, c.lost);
        // Re-aligned, the sets agree within one frame interval again; unchecked drift stays.
        const std::vector<int64_t>& last = cams.sets.back();
        EXPECT_EQ(std::llabs(last[1] - last[0]) <= T, c.checks[0].compare(0, 3, "bad") == 0);
    }
}

TEST(FrameSetSync, EndsOnAStoppedQueueOrAnEndedCapture)
{
    const int64_t T = 40000;
    auto stamps = [&](int, int i) { return i * T; };
    struct Case
    {
        const char* name;
        int numCameras;
        std::vector<int> frames; // frames each camera delivers before its queue stops
        bool endedAtStart, stoppedAtStart;
        bool ran;
        size_t sets;
        const char* logged;
    } cases[] = {
        {"queue stops while aligning", 2, {1, 5}, false, false, true, 0, "], pull frame failed\n"},
        {"queue stops in steady state", 3, {9, 7, 9}, false, false, true, 6, "pull frame failed, buffer index 1\n"},
        {"no cameras", 0, {}, false, false, true, 0, "failed to find the frame with smallest time stamp"},
        {"capture already ended", 2, {9, 9}, true, false, false, 0, nullptr},
        {"already stopped", 2, {9, 9}, false, true, false, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ztvo_test::EngineLog log;
        ScriptedCameras cams(c.numCameras, stamps);
        cams.frames = c.frames;
        cams.ended = c.endedAtStart;
        cams.stoppedAtStart = c.stoppedAtStart;
        EXPECT_EQ(runFrameSetSync(cams, c.numCameras, 25), c.ran);
        EXPECT_EQ(cams.sets.size(), c.sets);
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
            EXPECT_EQ(cams.endCaptureCalls, 1);
        }
        else
        {
            EXPECT_EQ(cams.endCaptureCalls, 0);
            EXPECT_EQ(cams.pulled, std::vector<int>(c.numCameras, 0));
        }
    }
}
