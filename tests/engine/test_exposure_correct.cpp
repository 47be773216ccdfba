/*
 * Tests ImageVisualCorrect, which loads a camera rig from a parameter file, builds one panorama
 * map per camera and measures per-camera gains from live frames. It also tests
 * ExposureColorCorrect, which measures gains from images already placed in the panorama under
 * per-camera masks. Both must be prepared before correct succeeds; failures return false and clear
 * the gains, and ImageVisualCorrect also writes one log line. LogCapture records those lines by
 * swapping in a printf-style callback for the duration of a test. The VisualCorrect fixture writes
 * a four-camera rig to a temporary file and removes it afterwards; PanoramaRig builds three
 * overlapping cameras whose brightness ratios are known.
 */
#include "engine/exposure/ExposureColorCorrect.h"
#include "engine/exposure/ImageVisualCorrect.h"
#include "engine/log/Log.h"
#include "engine/params/PhotoParam.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// ---------------------------------------------------------------- log capture

std::string logged;

// Formats into a 1024-byte buffer and appends it to the shared logged string. vsnprintf truncates
// longer messages but returns their full length.
int captureLog(const char* format, va_list args)
{
    char buf[1024];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    logged += buf;
    return n;
}

// Installs captureLog on construction and restores the previous callback on destruction. All
// instances share the one logged string, so only one should be alive at a time.
struct LogCapture
{
    LogPrintfCallback previous;
    LogCapture() : previous(setLogPrintfCallback(captureLog)) { logged.clear(); }
    ~LogCapture() { setLogPrintfCallback(previous); }
    std::string take()
    {
        std::string s = logged;
        logged.clear();
        return s;
    }
};

// ---------------------------------------------------------------- a rig on file

// Four rectilinear cameras of 120 degrees, a quarter turn apart.
class VisualCorrect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name make the file unique, so concurrent runs and different
        // tests do not overwrite each other's rig.
        path = (std::filesystem::temp_directory_path() /
                ("ztvo_exposure_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ztvo"))
                   .string();
        std::vector<PhotoParam> params(4);
        for (int i = 0; i < 4; i++)
        {
            params[i].imageType = ImageTypeRectilinear;
            params[i].hfov = 120;
            // The yaws come out as -180, -90, 0 and 90 degrees.
            params[i].yaw = -180 + 90 * i;
        }
        ASSERT_TRUE(savePhotoParams(path, params));
    }
    void TearDown() override { std::filesystem::remove(path); }

    // The generator is reseeded with 11 on every call, so each call returns the same frames.
    // Values lie in [60, 160) before scaling.
    std::vector<cv::Mat> frames(int type, cv::Size size = cv::Size(320, 240), double scale = 1.0)
    {
        std::vector<cv::Mat> f;
        cv::RNG rng(11);
        for (int i = 0; i < 4; i++)
        {
            cv::Mat m(size, type);
            rng.fill(m, cv::RNG::UNIFORM, 60, 160);
            f.push_back(m * scale);
        }
        return f;
    }

    // srcSize matches the default frame size; dstSize is the panorama the maps are built for.
    const cv::Size srcSize{320, 240}, dstSize{256, 128};
    std::string path;
};

