/*
 * Covers the exposure gain helpers: getLUT turns a positive gain into a 256-entry tone table, and
 * getLUTs does so for a list, returning no tables if any gain is unusable. calcHist and
 * countNonZeroHistBins count masked grey values, and calcGains solves per-camera gains from grey
 * images and their overlap masks. Contract violations are matched by expression text and function
 * name.
 */
#include "engine/exposure/GainLUT.h"
#include "engine/exposure/Histogram.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{

TEST(ExposureLUT, KnownEntries)
{
    struct Case
    {
        double k;
        std::vector<std::pair<int, int>> entries; // input, output
    };
    const std::vector<Case> cases = {
        {1.0, {{0, 0}, {1, 1}, {100, 100}, {254, 254}, {255, 255}}},
        // k * v rounded, reaching 255 at 252
        {1.01, {{1, 1}, {40, 40}, {100, 101}, {251, 254}, {252, 255}, {255, 255}}},
        {0.99, {{40, 40}, {150, 148}, {255, 252}}},
        // the tone curve: control point (127, 255) for 2, (170, 85) for 0.5
        {2.0, {{0, 0}, {1, 2}, {16, 31}, {64, 112}, {128, 192}, {192, 240}, {255, 255}}},
        {0.5, {{0, 0}, {1, 1}, {16, 8}, {64, 37}, {128, 87}, {192, 155}, {254, 253}, {255, 255}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.k);
        std::vector<unsigned char> lut;
        getLUT(lut, c.k);
        ASSERT_EQ(lut.size(), 256u);
        for (auto e : c.entries)
            EXPECT_EQ(lut[e.first], e.second) << "entry " << e.first;
    }
}

TEST(ExposureLUT, CurvesRiseFromBlackToWhite)
{
    // The gains run from far below 1 to 1e6 to show that extreme values still start at 0, end at
    // 255 and keep the curve nondecreasing.
    for (double k : {0.01, 0.3, 0.97, 1.03, 1.5, 4.0, 300.0, 1e6})
    {
        SCOPED_TRACE(k);
        std::vector<unsigned char> lut;
        getLUT(lut, k);
        EXPECT_EQ(lut[0], 0);
        EXPECT_EQ(lut[255], 255);
        for (int v = 1; v < 256; v++)
            EXPECT_LE(lut[v - 1], lut[v]) << v;
        // brighter for gains above 1, darker below
        if (k > 1)
            EXPECT_GT(lut[128], 128);
        else
            EXPECT_LT(lut[128], 128);
    }
}

TEST(ExposureLUT, GainsMustBePositive)
{
    std::vector<unsigned char> lut;
    expectContractError([&] { getLUT(lut, 0); }, "k > 0", "getLUT");
    expectContractError([&] { getLUT(lut, -2); }, "k > 0", "getLUT");
    // A throwing call leaves the table as it was, here still empty.
    EXPECT_TRUE(lut.empty());
}

TEST(ExposureLUT, TablesForEveryGainOrNone)
{
    // The tables start filled with 9, so the expected entries show each one was rewritten.
    std::vector<std::vector<unsigned char>> luts(3, std::vector<unsigned char>(256, 9));
    ASSERT_TRUE(getLUTs({1.0, 2.0, 0.5}, luts));
    ASSERT_EQ(luts.size(), 3u);
    EXPECT_EQ(luts[0][77], 77);
    EXPECT_EQ(luts[1][16], 31);
    EXPECT_EQ(luts[2][16], 8);

    // a gain the user typed that makes no table: false and no tables, nothing thrown
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The lists are empty, or contain zero, a negative value, NaN or an infinity; each must give
    // false and an emptied table list.
    for (std::vector<double> gains : {std::vector<double>{}, {1.0, 0.0}, {-1.0}, {1.0, nan}, {inf, 1.0}, {-inf}})
    {
        SCOPED_TRACE(gains.size());
        luts.assign(2, std::vector<unsigned char>(256, 9));
        EXPECT_FALSE(getLUTs(gains, luts));
        EXPECT_TRUE(luts.empty());
    }
}

TEST(ExposureHistogram, CountsMaskedValues)
{
    cv::Mat image = (cv::Mat_<unsigned char>(2, 3) << 5, 5, 7, 0, 255, 7);
    // Any nonzero mask value counts. Both 5s are counted (masks 255 and 1), and the 7 under mask 0
    // is skipped, leaving hist[7] = 1.
    cv::Mat mask = (cv::Mat_<unsigned char>(2, 3) << 255, 1, 0, 255, 255, 255);
    std::vector<int> hist;
    calcHist(image, mask, hist);
    ASSERT_EQ(hist.size(), 256u);
    EXPECT_EQ(hist[5], 2);
    EXPECT_EQ(hist[7], 1);
    EXPECT_EQ(hist[0], 1);
    EXPECT_EQ(hist[255], 1);
    // The filled bins are 0, 5, 7 and 255, so four are nonzero.
    EXPECT_EQ(countNonZeroHistBins(hist), 4);

    expectContractError([&] { calcHist(image, mask.colRange(0, 2), hist); },
                        "image.data && image.type() == CV_8UC1 && mask.data && mask.type() == CV_8UC1 && image.size() == mask.size()",
                        "calcHist");
    expectContractError([&] { countNonZeroHistBins(std::vector<int>(255)); }, "hist.size() == 256",
                        "countNonZeroHistBins");
}

// A textured scene seen by two cameras that overlap in the middle columns; camera 0 sees it
// at 0.8 of its brightness, camera 1 at 1.2.
struct TwoCameras
{
    // randu in the constructor draws from cv::theRNG, so a test that seeds it gets the same scene
    // every run.
    cv::Mat scene = cv::Mat(60, 100, CV_8UC1);
    std::vector<cv::Mat> grey{cv::Mat(60, 100, CV_8UC1, cv::Scalar(0)), cv::Mat(60, 100, CV_8UC1, cv::Scalar(0))};
    std::vector<cv::Mat> overlap{cv::Mat(60, 100, CV_8UC1, cv::Scalar(0)), cv::Mat(60, 100, CV_8UC1, cv::Scalar(0))};
    TwoCameras()
    {
        cv::randu(scene, 60, 180);
        // Camera 0 sees columns 0..59 and camera 1 columns 40..99, overlapping at 40..59. The
        // largest value, 179·1.2 = 214.8, stays below 255.
        cv::Mat(scene * 0.8).colRange(0, 60).copyTo(grey[0].colRange(0, 60));
        cv::Mat(scene * 1.2).colRange(40, 100).copyTo(grey[1].colRange(40, 100));
        overlap[0].colRange(40, 60).setTo(255);
        overlap[1].colRange(40, 60).setTo(255);
    }
};

TEST(ExposureGains, DarkerCameraGoesUpBrighterDown)
{
    // Seeding the global generator fixes the random scene, so the gain bounds below hold on every
    // run.
    cv::theRNG().state = 7;
    TwoCameras c;
    std::vector<double> gains;
    calcGains(c.grey, c.overlap, gains);
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_GT(gains[0], 1.3);
    EXPECT_LT(gains[0], 1.6);
    EXPECT_LT(gains[1], 0.75);
    EXPECT_GT(gains[1], 0.6);
}

TEST(ExposureGains, SingularSystemKeepsEveryCamera)
{
    // no overlap at all: nothing to solve, every gain 1.0
    TwoCameras c;
    // Clearing one camera's overlap is enough to leave nothing shared to solve.
    c.overlap[1].setTo(0);
    // The gains start with one entry, so the two entries afterwards show the output is resized to
    // the camera count.
    std::vector<double> gains{3.0};
    calcGains(c.grey, c.overlap, gains);
    EXPECT_EQ(gains, (std::vector<double>{1.0, 1.0}));
}

} // namespace
