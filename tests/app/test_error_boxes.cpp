// The warning boxes of failures, in the real window on the virtual rig: each keeps the task's
// message on its first line and says why on the next, and each is saved as a screenshot.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "WindowTestUtil.h"
#include "WizardTestUtil.h"
#include "app/Orbicast.h"
#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "support/LocalPeers.h"
#include "task/TaskMessage.h"

#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace ztvo_test;
namespace fs = std::filesystem;

namespace
{

QString message(int code)
{
    return QString::fromStdString(getTaskMessage(code));
}

class ErrorBoxes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        recordingFolder = work.file("recordings");
        fs::create_directories(recordingFolder);
        seedSettings(recordingFolder);
        window = std::make_unique<Orbicast>();
        window->resize(1600, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        activate(window.get());
        catcher = std::make_unique<WarningCatcher>();
    }

    void TearDown() override
    {
        catcher.reset();
        window.reset();
    }

    // The virtual rig's cameras opened through the wizard; the parameter panel shows.
    void openCameras()
    {
        SourceVideo* source = window->sourcePage;
        whenModalOpens<DeviceSelect>(answerDeviceWizard);
        click(source->openDevicesBtn);
        ASSERT_EQ(source->viewers.size(), 4);
        click(source->nextStepBtn);
    }

    // Stitches with the file at 1024 x 512.
    void stitchWith(const std::string& paramFile)
    {
        SourceVideo* source = window->sourcePage;
        pickFile(source->pUsParmeterLine, QString::fromStdString(paramFile));
        click(source->pResolutionCheckBox);
        typeInto(source->pPanoHeightLineEdit, "512");
        QTest::keyClick(source->pPanoHeightLineEdit, Qt::Key_Return);
        click(source->pCompleteBtn);
    }

    // Stitching runs and the live page shows.
    void startStitching()
    {
        ASSERT_NO_FATAL_FAILURE(openCameras());
        ASSERT_NO_FATAL_FAILURE(stitchWith(avp::getVirtualRigParamFile("virtual_rig_1280x720.ztvo")));
        ASSERT_EQ(window->pageStack->currentIndex(), 1);
        ASSERT_TRUE(catcher->take().isEmpty());
        activate(window.get());
    }

    // The one box that came, its text split into lines.
    QStringList boxLines()
    {
        EXPECT_EQ(catcher->boxes.size(), 1u);
        return catcher->take().value(0).split('\n');
    }

    RigGuard rig;
    TestHome home;
    TempDir work;
    std::string recordingFolder;
    std::unique_ptr<Orbicast> window;
    std::unique_ptr<WarningCatcher> catcher;
};

} // namespace

// Two of the four cameras chosen are gone by the time the page opens them: the box names them.
TEST_F(ErrorBoxes, CamerasThatCannotBeOpenedAreNamed)
{
    SourceVideo* source = window->sourcePage;
    whenModalOpens<DeviceSelect>([](DeviceSelect* wizard) {
        QObject::connect(wizard, &QDialog::accepted, [] {
            avp::VirtualRigConfig rig = avp::getVirtualRig();
            rig.numCameras = 2;
            avp::setVirtualRig(rig);
        });
        answerDeviceWizard(wizard);
    });
    catcher->screenshot = "box_sources_not_opened";
    click(source->openDevicesBtn);
    const QString camera = QString("video device ") + avp::virtualCameraName + " [%1]: could not be opened at 1280x720, 15 fps";
    EXPECT_EQ(boxLines(), QStringList({message(MsgOpenVideoSourcesFailed), camera.arg(2), camera.arg(3)}));
    EXPECT_TRUE(source->viewers.isEmpty());
    EXPECT_FALSE(source->nextStepBtn->isEnabled());
}

// A text file picked as the parameter file: the box names it and says it holds no XML element.
TEST_F(ErrorBoxes, BrokenParameterFileNamesTheFileAndWhatIsWrong)
{
    ASSERT_NO_FATAL_FAILURE(openCameras());
    const std::string bad = work.file("bad.ztvo");
    writeFile(bad, "These are my notes about the rig, not its parameters.\n");
    catcher->screenshot = "box_broken_parameter_file";
    ASSERT_NO_FATAL_FAILURE(stitchWith(bad));
    const QStringList lines = boxLines();
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], message(MsgStitchInitFailed));
    EXPECT_EQ(lines[1], QString::fromStdString(bad + ": not a parameter file: no XML element"));
    EXPECT_EQ(window->pageStack->currentIndex(), 0);
}

// A recording folder that is gone, or is a file by now, when the recording opens its file:
// the box names the file and gives the system's reason.
TEST_F(ErrorBoxes, RecordingThatCannotOpenItsFileGivesTheSystemsReason)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    SendStreaming* live = window->livePage;
    struct Case
    {
        const char* folder;
        bool becomesFile;
        const char* reason;
    } cases[] = {{"gone", false, "No such file or directory"}, {"now-a-file", true, "Not a directory"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        const std::string folder = work.file(c.folder);
        fs::create_directories(folder);
        showTab(live->tabWidget, live->diskTab);
        pickFile(live->pSaveParaLineEdit, QString::fromStdString(folder));
        fs::remove(folder);
        if (c.becomesFile)
            writeFile(folder, "x");
        catcher->screenshot = QString("box_recording_failed_") + c.folder;
        click(live->pStopStreaming);
        ASSERT_TRUE(waitFor([&] { return !catcher->boxes.empty(); }));
        const QStringList lines = boxLines();
        ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromStdString(folder + "/"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(" " + message(MsgFileOpenFailed))) << lines[0].toStdString();
        EXPECT_EQ(lines[1], c.reason);
        // the task log keeps its line as it was
        EXPECT_TRUE(waitFor([&] { return live->textBrowser->toPlainText().contains(lines[0]); }));
        EXPECT_FALSE(live->textBrowser->toPlainText().contains(c.reason));
        EXPECT_FALSE(live->pStopStreaming->isChecked());
        activate(window.get());
    }
}

// A typo in the live address: refused as no server's address, the box saying what one looks
// like; nothing is said to be connected and no file of that name appears where the program
// runs.
TEST_F(ErrorBoxes, MistypedLiveAddressIsRefusedAndWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    SendStreaming* live = window->livePage;
    const QString typo = "rtmp.127.0.0.1";
    ASSERT_FALSE(fs::exists(typo.toStdString()));
    typeInto(live->pSendStreamingLineEdit, typo);
    QTest::mouseClick(live->pCodecLineEdit, Qt::LeftButton);
    ASSERT_EQ(window->settings.strAddress, typo);
    catcher->screenshot = "box_live_address_typo";
    // the open is refused before the click returns
    click(live->pSendStreaming);
    const bool written = fs::exists(typo.toStdString());
    fs::remove(typo.toStdString());
    EXPECT_FALSE(written) << "the address was written as a file where the program runs";
    EXPECT_EQ(boxLines(), QStringList({message(MsgLiveLaunchFailed),
                              "not a live stream address: expected a lower-case rtmp, rtmps, rtmpt, rtmpts or rtsp "
                              "address with a server, such as rtmp://host/app/key"}));
    EXPECT_FALSE(live->pSendStreaming->isChecked());
    EXPECT_TRUE(waitFor([&] { return live->textBrowser->toPlainText().contains(message(MsgLiveLaunchFailed)); }));
    EXPECT_FALSE(live->textBrowser->toPlainText().contains(message(MsgLiveConnected)));
}
