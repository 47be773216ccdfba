/*
 * Tests the reprojection maps that send each panorama pixel to a source-camera position, the
 * bicubic reprojection that samples a camera through them, and the cube maps. Expected positions
 * come from a LensTransform set up with the same parameters and are compared exactly with the
 * double map, its float x and y maps and the mask. getReprojectMap and getReprojectMaps must
 * produce identical masks. Further tests cover circular fisheye masking, equal results on one and
 * four threads, reuse of fitting outputs, and edge clamping, rounding and saturation in
 * sampleBicubic.
 */
#include "engine/warp/ConvertEquirectToCube.h"
#include "engine/warp/ZReproject.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const cv::Size kSrc(1920, 1080);
const cv::Size kPano(512, 256);

// The 1080 x 1080 crop is centred in the 1920-wide source (420 + 540 = 960); nonzero yaw, pitch
// and roll keep the map off the axes.
PhotoParam circular(int circleR, int circleX, int circleY)
{
    PhotoParam p;
    p.imageType = ImageTypeCircularFishEye;
    p.hfov = 200;
    p.cropX = 420;
    p.cropY = 0;
    p.cropWidth = 1080;
    p.cropHeight = 1080;
    p.circleR = circleR;
    p.circleX = circleX;
    p.circleY = circleY;
    p.yaw = 20;
    p.pitch = -10;
    p.roll = 5;
    return p;
}

