// What the live pipeline sends is what arrives: every picture the live writer encoded reaches
// nginx-rtmp at a clean stop, every hole in the recording and the stream is in the drop
// counts, and a server that freezes is named as such while the recording goes on.
// The DISABLED_ cases are the loaded and long runs of scripts/stress-outputs.

#include "avp/devices/CaptureDeviceProvider.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/PanoramaLiveStreamTask2Impl.h"
#include "task/TaskMessage.h"

#include "support/DropLines.h"
#include "support/EngineLog.h"
#include "support/LocalPeers.h"
#include "e2e/LiveRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace ztvo_test;
using Impl = PanoramaLiveStreamTask2::Impl;
using Clock = std::chrono::steady_clock;

namespace
{

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

long long countOf(const std::vector<std::pair<std::string, long long>>& counts, const std::string& name)
{
    for (const auto& c : counts)
        if (c.first == name)
            return c.second;
    return 0;
}

// The counts by place against the sums of the lines: equal, or (less) at most the sums.
void expectCounted(const std::vector<std::pair<std::string, long long>>& counts, const DropSums& sums, bool equal)
{
    for (const auto& c : counts)
    {
        long long reported = 0;
        if (c.first.rfind("camera ", 0) == 0)
        {
            const size_t k = std::stoul(c.first.substr(7));
            reported = k < sums.cameras.size() ? sums.cameras[k] : 0;
        }
        else
            reported = c.first == "stitching input" ? sums.stitching
                : c.first == "live"                 ? sums.live
                : c.first == "sound"                ? sums.sound
                                                    : sums.recording;
        if (equal)
            EXPECT_EQ(c.second, reported) << c.first;
        else
            EXPECT_LE(c.second, reported) << c.first;
    }
}

long long videoFrames(const std::string& path)
{
    return std::atoll(field(findStream(probeStreams(path), "video"), "nb_read_frames").c_str());
}

class LiveAccounting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        ASSERT_TRUE(server.start(dir.file("nginx"))) << server.log();
        ASSERT_TRUE(impl.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, true,
            avp::getVirtualRigMicrophone(), 44100));
        ASSERT_TRUE(impl.beginVideoStitch(avp::getVirtualRigParamFile(), panoWidth, panoHeight, false));
    }

    void TearDown() override { impl.closeAll(); }

    bool openLive(const std::string& key)
    {
        return impl.openLiveStream(server.url(key), 0, panoWidth, panoHeight, 4000000, "libx264", "ultrafast",
            96000);
    }

    std::string taskLog()
    {
        std::string text;
        impl.getLog(text);
        return text;
    }

    long long dropped(const std::string& name)
    {
        std::vector<std::pair<std::string, long long>> counts;
        impl.getDroppedFrameCounts(counts);
        long long n = 0;
        for (const auto& c : counts)
            if (c.first == name || (name == "upstream" && c.first != "live" && c.first != "recording" && c.first != "sound"))
                n += c.second;
        return n;
    }

    // A few stops in a row: the server holds every picture the writer encoded.
    void cleanStops(int stops)
    {
        for (int i = 0; i < stops; ++i)
        {
            const std::string key = "stop" + std::to_string(i);
            SCOPED_TRACE(key);
            ASSERT_TRUE(openLive(key)) << server.log();
            sleepMs(1200 + 150 * (i % 4));
            // on a loaded machine the first pictures take a while: stop once some have arrived
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            std::error_code ec;
            while (Clock::now() < deadline && fs::file_size(server.recording(key), ec) < 100000)
                sleepMs(50);
            impl.closeLiveStream();
            long long encoded = 0, skipped = 0;
            impl.live.writer.getVideoFrameCounts(encoded, skipped);
            ASSERT_TRUE(server.waitForPublisherGone(key)) << server.log();
            const std::string log = taskLog();
            EXPECT_NE(log.find(getTaskMessage(MsgLiveFinished)), std::string::npos) << log;
            EXPECT_NE(log.find(getTaskMessage(MsgLiveDisconnected)), std::string::npos) << log;
            EXPECT_EQ(log.find(getTaskMessage(MsgLiveEndedWithError)), std::string::npos) << log;
            // nginx writes its recording as the data comes: once the publisher is gone it is whole
            const long long atServer = videoFrames(server.recording(key));
            std::printf("[stop] %d encoded %lld at server %lld\n", i, encoded, atServer);
            EXPECT_GT(encoded, 0);
            EXPECT_EQ(atServer, encoded);
        }
    }

    // Records and streams for seconds: every hole of either is in the drop counts.
    void holesAreCounted(int seconds)
    {
        const std::string recDir = dir.file("rec");
        fs::create_directories(recDir);
        ASSERT_TRUE(impl.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 4000000, "libx264", "ultrafast", 128000,
            300));
        ASSERT_TRUE(openLive("holes")) << server.log();
        sleepMs(seconds * 1000);
        impl.closeLiveStream();
        impl.stopSaveToDisk();
        ASSERT_TRUE(server.waitForPublisherGone("holes")) << server.log();
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(recDir))
            files.push_back(e.path().string());
        ASSERT_EQ(files.size(), 1u);
        const long long upstream = dropped("upstream");
        const long long recHoles = videoHoles(files[0], fps), liveHoles = videoHoles(server.recording("holes"), fps);
        std::printf("[holes] recording %lld of %lld frames, drops %lld + %lld upstream; stream %lld of %lld "
                    "frames, drops %lld\n",
            recHoles, videoFrames(files[0]), dropped("recording"), upstream, liveHoles,
            videoFrames(server.recording("holes")), dropped("live"));
        EXPECT_LE(recHoles, dropped("recording") + upstream);
        EXPECT_LE(liveHoles, dropped("live") + upstream);
        // every hole in either sound track is counted as sound
        const long long recSound = audioHoles(files[0]), liveSound = audioHoles(server.recording("holes"));
        std::printf("[holes] sound: recording %lld, stream %lld audio frames missing, drops %lld\n", recSound,
            liveSound, dropped("sound"));
        EXPECT_LE(recSound, dropped("sound"));
        EXPECT_LE(liveSound, dropped("sound"));
    }

    TempDir dir;
    NginxRtmpServer server;
    Impl impl;
};

} // namespace

