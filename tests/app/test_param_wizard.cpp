// The parameter wizard in a real window: the snapshot page (arrows, image circle, "Apply
// All"), its warnings, and one full run on the virtual rig as a user makes it - devices
// chosen in the device wizard, the cameras opened by the live task, snapshots caught through
// it, the calculation, a drag on the preview, and a parameter file that stitches the rig.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "WizardTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/DeviceSelect.h"
#include "app/VRCompParamDlg.h"
#include "app/widgets/AdjustmentView.h"
#include "app/widgets/ImageViewer.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "avp/AudioVideoReader3.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "calib/driver/ConvertImage.h"
#include "calib/driver/StitchingParamCalculation.h"
#include "calib/pose/AdjustPose.h"
#include "engine/params/PhotoParam.h"
#include "task/PanoramaLiveStreamTask2.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ztvo_test;

namespace
{

// A circular fisheye snapshot: a bright textured disc on black.
QImage discSnapshot(int cx, int cy, int r)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 220, 200));
    p.drawEllipse(QPoint(cx, cy), r, r);
    p.setBrush(QColor(40, 120, 200));
    p.drawRect(cx - r / 3, cy - r / 4, r / 2, r / 3);
    return image;
}

QImage uniformSnapshot(QRgb colour)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A drag with the left button from a to b in steps, as a hand makes it.
void drag(QWidget* w, QPoint a, QPoint b, int steps = 8)
{
    QTest::mousePress(w, Qt::LeftButton, {}, a);
    for (int i = 1; i <= steps; i++)
        QTest::mouseMove(w, a + (b - a) * i / steps);
    QTest::mouseRelease(w, Qt::LeftButton, {}, b);
}

class ParamWizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeFolder(programFolder());
        config = std::make_unique<AppConfig>();
    }

    void open()
    {
        dialog = std::make_unique<VRCompParamDlg>(config.get());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // The source page's part: every "Catch Image" is answered with the given snapshots.
    void answerSnapshots(const QVector<QImage>& shots)
    {
        QObject::disconnect(answer);
        answer = QObject::connect(dialog.get(), &VRCompParamDlg::clickSnapCatch,
                                  [this, shots] { dialog->setImages(shots); });
    }

    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    void click(QWizard::WizardButton which) { click(dialog->button(which)); }

    QString number() const { return dialog->srcPage->imageNumShow->text(); }

    // A picture of the wizard once its layout has settled.
    void shot(const QString& name)
    {
        QTest::qWait(50);
        saveScreenshot(dialog.get(), name);
    }

    TestHome home;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<VRCompParamDlg> dialog;
    QMetaObject::Connection answer;
};

} // namespace

