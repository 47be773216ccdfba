// The task's drop lines: one only when frames were lost, at most one every 10 s with the
// totals since the line before but always one when stitching or an output stops and at
// closeAll, and an output counts only what it lost while it ran, through stitching restarts
// and its own end.

#include "task/PanoramaLiveStreamTask2Impl.h"

#include "avp/devices/CaptureDeviceProvider.h"
#include "task/AudioVideoSource.h"
#include "task/TaskMessage.h"

#include "support/EngineLog.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <thread>

// OpenCV's thread pool synchronises in ways the thread sanitizer cannot see: the stitching
// preparation's image work runs on the calling thread.
static const int serialImageWork = (cv::setNumThreads(0), 0);

namespace
{

using Impl = PanoramaLiveStreamTask2::Impl;
using Clock = std::chrono::steady_clock;

// Pushes items into an output's queue (8 at most) so that it drops dropped of them.
void dropAt(LiveOutput& output, int dropped)
{
    output.queue.setMaxSize(8);
    output.queue.clear();
    for (int i = 0; i < 8 + dropped; ++i)
        output.queue.push(PinnedFrame());
}

// Sound frames of 1000 samples pushed past a bound of ten of them: the oldest `dropped` go.
void dropSoundAt(LiveOutput& output, int dropped)
{
    output.queue.clear();
    output.queue.setMaxSoundSamples(10000);
    for (int i = 0; i < 10 + dropped; ++i)
    {
        PinnedFrame f;
        f.frame.createAudio(avp::SampleTypeS16, 1, 4, 1000, i);
        output.queue.push(f);
    }
}

std::string takeLog(Impl& impl)
{
    std::lock_guard<std::mutex> lock(impl.logMutex);
    std::string text = impl.log;
    impl.log.clear();
    return text;
}

// Pushes camera sets into the stitching queue (4 at most) so that it drops dropped of them.
void dropSets(Impl& impl, int dropped)
{
    impl.procQueue.clear();
    for (int i = 0; i < 4 + dropped; ++i)
    {
        std::vector<avp::AudioVideoFrame> set(1);
        set[0].createVideo(avp::PixelTypeBGR32, 8, 8, i, i);
        impl.procQueue.push(set);
    }
}

std::string dropLine(long long live, long long recording, long long stitching = 0, long long sound = 0)
{
    return getTaskMessage(MsgFramesDropped) + ": cameras, stitching " + std::to_string(stitching) + ", live " +
        std::to_string(live) + ", recording " + std::to_string(recording) + ", sound " + std::to_string(sound) + "\n";
}

// Waits until the output's queue refuses what is pushed (10 s at most).
void waitUntilClosed(LiveOutput& output)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!output.queue.isClosed() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

long long countOf(Impl& impl, const std::string& name)
{
    std::vector<std::pair<std::string, long long>> counts;
    impl.getDroppedFrameCounts(counts);
    for (const auto& c : counts)
        if (c.first == name)
            return c.second;
    return -1;
}

} // namespace

TEST(LiveDropReport, OneLineAtMostEveryTenSecondsWithTheTotalsSinceTheLast)
{
    setMessageLanguage(false);
    Impl impl;
    const Clock::time_point t0 = Clock::now();
    // nothing lost: no line
    impl.reportDroppedFrames(t0);
    EXPECT_EQ(takeLog(impl), "");

    // running outputs: queue drops and the frames their writers skipped both count
    impl.live.stopped = false;
    impl.save.stopped = false;
    dropAt(impl.live, 2);
    impl.save.skipped.add(3);
    impl.reportDroppedFrames(t0 + std::chrono::seconds(1));
    EXPECT_EQ(takeLog(impl), dropLine(2, 3));

    // within 10 s of that line: no line, the losses wait
    dropAt(impl.live, 4);
    impl.reportDroppedFrames(t0 + std::chrono::seconds(6));
    impl.live.skipped.add(1);
    impl.reportDroppedFrames(t0 + std::chrono::milliseconds(10900));
    EXPECT_EQ(takeLog(impl), "");
    impl.reportDroppedFrames(t0 + std::chrono::seconds(11));
    EXPECT_EQ(takeLog(impl), dropLine(5, 0));

    // long quiet: no line; the next loss is reported at once
    impl.reportDroppedFrames(t0 + std::chrono::seconds(40));
    EXPECT_EQ(takeLog(impl), "");
    impl.save.skipped.add(1);
    impl.reportDroppedFrames(t0 + std::chrono::seconds(41));
    EXPECT_EQ(takeLog(impl), dropLine(0, 1));

    // sound past either queue's own bound is sound lost, not pictures
    dropSoundAt(impl.live, 2);
    dropSoundAt(impl.save, 3);
    impl.reportDroppedFrames(t0 + std::chrono::seconds(60));
    EXPECT_EQ(takeLog(impl), dropLine(0, 0, 0, 5));

    EXPECT_EQ(countOf(impl, "live"), 7);
    EXPECT_EQ(countOf(impl, "recording"), 4);
    EXPECT_EQ(countOf(impl, "sound"), 5);
}

