/*
 * Exercises the StitchingParamCalculation driver. Construction picks the starting field of view,
 * preview size and crop rectangles from the lens type, and optimizationStarts orders the fields of
 * view to retry. extractFeatures scales images down before keypoint search, and updateParameters
 * turns every camera by the preview's rotation and writes the rig to a file. stitchPreview accepts
 * snapshots of any QImage format, and a failed calculate clears results so that nothing is
 * exported. Text printed to stdout is captured and compared, often exactly, so its wording is part
 * of what these tests check.
 */
#include "calib/driver/ConvertImage.h"
#include "calib/driver/StitchingParamCalculation.h"
#include "calib/pose/AdjustPose.h"
#include "engine/params/PhotoParam.h"

#include "calib/calc_rig_scene.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace calctest;

class CalcDriver : public ::testing::Test
{
protected:
    // calctest's ensureApplication runs before each test because the QProgressDialog and QWidget
    // objects used below need a Qt application.
    void SetUp() override { ensureApplication(); }
};

// One row of expectations per image size and lens type: hfov is the expected initialHfov, and
// givenRects tells whether the caller's crop rectangles are kept or replaced by the whole image.
struct LensCase
{
    int width, height, lensType;
    float hfov;
    bool givenRects;
};

TEST_F(CalcDriver, StartingFieldOfViewAndCropsByLensType)
{
    // Portrait images start narrower than landscape ones for types 0 and 1 (68 against 48, 150
    // against 88). Only types 2 and 3 keep the given rectangles, and type 7 gets 0 and an error
    // line.
    const LensCase cases[] = {{1920, 1080, 0, 68, false}, {1080, 1920, 0, 48, false}, {1920, 1080, 1, 150, false},
                              {1080, 1920, 1, 88, false}, {1920, 1080, 2, 180, true},  {1080, 1920, 2, 100, true},
                              {1080, 1920, 3, 180, true},  {1920, 1080, 7, 0, false}};
    for (const LensCase& c : cases)
    {
        QImage a(c.width, c.height, QImage::Format_RGB32), b(a);
        // The two rectangles differ by one pixel, so checking cropRects[1] tells the second given
        // rectangle apart from the first.
        const QVector<QRect> rects = {QRect(10, 20, 300, 200), QRect(11, 21, 301, 201)};
        ::testing::internal::CaptureStdout();
        StitchingParamCalculation calc({&a, &b}, c.lensType, rects);
        // Only the constructor's output is captured, because it alone prints for an unknown lens
        // type.
        const std::string out = ::testing::internal::GetCapturedStdout();
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " type " << c.lensType);
        EXPECT_EQ(calc.initialHfov, c.hfov);
        EXPECT_EQ(calc.imageWidth, c.width);
        EXPECT_EQ(calc.imageHeight, c.height);
        // The preview size is 2048 by 1024 whatever the input size.
        EXPECT_EQ(calc.previewWidth, 2048);
        EXPECT_EQ(calc.previewHeight, 1024);
        ASSERT_TRUE(calc.panoAlgorithm);
        EXPECT_EQ(calc.panoAlgorithm->outputPrefix, "pano");
        ASSERT_EQ(calc.cropRects.size(), 2);
        // A QRect built from corners includes both, so for 1920x1080 this equals QRect(0, 0, 1920,
        // 1080).
        const QRect whole(QPoint(0, 0), QPoint(c.width - 1, c.height - 1));
        EXPECT_EQ(calc.cropRects[1], c.givenRects ? rects[1] : whole);
        // The comparison is exact, so any extra text, even a newline, fails the case.
        EXPECT_EQ(out, c.lensType == 7 ? "[Error]: unknow image type................." : "");
    }

    ::testing::internal::CaptureStdout();
    // With no images the constructor reports the empty input, and calculate then returns a null
    // image.
    StitchingParamCalculation none({}, 1, {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Error]: image input size is 0................");
    EXPECT_TRUE(none.calculate().isNull());
}

