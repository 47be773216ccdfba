// The main window's answer to the task's asynchronous errors of kind 1 (stitching failed)
// and kind 0 (close everything), in a real window on the virtual rig with a live stream to a
// real RTMP server and a recording running.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "PageTestUtil.h"
#include "WizardTestUtil.h"
#include "app/AppPaths.h"
#include "app/Orbicast.h"
#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "support/LocalPeers.h"
#include "task/PanoramaLiveStreamTask2Impl.h"
#include "task/TaskMessage.h"

#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace ztvo_test;
namespace fs = std::filesystem;

namespace
{

// The task's error queue is filled by its threads; the test fills it the same way, with the
// kinds no fault of this machine produces on demand.
template <std::unique_ptr<PanoramaLiveStreamTask2::Impl> PanoramaLiveStreamTask2::*member>
struct TaskImplAccess
{
    friend PanoramaLiveStreamTask2::Impl& taskImpl(PanoramaLiveStreamTask2& task) { return *(task.*member); }
};
template struct TaskImplAccess<&PanoramaLiveStreamTask2::ptrImpl>;
PanoramaLiveStreamTask2::Impl& taskImpl(PanoramaLiveStreamTask2& task);

void press(QToolButton* button)
{
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

bool tabEnabled(SendStreaming* page, QWidget* tab)
{
    return page->tabWidget->isTabEnabled(page->tabWidget->indexOf(tab));
}

int recordedFrames(const std::string& folder)
{
    int frames = 0;
    for (const auto& e : fs::directory_iterator(folder))
    {
        for (const ProbedStream& s : probeStreams(e.path().string()))
        {
            if (s.count("codec_type") && s.at("codec_type") == "video" && s.count("nb_read_frames"))
                frames += std::atoi(s.at("nb_read_frames").c_str());
        }
    }
    return frames;
}

class WindowErrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        fs::create_directories(recordings);
        ASSERT_TRUE(makeFolder(programFolder()));
        writeFile(programFolder().toStdString() + "Zentravo.conf",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zentravo-360Video Version=\"1.0\">"
            "<SendStream><mcodecFormat>0</mcodecFormat><mcodecRate>400</mcodecRate></SendStream><SaveLocal>"
            "<CodecFormat>0</CodecFormat><Qualify>0</Qualify><CodecRate>600</CodecRate><SaveFilePath>" +
                recordings + "</SaveFilePath></SaveLocal></Zentravo-360Video>\n");
        ASSERT_TRUE(server.start(work.file("nginx")));
        window = std::make_unique<Orbicast>();
        window->resize(1400, 850);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        live = window->livePage;
    }

    void TearDown() override
    {
        if (window)
            window->liveTask.closeAll();
    }

    // Stitching started as the source page starts it, then the live page's two toggles.
    void startEverything()
    {
        PanoramaLiveStreamTask2& task = window->liveTask;
        if (task.getNumVideos() == 0)
        {
            ASSERT_TRUE(task.openAudioVideoSources(avp::getVirtualRigCameras(), 640, 480, 25, false,
                avp::getVirtualRigMicrophone(), 0));
        }
        window->settings.stitchedWidth = 1024;
        window->settings.stitchedHeight = 512;
        ASSERT_TRUE(task.beginVideoStitch(avp::getVirtualRigParamFile(), 1024, 512, false));
        emit window->sourcePage->clickComplete();
        ASSERT_EQ(window->pageStack->currentIndex(), 1);
        showTab(live->tabWidget, live->diskTab);
        chooseEntry(live->pResolutionCombox1, 1);
        showTab(live->tabWidget, live->liveTab);
        typeInto(live->pSendStreamingLineEdit, QString::fromStdString(server.url("pano")));
        press(live->pSendStreaming);
        press(live->pStopStreaming);
        EXPECT_EQ(catcher.take().join("|").toStdString(), "");
        ASSERT_TRUE(live->pSendStreaming->isChecked() && live->pStopStreaming->isChecked());
        EXPECT_FALSE(window->sourceVideoBtn->isEnabled());
        // Frames reach the server and the file.
        QTest::qWait(2500);
    }