// Compares cols * elemSize bytes per row, so padding between the rows of a view is ignored.
bool identical(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int i = 0; i < a.rows; i++)
        if (std::memcmp(a.ptr(i), b.ptr(i), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

TEST(ReprojectMap, CircularFisheyeIsValidOnlyInsideItsCircle)
{
    // With radius 0 the expected circle fills the crop: centre (420 + 540, 0 + 540) = (960, 540),
    // radius 1080 / 2 = 540.
    struct Case
    {
        std::string name;
        PhotoParam param;
        double cx, cy, radius;
    } cases[] = {
        {"circle from the crop", circular(0, 0, 0), 960, 540, 540},
        {"circle of its own", circular(500, 960, 540), 960, 540, 500},
        {"drum lens, circle off centre", [] { PhotoParam p = circular(400, 900, 600); p.imageType = ImageTypeDrumFishEye; return p; }(), 900, 600, 400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LensTransform t;
        setupLensTransform(t, c.param, kPano.width, kPano.height, kSrc.width, kSrc.height);
        cv::Mat map, mask, xmap, ymap, mask2;
        getReprojectMap(c.param, kSrc, kPano, map, mask);
        getReprojectMaps(c.param, kSrc, kPano, xmap, ymap, mask2);
        ASSERT_EQ(map.type(), CV_64FC2);
        ASSERT_EQ(mask.type(), CV_8UC1);
        ASSERT_EQ(xmap.type(), CV_32FC1);
        ASSERT_EQ(ymap.type(), CV_32FC1);
        ASSERT_EQ(map.size(), kPano);
        EXPECT_TRUE(identical(mask, mask2));

        int valid = 0, invalid = 0;
        for (int i = 0; i < kPano.height; i++)
            for (int j = 0; j < kPano.width; j++)
            {
                double x, y;
                t.dstToSrc(x, y, j, i);
                const double d2 = (x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy);
                // Valid only inside the frame and strictly inside the circle; all other pixels
                // must map to (-1, -1) with a zero mask.
                const bool inside = x >= 0 && y >= 0 && x < kSrc.width && y < kSrc.height && d2 < c.radius * c.radius;
                const cv::Vec2d m = map.at<cv::Vec2d>(i, j);
                EXPECT_EQ(mask.at<unsigned char>(i, j), inside ? 255 : 0) << i << "," << j;
                EXPECT_EQ(m, inside ? cv::Vec2d(x, y) : cv::Vec2d(-1, -1)) << i << "," << j;
                // The float maps are the double map cast to float, markers included.
                EXPECT_EQ(xmap.at<float>(i, j), static_cast<float>(m[0]));
                EXPECT_EQ(ymap.at<float>(i, j), static_cast<float>(m[1]));
                (inside ? valid : invalid)++;
            }
        // Both counts are large so that pixels on each side of the circle edge are checked.
        EXPECT_GT(valid, 1000);
        EXPECT_GT(invalid, 1000);
    }
}

TEST(ReprojectMap, CircularFisheyeWithoutCropOrCircleShowsNothing)
{
    PhotoParam p = circular(0, 0, 0);
    // With a zero crop width and a zero radius no circle can be derived, so every pixel must be
    // invalid.
    p.cropWidth = 0;
    cv::Mat map, mask;
    getReprojectMap(p, kSrc, kPano, map, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(ReprojectMap, OtherLensesKeepPositionsOutsideTheFrame)
{
    PhotoParam fisheye;
    fisheye.imageType = ImageTypeFullFrameFishEye;
    fisheye.hfov = 180;
    fisheye.pitch = 15;
    PhotoParam rectilinear;
    rectilinear.imageType = ImageTypeRectilinear;
    rectilinear.hfov = 100;
    rectilinear.roll = -20;
    const cv::Size src(640, 480);
    // For these lenses the map keeps the raw source position even off the frame, while the mask
    // marks only in-frame positions.
    for (const PhotoParam& p : {fisheye, rectilinear})
    {
        SCOPED_TRACE(p.imageType);
        LensTransform t;
        setupLensTransform(t, p, kPano.width, kPano.height, src.width, src.height);
        cv::Mat map, mask, xmap, ymap, mask2;
        getReprojectMap(p, src, kPano, map, mask);
        getReprojectMaps(p, src, kPano, xmap, ymap, mask2);
        EXPECT_TRUE(identical(mask, mask2));
        int left = 0, right = 0;
        for (int i = 0; i < kPano.height; i++)
            for (int j = 0; j < kPano.width; j++)
            {
                double x, y;
                t.dstToSrc(x, y, j, i);
                EXPECT_EQ(map.at<cv::Vec2d>(i, j), cv::Vec2d(x, y));
                EXPECT_EQ(xmap.at<float>(i, j), static_cast<float>(x));
                EXPECT_EQ(ymap.at<float>(i, j), static_cast<float>(y));
                const bool inFrame = x >= 0 && y >= 0 && x < src.width && y < src.height;
                EXPECT_EQ(mask.at<unsigned char>(i, j), inFrame ? 255 : 0);
                left += x < 0;
                right += x >= src.width;
            }
        // Many positions left and right of the frame prove that off-frame values are kept, not
        // replaced.
        EXPECT_GT(left, 100);
        EXPECT_GT(right, 100);
    }
}

TEST(ReprojectMap, MapsAreTheSameOnOneThreadAndOnMany)
{
    cv::Mat src(480, 640, CV_8UC3);
    cv::randu(src, 0, 256);
    PhotoParam fisheye;
    fisheye.imageType = ImageTypeFullFrameFishEye;
    fisheye.hfov = 190;
    fisheye.yaw = -100;
    fisheye.pitch = 12;
    fisheye.roll = 3;
    fisheye.alpha = 0.01;
    fisheye.beta = -0.02;
    fisheye.gamma = 0.005;
    fisheye.shearX = 2;
    PhotoParam round = circular(0, 0, 0);
    round.cropX = 80;
    round.cropWidth = 480;
    round.cropHeight = 480;

    auto build = [&](std::vector<cv::Mat>& out) {
        out.clear();
        for (const PhotoParam& p : {fisheye, round})
        {
            cv::Mat map, mask, xmap, ymap, mask2, pano, panoMask;
            getReprojectMap(p, src.size(), kPano, map, mask);
            getReprojectMaps(p, src.size(), kPano, xmap, ymap, mask2);
            reprojectImageCubic(src, pano, panoMask, p, kPano);
            out.insert(out.end(), {map, mask, xmap, ymap, mask2, pano, panoMask});
        }
        for (int type : {CubeType6x1, CubeType3x2, CubeType180})
        {
            cv::Mat map;
            getEquiRectToCubeMap(map, 256, 96, type);
            out.push_back(map);
        }
    };

    // The thread count is restored before any assertion can return early.
    const int threads = cv::getNumThreads();
    std::vector<cv::Mat> single, many;
    cv::setNumThreads(1);
    build(single);
    cv::setNumThreads(4);
    build(many);
    cv::setNumThreads(threads);
    ASSERT_EQ(single.size(), many.size());
    for (size_t k = 0; k < single.size(); k++)
        EXPECT_TRUE(identical(single[k], many[k])) << "output " << k;
}

TEST(ReprojectMap, OutputMatricesAreReusedWhenTheyFit)
{
    PhotoParam p;
    p.imageType = ImageTypeFullFrameFishEye;
    p.hfov = 180;
    // 7 is neither 0 nor 255, so any mask cell the call skips would still read 7.
    cv::Mat map(kPano, CV_64FC2), mask(kPano, CV_8UC1, cv::Scalar(7));
    const unsigned char* mapData = map.data;
    const unsigned char* maskData = mask.data;
    getReprojectMap(p, cv::Size(640, 480), kPano, map, mask);
    EXPECT_EQ(map.data, mapData);
    EXPECT_EQ(mask.data, maskData);
    // Stale values of the caller's mask do not survive.
    EXPECT_EQ(cv::countNonZero(mask == 7), 0);
}

// Source image inside a larger one whose border holds a sentinel, so a read past the
// image's own pixels would show in the result.
struct FramedImage
{
    // outer owns the pixels; image is a view inset by 2 on each side, sharing outer's data, so any
    // read past its edge picks up the sentinel.
    cv::Mat outer;
    cv::Mat image;
    FramedImage(cv::Size size, int type, cv::Scalar sentinel)
        : outer(size.height + 4, size.width + 4, type, sentinel), image(outer(cv::Rect(2, 2, size.width, size.height)))
    {
    }
};

TEST(ReprojectImageCubic, SamplesTheCameraThroughItsMap)
{
    cv::Mat src(480, 640, CV_8UC3);
    cv::randu(src, 0, 256);
    PhotoParam fisheye;
    fisheye.imageType = ImageTypeFullFrameFishEye;
    fisheye.hfov = 180;
    fisheye.yaw = 45;
    fisheye.pitch = -20;
    PhotoParam round = circular(200, 320, 240);
    round.cropX = 80;
    round.cropWidth = 480;
    round.cropHeight = 480;
    for (const PhotoParam& p : {fisheye, round})
    {
        SCOPED_TRACE(p.imageType);
        // dst starts 3 x 3, so the call must reallocate it to the panorama size.
        cv::Mat map, mapMask, dst(3, 3, CV_8UC3, cv::Scalar::all(9)), mask;
        getReprojectMap(p, src.size(), kPano, map, mapMask);
        reprojectImageCubic(src, dst, mask, p, kPano);
        ASSERT_EQ(dst.type(), CV_8UC3);
        ASSERT_EQ(dst.size(), kPano);
        EXPECT_TRUE(identical(mask, mapMask));
        for (int i = 0; i < kPano.height; i++)
            for (int j = 0; j < kPano.width; j++)
            {
                const cv::Vec2d m = map.at<cv::Vec2d>(i, j);
                // Invalid pixels must be zero; valid ones must match a bicubic sample at the map
                // position.
                const cv::Vec3b expected = mask.at<unsigned char>(i, j) ? sampleBicubic(src, m[0], m[1]) : cv::Vec3b();
                ASSERT_EQ(dst.at<cv::Vec3b>(i, j), expected) << i << "," << j;
            }
        EXPECT_GT(cv::countNonZero(mask), 1000);
    }
}

TEST(ReprojectImageCubic, RejectsOtherThanThreeByteImages)
{
    PhotoParam p;
    p.imageType = ImageTypeFullFrameFishEye;
    p.hfov = 180;
    for (int type : {CV_8UC1, CV_8UC4, CV_16UC3})
    {
        SCOPED_TRACE(type);
        cv::Mat src(48, 64, type, cv::Scalar::all(1)), dst, mask;
        expectContractError([&] { reprojectImageCubic(src, dst, mask, p, cv::Size(64, 32)); }, "src.type() == CV_8UC3",
                            "reprojectImageCubic");
        // A rejected call leaves dst unallocated.
        EXPECT_TRUE(dst.empty());
    }
}

TEST(ReprojectImageCubic, BicubicSample)
{
    // Columns 0..5 of every row hold a, a, a, a, b, c (rows alike, so only x weights show);
    // at fraction 0.5 the weights are -0.125, 0.625, 0.625, -0.125.
    struct Case
    {
        const char* name;
        unsigned char b, c;
        double x, y;
        unsigned char expected;
    } cases[] = {
        {"whole number gives the pixel", 100, 20, 4, 2, 100},
        {"last column, whole number", 100, 20, 5, 3, 20},
        {"last column repeats beyond the frame", 100, 20, 5.5, 1, 10},   // -12.5 + 1.125 * 20
        {"half down to even", 0, 4, 5.5, 1, 4},                          // 4.5
        {"half up to even", 0, 12, 5.5, 1, 14},                          // 13.5
        {"saturates at 0", 200, 0, 5.5, 1, 0},                           // -25
        {"saturates at 255", 0, 240, 5.5, 1, 255},                       // 270
        {"interior", 100, 20, 4.5, 2, 68}, // -0.125 a + 0.625 b + 0.625 c - 0.125 c, a 40: 67.5
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taps past the last column or row must repeat the edge rather than read the 255 border.
        FramedImage framed(cv::Size(6, 4), CV_8UC3, cv::Scalar::all(255));
        cv::Mat& img = framed.image;
        img.setTo(cv::Scalar::all(40));
        img.col(4).setTo(cv::Scalar(c.b, c.b, c.b));
        img.col(5).setTo(cv::Scalar(c.c, c.c, c.c));
        // All three channels hold the same value, so channel 1 alone is checked.
        const unsigned char got = sampleBicubic(img, c.x, c.y)[1];
        EXPECT_EQ(got, c.expected);
    }
    // Channels are kept apart.
    cv::Mat img(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    // The weights sum to 1, so each channel of a constant image comes back as it was.
    EXPECT_EQ(sampleBicubic(img, 1.3, 2.7), cv::Vec3b(10, 20, 30));
}

} // namespace