// A result that is no sound rig is optimised again from these fields of view in turn: the
// caller's start, then what the control points tell, the lens type's default, then fixed
// ones not yet tried (none twice within a degree).
TEST_F(CalcDriver, OptimisationStartsFromTheCallersThenTheToldFieldOfView)
{
    // starts is the exact list optimizationStarts must return, in that order.
    struct StartCase
    {
        int lensType;
        float startHfov;
        float estimate;
        std::vector<float> starts;
    };
    // Type 1's own list is 150, 180, 220, 120. A caller start of 190 goes first, and 180.5 lies
    // within a degree of 180, so 180 is dropped. An estimate of 203.5 follows the caller's start.
    // Type 0's list is 68, 90, 120, 150, 50, and 119.5 removes 120. Starts of 0 or -5 add nothing.
    const StartCase cases[] = {
        {1, 0, 0, {150, 180, 220, 120}},
        {1, 190, 0, {190, 150, 180, 220, 120}},
        {1, 180.5f, 0, {180.5f, 150, 220, 120}},
        {1, 0, 203.5f, {203.5f, 150, 180, 220, 120}},
        {1, 190, 203.5f, {190, 203.5f, 150, 180, 220, 120}},
        {2, 0, 0, {180, 150, 220, 120}},
        {0, 0, 0, {68, 90, 120, 150, 50}},
        {0, -5, 0, {68, 90, 120, 150, 50}},
        {0, 0, 110.2f, {110.2f, 68, 90, 120, 150, 50}},
        {0, 0, 119.5f, {119.5f, 68, 90, 150, 50}},
    };
    QImage a(1920, 1080, QImage::Format_RGB32), b(a);
    for (const StartCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << c.lensType << " start " << c.startHfov << " estimate "
                                          << c.estimate);
        ::testing::internal::CaptureStdout();
        StitchingParamCalculation calc({&a, &b}, c.lensType, {QRect(0, 0, 100, 100), QRect(0, 0, 100, 100)},
                                       c.startHfov);
        ::testing::internal::GetCapturedStdout();
        // estimatedHfov is set by hand so the list can be checked without matching any features; 0
        // adds no entry.
        calc.estimatedHfov = c.estimate;
        EXPECT_EQ(calc.optimizationStarts(), c.starts);
        // Building the list must leave no failure reason behind.
        EXPECT_TRUE(calc.getFailureReason().isEmpty());
    }

    // An unknown lens type has no start at all: refused before any work.
    ::testing::internal::CaptureStdout();
    StitchingParamCalculation unknown({&a, &b}, 7, {}, 100);
    const QImage result = unknown.calculate();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.isNull());
    // The caller's 100 is not kept: initialHfov stays 0.
    EXPECT_EQ(unknown.initialHfov, 0);
    EXPECT_EQ(unknown.getFailureReason().toStdString(), "unknown lens type 7");
}

TEST_F(CalcDriver, FeatureExtractionScalesToAtMost1024)
{
    struct Case
    {
        int width, height, scaledWidth, scaledHeight;
        double scale;
    };
    // The longer side is brought down to 1024 when it is larger. 1920x1080 becomes 1024x576, and
    // 600x1300 becomes 472x1024 because 600 * 1024 / 1300 = 472.6 is rounded down. 1000x800 is
    // left as it is.
    const Case cases[] = {{1920, 1080, 1024, 576, 1024.0 / 1920}, {1000, 800, 1000, 800, 1.0}, {600, 1300, 472, 1024, 1024.0 / 1300}};
    for (const Case& c : cases)
    {
        QImage image(c.width, c.height, QImage::Format_RGB32);
        image.fill(qRgb(90, 90, 90));
        StitchingParamCalculation calc({&image, &image}, 1, {});
        QProgressDialog dialog;
        // Success returns 0, and the dialog ends at 10. One call adds one entry to
        // keyPointsPerImage even though the driver holds two images.
        ASSERT_EQ(calc.extractFeatures(&image, &dialog, 10, 1), 0);
        EXPECT_EQ(calc.imageInfo.lensType, 1);
        EXPECT_EQ(calc.imageInfo.imageWidth, c.scaledWidth) << c.width;
        EXPECT_EQ(calc.imageInfo.imageHeight, c.scaledHeight) << c.width;
        EXPECT_DOUBLE_EQ(calc.imageInfo.scaleFactor, c.scale);
        // imageInfo.hfov carries the constructor's initialHfov.
        EXPECT_EQ(calc.imageInfo.hfov, static_cast<double>(calc.initialHfov));
        EXPECT_EQ(calc.keyPointsPerImage.size(), 1u);
        EXPECT_EQ(dialog.value(), 10);
    }
}