TEST_F(LiveAccounting, CleanStopsDeliverEveryEncodedPictureToTheServer)
{
    cleanStops(3);
}

TEST_F(LiveAccounting, HolesInTheRecordingAndTheStreamAreInTheDropCounts)
{
    holesAreCounted(3);
}

// A recording whose writer is held back for seconds, far longer than its eight pictures
// last, while the cameras and the microphone go on: pictures are dropped, each counted; the
// ten seconds of sound the queue keeps outlast the hold, so no sound is dropped and the sound
// track's holes are the microphone's own gaps, as counted.
TEST_F(LiveAccounting, AWriterHeldBackLosesPicturesButNoSound)
{
    const std::string recDir = dir.file("rec");
    fs::create_directories(recDir);
    std::atomic<bool> held{false};
    int64_t first = -1;
    impl.save.beforeWrite = [&](const avp::AudioVideoFrame& f) {
        if (first < 0)
            first = f.timeStamp;
        // a second into the file, once
        if (!held && f.timeStamp - first > 1000000)
        {
            held = true;
            sleepMs(3000);
        }
    };
    ASSERT_TRUE(impl.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 4000000, "libx264", "ultrafast", 128000,
        300));
    // What came before the start is not in the file: the queue's drops while it had no
    // consumer (the start emptied it) and the microphone's gaps since the sources opened;
    // nor is the sound the writer skipped for coming before the file's first frame.
    const long long queueBefore = impl.save.queue.droppedSound(), soundBefore = dropped("sound");
    const long long skippedBefore = impl.save.skippedSound.total();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!held && Clock::now() < deadline)
        sleepMs(50);
    ASSERT_TRUE(held);
    sleepMs(4000);
    impl.stopSaveToDisk();
    const long long queueDrops = impl.save.queue.droppedSound() - queueBefore;
    const long long micGaps =
        dropped("sound") - soundBefore - queueDrops - (impl.save.skippedSound.total() - skippedBefore);
    impl.save.beforeWrite = nullptr;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(recDir))
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    const long long pictures = videoHoles(files[0], fps), sound = audioHoles(files[0]);
    std::printf("[held] recording misses %lld pictures and %lld audio frames; drops: recording %lld, upstream "
                "%lld, sound %lld at the queue and %lld microphone gaps\n",
        pictures, sound, dropped("recording"), dropped("upstream"), queueDrops, micGaps);
    // three seconds of pictures could not wait: they are the recording's drops
    EXPECT_GT(dropped("recording"), 0);
    EXPECT_LE(pictures, dropped("recording") + dropped("upstream"));
    EXPECT_EQ(queueDrops, 0);
    EXPECT_EQ(sound, micGaps);
    EXPECT_EQ(decodeErrors(files[0]), "");
}

TEST_F(LiveAccounting, DISABLED_ManyCleanStops)
{
    cleanStops(envInt("ZTVO_STRESS_STOPS", 50));
}

TEST_F(LiveAccounting, DISABLED_HolesUnderLoad)
{
    holesAreCounted(envInt("ZTVO_STRESS_SECONDS", 20));
}