TEST(LiveDropReport, AnOutputDoesNotCountWhatWasLostBeforeItStarted)
{
    setMessageLanguage(false);
    Impl impl;
    const Clock::time_point t0 = Clock::now();
    // the stopped recording's queue overflows (the audio thread feeds it all the time)
    dropAt(impl.save, 42);
    // the output starts (its thread ends at once: nothing was opened)
    impl.startOutput(impl.save, nullptr);
    impl.save.thread.join();
    impl.reportDroppedFrames(t0);
    EXPECT_EQ(takeLog(impl), "");
    EXPECT_EQ(countOf(impl, "recording"), 0);

    // lost while it ran, then stopped before the next line: still reported
    impl.save.running = true;
    dropAt(impl.save, 5);
    impl.stopOutput(impl.save);
    dropAt(impl.save, 9); // stopped again: not its loss
    impl.reportDroppedFrames(t0 + std::chrono::seconds(1));
    EXPECT_EQ(takeLog(impl), dropLine(0, 5));
    EXPECT_EQ(countOf(impl, "recording"), 5);
}

TEST(LiveDropReport, StitchingRestartKeepsTheLossesOfTheRunAndCountsWhatARunningOutputHadQueued)
{
    setMessageLanguage(false);
    Impl impl;
    const Clock::time_point t0 = Clock::now();
    // the virtual rig's numbers and a source that delivers nothing, so that beginVideoStitch
    // runs for real; the first run is stitching's state without its thread
    impl.source = std::make_unique<FFmpegAudioVideoSource>(&impl.syncedFramesBufferForShow, &impl.procQueue,
        &impl.live.queue, &impl.save.queue, &impl.finishFlag);
    impl.sourcesOpened = true;
    impl.numVideos = 4;
    impl.width = 640;
    impl.height = 480;
    impl.frameRate = 25;
    impl.renderPrepared = true;
    impl.stitchStopped = false;
    // the live stream runs on through the restart; the recording is stopped
    impl.live.running = true;
    impl.live.stopped = false;
    impl.live.queue.setMaxSize(8);

    dropSets(impl, 1);
    impl.reportDroppedFrames(t0);
    EXPECT_EQ(takeLog(impl), dropLine(0, 0, 1));
    // taken, but held back by the 10 s
    dropSets(impl, 2);
    impl.reportDroppedFrames(t0 + std::chrono::seconds(1));
    // lost just before the stop, not taken yet
    dropSets(impl, 3);
    for (int i = 0; i < 5; ++i)
        impl.live.queue.push(PinnedFrame());
    for (int i = 0; i < 3; ++i)
        impl.save.queue.push(PinnedFrame());
    impl.stopVideoStitch();
    // as procVideo leaves: the outputs' queues stop with their frames
    impl.live.queue.stopQueue();
    impl.save.queue.stopQueue();
    // stopped stitching takes nothing: no loss
    dropSets(impl, 4);
    ASSERT_TRUE(impl.beginVideoStitch(avp::getVirtualRigParamFile(), 256, 128, false));
    impl.stopVideoStitch();
    // each stop writes the losses since the line before, whatever the 10 s
    EXPECT_EQ(takeLog(impl), getTaskMessage(MsgStitchFinished) + "\n" + dropLine(0, 0, 5) +
            getTaskMessage(MsgStitchInitialized) + "\n" + getTaskMessage(MsgStitchLaunched) + "\n" +
            getTaskMessage(MsgStitchFinished) + "\n" + dropLine(5, 0));

    impl.reportDroppedFrames(t0 + std::chrono::seconds(11));
    EXPECT_EQ(takeLog(impl), "");
    EXPECT_EQ(countOf(impl, "stitching input"), 6);
    EXPECT_EQ(countOf(impl, "live"), 5);
    EXPECT_EQ(countOf(impl, "recording"), 0);
}