// All test cameras share one lens and image size; only their angles, given in degrees, differ.
PhotoParam camera(double yaw, double pitch, double roll)
{
    return fisheyeCamera(yaw, pitch, roll, 150, 640, 480);
}

cv::Matx33d degreesPose(const PhotoParam& p)
{
    // Angles are stored in degrees, but poseMatrix takes radians.
    const double k = kPi / 180;
    return poseMatrix(p.yaw * k, p.pitch * k, p.roll * k);
}

TEST_F(CalcDriver, ExportTurnsEveryCameraAsThePreviewWasTurned)
{
    struct Case
    {
        std::vector<PhotoParam> cams;
        cv::Vec3d turn; // radians
    };
    std::vector<PhotoParam> eight;
    // Eight cameras 45 degrees apart in yaw, starting at -170, with pitch and roll that differ for
    // each and are never zero.
    for (int i = 0; i < 8; i++)
        eight.push_back(camera(-170 + 45 * i, 10 - 3 * i, 2 * i - 5));
    const Case cases[] = {
        {{camera(0, 0, 0), camera(90, 4, -3), camera(-120, -7, 12)}, {0, 0, 0}},
        // The preview turned by +90 degrees shows at its centre what camera 1 sees.
        {{camera(0, 0, 0), camera(90, 0, 0)}, {kPi / 2, 0, 0}},
        // Straight up, and turned onto the pole.
        {{camera(30, 90, 0), camera(0, 60, 0)}, {0, -kPi / 6, 0}},
        {eight, {0.9, -0.4, 0.3}},
    };
    QTemporaryDir dir;
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); n++)
    {
        const Case& c = cases[n];
        QImage image(640, 480, QImage::Format_RGB32);
        StitchingParamCalculation calc({&image}, 1, {});
        calc.results = c.cams;
        const QString path = dir.filePath(QString("rig%1.ztvo").arg(n));
        ::testing::internal::CaptureStdout();
        calc.updateParameters(static_cast<float>(c.turn[0]), static_cast<float>(c.turn[1]),
                              static_cast<float>(c.turn[2]), path);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[Info]: export parameters................done"), std::string::npos);
        // The expected turn is built from the same float values passed in, so float rounding does
        // not eat into the 1e-6 tolerance.
        const cv::Matx33d turn = poseMatrix(static_cast<float>(c.turn[0]), static_cast<float>(c.turn[1]),
                                            static_cast<float>(c.turn[2]));
        std::vector<PhotoParam> loaded;
        ASSERT_TRUE(loadPhotoParams(path.toStdString(), loaded));
        ASSERT_EQ(loaded.size(), c.cams.size());
        for (size_t i = 0; i < c.cams.size(); i++)
        {
            SCOPED_TRACE(::testing::Message() << "case " << n << " camera " << i);
            const PhotoParam& r = calc.results[i];
            ASSERT_TRUE(std::isfinite(r.yaw) && std::isfinite(r.pitch) && std::isfinite(r.roll));
            // Each new pose must equal the transposed turn times the old pose. The reloaded file
            // is held to the looser 1e-4.
            EXPECT_LT(cv::norm(degreesPose(r) - turn.t() * degreesPose(c.cams[i]), cv::NORM_INF), 1e-6);
            EXPECT_LT(cv::norm(degreesPose(loaded[i]) - degreesPose(r), cv::NORM_INF), 1e-4);
            // Only the orientation changes, and the field of view is written as it was.
            EXPECT_EQ(loaded[i].hfov, c.cams[i].hfov);
        }
    }
    // Worked values: unchanged without a turn, camera 1 brought to the centre, the pole.
    QImage image(640, 480, QImage::Format_RGB32);
    StitchingParamCalculation calc({&image}, 1, {});
    calc.results = {camera(0, 0, 0), camera(90, 0, 0)};
    ::testing::internal::CaptureStdout();
    // A turn of +pi/2 about the first axis brings camera 1 from yaw 90 to 0, and camera 0 from 0
    // to -90.
    calc.updateParameters(static_cast<float>(kPi / 2), 0, 0, dir.filePath("quarter.ztvo"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_NEAR(calc.results[1].yaw, 0, 1e-5);
    EXPECT_NEAR(calc.results[0].yaw, -90, 1e-5);
    calc.results = {camera(0, 60, 0)};
    ::testing::internal::CaptureStdout();
    calc.updateParameters(0, static_cast<float>(-kPi / 6), 0, dir.filePath("pole.ztvo"));
    ::testing::internal::GetCapturedStdout();
    // Pitch 60 turned by -pi/6 reaches 90, the pole, where yaw and roll have no unique value, so
    // only pitch is checked.
    EXPECT_NEAR(calc.results[0].pitch, 90, 1e-4);
}

TEST_F(CalcDriver, ExportWithoutResultsWritesNothing)
{
    QTemporaryDir dir;
    QImage image(64, 48, QImage::Format_RGB32);
    StitchingParamCalculation calc({&image}, 1, {});
    const QString path = dir.filePath("none.ztvo");
    ::testing::internal::CaptureStdout();
    // With no results the export returns false, prints the failure line, and creates no file.
    EXPECT_FALSE(calc.updateParameters(0.1f, 0.2f, 0.3f, path));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "parameter caculation failed..............\n");
    EXPECT_FALSE(QFile::exists(path));

    // A file that cannot be written is a failure, not a "done", and a retry elsewhere
    // writes the rig turned once.
    calc.results = {camera(0, 0, 0)};
    // These folders do not exist inside the temporary directory, so the file cannot be opened.
    const QString unwritable = dir.filePath("missing/folder/rig.ztvo");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(calc.updateParameters(0.5f, 0, 0, unwritable));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("export parameters................done"), std::string::npos) << out;
    EXPECT_NE(out.find("failed"), std::string::npos) << out;
    // The failed export leaves the yaw at 0, so the retry below turns the rig once.
    EXPECT_EQ(calc.results[0].yaw, 0);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(calc.updateParameters(0.5f, 0, 0, path));
    ::testing::internal::GetCapturedStdout();
    std::vector<PhotoParam> loaded;
    ASSERT_TRUE(loadPhotoParams(path.toStdString(), loaded));
    ASSERT_EQ(loaded.size(), 1u);
    // A turn of 0.5 rad gives a yaw of -0.5 * 180 / pi, about -28.65 degrees.
    EXPECT_NEAR(loaded[0].yaw, -0.5 * 180 / kPi, 1e-3);
}