// The example program: a live stream it was asked for that cannot open makes its exit status
// non-zero, while the recording still runs and is finished.
TEST(LiveVirtualRigProgram, ExitsNonZeroWhenTheLiveStreamItWasAskedForFails)
{
    setMessageLanguage(false);
    TempDir dir;
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/live/none";
    const CommandResult r = runCommand(std::string(ZTVO_LIVE_VIRTUAL_RIG) + " --seconds 1 --size 512x256 --dir " +
        shellQuote(dir.file("rec")) + " --png " + shellQuote(dir.file("p.png")) + " --url " + shellQuote(url) +
        "", 120);
    // 1: the program's own verdict, not a crash or a time-out
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("stitching rate"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(getTaskMessage(MsgLiveLaunchFailed)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(getTaskMessage(MsgFileFinished)), std::string::npos) << r.output;
}

// A frozen server (SIGSTOP) ends the live stream with a message that names it; the recording
// goes on. Prints the seconds it took to notice.
TEST_F(LiveAccounting, DISABLED_FrozenServerIsNamedAndTheRecordingGoesOn)
{
    const std::string recDir = dir.file("rec");
    fs::create_directories(recDir);
    ASSERT_TRUE(impl.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000,
        300));
    ASSERT_TRUE(openLive("frozen")) << server.log();
    sleepMs(1500);
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    const auto frozen = Clock::now();
    while (!impl.hasAsyncErrorMessage() && Clock::now() - frozen < std::chrono::seconds(90))
        sleepMs(50);
    const double noticed = std::chrono::duration<double>(Clock::now() - frozen).count();
    std::string text;
    int kind = -1;
    impl.getAsyncErrorMessage(text, kind);
    std::printf("[frozen] noticed after %.1f s: %s\n", noticed, text.c_str());
    kill(server.pid(), SIGCONT);
    EXPECT_EQ(kind, AsyncErrorLiveStream);
    EXPECT_EQ(text, getTaskMessage(MsgServerNotAnswering));
    impl.closeLiveStream();
    EXPECT_NE(taskLog().find(getTaskMessage(MsgLiveEndedWithError)), std::string::npos);
    // the recording still runs
    EXPECT_FALSE(impl.save.stopped);
    EXPECT_FALSE(impl.hasAsyncErrorMessage());
    impl.stopSaveToDisk();
}

// The drop lines since the sources opened add up to the task's counts once closeAll ran, the
// losses of the last seconds included: stopping the recording and stitching and closeAll write
// them whatever the 10 s, in the task log and in the program log. Stitching held up makes the
// losses, the last ones a second before the stop, after a line that holds the next periodic one
// back; the recording's hole is in the lines.
TEST(LiveDropLines, AddUpToTheCountsWithTheLastSecondsLosses)
{
    setMessageLanguage(false);
    EngineLog programLog;
    TempDir dir;
    const std::string recDir = dir.file("rec");
    fs::create_directories(recDir);
    Impl impl;
    ASSERT_TRUE(impl.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, true,
        avp::getVirtualRigMicrophone(), 44100));
    ASSERT_TRUE(impl.beginVideoStitch(avp::getVirtualRigParamFile(), panoWidth, panoHeight, false));
    ASSERT_TRUE(impl.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 4000000, "libx264", "ultrafast", 128000,
        300));
    std::string taskLog;
    const auto collect = [&] {
        std::string part;
        impl.getLog(part);
        if (!part.empty())
            taskLog += part + "\n";
    };
    // procVideo takes the exposure tables' lock for every set
    const auto holdStitching = [&](int ms) {
        std::lock_guard<std::mutex> lock(impl.exposureMutex);
        sleepMs(ms);
    };
    sleepMs(1500);
    holdStitching(500);
    sleepMs(300);
    collect();
    ASSERT_GT(sumDropLines(taskLog).stitching, 0) << taskLog;
    holdStitching(1000);
    sleepMs(200);
    collect();
    std::vector<std::pair<std::string, long long>> before, after;
    impl.getDroppedFrameCounts(before);
    ASSERT_GT(countOf(before, "stitching input"), sumDropLines(taskLog).stitching) << taskLog;

    impl.stopSaveToDisk();
    impl.stopVideoStitch();
    impl.closeAll();
    collect();
    impl.getDroppedFrameCounts(after);
    const DropSums inTaskLog = sumDropLines(taskLog);
    std::printf("[drop lines] %d lines: cameras %lld, stitching %lld, live %lld, recording %lld\n", inTaskLog.lines,
        inTaskLog.total() - inTaskLog.stitching - inTaskLog.live - inTaskLog.recording, inTaskLog.stitching,
        inTaskLog.live, inTaskLog.recording);
    {
        SCOPED_TRACE("the counts after closeAll");
        expectCounted(after, inTaskLog, true);
    }
    {
        SCOPED_TRACE("the counts just before closeAll");
        expectCounted(before, inTaskLog, false);
    }
    const DropSums inProgramLog = sumDropLines(programLog.text());
    EXPECT_EQ(inProgramLog.lines, inTaskLog.lines);
    EXPECT_EQ(inProgramLog.cameras, inTaskLog.cameras);
    EXPECT_EQ(inProgramLog.total(), inTaskLog.total());

    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(recDir))
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    ASSERT_FALSE(inTaskLog.cameras.empty());
    const long long recHoles = videoHoles(files[0], fps);
    EXPECT_GT(recHoles, 0) << "stitching held up leaves a hole";
    // its pictures are camera 0's: the other cameras' losses make no hole
    EXPECT_LE(recHoles, inTaskLog.cameras.at(0) + inTaskLog.stitching + inTaskLog.recording);
}