TEST(LiveDropReport, AnOutputToldToStopIsFedNothingMoreAndItsOverflowIsNoLoss)
{
    setMessageLanguage(false);
    Impl impl;
    impl.live.running = true;
    impl.live.prepareStart();
    // a pool that hands out nothing: every frame fed would count as skipped
    impl.publishSettings(impl.live.settings,
        impl.makeOutputSettings({0, 64, 32, true, std::make_shared<PinnedFramePool>()}));
    dropAt(impl.live, 3); // lost while it ran
    // the write in flight at the stop takes its time; its writer skips that frame
    std::atomic<bool> writeDone{false};
    impl.live.thread = std::thread([&] {
        while (!writeDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        impl.live.skipped.add(1);
    });
    std::thread gui([&] { impl.closeLiveStream(); });
    waitUntilClosed(impl.live);

    // meanwhile the audio thread pushes and procVideo feeds
    gpu::GpuMat pano(128, 256, CV_8UC4);
    LiveOutput::Conversion work;
    for (int i = 0; i < 20; ++i)
    {
        impl.live.queue.push(PinnedFrame());
        EXPECT_TRUE(impl.live.feed(impl.loadSettings(impl.live.settings), pano, work, i, "f", 0));
    }
    writeDone = true;
    gui.join();
    EXPECT_EQ(countOf(impl, "live"), 4);
    impl.reportDroppedFrames(Clock::now());
    EXPECT_EQ(takeLog(impl), getTaskMessage(MsgLiveFinished) + "\n" + getTaskMessage(MsgLiveDisconnected) + "\n" +
            dropLine(4, 0));
}

TEST(LiveDropReport, AnOutputThatEndedOnAnErrorLosesNothingMoreBeforeItIsClosed)
{
    setMessageLanguage(false);
    Impl impl;
    impl.live.format = {0, 64, 32, true, nullptr};
    impl.live.running = true;
    // the writer is not open: the first frame fails and the thread ends
    impl.startOutput(impl.live, nullptr);
    PinnedFrame frame(avp::PixelTypeYUV420P, 64, 32);
    frame.frame.timeStamp = 0;
    impl.live.queue.push(frame);
    waitUntilClosed(impl.live);
    EXPECT_TRUE(impl.hasAsyncErrorMessage());

    // the audio thread goes on until the GUI closes the stream
    for (int i = 0; i < 20; ++i)
        impl.live.queue.push(PinnedFrame());
    impl.closeLiveStream();
    EXPECT_EQ(countOf(impl, "live"), 0);
    impl.reportDroppedFrames(Clock::now());
    EXPECT_EQ(takeLog(impl), getTaskMessage(MsgLiveEndedWithError) + "\n");
}

TEST(LiveDropReport, StopsAndCloseAllWriteTheLossesSinceTheLastLineInBothLogs)
{
    setMessageLanguage(false);
    ztvo_test::EngineLog programLog;
    Impl impl;
    // both outputs and stitching run (without their threads), on a source that is not open
    impl.source = std::make_unique<FFmpegAudioVideoSource>(&impl.syncedFramesBufferForShow, &impl.procQueue,
        &impl.live.queue, &impl.save.queue, &impl.finishFlag);
    impl.renderPrepared = true;
    impl.stitchStopped = false;
    for (LiveOutput* output : std::initializer_list<LiveOutput*>{&impl.live, &impl.save})
    {
        output->running = true;
        output->stopped = false;
    }
    impl.live.skipped.add(1);
    impl.reportDroppedFrames(Clock::now());
    EXPECT_EQ(takeLog(impl), dropLine(1, 0));
    // the next periodic line is 10 s away
    impl.live.skipped.add(2);
    impl.save.skipped.add(3);
    impl.reportDroppedFrames(Clock::now());
    EXPECT_EQ(takeLog(impl), "");

    impl.closeLiveStream();
    EXPECT_EQ(takeLog(impl), getTaskMessage(MsgLiveFinished) + "\n" + getTaskMessage(MsgLiveDisconnected) + "\n" +
            dropLine(2, 3));
    impl.save.skipped.add(4);
    impl.stopSaveToDisk();
    EXPECT_EQ(takeLog(impl), getTaskMessage(MsgSaveFinished) + "\n" + dropLine(0, 4));
    // a stop that loses nothing writes no line
    impl.live.running = true;
    impl.live.stopped = false;
    impl.closeLiveStream();
    EXPECT_EQ(takeLog(impl), getTaskMessage(MsgLiveFinished) + "\n" + getTaskMessage(MsgLiveDisconnected) + "\n");

    // at closeAll, before the source goes and before stitching stops
    dropSets(impl, 2);
    impl.closeAll();
    EXPECT_EQ(takeLog(impl), dropLine(0, 0, 2) + getTaskMessage(MsgStitchFinished) + "\n");

    const std::string head = "Info in PanoramaLiveStreamTask2::Impl::";
    for (const std::string& expected : {head + "getLog, " + dropLine(1, 0), head + "closeLiveStream, " + dropLine(2, 3),
             head + "stopSaveToDisk, " + dropLine(0, 4), head + "closeAll, " + dropLine(0, 0, 2)})
        EXPECT_TRUE(programLog.contains(expected)) << expected << programLog.text();
    EXPECT_EQ(countOf(impl, "live"), 3);
    EXPECT_EQ(countOf(impl, "recording"), 7);
    EXPECT_EQ(countOf(impl, "stitching input"), 2);
}