TEST_F(CalcDriver, PreviewTakesSnapshotsOfAnyFormat)
{
    // A textured panorama is rendered into two 640x480 snapshots from cameras 120 degrees apart.
    const cv::Mat scene = texturedScene(1024, 512, 5);
    const std::vector<PhotoParam> cams = {camera(0, 0, 0), camera(120, 5, 0)};
    std::vector<QImage> base;
    for (const PhotoParam& p : cams)
        base.push_back(toSnapshot(renderSnapshot(scene, p, 640, 480)));
    QTemporaryDir dir;

    // Stitches the base snapshots converted to format. When reference is given, it converts the
    // same shots to RGB32 in place and stitches again, so both outputs can be compared pixel for
    // pixel.
    auto preview = [&](QImage::Format format, cv::Mat* reference) {
        std::vector<QImage> shots;
        QVector<QImage*> list;
        for (const QImage& b : base)
            shots.push_back(b.convertToFormat(format));
        for (QImage& s : shots)
            list.push_back(&s);
        // The list holds pointers into shots, so converting shots in place below changes what this
        // same calc stitches next.
        StitchingParamCalculation calc(list, 1, {});
        calc.results = cams;
        // With the first name inside dir, the stitched preview is also found there as
        // tmp_pano.jpg, which is checked after the plain preview.
        calc.imageNames = {dir.filePath("0").toStdString(), "1"};
        // The preview is shrunk to 1024 by 512, the size of the scene.
        calc.previewWidth = 1024;
        calc.previewHeight = 512;
        QImage out;
        // stitchPreview returns 0 on success, and no progress dialog is passed.
        EXPECT_EQ(calc.stitchPreview(out, nullptr), 0);
        if (reference)
        {
            // The same pixels handed over as RGB32.
            for (QImage& s : shots)
                s = s.convertToFormat(QImage::Format_RGB32);
            QImage again;
            calc.stitchPreview(again, nullptr);
            *reference = QImage2cvMat(again).clone();
        }
        // clone gives the returned Mat its own pixels before out goes out of scope.
        return QImage2cvMat(out).clone();
    };

    cv::Mat plain = preview(QImage::Format_RGB32, nullptr);
    ASSERT_EQ(plain.size(), cv::Size(1024, 512));
    cv::Mat expected;
    // The first camera looks at yaw 0, so the expected panorama is the scene under the identity
    // rotation.
    rotateEquirectImage(scene, expected, cv::Matx33d::eye());
    // Correlation is measured only over the pixels that previewCoverage marks.
    EXPECT_GT(maskedCorrelation(plain, expected, previewCoverage(plain), 2), 0.98);
    EXPECT_EQ(cv::imread(dir.filePath("tmp_pano.jpg").toStdString()).size(), cv::Size(1024, 512));

    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied,
                                      QImage::Format_RGBX8888, QImage::Format_Grayscale8, QImage::Format_Indexed8};
    for (QImage::Format format : formats)
    {
        cv::Mat reference;
        const cv::Mat got = preview(format, &reference);
        // Every format must give exactly the pixels of its RGB32 conversion, with zero difference,
        // including the grey and indexed ones.
        EXPECT_EQ(cv::norm(got, reference, cv::NORM_INF), 0.0) << format;
    }
}

