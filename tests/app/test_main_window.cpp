// The whole program in a real window on the virtual rig, driven through its widgets as a
// user drives it: devices opened through the wizard, a parameter file picked, stitching,
// exposures, a live stream to a real RTMP server and a recording checked with ffprobe, the
// server killed while streaming, and the exit question.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "PageTestUtil.h"
#include "WizardTestUtil.h"
#include "WindowTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/DeviceInfoTabelView.h"
#include "app/DeviceSelect.h"
#include "app/Orbicast.h"
#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "app/VRCompParamDlg.h"
#include "app/widgets/ImageViewer.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "support/LocalPeers.h"
#include "support/TestWatchdog.h"
#include "task/TaskMessage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

using namespace ztvo_test;
namespace fs = std::filesystem;

namespace
{

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A recording or a stream the server recorded: H.264 and AAC, the size asked for, frames
// that decode without an error.
void expectPlays(const std::string& path, int width, int height)
{
    SCOPED_TRACE(path);
    std::vector<ProbedStream> streams = probeStreams(path);
    const ProbedStream* video = findStream(streams, "video");
    EXPECT_EQ(field(video, "codec_name"), "h264");
    EXPECT_EQ(field(video, "width"), std::to_string(width));
    EXPECT_EQ(field(video, "height"), std::to_string(height));
    EXPECT_GT(std::atoi(field(video, "nb_read_frames").c_str()), 0);
    EXPECT_EQ(field(findStream(streams, "audio"), "codec_name"), "aac");
    EXPECT_EQ(decodeErrors(path), "");
}

long long fileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

} // namespace

