/*
 * Checks the lens transform that maps each equirectangular panorama pixel back to a source-image
 * position. setupLensTransform fills a LensTransform from a PhotoParam and the two image sizes,
 * and dstToSrc evaluates one pixel. getReprojectMap must give the same numbers for a whole
 * panorama, together with a mask of the pixels that land inside the source. Worked values pin down
 * scale, yaw, shift, shear, radial and rectilinear cases. Further tests cover pitch, roll, the
 * lens-area fields, the radial correction radius, yaw wrapping, non-finite yaw and the rectilinear
 * back hemisphere.
 */
#include "engine/warp/ZReproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

PhotoParam fisheye(double hfov = 180, double yaw = 0)
{
    PhotoParam p;
    p.imageType = ImageTypeFullFrameFishEye;
    p.hfov = hfov;
    p.yaw = yaw;
    return p;
}

// With a 2048-wide panorama one radian spans 2048/(2π) ≈ 325.95 panorama pixels. A 180° fish-eye
// spreads 1920 source pixels over π radians, so each panorama pixel near the axis moves
// 1920/π/325.95 = 1.875 source pixels.
const cv::Size kSrc(1920, 1080);
const cv::Size kPano(2048, 1024);

// One pixel to check: the panorama column and row, the source position expected from dstToSrc
// within tolerance, and the mask byte getReprojectMap should give there (255 inside the source, 0
// outside).
struct WorkedValue
{
    std::string name;
    PhotoParam param;
    double column, row;
    double x, y;    // NaN: not checked
    double tolerance;
    int mask;
};

std::vector<WorkedValue> workedValues()
{
    const double any = std::numeric_limits<double>::quiet_NaN();
    std::vector<WorkedValue> cases;
    // Column 1024 and row 512 sit half a pixel right of and below the panorama centre (1023.5,
    // 511.5). Adding 0.5 × 1.875 = 0.9375 to the source centre 959.5 gives 960.4375 on both axes.
    cases.push_back({"centre", fisheye(), 1024, 512, 960.4375, 540.4375, 1e-6, 255});
    // 511.5 panorama pixels left of centre is almost 90° off axis and lands about 959 source
    // pixels left of 959.5, near the first column; y is not checked.
    cases.push_back({"quarter left", fisheye(), 512, 512, 0.4386, any, 1e-4, 255});
    // 512.5 × 1.875 + 959.5 ≈ 1920.44 passes the last source column, so the mask is 0 although
    // dstToSrc still returns true.
    cases.push_back({"quarter right, just outside", fisheye(), 1536, 512, 1920.436, any, 1e-3, 0});
    // Yaw 90 moves the camera axis a quarter turn, 512 panorama columns, so column 1536 now gives
    // the centre values.
    cases.push_back({"yaw 90", fisheye(180, 90), 1536, 512, 960.4375, 540.4375, 1e-6, 255});
    // Yaws of -270 and 450 differ from 90 by whole turns and must give the same position.
    cases.push_back({"yaw -270", fisheye(180, -270), 1536, 512, 960.4375, 540.4375, 1e-6, 255});
    cases.push_back({"yaw 450", fisheye(180, 450), 1536, 512, 960.4375, 540.4375, 1e-6, 255});
    // A million whole turns added to 90 must still reduce to the quarter turn; the tolerance is
    // widened to 1e-3 for an angle this size.
    cases.push_back({"yaw 90 plus a million turns", fisheye(180, 90 + 360e6), 1536, 512, 960.4375,
                     540.4375, 1e-3, 255});

    PhotoParam shifted = fisheye();
    shifted.shiftX = 10;
    shifted.shiftY = -5;
    // Shifts add straight to the result: 960.4375 + 10 and 540.4375 - 5.
    cases.push_back({"shifts", shifted, 1024, 512, 970.4375, 535.4375, 1e-6, 255});

    PhotoParam sheared = fisheye();
    sheared.shearX = 108; // 0.1 of the height
    sheared.shearY = 192; // 0.1 of the width
    // Shear adds 0.1 of the other axis's offset: 0.9375 × 0.1 = 0.09375 on each axis, giving
    // 960.53125.
    cases.push_back({"shear", sheared, 1024, 512, 960.53125, 540.53125, 1e-6, 255});

    PhotoParam radial = fisheye();
    radial.gamma = 0.1; // c0 0.9, c1 0.1
    // The offset is scaled by c0 + c1·r/540. Here r = 0.9375·√2 ≈ 1.3258 and r/540 ≈ 0.002455, so
    // the factor is ≈ 0.9002455, and 959.5 + 0.9375 × 0.9002455 ≈ 960.34398.
    cases.push_back({"radial", radial, 1024, 512, 960.343980, 540.343980, 1e-5, 255});

    PhotoParam rectilinear;
    rectilinear.imageType = ImageTypeRectilinear;
    rectilinear.hfov = 90;
    // A 90° rectilinear lens has a focal length of 960 source pixels (half the width over tan
    // 45°). tan(0.5/325.95) × 960 ≈ 1.47262, and adding that to 959.5 gives 960.97262.
    cases.push_back({"rectilinear", rectilinear, 1024, 512, 960.97262, 540.97262, 1e-4, 255});
    PhotoParam unknownType = rectilinear;
    unknownType.imageType = 7; // taken as rectilinear
    cases.push_back({"unknown type", unknownType, 1024, 512, 960.97262, 540.97262, 1e-4, 255});
    return cases;
}