    // Sends the error as the task's threads do and waits for the window's box.
    QString raise(int kind, const std::string& text)
    {
        taskImpl(window->liveTask).setAsyncErrorMessage(text, kind);
        if (!waitFor([&] { return !catcher.boxes.empty(); }))
            return QString();
        EXPECT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].title, "Warning");
        EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Warning);
        return catcher.take().value(0);
    }

    bool logShows(int message)
    {
        const QString text = QString::fromStdString(getTaskMessage(message));
        return waitFor([&] { return live->textBrowser->toPlainText().contains(text); });
    }

    // Stitching and both outputs have ended, their ends are in the page's log, the server
    // lost its publisher and the recording holds frames; the exposure refusal tells whether
    // the sources are still open.
    void expectEverythingEnded(int exposureRefusal)
    {
        EXPECT_TRUE(logShows(MsgStitchFinished));
        EXPECT_TRUE(logShows(MsgLiveFinished));
        EXPECT_TRUE(logShows(MsgSaveFinished));
        std::vector<double> gains;
        EXPECT_FALSE(window->liveTask.calcExposures(gains));
        std::string error;
        window->liveTask.getLastSyncErrorMessage(error);
        EXPECT_EQ(error, getTaskMessage(exposureRefusal));
        EXPECT_TRUE(server.waitForPublisherGone("pano"));
        EXPECT_GT(recordedFrames(recordings), 0);
    }

    TestHome home;
    RigGuard rig;
    TempDir work;
    const std::string recordings = work.file("recordings");
    NginxRtmpServer server;
    WarningCatcher catcher;
    std::unique_ptr<Orbicast> window;
    SendStreaming* live = nullptr;
};

} // namespace

TEST_F(WindowErrors, StitchingFailureStopsStitchingAndBothOutputsAndResetsBothToggles)
{
    startEverything();
    EXPECT_EQ(raise(AsyncErrorStitch, getTaskMessage(MsgStitchFrameFailed)),
        QString::fromStdString(getTaskMessage(MsgStitchFrameFailed)));
    saveScreenshot(window.get(), "window_error_kind_1");

    // The page's toggles, tabs and the bar are back as with nothing running.
    EXPECT_FALSE(live->pSendStreaming->isChecked());
    EXPECT_EQ(live->pSendStreaming->text(), "Send Stream");
    EXPECT_FALSE(live->pStopStreaming->isChecked());
    EXPECT_EQ(live->pStopStreaming->text(), "Local Disk");
    EXPECT_TRUE(tabEnabled(live, live->liveTab) && tabEnabled(live, live->diskTab) && tabEnabled(live, live->imageTab));
    EXPECT_TRUE(window->sourceVideoBtn->isEnabled());
    EXPECT_EQ(window->pageStack->currentIndex(), 1);
    // Stitching, the live stream and the recording have ended; the sources stay open.
    expectEverythingEnded(MsgExposureNoStitch);

    // Stitching and both outputs start again from here.
    startEverything();
    EXPECT_TRUE(catcher.take().isEmpty());
}

TEST_F(WindowErrors, CloseAllClosesEverythingAndLeavesThePageAsItWas)
{
    startEverything();
    const std::string text = "everything has to close";
    EXPECT_EQ(raise(AsyncErrorCloseAll, text), QString::fromStdString(text));
    saveScreenshot(window.get(), "window_error_kind_0");

    // The toggles are not touched by this kind, nor the page.
    EXPECT_TRUE(live->pSendStreaming->isChecked());
    EXPECT_TRUE(live->pStopStreaming->isChecked());
    EXPECT_EQ(window->pageStack->currentIndex(), 1);
    // Everything is closed, the sources too.
    expectEverythingEnded(MsgExposureNoSources);
}