TEST_F(VisualCorrect, CorrectRefusesBadCallsWithOneLogLine)
{
    LogCapture log;
    ImageVisualCorrect v;
    std::vector<double> gains{2.0};
    EXPECT_FALSE(v.correct(frames(CV_8UC4), gains));
    EXPECT_EQ(log.take(), "Error in ImageVisualCorrect::correct, prepared not success\n");
    // Even the unprepared failure clears the caller's gains.
    EXPECT_TRUE(gains.empty());

    ASSERT_TRUE(v.prepare(path, srcSize, dstSize));
    EXPECT_EQ(log.take(), "");

    struct Case
    {
        std::string name;
        std::vector<cv::Mat> frames;
        std::string line;
    };
    std::vector<cv::Mat> three = frames(CV_8UC4);
    three.pop_back();
    std::vector<cv::Mat> oneSmall = frames(CV_8UC4);
    // rowRange makes the third frame 320 x 200 while the others stay 320 x 240.
    oneSmall[2] = oneSmall[2].rowRange(0, 200);
    const std::vector<Case> cases = {
        {"count", three, "Error in ImageVisualCorrect::correct, input images num not match, input 3, required 4\n"},
        {"size", oneSmall, "Error in ImageVisualCorrect::correct, input image size invalid\n"},
        // frames of another depth are refused, not thrown
        {"depth", frames(CV_16UC4), "Error in ImageVisualCorrect::correct, input image type invalid\n"},
        {"channels", frames(CV_8UC1), "Error in ImageVisualCorrect::correct, input image type invalid\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The gains are refilled with three entries before each case, so their emptiness
        // afterwards shows that every failure clears them.
        gains.assign(3, 2.0);
        bool ok = true;
        // The assignment sits inside EXPECT_NO_THROW so a throw is reported as a failure rather
        // than ending the test.
        EXPECT_NO_THROW(ok = v.correct(c.frames, gains));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(gains.empty());
        EXPECT_EQ(log.take(), c.line);
    }

    // the failures leave the preparation in place
    EXPECT_TRUE(v.correct(frames(CV_8UC4), gains));
    EXPECT_EQ(gains.size(), 4u);
    EXPECT_EQ(log.take(), "");
}

TEST_F(VisualCorrect, PrepareFailuresLeaveItEmpty)
{
    LogCapture log;
    ImageVisualCorrect v;
    ASSERT_TRUE(v.prepare(path, srcSize, dstSize));
    // A failed prepare discards the earlier successful one, leaving prepared at 0 and no maps.
    EXPECT_FALSE(v.prepare(path + ".missing", srcSize, dstSize));
    EXPECT_EQ(log.take(), "Error in ImageVisualCorrect::prepare, load photo params failed\n");
    EXPECT_EQ(v.prepared, 0);
    EXPECT_TRUE(v.maps.empty());

    // An empty panorama size makes the inner compensator's prepare fail, and that failure gets its
    // own log line.
    EXPECT_FALSE(v.prepare(path, srcSize, cv::Size()));
    EXPECT_EQ(log.take(), "Error in ImageVisualCorrect::prepare, exposure color correct prepare failed\n");
    EXPECT_TRUE(v.maps.empty());

    std::vector<double> gains;
    EXPECT_FALSE(v.correct(frames(CV_8UC4), gains));
    EXPECT_EQ(log.take(), "Error in ImageVisualCorrect::correct, prepared not success\n");
}

TEST_F(VisualCorrect, GainsOfLiveFrames)
{
    ImageVisualCorrect v;
    EXPECT_EQ(v.numImages, 0);
    EXPECT_EQ(v.prepared, 0);
    EXPECT_EQ(v.compensator.prepared, 0);
    ASSERT_TRUE(v.prepare(path, srcSize, dstSize));
    EXPECT_EQ(v.numImages, 4);
    ASSERT_EQ(v.maps.size(), 4u);
    EXPECT_EQ(v.maps[0].type(), CV_64FC2);
    EXPECT_EQ(v.maps[0].size(), dstSize);

    // four channels and three with the same colours measure alike, and again alike
    std::vector<cv::Mat> bgr32 = frames(CV_8UC4), bgr(4);
    // At most 160·1.3 = 208, so brightening camera 2 stays below the 8-bit saturation point and
    // the ratio is kept.
    bgr32[0] *= 0.7;
    bgr32[2] *= 1.3;
    for (int i = 0; i < 4; i++)
        cv::cvtColor(bgr32[i], bgr[i], cv::COLOR_BGRA2BGR);
    std::vector<double> g4, g3, again;
    ASSERT_TRUE(v.correct(bgr32, g4));
    ASSERT_TRUE(v.correct(bgr, g3));
    ASSERT_TRUE(v.correct(bgr32, again));
    // Exact equality shows that the alpha channel does not affect the gains and that a repeated
    // call carries no state over.
    EXPECT_EQ(g4, g3);
    EXPECT_EQ(g4, again);
    ASSERT_EQ(g4.size(), 4u);
    EXPECT_GT(g4[0], 1.0);
    EXPECT_LT(g4[2], 1.0);
    EXPECT_GT(g4[0], g4[1]);
    EXPECT_LT(g4[2], g4[3]);

    // a camera that sees a flat picture keeps every camera as it is
    std::vector<cv::Mat> flat = frames(CV_8UC4);
    // A camera whose picture is one flat grey makes every gain exactly 1.0, not only its own.
    flat[3].setTo(cv::Scalar(90, 90, 90, 0));
    std::vector<double> gains;
    ASSERT_TRUE(v.correct(flat, gains));
    EXPECT_EQ(gains, std::vector<double>(4, 1.0));

    v.clear();
    EXPECT_EQ(v.prepared, 0);
    EXPECT_EQ(v.numImages, 0);
    EXPECT_TRUE(v.maps.empty());
    EXPECT_EQ(v.compensator.prepared, 0);
    EXPECT_TRUE(v.compensator.masks.empty());
    // The capture starts only here because the earlier successful calls log nothing that needs
    // checking.
    LogCapture log;
    EXPECT_FALSE(v.correct(bgr32, gains));
    EXPECT_EQ(log.take(), "Error in ImageVisualCorrect::correct, prepared not success\n");
}

// ---------------------------------------------------------------- the compensator

// Three cameras of a 256 x 128 panorama that see one textured scene at 0.8, 1.0 and 1.25 of
// its brightness; the last one runs over the right edge onto the left.
struct PanoramaRig
{
    std::vector<cv::Mat> masks, images;
    PanoramaRig()
    {
        cv::Mat scene(128, 256, CV_8UC3);
        cv::RNG(21).fill(scene, cv::RNG::UNIFORM, 40, 200);
        cv::GaussianBlur(scene, scene, cv::Size(5, 5), 1.5);
        const double brightness[] = {0.8, 1.0, 1.25};
        // Camera 0 covers columns 0..109, camera 1 columns 90..199, and camera 2 columns 180..255
        // plus 0..19. That gives overlaps at 90..109, 180..199 and 0..19.
        const std::vector<std::vector<cv::Rect>> areas = {
            {cv::Rect(0, 0, 110, 128)}, {cv::Rect(90, 0, 110, 128)}, {cv::Rect(180, 0, 76, 128), cv::Rect(0, 0, 20, 128)}};
        for (int i = 0; i < 3; i++)
        {
            cv::Mat mask(128, 256, CV_8UC1, cv::Scalar(0));
            for (const cv::Rect& r : areas[i])
                mask(r).setTo(255);
            cv::Mat image(128, 256, CV_8UC3, cv::Scalar(0));
            // The scene lies in [40, 200), so even 1.25·200 = 250 stays below 255 and each camera
            // is an exact brightness multiple of the scene.
            cv::Mat(scene * brightness[i]).copyTo(image, mask);
            masks.push_back(mask);
            images.push_back(image);
        }
    }
};

TEST(ExposureColorCorrect, DarkerCameraGoesUpBrighterDown)
{
    PanoramaRig rig;
    ExposureColorCorrect c;
    ASSERT_TRUE(c.prepare(rig.masks));
    EXPECT_EQ(c.numImages, 3);
    ASSERT_EQ(c.overlapMasks.size(), 3u);
    // the overlaps lie where the cameras meet and nowhere else
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cv::countNonZero(c.overlapMasks[i] & ~rig.masks[i]), 0);
    // Column 150 is seen only by camera 1, so it is outside every overlap; column 100 is shared
    // with camera 0.
    EXPECT_EQ(c.overlapMasks[1].at<unsigned char>(64, 150), 0);
    EXPECT_EQ(c.overlapMasks[1].at<unsigned char>(64, 100), 255);

    std::vector<double> gains;
    ASSERT_TRUE(c.correct(rig.images, gains));
    ASSERT_EQ(gains.size(), 3u);
    EXPECT_GT(gains[0], 1.1);
    EXPECT_LT(gains[2], 0.9);
    EXPECT_GT(gains[0], gains[1]);
    EXPECT_GT(gains[1], gains[2]);
}