// Besides dstToSrc, the whole-panorama map must hold exactly the same doubles at that pixel, so
// both paths have to share their arithmetic.
TEST(LensTransform, WorkedValues)
{
    for (const WorkedValue& c : workedValues())
    {
        SCOPED_TRACE(c.name);
        LensTransform t;
        setupLensTransform(t, c.param, kPano.width, kPano.height, kSrc.width, kSrc.height);
        double x = 0, y = 0;
        EXPECT_TRUE(t.dstToSrc(x, y, c.column, c.row));
        EXPECT_NEAR(x, c.x, c.tolerance);
        if (!std::isnan(c.y))
        {
            EXPECT_NEAR(y, c.y, c.tolerance);
        }

        cv::Mat map, mask;
        getReprojectMap(c.param, kSrc, kPano, map, mask);
        const cv::Vec2d m = map.at<cv::Vec2d>(static_cast<int>(c.row), static_cast<int>(c.column));
        EXPECT_EQ(m[0], x);
        EXPECT_EQ(m[1], y);
        EXPECT_EQ(mask.at<unsigned char>(static_cast<int>(c.row), static_cast<int>(c.column)), c.mask);
    }
}

// With pitch 90 the camera looks straight up, so every column of the top row must land within 3
// source pixels of the centre. The bottom row is 180° from the axis and lies about π × 1920/π =
// 1920 pixels out for this 180° lens.
TEST(LensTransform, PitchNinetyLooksAtTheZenith)
{
    PhotoParam p = fisheye();
    p.pitch = 90;
    LensTransform t;
    setupLensTransform(t, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
    for (int column = 0; column < kPano.width; column += 97)
    {
        double x, y;
        t.dstToSrc(x, y, column, 0);
        EXPECT_LT(std::hypot(x - 959.5, y - 539.5), 3.0) << column;
        t.dstToSrc(x, y, column, kPano.height - 1);
        EXPECT_GT(std::hypot(x - 959.5, y - 539.5), 1900.0) << column; // the nadir is behind it
    }
}

TEST(LensTransform, RollTurnsThePictureAboutTheAxis)
{
    // Roll 90: what lies right of the axis shows above it, and what lies below shows right.
    LensTransform level, rolled, rolledBack;
    PhotoParam p = fisheye();
    setupLensTransform(level, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
    p.roll = 90;
    setupLensTransform(rolled, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
    p.roll = -90;
    setupLensTransform(rolledBack, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
    const double cx = 959.5, cy = 539.5;
    for (cv::Point pixel : {cv::Point(1124, 512), cv::Point(1000, 700), cv::Point(700, 300)})
    {
        SCOPED_TRACE(pixel);
        double x, y, rx, ry, bx, by;
        level.dstToSrc(x, y, pixel.x, pixel.y);
        rolled.dstToSrc(rx, ry, pixel.x, pixel.y);
        rolledBack.dstToSrc(bx, by, pixel.x, pixel.y);
        // Roll +90 maps the level offset (dx, dy) about 959.5, 539.5 to (dy, -dx); roll -90 maps
        // it to (-dy, dx).
        EXPECT_NEAR(rx, cx + (y - cy), 1e-9);
        EXPECT_NEAR(ry, cy - (x - cx), 1e-9);
        EXPECT_NEAR(bx, cx - (y - cy), 1e-9);
        EXPECT_NEAR(by, cy + (x - cx), 1e-9);
    }
}

// The crop 420, 0, 1080 × 1080 matters only for circular and drum lenses: they centre on it (420 +
// 540 = 960) and spread its 1080 pixels over the field of view. Rectilinear and full-frame lenses
// use the whole 1920 × 1080 frame. radialNorm is 540 in every case.
TEST(LensTransform, LensAreaAndScale)
{
    struct Case
    {
        int imageType;
        double hfov;
        double centerX, centerY, scale, radialNorm;
        LensKind lensKind;
    } cases[] = {
        {ImageTypeRectilinear, 90, 960, 540, 960 / (2048 / (2 * kPi)), 540, LensKindRectilinear},
        {ImageTypeFullFrameFishEye, 180, 960, 540, 1.875, 540, LensKindFullFrameFishEye},
        {ImageTypeDrumFishEye, 200, 420 + 540, 540, 1080 / (200 * kPi / 180) / (2048 / (2 * kPi)), 540,
            LensKindCircularFishEye},
        {ImageTypeCircularFishEye, 200, 420 + 540, 540, 1080 / (200 * kPi / 180) / (2048 / (2 * kPi)), 540,
            LensKindCircularFishEye},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.imageType);
        PhotoParam p;
        p.imageType = c.imageType;
        p.hfov = c.hfov;
        p.cropX = 420;
        p.cropY = 0;
        p.cropWidth = 1080;
        p.cropHeight = 1080;
        LensTransform t;
        setupLensTransform(t, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
        EXPECT_EQ(t.lensKind, c.lensKind);
        EXPECT_EQ(t.srcCenterX, c.centerX);
        EXPECT_EQ(t.srcCenterY, c.centerY);
        EXPECT_NEAR(t.scaleX, c.scale, 1e-12);
        EXPECT_EQ(t.scaleY, t.scaleX);
        EXPECT_EQ(t.radialNorm, c.radialNorm);
        EXPECT_EQ(t.dstHalfWidth, 1024);
        EXPECT_EQ(t.dstHalfHeight, 512);
    }
}

// The radial mapping is r·(c0 + c1 r + c2 r² + c3 r³), with c0 = 1 - (alpha + beta + gamma), c1 =
// gamma, c2 = beta and c3 = alpha. The correction radius is the smallest positive root of c0 + 2c1
// r + 3c2 r² + 4c3 r³, or 1000 when none lies below 1000; for gamma -0.25, 1.25 - 0.5r gives 2.5.
TEST(LensTransform, CorrectionRadiusIsTheSmallestPositiveFoldBelow1000)
{
    struct Case
    {
        const char* name;
        double alpha, beta, gamma;
        double radius;
    } cases[] = {
        {"no radial terms", 0, 0, 0, 1000},
        {"linear", 0, 0, -0.25, 2.5},                       // 1.25 - 0.5 r
        {"linear, negative root", 0, 0, 0.0001, 1000},
        {"linear, root beyond 1000", 0, 0, -0.0001, 1000},  // 5000.5
        {"quadratic", 0, -0.5, 0, 1},                       // 1.5 - 1.5 r^2
        {"quadratic, no real root", 0, 0.5, 0, 1000},
        {"cubic, one real root", -1, 0, 0, std::cbrt(0.5)}, // 2 - 4 r^3
        {"cubic, roots 0.5 1 2", -1.5, 7, -10.5, 0.5},      // -6 (r - 0.5)(r - 1)(r - 2)
        {"cubic, roots -1 2 3", 3.0 / 65, -16.0 / 65, 6.0 / 65, 2}, // 12/65 (r + 1)(r - 2)(r - 3)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhotoParam p = fisheye();
        p.alpha = c.alpha;
        p.beta = c.beta;
        p.gamma = c.gamma;
        LensTransform t;
        setupLensTransform(t, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
        EXPECT_NEAR(t.correctionRadius, c.radius, 1e-12);
        EXPECT_EQ(t.radial[0], 1 - (c.alpha + c.beta + c.gamma));
        EXPECT_EQ(t.radial[1], c.gamma);
        EXPECT_EQ(t.radial[2], c.beta);
        EXPECT_EQ(t.radial[3], c.alpha);
    }
}

TEST(LensTransform, BeyondTheCorrectionRadiusMapsOutside)
{
    // The radius is 0.5 radial norms (270 pixels); farther positions are pushed out by 1000.
    PhotoParam p = fisheye();
    p.alpha = -1.5;
    p.beta = 7;
    p.gamma = -10.5;
    LensTransform t;
    setupLensTransform(t, p, kPano.width, kPano.height, kSrc.width, kSrc.height);
    double x, y;
    // Column 1184 is 160.5 panorama pixels right of centre, which is 160.5 × 1.875 ≈ 301 source
    // pixels, beyond the 270-pixel radius.
    t.dstToSrc(x, y, 1024 + 300 / 1.875, 512);
    EXPECT_GT(x, 1e5);
}

// The reduction as repeated whole turns, one at a time.
double wrapByTurns(double x, double halfTurn)
{
    while (x < -halfTurn)
        x += 2 * halfTurn;
    while (x > halfTurn)
        x -= 2 * halfTurn;
    return x;
}

// wrapHalfTurn must reproduce the turn-by-turn loop byte for byte at several panorama widths,
// including odd ones, for yaws up to one and a half turns either way; memcmp also tells -0.0 apart
// from 0.0.
TEST(LensTransform, YawWrapMatchesWholeTurnsBitForBit)
{
    for (int width : {2048, 1000, 4096, 333})
    {
        PhotoParam p = fisheye();
        LensTransform t;
        setupLensTransform(t, p, width, width / 2, 640, 480);
        std::vector<double> yaws = {0, 90, -90, 180, -180, 360, -360, 540, -540, 179.999, 12.34567};
        for (double yaw = -540; yaw <= 540; yaw += 0.37)
            yaws.push_back(yaw);
        for (double yaw : yaws)
        {
            // The yaw as a panorama-pixel offset: degrees to radians, times distance, negated.
            const double shift = yaw * t.distance * (-kPi) / 180.0;
            for (int column = 0; column < width; column++)
            {
                const double x = column - (t.dstHalfWidth - 0.5) + shift;
                const double expected = wrapByTurns(x, t.halfTurn);
                const double got = wrapHalfTurn(x, t.halfTurn);
                ASSERT_EQ(std::memcmp(&expected, &got, sizeof(double)), 0)
                    << "width " << width << " yaw " << yaw << " column " << column;
            }
        }
        // Exactly on half a turn: not moved.
        EXPECT_EQ(wrapHalfTurn(t.halfTurn, t.halfTurn), t.halfTurn);
        EXPECT_EQ(wrapHalfTurn(-t.halfTurn, t.halfTurn), -t.halfTurn);
        EXPECT_EQ(wrapHalfTurn(std::nextafter(t.halfTurn, 1e9), t.halfTurn),
                  wrapByTurns(std::nextafter(t.halfTurn, 1e9), t.halfTurn));
    }
}

// Enormous, infinite or NaN yaws must return rather than loop. Finite ones still give a finite map
// and some visible pixels; non-finite ones give an all-zero mask.
TEST(LensTransform, HugeOrInfiniteYawDoesNotHang)
{
    const cv::Size src(640, 480), pano(256, 128);
    for (double yaw : {1e300, -1e300, 1e18, std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    {
        SCOPED_TRACE(yaw);
        cv::Mat map, mask;
        getReprojectMap(fisheye(180, yaw), src, pano, map, mask);
        ASSERT_EQ(map.size(), pano);
        if (std::isfinite(yaw))
        {
            EXPECT_TRUE(cv::checkRange(map));
            EXPECT_GT(cv::countNonZero(mask), 0);
        }
        else
            EXPECT_EQ(cv::countNonZero(mask), 0);
    }
}

// A rectilinear lens sees nothing 90° or more off its axis. Every panorama direction beyond 90.05°
// must map more than 1e12 pixels from the source centre with mask 0, while many directions inside
// 89.95° stay visible; the 0.1° band around 90° is left unchecked.
TEST(LensTransform, RectilinearShowsNothingFromNinetyDegreesOffAxis)
{
    PhotoParam p;
    p.imageType = ImageTypeRectilinear;
    p.hfov = 120;
    p.yaw = 30;
    p.pitch = 20;
    const cv::Size src(640, 480), pano(512, 256);
    LensTransform t;
    setupLensTransform(t, p, pano.width, pano.height, src.width, src.height);
    cv::Mat map, mask;
    getReprojectMap(p, src, pano, map, mask);

    // Camera axis in the panorama's frame: yaw 30 to the right, pitch 20 up.
    const double yaw = 30 * kPi / 180, pitch = 20 * kPi / 180;
    const cv::Vec3d axis(std::cos(pitch) * std::sin(yaw), -std::sin(pitch), std::cos(pitch) * std::cos(yaw));
    int behind = 0, shown = 0;
    for (int i = 0; i < pano.height; i++)
        for (int j = 0; j < pano.width; j++)
        {
            // Unit direction of pixel (j, i): longitude phi from the column and polar angle theta
            // from the row, with y negative toward the top rows, as in the axis above.
            const double phi = (j - (t.dstHalfWidth - 0.5)) / t.distance;
            const double theta = kPi / 2 - (i - (t.dstHalfHeight - 0.5)) / t.distance;
            const cv::Vec3d v(std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi));
            const double angle = std::acos(std::max(-1.0, std::min(1.0, v.dot(axis)))) * 180 / kPi;
            const cv::Vec2d m = map.at<cv::Vec2d>(i, j);
            if (angle > 90.05)
            {
                behind++;
                EXPECT_GT(std::max(std::fabs(m[0] - 319.5), std::fabs(m[1] - 239.5)), 1e12) << i << "," << j;
                EXPECT_EQ(mask.at<unsigned char>(i, j), 0);
            }
            else if (angle < 89.95 && mask.at<unsigned char>(i, j))
                shown++;
        }
    // More than a third of the panorama lies behind a 120° lens, and over 1000 pixels must still
    // be shown.
    EXPECT_GT(behind, pano.area() / 3);
    EXPECT_GT(shown, 1000);
}

} // namespace