TEST_F(ParamWizard, SnapshotPageStepsThroughTheSnapshotsAndMovesTheirCircles)
{
    open();
    SrcWizardPage* page = dialog->srcPage;
    EXPECT_FALSE(page->pLeftBtn->isEnabled());
    EXPECT_FALSE(page->pRightBtn->isEnabled());
    EXPECT_TRUE(page->PApplyAll->isChecked());

    // Every snapshot starts with the circle found in the first.
    answerSnapshots({discSnapshot(290, 262, 175), discSnapshot(330, 240, 200), discSnapshot(300, 250, 150)});
    QSignalSpy catches(dialog.get(), &VRCompParamDlg::clickSnapCatch);
    click(page->pSnapCatchBtn);
    EXPECT_EQ(catches.count(), 1);
    ASSERT_EQ(dialog->images.size(), 3);
    ASSERT_EQ(dialog->circles.size(), 3);
    for (const ImageCircle& c : dialog->circles)
    {
        EXPECT_NEAR(c.center.x(), 290, 1);
        EXPECT_NEAR(c.center.y(), 262, 1);
        EXPECT_NEAR(c.radius, 175, 1.5);
    }
    ImageViewer* viewer = page->imageViewer;
    EXPECT_TRUE(viewer->drawCircle);
    EXPECT_EQ(viewer->circleCenter[0], dialog->circles[0].center.x());
    EXPECT_EQ(viewer->circleRadius, dialog->circles[0].radius);
    EXPECT_EQ(number(), "1/3");
    EXPECT_FALSE(page->pLeftBtn->isEnabled());
    EXPECT_TRUE(page->pRightBtn->isEnabled());
    shot("param_wizard_snapshots");

    // The arrows step through the list and never beyond it.
    struct Step
    {
        QPushButton* arrow;
        const char* shown;
        bool left, right;
    } steps[] = {
        {page->pRightBtn, "2/3", true, true},  {page->pRightBtn, "3/3", true, false},
        {page->pRightBtn, "3/3", true, false}, {page->pLeftBtn, "2/3", true, true},
        {page->pLeftBtn, "1/3", false, true},  {page->pLeftBtn, "1/3", false, true},
        {page->pRightBtn, "2/3", true, true},
    };
    for (const Step& s : steps)
    {
        click(s.arrow);
        EXPECT_EQ(number(), s.shown);
        EXPECT_EQ(page->pLeftBtn->isEnabled(), s.left) << s.shown;
        EXPECT_EQ(page->pRightBtn->isEnabled(), s.right) << s.shown;
        EXPECT_EQ(dialog->currentIndex + 1, QString(s.shown).left(1).toInt());
    }

    // On snapshot 2: a drag moves the circle by the mouse's way, a wheel step grows it by 5;
    // with "Apply All" on every circle follows, without it only snapshot 2's.
    const QPoint middle = viewer->rect().center();
    const ImageCircle start = dialog->circles[1];
    drag(viewer, middle, middle + QPoint(30, 20));
    wheel(viewer, middle, 120);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_DOUBLE_EQ(dialog->circles[i].center.x(), start.center.x() + 30) << i;
        EXPECT_DOUBLE_EQ(dialog->circles[i].center.y(), start.center.y() + 20) << i;
        EXPECT_EQ(dialog->circles[i].radius, start.radius + 5) << i;
    }
    click(page->PApplyAll);
    ASSERT_FALSE(page->PApplyAll->isChecked());
    drag(viewer, middle, middle + QPoint(-50, 10));
    wheel(viewer, middle, -15);
    EXPECT_DOUBLE_EQ(dialog->circles[1].center.x(), start.center.x() - 20);
    EXPECT_DOUBLE_EQ(dialog->circles[1].center.y(), start.center.y() + 30);
    EXPECT_EQ(dialog->circles[1].radius, start.radius);
    for (int i : {0, 2})
    {
        EXPECT_DOUBLE_EQ(dialog->circles[i].center.x(), start.center.x() + 30) << i;
        EXPECT_EQ(dialog->circles[i].radius, start.radius + 5) << i;
    }
    // Each snapshot shows its own circle.
    click(page->pLeftBtn);
    EXPECT_EQ(viewer->circleCenter[0], start.center.x() + 30);
    click(page->pRightBtn);
    EXPECT_EQ(viewer->circleCenter[0], start.center.x() - 20);
    click(page->pRightBtn);
    shot("param_wizard_circle_moved");

    // A new request empties the list at once: the arrows are off and stepping does nothing.
    QObject::disconnect(answer);
    click(page->pSnapCatchBtn);
    EXPECT_TRUE(dialog->images.isEmpty());
    EXPECT_FALSE(page->pLeftBtn->isEnabled());
    EXPECT_FALSE(page->pRightBtn->isEnabled());
    dialog->nextStepSlot();
    dialog->preStepSlot();
    dialog->curIndexRadiusSlot(10);
    EXPECT_TRUE(dialog->images.isEmpty());

    // Full-frame lenses: no circle is looked for or drawn.
    config->LensType = 0;
    dialog->setImages({discSnapshot(290, 262, 175), discSnapshot(330, 240, 200)});
    EXPECT_FALSE(viewer->drawCircle);
    ASSERT_EQ(dialog->circles.size(), 2);
    for (const ImageCircle& c : dialog->circles)
    {
        EXPECT_EQ(c.center, QPointF(0, 0));
        EXPECT_EQ(c.radius, 0);
    }
    EXPECT_EQ(number(), "1/2");
    // An empty list changes nothing.
    dialog->setImages({});
    EXPECT_EQ(dialog->images.size(), 2);
}

