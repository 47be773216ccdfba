/*
 * Tests reprojectParallel, which produces one 8-bit pixel for each entry of a double-precision (x,
 * y) map by bilinearly sampling src. The cases check that results round to nearest with ties to
 * even, and that the right and bottom neighbours are clamped at the last column and row. Positions
 * outside [0, width) × [0, height), and NaN, must give 0. The calls reallocate dst to the map's
 * size and the source's type, treat every channel alike, and reject unsupported inputs before
 * touching dst.
 */
#include "engine/warp/ZReproject.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

TEST(ReprojectParallel, BilinearSamples)
{
    // One-channel 24 x 16 image inside a frame of 200s; the map samples at the listed places.
    struct Case
    {
        const char* name;
        double x, y;
        unsigned char p00, p01, p10, p11; // (10, 20), (11, 20), (10, 21), (11, 21)
        // Bilinear value rounded to nearest, ties to even. Example for "weighted": fx = 0.25 and
        // fy = 0.75 give row values 10·0.75 + 20·0.25 = 12.5 and 30·0.75 + 40·0.25 = 32.5, then
        // 12.5·0.25 + 32.5·0.75 = 27.5, which rounds to 28.
        unsigned char expected;
    } cases[] = {
        {"half down to even", 10.5, 20.5, 0, 0, 0, 2, 0},   // 0.5
        {"half up to even", 10.5, 20.5, 0, 0, 0, 6, 2},     // 1.5
        {"weighted", 10.25, 20.75, 10, 20, 30, 40, 28},     // 27.5
        {"weighted, half down", 10.25, 20.5, 10, 20, 30, 40, 22}, // 22.5
        {"whole number", 10, 20, 90, 1, 1, 1, 90},
    };
    const cv::Size size(24, 32);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Any read past the view's edges would pull a 200 from this border into the result.
        cv::Mat outer(size.height + 2, size.width + 2, CV_8UC1, cv::Scalar(200));
        cv::Mat src = outer(cv::Rect(1, 1, size.width, size.height));
        // After zeroing, the four pixels set below are the only non-zero neighbours. In the
        // whole-number case the 1s carry weight zero, so the result is exactly 90.
        src.setTo(0);
        src.at<unsigned char>(20, 10) = c.p00;
        src.at<unsigned char>(20, 11) = c.p01;
        src.at<unsigned char>(21, 10) = c.p10;
        src.at<unsigned char>(21, 11) = c.p11;
        cv::Mat map(1, 1, CV_64FC2, cv::Scalar(c.x, c.y)), dst;
        reprojectParallel(src, dst, map);
        EXPECT_EQ(dst.at<unsigned char>(0, 0), c.expected);
    }
}

TEST(ReprojectParallel, EdgesAndOutsidePositions)
{
    // 3-channel 8 x 6 image in a frame of 250s: pixel (column i, row j) holds (i, j, 10 i + j).
    const int cols = 8, rows = 6;
    cv::Mat outer(rows + 2, cols + 2, CV_8UC3, cv::Scalar::all(250));
    cv::Mat src = outer(cv::Rect(1, 1, cols, rows));
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < cols; i++)
            src.at<cv::Vec3b>(j, i) = cv::Vec3b(i, j, 10 * i + j);

    struct Case
    {
        const char* name;
        double x, y;
        // A zero vector is expected wherever no sample is taken. "last column twice": x = 7.5
        // blends column 7 with itself instead of the 250 border, giving (7, 0, 70).
        cv::Vec3b expected;
    } cases[] = {
        {"last column twice", cols - 1 + 0.5, 0, cv::Vec3b(7, 0, 70)},
        {"last row twice", 2, rows - 1 + 0.5, cv::Vec3b(2, 5, 25)},
        {"last pixel", cols - 0.01, rows - 0.01, cv::Vec3b(7, 5, 75)},
        {"invalid marker", -1, -1, cv::Vec3b()},
        {"left of the frame", -0.001, 2, cv::Vec3b()},
        {"at the width", cols, 2, cv::Vec3b()},
        {"at the height", 2, rows, cv::Vec3b()},
        {"not a number", std::nan(""), 2, cv::Vec3b()},
    };
    // Two rows of five hold the eight cases; the last two entries keep (3, 3) and are not checked.
    cv::Mat map(2, 5, CV_64FC2, cv::Scalar(3, 3));
    // Case k goes to row k / 5, column k % 5, so "at the width" (k = 5) lands at row 1, column 0.
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++)
        map.at<cv::Vec2d>(static_cast<int>(k / 5), static_cast<int>(k % 5)) = cv::Vec2d(cases[k].x, cases[k].y);
    // dst starts with the wrong size, type and content, so the asserts show that the call
    // reallocates it.
    cv::Mat dst(7, 7, CV_8UC1, cv::Scalar(99));
    reprojectParallel(src, dst, map);
    ASSERT_EQ(dst.type(), CV_8UC3);
    ASSERT_EQ(dst.size(), map.size());
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++)
        EXPECT_EQ(dst.at<cv::Vec3b>(static_cast<int>(k / 5), static_cast<int>(k % 5)), cases[k].expected)
            << cases[k].name;
}

