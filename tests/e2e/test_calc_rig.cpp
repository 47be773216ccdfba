// A rig rendered from a textured scene with known poses and field of view goes through the
// whole calculation: features, matching, optimisation, preview and export.

#include "calib/driver/ConvertImage.h"
#include "calib/driver/StitchingParamCalculation.h"
#include "calib/match/KeyPointMatcher.h"
#include "calib/pose/AdjustPose.h"
#include "engine/params/PhotoParam.h"
#include "engine/render/CudaPanoramaRender2.h"
#include "engine/warp/ZReproject.h"

#include "calib/calc_rig_scene.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <vector>

namespace
{

using namespace calctest;

// Each snapshot is 640 x 480, rendered through a full-frame fisheye whose field of view across the
// frame is kTrueHfov degrees; the calculation must find it within 1.5 degrees.
const int kWidth = 640;
const int kHeight = 480;
const double kTrueHfov = 146;
const uint32_t kRansacSeed = 20261215;

struct Truth
{
    double yaw, pitch, roll;
};
// Four cameras about 90 degrees apart in yaw, with a few degrees of pitch and roll, all in
// degrees.
const Truth kRig[] = {{0, 5, -3}, {88, -4, 2}, {181, 6, 1}, {-91, -3, -4}};

// Converts degrees to radians before poseMatrix, so yaw 180 becomes pi.
cv::Matx33d cameraPose(double yaw, double pitch, double roll)
{
    const double k = kPi / 180;
    return poseMatrix(yaw * k, pitch * k, roll * k);
}

// The trace of a rotation is 1 + 2 cos(angle), so the identity (trace 3) gives 0 degrees; the
// clamp keeps rounding just past ±1 from making acos return NaN.
double rotationAngleDegrees(const cv::Matx33d& r)
{
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(r) - 1) / 2));
    return std::acos(c) * 180 / kPi;
}

class CalculationEndToEnd : public ::testing::Test
{
protected:
    // The whole calculation runs once for the suite, and every test only reads its results, so the
    // order matters: application, scene, snapshots, seed, then calculate.
    static void SetUpTestSuite()
    {
        ensureApplication();
        scene = new cv::Mat(texturedScene(2048, 1024, 20261215));
        for (const Truth& t : kRig)
        {
            double roundTrip = 0;
            // renderSnapshot reports through roundTrip how far its views stray from the engine's
            // lens model; the worst over all cameras is kept.
            const cv::Mat view = renderSnapshot(*scene, fisheyeCamera(t.yaw, t.pitch, t.roll, kTrueHfov, kWidth, kHeight),
                                                kWidth, kHeight, &roundTrip);
            worstRoundTrip = std::max(worstRoundTrip, roundTrip);
            snapshots.push_back(toSnapshot(view));
        }
        // The calculation is given pointers into snapshots, so that vector must not grow after
        // this point or the pointers would dangle.
        QVector<QImage*> list;
        for (QImage& s : snapshots)
            list.push_back(&s);
        folder = new QTemporaryDir();
        // One fixed RANSAC seed, so the run and its checks are the same on every machine
        // (the rig tests go over several seeds).
        setRansacSeedForTesting(true, kRansacSeed);
        // Lens type 1 with no crop rectangles: the first test expects every result back as a
        // full-frame fisheye cropped to the whole 640 x 480 frame.
        calc = new StitchingParamCalculation(list, 1, QVector<QRect>());
        // A folder part in the first name puts the preview file beside it.
        for (size_t i = 0; i < snapshots.size(); i++)
            calc->imageNames.push_back((folder->path() + "/" + QString::number(i)).toStdString());
        // A null preview means the calculation failed; each test asserts on that before reading
        // results.
        preview = new QImage(calc->calculate());
    }
    // Resetting the seed keeps later suites from inheriting this one; the objects are deleted in
    // reverse order of creation.
    static void TearDownTestSuite()
    {
        setRansacSeedForTesting(false);
        delete preview;
        delete calc;
        delete folder;
        delete scene;
        snapshots.clear();
    }

    // The clone gives each caller its own pixels, independent of the preview QImage.
    static cv::Mat previewMat()
    {
        cv::Mat m = QImage2cvMat(*preview);
        return m.clone();
    }

    static cv::Mat* scene;
    static std::vector<QImage> snapshots;
    static double worstRoundTrip;
    static QTemporaryDir* folder;
    static StitchingParamCalculation* calc;
    static QImage* preview;
};

cv::Mat* CalculationEndToEnd::scene = nullptr;
std::vector<QImage> CalculationEndToEnd::snapshots;
double CalculationEndToEnd::worstRoundTrip = 0;
QTemporaryDir* CalculationEndToEnd::folder = nullptr;
StitchingParamCalculation* CalculationEndToEnd::calc = nullptr;
QImage* CalculationEndToEnd::preview = nullptr;

// The absolute frame of the solution is arbitrary, so poses are compared relative to camera 0:
// trueRel^T * foundRel is the identity when they agree.
TEST_F(CalculationEndToEnd, RecoversRelativePosesAndFieldOfView)
{
    // The snapshots really are views through the engine's lens model.
    EXPECT_LT(worstRoundTrip, 1e-6);
    ASSERT_FALSE(preview->isNull());
    ASSERT_EQ(calc->results.size(), 4u);
    const cv::Matx33d true0 = cameraPose(kRig[0].yaw, kRig[0].pitch, kRig[0].roll);
    const PhotoParam& r0 = calc->results[0];
    const cv::Matx33d found0 = cameraPose(r0.yaw, r0.pitch, r0.roll);
    for (size_t i = 0; i < 4; i++)
    {
        const PhotoParam& r = calc->results[i];
        EXPECT_NEAR(r.hfov, kTrueHfov, 1.5) << i;
        EXPECT_EQ(r.imageType, ImageTypeFullFrameFishEye);
        EXPECT_EQ(r.cropWidth, kWidth);
        EXPECT_EQ(r.cropHeight, kHeight);
        const cv::Matx33d trueRel = true0.t() * cameraPose(kRig[i].yaw, kRig[i].pitch, kRig[i].roll);
        const cv::Matx33d foundRel = found0.t() * cameraPose(r.yaw, r.pitch, r.roll);
        EXPECT_LT(rotationAngleDegrees(trueRel.t() * foundRel), 0.5)
            << "camera " << i << ": " << r.yaw << " " << r.pitch << " " << r.roll;
    }
    EXPECT_LT(calc->optimizationError, 3.0);
    EXPECT_TRUE(calc->getFailureReason().isEmpty());
}