TEST_F(ParamWizard, EachPageWarnsUntilItsStepIsDone)
{
    open();
    WarningCatcher warnings;

    // Page 1 without a snapshot request.
    click(QWizard::NextButton);
    EXPECT_EQ(warnings.take(), QStringList{"Image Data is empty. You need click above fetch button to get images!"});
    EXPECT_EQ(dialog->currentPage(), dialog->srcPage);

    // One snapshot is too few to compute.
    answerSnapshots({discSnapshot(320, 240, 200)});
    click(dialog->srcPage->pSnapCatchBtn);
    click(QWizard::NextButton);
    ASSERT_EQ(dialog->currentPage(), dialog->panoPage);
    click(dialog->panoPage->pComputeParam);
    EXPECT_EQ(warnings.take(), QStringList{"sorry, the num of image must be greater than 2!"});
    EXPECT_EQ(dialog->calculation, nullptr);

    // Page 2 before a calculation.
    click(QWizard::NextButton);
    EXPECT_EQ(warnings.take(), QStringList{"You need get the image parameter by click above button!"});
    EXPECT_EQ(dialog->currentPage(), dialog->panoPage);
    ASSERT_EQ(warnings.boxes.size(), 0u);

    // A drag on the empty preview turns nothing.
    AdjustmentView* view = dialog->panoPage->adjustView;
    const QPoint middle = view->rect().center();
    drag(view, middle, middle + QPoint(150, 40));
    double yaw = 1, pitch = 1, roll = 1;
    view->getAngles(yaw, pitch, roll);
    EXPECT_EQ(yaw, 0);
    EXPECT_EQ(pitch, 0);
    EXPECT_EQ(roll, 0);

    // Two featureless snapshots give no preview: the warning, then back to the snapshots.
    click(QWizard::BackButton);
    answerSnapshots({uniformSnapshot(qRgb(90, 90, 90)), uniformSnapshot(qRgb(120, 120, 120))});
    click(dialog->srcPage->pSnapCatchBtn);
    click(QWizard::NextButton);
    ::testing::internal::CaptureStdout();
    click(dialog->panoPage->pComputeParam);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(warnings.boxes.size(), 1u);
    EXPECT_EQ(warnings.boxes[0].detail, "no control points were found between the snapshots");
    EXPECT_EQ(warnings.take(), QStringList{"There builds no image! \n Turn back to Catch Image again!"});
    EXPECT_EQ(dialog->currentPage(), dialog->srcPage);
    EXPECT_FALSE(dialog->panoPage->computed);
    EXPECT_TRUE(view->storedImage().isNull());
    // Page 2 stays closed to Next after the failure.
    click(QWizard::NextButton);
    click(QWizard::NextButton);
    EXPECT_EQ(warnings.take(), QStringList{"You need get the image parameter by click above button!"});
    EXPECT_EQ(dialog->currentPage(), dialog->panoPage);
}

namespace
{

// Pearson correlation of two grey images over a mask.
double maskedCorrelation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(a, ma, sa, mask);
    cv::meanStdDev(b, mb, sb, mask);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.rows; y++)
        for (int x = 0; x < a.cols; x++)
        {
            if (!mask.at<uchar>(y, x))
                continue;
            sum += (a.at<uchar>(y, x) - ma[0]) * (b.at<uchar>(y, x) - mb[0]);
            n++;
        }
    return n ? sum / n / (sa[0] * sb[0] + 1e-9) : 0;
}