TEST(ExposureColorCorrect, UniformCameraOrNoOverlapKeepsEveryGain)
{
    PanoramaRig rig;
    ExposureColorCorrect c;
    ASSERT_TRUE(c.prepare(rig.masks));
    for (int flat = 0; flat < 3; flat++)
    {
        SCOPED_TRACE(flat);
        std::vector<cv::Mat> images = rig.images;
        images[flat] = images[flat].clone();
        // Only the camera's own mask is flattened to 30, so the other cameras keep the textured
        // scene.
        images[flat].setTo(cv::Scalar(30, 30, 30), rig.masks[flat]);
        std::vector<double> gains;
        ASSERT_TRUE(c.correct(images, gains));
        EXPECT_EQ(gains, std::vector<double>(3, 1.0));
    }

    // two cameras far apart: a singular system, every gain 1.0
    std::vector<cv::Mat> apart = {rig.masks[0].clone(), cv::Mat(128, 256, CV_8UC1, cv::Scalar(0))};
    // Camera 0 keeps columns 0..59 and camera 1 covers 150..199, so they share no pixel.
    apart[0].colRange(60, 110).setTo(0);
    apart[1].colRange(150, 200).setTo(255);
    ASSERT_TRUE(c.prepare(apart));
    std::vector<double> gains;
    // The second prepare replaces the three-camera masks, so correct now expects exactly two
    // images.
    ASSERT_TRUE(c.correct({rig.images[0], rig.images[1]}, gains));
    EXPECT_EQ(gains, std::vector<double>(2, 1.0));
}

TEST(ExposureColorCorrect, RefusesBadMasksAndImages)
{
    PanoramaRig rig;
    ExposureColorCorrect c;
    std::vector<double> gains;
    EXPECT_FALSE(c.correct(rig.images, gains));
    EXPECT_FALSE(c.prepare({}));
    // A mask narrower than the first is refused, and prepared stays 0.
    EXPECT_FALSE(c.prepare({rig.masks[0], rig.masks[1].colRange(0, 100)}));
    EXPECT_EQ(c.prepared, 0);
    EXPECT_FALSE(c.prepare({rig.masks[0], cv::Mat(128, 256, CV_8UC3, cv::Scalar(0))}));
    EXPECT_FALSE(c.prepare({rig.masks[0], cv::Mat()}));
    EXPECT_EQ(c.prepared, 0);

    ASSERT_TRUE(c.prepare(rig.masks));
    // The lists, in order: one image short, one image a column narrow, one single-channel image,
    // one 16-bit image, and one empty image.
    const std::vector<cv::Mat> bad[] = {
        {rig.images[0], rig.images[1]},
        {rig.images[0], rig.images[1], rig.images[2].colRange(0, 255)},
        {rig.images[0], rig.images[1], cv::Mat(128, 256, CV_8UC1, cv::Scalar(9))},
        {rig.images[0], rig.images[1], cv::Mat(128, 256, CV_16UC3, cv::Scalar(9))},
        {rig.images[0], cv::Mat(), rig.images[2]},
    };
    for (const auto& images : bad)
        EXPECT_FALSE(c.correct(images, gains));
}

} // namespace