TEST_F(CalculationEndToEnd, PreviewShowsTheSceneInCameraZeroFrame)
{
    ASSERT_FALSE(preview->isNull());
    EXPECT_EQ(preview->width(), 2048);
    EXPECT_EQ(preview->height(), 1024);
    EXPECT_EQ(calc->getPreviewImage(), *preview);
    const cv::Mat pano = previewMat();
    // Coverage must exceed half the 2048 x 1024 panorama, so a preview with most cameras missing
    // fails.
    const cv::Mat covered = previewCoverage(pano);
    EXPECT_GT(cv::countNonZero(covered), pano.total() / 2);

    // The preview's frame is camera 0's: at direction d it shows the scene at T0 d.
    cv::Mat expected;
    // The expected panorama is the scene turned into camera 0's frame.
    rotateEquirectImage(*scene, expected, cameraPose(kRig[0].yaw, kRig[0].pitch, kRig[0].roll));
    EXPECT_GT(maskedCorrelation(pano, expected, covered, 4), 0.98);

    // The preview file lands beside the first image name inside the temporary folder.
    const cv::Mat written = cv::imread(QDir(folder->path()).filePath("tmp_pano.jpg").toStdString());
    ASSERT_EQ(written.size(), cv::Size(2048, 1024));
    // The JPEG file is held to a correlation of 0.99 with the in-memory preview rather than to
    // exact equality.
    EXPECT_GT(maskedCorrelation(written, pano, covered, 2), 0.99);
}

TEST_F(CalculationEndToEnd, ExportedFileReproducesTheTurnedPreview)
{
    ASSERT_FALSE(preview->isNull());
    // These angles are in radians and are passed to poseMatrix and updateParameters alike.
    const double yaw = 0.7, pitch = -0.25, roll = 0.15;
    cv::Mat turned;
    rotateEquirectImage(previewMat(), turned, poseMatrix(yaw, pitch, roll));

    const QString path = QDir(folder->path()).filePath("rig.ztvo");
    // Writes the exported file with the whole rig turned by yaw, pitch and roll.
    calc->updateParameters(static_cast<float>(yaw), static_cast<float>(pitch), static_cast<float>(roll), path);
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(path.toStdString(), params));
    ASSERT_EQ(params.size(), 4u);

    // Stitched the way the live pipeline does on the CPU: per-camera maps, then the remap.
    cv::Mat stitched = cv::Mat::zeros(1024, 2048, CV_8UC3);
    cv::Mat coverage = cv::Mat::zeros(1024, 2048, CV_8UC1);
    for (size_t i = 0; i < params.size(); i++)
    {
        EXPECT_NEAR(params[i].hfov, calc->results[i].hfov, 1e-3);
        const cv::Mat frame = QImage2cvMat(snapshots[i]);
        cv::Mat map, mask, warped;
        // Each camera's map and mask are built from the exported parameters; where cameras
        // overlap, later cameras overwrite earlier ones.
        getReprojectMap(params[i], frame.size(), cv::Size(2048, 1024), map, mask);
        reprojectParallel(frame, warped, map);
        cv::Mat bgr;
        cv::cvtColor(warped, bgr, cv::COLOR_BGRA2BGR);
        bgr.copyTo(stitched, mask);
        coverage |= mask;
    }
    cv::Mat both;
    // Comparisons use only pixels that both the stitch and the turned preview cover.
    cv::bitwise_and(coverage, previewCoverage(turned), both);
    EXPECT_GT(cv::countNonZero(both), both.total() / 2);
    EXPECT_GT(maskedCorrelation(stitched, turned, both, 2), 0.98);

    // The live renderer stitches the exported file the same way.
    std::vector<cv::Mat> frames;
    for (const QImage& snapshot : snapshots)
        frames.push_back(QImage2cvMat(snapshot).clone());
    CudaPanoramaRender2 renderer;
    ASSERT_TRUE(renderer.prepare(path.toStdString(), 0, frames[0].size(), cv::Size(2048, 1024)));
    gpu::GpuMat rendered;
    // The live renderer gets the same four frames the CPU stitch used, so its output is compared
    // against the same turned preview and mask.
    ASSERT_TRUE(renderer.render(frames, rendered, {}));
    cv::Mat live, liveBgr;
    rendered.download(live);
    cv::cvtColor(live, liveBgr, cv::COLOR_BGRA2BGR);
    EXPECT_GT(maskedCorrelation(liveBgr, turned, both, 2), 0.98);

    // And the turned rig shows the scene turned the same way.
    cv::Mat expected;
    // The turn is applied after camera 0's pose, so the product is T0 * turn; the order of this
    // product matters.
    rotateEquirectImage(*scene, expected,
                        cameraPose(kRig[0].yaw, kRig[0].pitch, kRig[0].roll) * poseMatrix(yaw, pitch, roll));
    EXPECT_GT(maskedCorrelation(stitched, expected, both, 4), 0.98);
}

} // namespace
