/*
 * Drives the public live task before any source is opened and checks its refusals. Each refused
 * call must return false, leave a numbered task message as the last sync error and write one
 * engine log line prefixed with the implementation's method name. Also checks that queries on an
 * idle task return empty values, that repeated closes and stops are harmless, and that a camera
 * that fails to open is named in the error.
 */
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include "avp/devices/CaptureDeviceProvider.h"

#include "support/EngineLog.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Every engine log line below names the method after this prefix.
const std::string prefix = "PanoramaLiveStreamTask2::Impl::";

class LiveTaskFront : public ::testing::Test
{
protected:
    // A fixed message language lets the task's error texts be compared with getTaskMessage.
    void SetUp() override { setMessageLanguage(false); }
    std::string lastError()
    {
        std::string text;
        task.getLastSyncErrorMessage(text);
        return text;
    }
    PanoramaLiveStreamTask2 task;
};
} // namespace

TEST_F(LiveTaskFront, OperationsBeforeTheSourcesOpenAreRefused)
{
    struct Case
    {
        const char* op;
        std::function<bool()> call;
        // The task message number that the refusal must leave as the last sync error.
        int message;
    } cases[] = {
        {"beginVideoStitch", [&] { return task.beginVideoStitch("x.ztvo", 1024, 512, false); }, 26},
        {"openLiveStream",
         [&] { return task.openLiveStream("rtmp://127.0.0.1/live/a", 0, 1024, 512, 1000000, "h264", "fast", 96000); },
         31},
        {"beginSaveToDisk",
         [&] { return task.beginSaveToDisk("/tmp", 0, 1024, 512, 1000000, "h264", "fast", 128000, 300); }, 40},
    };
    for (const Case& c : cases)
    {
        // A fresh log for each case, so its text holds only that call's line.
        ztvo_test::EngineLog log;
        EXPECT_FALSE(c.call()) << c.op;
        EXPECT_EQ(lastError(), getTaskMessage(c.message)) << c.op;
        EXPECT_EQ(log.text(), "Error in " + prefix + c.op + ", audio video sources not opened\n");
    }

    std::vector<double> exposures{1.0, 2.0};
    ztvo_test::EngineLog log;
    EXPECT_FALSE(task.calcExposures(exposures));
    // A refused calcExposures also empties the caller's vector.
    EXPECT_TRUE(exposures.empty());
    EXPECT_EQ(lastError(), getTaskMessage(MsgExposureNoSources));
    EXPECT_EQ(log.text(), "Error in " + prefix + "calcExposures, audio video sources not opened\n");

    // nothing was started: the task log stays empty
    std::string text = "x";
    task.getLog(text);
    EXPECT_EQ(text, "");
}

TEST_F(LiveTaskFront, ExposureLengthErrorsOnlyLog)
{
    ztvo_test::EngineLog log;
    // With no cameras, two exposures are the wrong length. This error reaches only the engine log,
    // and the last sync error stays empty.
    EXPECT_FALSE(task.setExposures({1.0, 1.0}));
    EXPECT_EQ(log.text(), "Error in " + prefix + "setExposures, input exposures vector length invalid\n");
    EXPECT_EQ(lastError(), "");
    // no cameras: an empty array is the right length
    EXPECT_TRUE(task.setExposures({}));
}

TEST_F(LiveTaskFront, QuietTaskAndRepeatedClose)
{
    std::string text = "x";
    int kind = 5;
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    task.getAsyncErrorMessage(text, kind);
    EXPECT_EQ(text, "");
    // With no message waiting, the text is emptied and the kind set to -1, overwriting the 5 and
    // "x" set above.
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(task.getVideoStitchFrameRate(), 0.0);
    EXPECT_EQ(task.getNumVideos(), 0);

    avp::AudioVideoFrame frame;
    EXPECT_FALSE(task.getStitchedVideoFrame(frame));
    std::vector<avp::AudioVideoFrame> frames;
    EXPECT_FALSE(task.getVideoSourceFrames(frames));

    // Closing twice and stopping outputs that never started must neither fail nor write to the
    // task log.
    task.closeAll();
    task.closeAll();
    task.stopVideoStitch();
    task.closeLiveStream();
    task.stopSaveToDisk();
    task.initAll();
    task.getLog(text);
    EXPECT_EQ(text, "");
}

// Cameras that cannot be opened: message 14, then each camera that failed and how; the
// cameras that did open are not named.
TEST_F(LiveTaskFront, SourcesThatCannotOpenNameTheDeviceThatFailed)
{
    std::vector<DeviceRecord> cameras = avp::getVirtualRigCameras();
    ASSERT_GE(cameras.size(), 2u);
    cameras.resize(2);
    DeviceRecord missing;
    missing.type = 1;
    missing.name = "No Such Camera";
    missing.deviceNumber = "0";
    // The unopenable camera goes between the two virtual ones, so the error must name it alone and
    // not the two that opened around it.
    cameras.insert(cameras.begin() + 1, missing);
    EXPECT_FALSE(task.openAudioVideoSources(cameras, 640, 480, 25, false, avp::getVirtualRigMicrophone(), 0));
    EXPECT_EQ(lastError(), getTaskMessage(MsgOpenVideoSourcesFailed) +
                               "\nvideo device No Such Camera [0]: could not be opened at 640x480, 25 fps");
    std::string log = "x";
    task.getLog(log);
    EXPECT_EQ(log, "");
}
