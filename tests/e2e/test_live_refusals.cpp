// The task's refusals on the virtual rig: exposures need stitching and no output, an
// output that runs cannot start twice, and exposures give up when no frame set arrives.

#include "avp/devices/CaptureDeviceProvider.h"
#include "task/AudioVideoSource.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/PanoramaLiveStreamTask2Impl.h"
#include "task/TaskMessage.h"

#include "support/EngineLog.h"
#include "support/LocalPeers.h"
#include "e2e/LiveRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ztvo_test;

namespace
{

// Every expected engine log line begins with this prefix followed by the method name, so a change
// to the error format of the implementation breaks each find below.
const std::string prefix = "Error in PanoramaLiveStreamTask2::Impl::";

// Wraps the out-parameter getter so the message can be compared inside a single EXPECT_EQ.
std::string lastError(PanoramaLiveStreamTask2& task)
{
    std::string text;
    task.getLastSyncErrorMessage(text);
    return text;
}

} // namespace

TEST(LiveRefusals, ExposuresNeedStitchingAndNoOutputAndOutputsDoNotStartTwice)
{
    // Expectations compare against getTaskMessage, and the second test also compares against a
    // literal English text, so the language is fixed before any message is produced.
    setMessageLanguage(false);
    TempDir dir;
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    PanoramaLiveStreamTask2 task;
    ASSERT_TRUE(task.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, false,
        avp::getVirtualRigMicrophone(), 0));

    // The list starts non-empty so that the test can see the refusal clearing it.
    std::vector<double> gains{1.0};
    {
        EngineLog log;
        // No beginVideoStitch has run yet, so the request is refused with the render-not-running
        // message.
        EXPECT_FALSE(task.calcExposures(gains));
        EXPECT_NE(log.text().find(prefix + "calcExposures, render not running, cannot apply exposure correct\n"), std::string::npos) << log.text();
        EXPECT_EQ(lastError(task), getTaskMessage(MsgExposureNoStitch));
        EXPECT_TRUE(gains.empty());
    }

    ASSERT_TRUE(task.beginVideoStitch(avp::getVirtualRigParamFile(), panoWidth, panoHeight, false));
    const std::string url = server.url("pano");
    // The live stream runs at half the panorama size and publishes to the local RTMP server
    // started above.
    ASSERT_TRUE(task.openLiveStream(url, 0, panoWidth / 2, panoHeight / 2, 1000000, "h264", "ultrafast", 96000));
    {
        EngineLog log;
        // The previous refusal emptied the list, so it is refilled to check that this refusal
        // clears it again.
        gains = {1.0};
        EXPECT_FALSE(task.calcExposures(gains));
        EXPECT_NE(log.text().find(prefix + "calcExposures, live streaming running, stop before applying exposure correct\n"), std::string::npos) << log.text();
        EXPECT_EQ(lastError(task), getTaskMessage(MsgExposureLiveRunning));
        EXPECT_TRUE(gains.empty());
    }
    {
        EngineLog log;
        // The URL and settings match the running stream, so the only reason for the refusal is
        // that a stream is already live.
        EXPECT_FALSE(task.openLiveStream(url, 0, panoWidth / 2, panoHeight / 2, 1000000, "h264", "ultrafast", 96000));
        EXPECT_NE(log.text().find(prefix + "openLiveStream, live streaming running, stop before launching new live streaming\n"), std::string::npos) << log.text();
        EXPECT_EQ(lastError(task), getTaskMessage(MsgLiveRunning));
    }

    ASSERT_TRUE(task.beginSaveToDisk(dir.path(), 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000,
        300));
    {
        EngineLog log;
        // A different target directory shows that the refusal depends only on a save already
        // running.
        EXPECT_FALSE(task.beginSaveToDisk(dir.file("other"), 0, panoWidth, panoHeight, 2000000, "libx264",
            "ultrafast", 128000, 300));
        EXPECT_NE(log.text().find(prefix + "beginSaveToDisk, saving to disk running, stop before launching new saving to disk\n"), std::string::npos) << log.text();
        EXPECT_EQ(lastError(task), getTaskMessage(MsgSaveRunning));
    }
    // The refused starts left both outputs running.
    std::string text;
    // kind starts at 0, so a -1 can only have been written by the getter.
    int kind = 0;
    task.getAsyncErrorMessage(text, kind);
    EXPECT_EQ(kind, -1) << text;
    task.closeLiveStream();
    task.stopSaveToDisk();
    // The finished messages appear in the log only after the close and stop calls, which confirms
    // both outputs ran until then.
    task.getLog(text);
    EXPECT_NE(text.find(getTaskMessage(MsgLiveFinished)), std::string::npos) << text;
    EXPECT_NE(text.find(getTaskMessage(MsgSaveFinished)), std::string::npos) << text;
    task.closeAll();
}

TEST(LiveRefusals, ExposuresGiveUpWhenNoFrameSetArrives)
{
    setMessageLanguage(false);
    // The cameras run and stitching runs, but the synchronised sets go to a preview buffer
    // of their own, so the task's stays empty.
    FrameSetBufferForShow elsewhere;
    // The implementation is used directly so a source can be injected that feeds a preview buffer
    // other than the task's own.
    PanoramaLiveStreamTask2::Impl impl;
    // The source gets the implementation's own processing, live and save queues and its finish
    // flag, so only the preview path is redirected.
    ASSERT_TRUE(impl.openSources(std::make_unique<FFmpegAudioVideoSource>(&elsewhere, &impl.procQueue,
                                     &impl.live.queue, &impl.save.queue, &impl.finishFlag),
        avp::getVirtualRigCameras(), camWidth, camHeight, fps, false, avp::getVirtualRigMicrophone(), 0));
    ASSERT_TRUE(impl.beginVideoStitch(avp::getVirtualRigParamFile(), panoWidth, panoHeight, false));
    // This polls for up to 500 × 20 ms = 10 s until the first synchronised set has been delivered.
    for (int i = 0; i < 500 && !impl.source->isFirstSetDelivered(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(impl.source->isFirstSetDelivered());

    EngineLog log;
    std::vector<double> gains{1.0};
    // The elapsed time is measured around the single call, so the wait inside its retries can be
    // bounded below.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(impl.calcExposures(gains));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(log.text().find(prefix + "calcExposures, could not get frames from synced frames buffer for show, so "
                                   "exposure correct failed\n"), std::string::npos) << log.text();
    EXPECT_EQ(impl.lastSyncErrorMessage, getTaskMessage(MsgExposureFailed));
    EXPECT_EQ(impl.lastSyncErrorMessage, "Exposure correction failed\n");
    EXPECT_TRUE(gains.empty());
    // 32 attempts with 25 ms after each: never less than 800 ms.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 800);
    // The source previews are handed out again afterwards.
    impl.syncedFramesBufferForShow.push(std::vector<avp::AudioVideoFrame>(4));
    // A set of four default frames is pushed straight into the task's buffer and handed back,
    // which shows the failed calcExposures left the preview path usable.
    std::vector<avp::AudioVideoFrame> frames;
    EXPECT_TRUE(impl.getVideoSourceFrames(frames));
    EXPECT_EQ(frames.size(), 4u);
    // Stops the cameras and stitching started by this test.
    impl.closeAll();
}