TEST(ReprojectParallel, AllInvalidMapGivesABlackImageOfTheMapsSize)
{
    cv::Mat src(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat map(100, 200, CV_64FC2, cv::Scalar(-1, -1));
    // Pre-filling with 77 at the correct size and type shows that out-of-range positions are
    // written as 0 rather than left alone.
    cv::Mat dst(100, 200, CV_8UC3, cv::Scalar::all(77));
    reprojectParallel(src, dst, map);
    ASSERT_EQ(dst.size(), cv::Size(200, 100));
    ASSERT_EQ(dst.type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(dst.reshape(1)), 0);
}

TEST(ReprojectParallel, EveryChannelCountSamplesEachChannelAlike)
{
    // Each channel of an N-channel image comes out as that channel alone would; this also
    // covers the fourth channel.
    cv::RNG rng(7);
    cv::Mat map(120, 160, CV_64FC2);
    // Coordinates in [-3, 70) put about 64/73 × 50/73 ≈ 60 % of positions inside the 64 × 50
    // image, which the final check relies on.
    rng.fill(map, cv::RNG::UNIFORM, -3, 70);
    for (int n = 1; n <= 4; n++)
    {
        SCOPED_TRACE(n);
        cv::Mat src(50, 64, CV_8UC(n));
        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
        cv::Mat dst;
        reprojectParallel(src, dst, map);
        ASSERT_EQ(dst.type(), CV_8UC(n));
        std::vector<cv::Mat> srcChannels, dstChannels;
        cv::split(src, srcChannels);
        cv::split(dst, dstChannels);
        for (int k = 0; k < n; k++)
        {
            cv::Mat single;
            reprojectParallel(srcChannels[k], single, map);
            // Sampling one channel alone must match that channel of the joint output bit for bit.
            EXPECT_EQ(cv::countNonZero(single != dstChannels[k]), 0) << "channel " << k;
        }
        // Positions inside the image sample it; the rest stays 0.
        EXPECT_GT(cv::countNonZero(dstChannels[0]), map.total() / 3);
    }
}

TEST(ReprojectParallel, RejectsWhatItCannotSample)
{
    struct Case
    {
        const char* name;
        cv::Mat src;
        cv::Mat map;
        const char* condition;
    } cases[] = {
        {"no image", cv::Mat(), cv::Mat(4, 4, CV_64FC2, cv::Scalar(0, 0)), "src.data && src.depth() == CV_8U"},
        {"16-bit image", cv::Mat(4, 4, CV_16UC1, cv::Scalar(0)), cv::Mat(4, 4, CV_64FC2, cv::Scalar(0, 0)),
         "src.data && src.depth() == CV_8U"},
        {"float image", cv::Mat(4, 4, CV_32FC3, cv::Scalar(0)), cv::Mat(4, 4, CV_64FC2, cv::Scalar(0, 0)),
         "src.data && src.depth() == CV_8U"},
        {"five channels", cv::Mat(4, 4, CV_8UC(5), cv::Scalar(0)), cv::Mat(4, 4, CV_64FC2, cv::Scalar(0, 0)),
         "numChannels > 0 && numChannels <= 4"},
        {"single-precision map", cv::Mat(4, 4, CV_8UC3, cv::Scalar(0)), cv::Mat(4, 4, CV_32FC2, cv::Scalar(0, 0)),
         "map.type() == CV_64FC2"},
        {"one-channel map", cv::Mat(4, 4, CV_8UC3, cv::Scalar(0)), cv::Mat(4, 4, CV_64FC1, cv::Scalar(0)),
         "map.type() == CV_64FC2"},
        {"no map", cv::Mat(4, 4, CV_8UC3, cv::Scalar(0)), cv::Mat(), "map.type() == CV_64FC2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cv::Mat dst(3, 3, CV_8UC1, cv::Scalar(5));
        expectContractError([&] { reprojectParallel(c.src, dst, c.map); }, c.condition, "reprojectParallel");
        // The caller's matrix is left as it was.
        EXPECT_EQ(dst.size(), cv::Size(3, 3));
        // dst != 5 is non-zero wherever a pixel changed, so a count of zero means the rejected
        // call wrote nothing.
        EXPECT_EQ(cv::countNonZero(dst != 5), 0);
    }
}

} // namespace