TEST(MainWindow, StitchStreamRecordLoseTheServerAndExit)
{
    TestHome home;
    RigGuard rig;
    setMessageLanguage(false);
    TempDir work;
    const std::string recordingFolder = work.file("recordings");
    fs::create_directories(recordingFolder);
    seedSettings(recordingFolder);
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(work.file("nginx")));
    const std::string brokenFile = work.file("broken.ztvo");
    writeFile(brokenFile, "<Root><POSITION><HFOV>180");

    auto window = std::make_unique<Orbicast>();
    window->resize(1600, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    activate(window.get());
    SourceVideo* source = window->sourcePage;
    SendStreaming* live = window->livePage;
    PanoramaLiveStreamTask2& task = window->liveTask;

    // At start only the source page can be reached.
    EXPECT_TRUE(window->sourceVideoBtn->isChecked());
    EXPECT_FALSE(window->liveBtn->isEnabled());
    EXPECT_EQ(window->pageStack->currentIndex(), 0);
    EXPECT_FALSE(source->nextStepBtn->isEnabled());
    EXPECT_FALSE(source->prevStepBtn->isEnabled());

    auto catcher = std::make_unique<WarningCatcher>();

    // Devices: one preview per camera, two columns.
    step("device wizard");
    whenModalOpens<DeviceSelect>(answerDeviceWizard);
    click(source->openDevicesBtn);
    ASSERT_EQ(source->viewers.size(), 4);
    EXPECT_TRUE(catcher->take().isEmpty());
    ASSERT_TRUE(waitFor([&] {
        for (ImageViewer* v : source->viewers)
            if (!showsPicture(v))
                return false;
        return true;
    }));
    for (int i = 0; i < 4; i++)
    {
        int row = -1, column = -1, rowSpan, columnSpan;
        source->previewGrid->getItemPosition(source->previewGrid->indexOf(source->viewers[i]), &row, &column,
            &rowSpan, &columnSpan);
        EXPECT_EQ(row, i / 2);
        EXPECT_EQ(column, i % 2);
    }
    EXPECT_EQ(source->frameTimer->interval(), 66);
    EXPECT_EQ(live->frameTimer->interval(), 66);
    QTest::qWait(300);
    saveScreenshot(window.get(), "main_window_source_page");

    // Parameters: a broken file is refused with the task's message and nothing starts.
    click(source->nextStepBtn);
    EXPECT_TRUE(source->paramPanel->isVisible());
    EXPECT_FALSE(source->previewArea->isVisible());
    ASSERT_TRUE(source->pZTVORadio->isChecked());

    // The parameter wizard gets one snapshot of every camera, from one frame set.
    step("parameter wizard snapshot");
    QVector<QSize> snapshots;
    whenModalOpens<VRCompParamDlg>([&](VRCompParamDlg* wizard) {
        click(wizard->srcPage->pSnapCatchBtn);
        waitFor([&] { return !wizard->images.isEmpty(); });
        for (const QImage& image : wizard->images)
            snapshots << image.size();
        click(wizard->button(QWizard::CancelButton));
    });
    click(source->pReCompParaBtn);
    EXPECT_EQ(snapshots, QVector<QSize>(4, QSize(1280, 720)));
    EXPECT_EQ(source->paramWizard, nullptr);
    EXPECT_FALSE(source->snapshotPending);
    activate(window.get());
    pickFile(source->pUsParmeterLine, QString::fromStdString(brokenFile));
    click(source->pResolutionCheckBox); // "Auto" off: the height is typed
    EXPECT_FALSE(source->pResolutionCombox->isEnabled());
    typeInto(source->pPanoHeightLineEdit, "513");
    QTest::keyClick(source->pPanoHeightLineEdit, Qt::Key_Return);
    EXPECT_EQ(source->pPanoHeightLineEdit->text(), "512") << "an even height";
    EXPECT_EQ(source->pPanoWidthLineEdit->text(), "1024");
    saveScreenshot(window.get(), "main_window_parameters");
    click(source->pCompleteBtn);
    const QStringList refusal = catcher->take().value(0).split('\n');
    ASSERT_EQ(refusal.size(), 2);
    EXPECT_EQ(refusal[0], QString::fromStdString(getTaskMessage(5)));
    EXPECT_TRUE(refusal[1].startsWith(QString::fromStdString(brokenFile + ": not readable as XML"))) << refusal[1].toStdString();
    EXPECT_FALSE(window->liveBtn->isEnabled());
    EXPECT_EQ(window->pageStack->currentIndex(), 0);

    // The rig's file for the mode opened: stitching starts and the live page shows.
    step("stitching");
    const QString rigFile = QString::fromStdString(avp::getVirtualRigParamFile("virtual_rig_1280x720.ztvo"));
    pickFile(source->pUsParmeterLine, rigFile);
    click(source->pCompleteBtn);
    EXPECT_TRUE(catcher->take().isEmpty());
    ASSERT_EQ(window->pageStack->currentIndex(), 1);
    EXPECT_TRUE(window->liveBtn->isEnabled() && window->liveBtn->isChecked());
    EXPECT_FALSE(window->sourceVideoBtn->isChecked());
    EXPECT_EQ(window->settings.paramFilePath, rigFile);
    EXPECT_EQ(window->settings.stitchedWidth, 1024);
    EXPECT_EQ(window->settings.stitchedHeight, 512);
    // The live size follows the stitch size at the saved scale (half).
    EXPECT_EQ(live->pPanoWidthLineEdit->text(), "512");
    EXPECT_EQ(live->pPanoHeightLineEdit->text(), "256");
    ASSERT_TRUE(waitFor([&] { return showsPicture(live->stitchedView); }));
    // the measured rate with six decimals, and the task log
    ASSERT_TRUE(waitFor([&] { return live->pFrameRateShowLabel->text().split(' ')[0].toDouble() > 0; }));
    EXPECT_TRUE(live->pFrameRateShowLabel->text().contains(QRegExp("^[0-9]+\\.[0-9]{6} fps$")))
        << live->pFrameRateShowLabel->text().toStdString();
    EXPECT_TRUE(waitFor([&] {
        return live->textBrowser->toPlainText().contains(QString::fromStdString(getTaskMessage(29)));
    })) << live->textBrowser->toPlainText().toStdString();

    // Outputs that do not run lose nothing: the drop reports name no live or recorded frames.
    QTest::qWait(2200);
    for (const QString& line : live->textBrowser->toPlainText().split('\n'))
    {
        if (line.startsWith(QString::fromStdString(getTaskMessage(60))))
        {
            EXPECT_TRUE(line.contains("live 0, recording 0, sound ")) << line.toStdString();
        }
    }

    // Exposures: calculated, edited in the spin box and applied.
    activate(window.get());
    showTab(live->tabWidget, live->imageTab);
    ASSERT_EQ(live->exposureTable->columnCount(), 4);
    click(live->pCalcBtn);
    for (int c = 0; c < 4; c++)
    {
        bool ok = false;
        const double gain = live->exposureTable->item(0, c)->text().toDouble(&ok);
        EXPECT_TRUE(ok && gain > 0.1 && gain < 10) << c;
    }
    EXPECT_TRUE(live->pApplyBtn->isEnabled());
    const QRect cell = live->exposureTable->visualItemRect(live->exposureTable->item(0, 2));
    QTest::mouseDClick(live->exposureTable->viewport(), Qt::LeftButton, {}, cell.center());
    auto* spin = live->exposureTable->viewport()->findChild<QDoubleSpinBox*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->decimals(), 5);
    EXPECT_EQ(spin->minimum(), 0.1);
    EXPECT_EQ(spin->maximum(), 10);
    QTest::keyClick(spin, Qt::Key_End);
    for (int i = 0; i < 12; i++)
        QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, "1.25");
    QTest::keyClick(spin, Qt::Key_Return);
    QTest::qWait(50); // the view commits the editor's value from its event loop
    EXPECT_EQ(live->exposureTable->item(0, 2)->text(), "1.25");
    click(live->pApplyBtn);
    EXPECT_FALSE(live->pApplyBtn->isEnabled());

    // The live stream's address, masked once the field is left; the recording at half size.
    showTab(live->tabWidget, live->liveTab);
    const QString url = QString::fromStdString(server.url("SECRETKEY"));
    typeInto(live->pSendStreamingLineEdit, url);
    EXPECT_EQ(live->pSendStreamingLineEdit->text(), url);
    QTest::mouseClick(live->pCodecLineEdit, Qt::LeftButton); // focus elsewhere
    EXPECT_EQ(window->settings.strAddress, url);
    EXPECT_FALSE(live->pSendStreamingLineEdit->text().contains("SECRETKEY"));
    EXPECT_TRUE(live->pSendStreamingLineEdit->text().startsWith("rtmp://127.0.0.1:"));
    showTab(live->tabWidget, live->diskTab);
    chooseEntry(live->pResolutionCombox1, 1);
    EXPECT_EQ(live->pPanoWidthLineEdit1->text(), "512");
    EXPECT_EQ(live->pPanoHeightLineEdit1->text(), "256");
    showTab(live->tabWidget, live->liveTab);

    // Stream and record; the tabs of running outputs are locked, "Source Video" too.
    step("streaming and recording");
    click(live->pSendStreaming);
    ASSERT_TRUE(live->pSendStreaming->isChecked());
    EXPECT_EQ(live->pSendStreaming->text(), "Stop Stream");
    EXPECT_TRUE(catcher->take().isEmpty());
    EXPECT_FALSE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->liveTab)));
    EXPECT_FALSE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->imageTab)));
    EXPECT_TRUE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->diskTab)));
    EXPECT_FALSE(window->sourceVideoBtn->isEnabled());
    click(live->pStopStreaming);
    ASSERT_TRUE(live->pStopStreaming->isChecked());
    EXPECT_EQ(live->pStopStreaming->text(), "Stop Writing");
    EXPECT_FALSE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->diskTab)));
    // both outputs write: the recording's first fragment and the stream reach the disk
    EXPECT_TRUE(waitFor([&] {
        const std::vector<std::string> files = filesIn(recordingFolder);
        return files.size() == 1 && fileSize(files[0]) > 4096 && fileSize(server.recording("SECRETKEY")) > 4096;
    }, 120000));
    saveScreenshot(window.get(), "main_window_live_page");
    EXPECT_FALSE(live->textBrowser->toPlainText().contains("SECRETKEY"));

    // Stop both: one stopped output already frees "Source Video".
    click(live->pSendStreaming);
    EXPECT_EQ(live->pSendStreaming->text(), "Send Stream");
    EXPECT_TRUE(window->sourceVideoBtn->isEnabled());
    EXPECT_TRUE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->liveTab)));
    EXPECT_FALSE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->imageTab)));
    click(live->pStopStreaming);
    EXPECT_EQ(live->pStopStreaming->text(), "Local Disk");
    EXPECT_TRUE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->imageTab)));
    EXPECT_TRUE(catcher->take().isEmpty());
    std::vector<std::string> recordings = filesIn(recordingFolder);
    ASSERT_EQ(recordings.size(), 1u);
    expectPlays(recordings[0], 512, 256);
    ASSERT_TRUE(server.waitForPublisherGone("SECRETKEY"));
    expectPlays(server.recording("SECRETKEY"), 512, 256);
    fs::remove(server.recording("SECRETKEY")); // the next stream's recording starts anew

    // A recording folder gone by the time the file opens: its message, the recording toggle
    // alone resets.
    const std::string gone = work.file("gone");
    fs::create_directories(gone);
    showTab(live->tabWidget, live->diskTab);
    pickFile(live->pSaveParaLineEdit, QString::fromStdString(gone));
    EXPECT_EQ(window->settings.SaveFilePath.toStdString(), gone);
    fs::remove(gone);
    click(live->pStopStreaming);
    ASSERT_TRUE(waitFor([&] { return !catcher->boxes.empty(); }));
    EXPECT_TRUE(catcher->boxes[0].text.startsWith(QString::fromStdString(gone + "/")));
    EXPECT_TRUE(catcher->boxes[0].text.endsWith(QString::fromStdString(" " + getTaskMessage(54) + "\nNo such file or directory")));
    catcher->take();
    EXPECT_FALSE(live->pStopStreaming->isChecked());
    EXPECT_EQ(live->pStopStreaming->text(), "Local Disk");
    EXPECT_TRUE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->diskTab)));
    EXPECT_TRUE(window->sourceVideoBtn->isEnabled());
    showTab(live->tabWidget, live->diskTab);
    pickFile(live->pSaveParaLineEdit, QString::fromStdString(recordingFolder));
    activate(window.get());
    showTab(live->tabWidget, live->liveTab);

    step("server killed");
    // The server dies while streaming and recording: its message, the live toggle alone
    // resets, the recording goes on.
    QTest::qWait(1100); // a new recording file name
    click(live->pSendStreaming);
    click(live->pStopStreaming);
    ASSERT_TRUE(live->pSendStreaming->isChecked() && live->pStopStreaming->isChecked());
    // The server is killed once the stream's pictures flow: until the encoder's look-ahead
    // gives its first picture, which takes long when stitching is slow, nothing is sent to
    // find the server gone.
    ASSERT_TRUE(waitFor([&] { return fileSize(server.recording("SECRETKEY")) > 4096; }, 120000));
    ASSERT_GT(server.pid(), 0);
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return !catcher->boxes.empty(); }));
    ASSERT_EQ(catcher->boxes.size(), 1u);
    EXPECT_EQ(catcher->boxes[0].title, "Warning");
    EXPECT_EQ(catcher->boxes[0].text, QString::fromStdString(getTaskMessage(58)));
    EXPECT_EQ(catcher->boxes[0].icon, QMessageBox::Warning);
    catcher->take();
    std::printf("live failure shown %.1f s after the kill\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    EXPECT_FALSE(live->pSendStreaming->isChecked());
    EXPECT_EQ(live->pSendStreaming->text(), "Send Stream");
    EXPECT_TRUE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->liveTab)));
    EXPECT_TRUE(live->pStopStreaming->isChecked());
    EXPECT_EQ(live->pStopStreaming->text(), "Stop Writing");
    EXPECT_FALSE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->diskTab)));
    recordings = filesIn(recordingFolder);
    ASSERT_EQ(recordings.size(), 2u);
    // the file grows by a fragment (2 s of frames) while recording goes on
    const long long sizeAtError = fileSize(recordings[1]);
    EXPECT_TRUE(waitFor([&] { return fileSize(recordings[1]) > sizeAtError; })) << "the recording goes on";
    EXPECT_TRUE(catcher->take().isEmpty());
    catcher.reset();

    // The exit question: Cancel keeps everything running, Ok stops it and closes.
    step("exit question");
    QString asked;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        asked = box->windowTitle() + "|" + box->text();
        click(box->button(QMessageBox::Cancel));
    });
    window->close();
    EXPECT_EQ(asked, "Warning|Are you sure exit ?");
    EXPECT_TRUE(window->isVisible());
    const long long sizeAtCancel = fileSize(recordings[1]);
    EXPECT_TRUE(waitFor([&] { return fileSize(recordings[1]) > sizeAtCancel; }));
    EXPECT_TRUE(live->pStopStreaming->isChecked());

    whenModalOpens<QMessageBox>([&](QMessageBox* box) { click(box->button(QMessageBox::Ok)); });
    window->close();
    EXPECT_FALSE(window->isVisible());
    std::string taskLog;
    task.getLog(taskLog);
    EXPECT_NE(taskLog.find(getTaskMessage(45)), std::string::npos) << taskLog; // recording finished
    EXPECT_NE(taskLog.find(getTaskMessage(30)), std::string::npos) << taskLog; // stitching finished
    EXPECT_EQ(filesIn(recordingFolder).size(), 2u);
    expectPlays(recordings[1], 512, 256);

    // The settings go to disk when the window is destroyed.
    window.reset();
    const std::string saved = readFile(programFolderPath() + "Zentravo.conf");
    EXPECT_NE(saved.find("<panoHeight>512</panoHeight>"), std::string::npos) << saved;
    EXPECT_NE(saved.find(rigFile.toStdString()), std::string::npos) << saved;
}