// A BGR32 frame as a small grey picture for comparisons.
cv::Mat smallGrey(const cv::Mat& bgr, cv::Size size)
{
    cv::Mat small, grey;
    cv::resize(bgr, small, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, small.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat frameMat(const avp::AudioVideoFrame& f)
{
    return cv::Mat(f.height, f.width, CV_8UC4, f.data[0], f.steps[0]);
}

} // namespace

TEST_F(ParamWizard, FullRunOnTheVirtualRigWritesAParameterFileThatStitchesIt)
{
    RigGuard rig;
    avp::setVirtualRig(avp::VirtualRigConfig());
    WarningCatcher warnings;

    // The device wizard, as the source page runs it: full-frame lenses, the four virtual
    // cameras (ticked from the start), 1280x720 at 15 fps and the virtual microphone.
    std::vector<DeviceRecord> cameras;
    DeviceRecord microphone;
    int width = 0, height = 0;
    double fps = 0;
    {
        DeviceSelect devices(config.get());
        devices.setWindowTitle("Input Devices");
        devices.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&devices));
        devices.lensCombo->setFocus();
        QTest::keyClick(devices.lensCombo, Qt::Key_Home);
        ASSERT_EQ(devices.lensCombo->currentText(), "FullFrame");
        QTest::mouseClick(devices.button(QWizard::NextButton), Qt::LeftButton);
        ASSERT_EQ(devices.currentId(), devices.page2Id);
        const int mode = devices.videoModeCombo->findText("(1280x720)@ 15.0000FPS");
        const int audio = devices.audioCombo->findText(avp::virtualMicrophoneName);
        ASSERT_GE(mode, 0);
        ASSERT_GE(audio, 0);
        devices.videoModeCombo->setFocus();
        for (int i = 0; i < mode; i++)
            QTest::keyClick(devices.videoModeCombo, Qt::Key_Down);
        devices.audioCombo->setFocus();
        for (int i = 0; i < audio; i++)
            QTest::keyClick(devices.audioCombo, Qt::Key_Down);
        QTest::mouseClick(devices.button(QWizard::FinishButton), Qt::LeftButton);
        ASSERT_EQ(devices.result(), QDialog::Accepted);
        devices.selectedVideoDevices(cameras);
        devices.selectedVideoMode(width, height, fps);
        devices.selectedAudioDevice(microphone);
    }
    std::vector<DeviceRecord> virtualCameras;
    for (const DeviceRecord& d : cameras)
    {
        if (d.name == avp::virtualCameraName)
            virtualCameras.push_back(d);
    }
    ASSERT_EQ(virtualCameras.size(), 4u);
    for (size_t k = 0; k < 4; k++)
        EXPECT_EQ(virtualCameras[k].deviceNumber, std::to_string(k));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(fps, 15);
    EXPECT_EQ(microphone.name, avp::virtualMicrophoneName);
    EXPECT_EQ(config->LensType, 0);

    PanoramaLiveStreamTask2 task;
    ASSERT_TRUE(task.openAudioVideoSources(virtualCameras, width, height, static_cast<int>(fps), true, microphone,
                                           44100));

    // The parameter wizard; snapshots come from the task's next camera set, converted as the
    // source page converts them.
    open();
    bool wanted = false;
    QObject::connect(dialog.get(), &VRCompParamDlg::clickSnapCatch, [&] { wanted = true; });
    QTimer preview;
    QObject::connect(&preview, &QTimer::timeout, [&] {
        std::vector<avp::AudioVideoFrame> frames;
        if (!task.getVideoSourceFrames(frames) || !wanted)
            return;
        QVector<QImage> shots;
        for (const avp::AudioVideoFrame& f : frames)
            shots.push_back(cvMat2QImage(frameMat(f)));
        wanted = false;
        dialog->setImages(shots);
    });
    preview.start(30);
    click(dialog->srcPage->pSnapCatchBtn);
    ASSERT_TRUE(waitFor([&] { return dialog->images.size() == 4; }));
    EXPECT_EQ(dialog->images[0].size(), QSize(1280, 720));
    EXPECT_EQ(number(), "1/4");
    EXPECT_FALSE(dialog->srcPage->imageViewer->drawCircle);
    shot("param_wizard_rig_snapshots");
    click(QWizard::NextButton);
    ASSERT_EQ(dialog->currentPage(), dialog->panoPage);

    // While the calculation runs under its progress dialog, the compute button is off, a
    // second request starts nothing and late snapshots do not replace the ones in use.
    bool sawProgress = false, buttonOn = false, replaced = false, snapshotsKept = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
        {
            if (!qobject_cast<QProgressDialog*>(w) || !w->isVisible())
                continue;
            sawProgress = true;
            buttonOn = buttonOn || dialog->panoPage->pComputeParam->isEnabled();
            StitchingParamCalculation* running = dialog->calculation;
            dialog->computeParamSlot();
            replaced = replaced || dialog->calculation != running;
            dialog->setImages({uniformSnapshot(qRgb(1, 2, 3)), uniformSnapshot(qRgb(4, 5, 6))});
            snapshotsKept = snapshotsKept && dialog->images.size() == 4;
        }
    });
    probe.start(50);
    click(dialog->panoPage->pComputeParam);
    probe.stop();
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(buttonOn);
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(snapshotsKept);
    ASSERT_TRUE(dialog->panoPage->computed) << warnings.take().join("|").toStdString();
    ASSERT_TRUE(dialog->calculation);
    ASSERT_EQ(dialog->calculation->results.size(), 4u);
    EXPECT_TRUE(warnings.boxes.empty());
    AdjustmentView* view = dialog->panoPage->adjustView;
    EXPECT_EQ(view->storedImage().size(), QSize(872, 436));

    // The user turns the panorama by a horizontal drag.
    const QPoint middle = view->rect().center();
    drag(view, middle, middle + QPoint(120, 0), 12);
    double yaw = 0, pitch = 0, roll = 0;
    view->getAngles(yaw, pitch, roll);
    EXPECT_GT(std::fabs(yaw), 0.5);
    shot("param_wizard_preview_turned");

    click(QWizard::NextButton);
    ASSERT_EQ(dialog->currentPage(), dialog->savePage);
    QFilePickerCtrl* picker = dialog->savePage->pSaveParaLineEdit;

    // Finishing without a path, or with one that cannot be written, keeps the wizard open
    // with its result.
    click(QWizard::FinishButton);
    EXPECT_EQ(warnings.take(), QStringList{"Path can not be empty!"});
    const QString blocker = QString::fromStdString(home.path()) + "/not-a-folder";
    writeFile(blocker.toStdString(), "x");
    const QString unwritable = blocker + "/rig.ztvo";
    picker->setFilePath(unwritable);
    ::testing::internal::CaptureStdout();
    click(QWizard::FinishButton);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(warnings.take(), QStringList{"The parameter file can not be written:\n" + unwritable});
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(dialog->calculation);
    ASSERT_EQ(dialog->calculation->results.size(), 4u);

    // Browsing to a file, then finishing, writes it once.
    const QString path = QString::fromStdString(home.path()) + "/rig.ztvo";
    QSignalSpy pathChanges(picker, &QFilePickerCtrl::filePathChanged);
    whenModalOpens<QFileDialog>([&](QFileDialog* files) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(files));
        saveScreenshot(files, "param_wizard_save_dialog");
        chooseInFileDialog(files, path);
    });
    QPushButton* browse = picker->findChild<QPushButton*>();
    ASSERT_TRUE(browse);
    click(browse);
    EXPECT_EQ(picker->filePath(), path);
    EXPECT_EQ(pathChanges.count(), 2);
    EXPECT_EQ(dialog->savePath, path);
    EXPECT_FALSE(QFile::exists(path));
    shot("param_wizard_save");
    ::testing::internal::CaptureStdout();
    click(QWizard::FinishButton);
    const std::string exportLog = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(warnings.boxes.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->savePath, path);
    const std::string done = "[Info]: export parameters................done";
    const size_t first = exportLog.find(done);
    EXPECT_NE(first, std::string::npos) << exportLog;
    EXPECT_EQ(exportLog.find(done, first + 1), std::string::npos) << exportLog;

    // The file reads back and the live task stitches the rig with it: the scene, turned as
    // the preview was.
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(path.toStdString(), params));
    ASSERT_EQ(params.size(), 4u);
    for (const PhotoParam& p : params)
    {
        EXPECT_EQ(p.imageType, 1);
        EXPECT_NEAR(p.hfov, 180, 1);
    }
    ASSERT_TRUE(task.beginVideoStitch(path.toStdString(), 1024, 512, false));
    avp::AudioVideoFrame stitched;
    ASSERT_TRUE(waitFor([&] { return task.getStitchedVideoFrame(stitched); }));
    const cv::Mat pano = frameMat(stitched).clone();
    task.closeAll();

    avp::AudioVideoReader3 sceneReader;
    ASSERT_TRUE(sceneReader.open(avp::virtualSceneGraph(avp::getVirtualRig()).c_str(), false, true,
                                 avp::PixelTypeBGR32, "lavfi"));
    avp::AudioVideoFrame sceneFrame;
    ASSERT_TRUE(sceneReader.read(sceneFrame));
    cv::Mat scene;
    cv::cvtColor(frameMat(sceneFrame), scene, cv::COLOR_BGRA2BGR);
    cv::Mat turned;
    rotateEquirectImage(scene, turned, poseMatrix(yaw, pitch, roll));

    const cv::Size small(256, 128);
    cv::Mat covered;
    cv::cvtColor(pano, covered, cv::COLOR_BGRA2GRAY);
    cv::threshold(covered, covered, 0, 255, cv::THRESH_BINARY);
    cv::erode(covered, covered, cv::Mat(), cv::Point(-1, -1), 4);
    cv::resize(covered, covered, small, 0, 0, cv::INTER_AREA);
    cv::threshold(covered, covered, 254, 255, cv::THRESH_BINARY);
    EXPECT_GT(cv::countNonZero(covered), small.area() / 2);
    const double withTurn = maskedCorrelation(smallGrey(pano, small), smallGrey(turned, small), covered);
    const double withoutTurn = maskedCorrelation(smallGrey(pano, small), smallGrey(scene, small), covered);
    std::printf("stitched rig against the turned scene %.3f, against the unturned scene %.3f\n", withTurn,
                withoutTurn);
    EXPECT_GT(withTurn, 0.9);
    EXPECT_LT(withoutTurn, 0.6);
}