// Checks the progress dialog of a running calculation from inside its event processing.
struct DialogProbe
{
    QWidget* window = nullptr;
    bool seen = false;
    bool parented = false;
    bool windowModal = false;
    bool visible = false;

    // The zero-delay timer runs only when events are next processed, which here happens inside
    // calculate. Every QProgressDialog child found then is recorded, and the last one found
    // decides the flags.
    void arm()
    {
        QTimer::singleShot(0, [this] {
            for (QProgressDialog* d : window->findChildren<QProgressDialog*>())
            {
                seen = true;
                parented = d->parentWidget() == window;
                windowModal = d->windowModality() == Qt::WindowModal;
                visible = d->isVisible();
            }
        });
    }
};

TEST_F(CalcDriver, FailedCalculationBlocksItsWindowAndLeavesNothingToExport)
{
    QTemporaryDir dir;
    const cv::Mat scene = texturedScene(2048, 1024, 11);
    QImage a = toSnapshot(renderSnapshot(scene, camera(0, 0, 0), 640, 480));
    QImage b = toSnapshot(renderSnapshot(scene, camera(100, 0, 0), 640, 480));
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(qRgb(128, 128, 128));

    struct Case
    {
        QVector<QImage*> shots;
        bool explicitParent;
        const char* message;
        const char* reason;
    };
    // Each case pairs the exact message printed with the reason getFailureReason must return.
    const Case cases[] = {
        // Nothing to match.
        {{&blank, &blank}, true, "[Error]:optimization  failed............",
         "no control points were found between the snapshots"},
        // Two cameras match, the third stays a group of its own after the optimisation.
        {{&a, &b, &blank}, false, "[Error]: Not enough components, Optimization failed..........",
         "the snapshots fall into 2 groups without control points between them"},
    };
    for (const Case& c : cases)
    {
        QWidget window;
        window.resize(320, 200);
        window.show();
        // Making window the active window lets the case without an explicit parent still find it.
        QApplication::setActiveWindow(&window);
        StitchingParamCalculation calc(c.shots, 1, {});
        calc.results = {camera(0, 0, 0)}; // left over from an earlier run
        DialogProbe probe;
        probe.window = &window;
        probe.arm();
        ::testing::internal::CaptureStdout();
        // One case passes window and the other passes nothing. Both must parent a visible,
        // window-modal dialog to window.
        const QImage result = c.explicitParent ? calc.calculate(&window) : calc.calculate();
        const QString path = dir.filePath("failed.ztvo");
        // Exporting after the failure must print the failure line and write no file.
        calc.updateParameters(0.5f, 0, 0, path);
        const std::string out = ::testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.message);
        EXPECT_TRUE(result.isNull());
        EXPECT_TRUE(calc.getPreviewImage().isNull());
        EXPECT_TRUE(calc.results.empty());
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(calc.getFailureReason().toStdString(), c.reason);
        EXPECT_NE(out.find("parameter caculation failed.............."), std::string::npos);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(probe.seen);
        EXPECT_TRUE(probe.parented);
        EXPECT_TRUE(probe.windowModal);
        EXPECT_TRUE(probe.visible);
        // Once calculate returns, the dialog is no longer among window's children.
        EXPECT_TRUE(window.findChildren<QProgressDialog*>().isEmpty());
    }
}

} // namespace
