/*
 * Checks CircleDetector on synthetic three-channel images. White discs, with or without stray
 * specks, are located to within a pixel from a trimmed set of edge points. One-pixel borders show
 * which grey levels count as an edge, and a second detect replaces the first result. When no edge
 * is found, the detector reports the image centre rounded down (60, 50 for 121x101) and radius 0.
 */
#include "calib/circle/CircleDetector.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace
{

// Passes the raw buffer of a freshly made cv::Mat, whose rows are contiguous; 12 is the
// sensitivity used throughout.
CircleDetector detectIn(const cv::Mat& rgb, int sensitivity = 12)
{
    CircleDetector detector(rgb.cols, rgb.rows);
    detector.detect(rgb.data, sensitivity);
    return detector;
}

struct DiscCase
{
    int width, height, cx, cy, r;
    bool specks; // bright dots outside the disc that the trimming has to discard
};

class DiscTest : public ::testing::TestWithParam<DiscCase>
{
};

TEST_P(DiscTest, FindsWhiteDiscWithinAPixel)
{
    const DiscCase c = GetParam();
    cv::Mat img(c.height, c.width, CV_8UC3, cv::Scalar::all(0));
    cv::circle(img, cv::Point(c.cx, c.cy), c.r, cv::Scalar::all(255), cv::FILLED, cv::LINE_8);
    if (c.specks)
    {
        // Five 3x3 squares stepping down and to the right from (3, 20), all outside the disc they
        // are drawn with.
        for (int k = 0; k < 5; k++)
            cv::rectangle(img, cv::Rect(3 + 23 * k, 20 + 31 * k, 3, 3), cv::Scalar::all(255), cv::FILLED);
    }
    const CircleDetector d = detectIn(img);
    // Trimmed down to at most 80 points.
    EXPECT_LE(d.edgePoints.size(), 80u);
    EXPECT_GT(d.edgePoints.size(), 40u);
    EXPECT_LE(std::abs(d.getCenter().first - c.cx), 1) << d.getCenter().first;
    EXPECT_LE(std::abs(d.getCenter().second - c.cy), 1) << d.getCenter().second;
    // The points are the last dark pixels before the disc, half a pixel beyond its edge.
    EXPECT_LE(std::fabs(d.getRadius() - (c.r + 0.5)), 1.0) << d.getRadius();
    // The radius comes out as a whole number.
    EXPECT_EQ(d.getRadius(), std::trunc(d.getRadius()));
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscTest,
                         ::testing::Values(DiscCase{640, 480, 320, 240, 200, false},
                                           DiscCase{640, 480, 290, 262, 175, false},
                                           DiscCase{1280, 720, 700, 350, 330, false},
                                           DiscCase{1280, 720, 610, 370, 300, true}));

// A one-pixel border of one grey around an interior of another.
struct EdgeCase
{
    int border, interior;
    bool edges;
};

TEST(CircleDetector, EdgeRuleNeedsDarkOutsideBrightAboveThreshold)
{
    // A black border around an interior of 3 is an edge, but around 2 it is not. A bright border,
    // or equal levels, gives none.
    const EdgeCase cases[] = {{0, 3, true}, {0, 2, false}, {255, 0, false}, {128, 128, false}};
    for (const EdgeCase& c : cases)
    {
        cv::Mat img(101, 121, CV_8UC3, cv::Scalar::all(c.border));
        img(cv::Rect(1, 1, 119, 99)).setTo(cv::Scalar::all(c.interior));
        const CircleDetector d = detectIn(img);
        SCOPED_TRACE(::testing::Message() << c.border << " around " << c.interior);
        EXPECT_EQ(!d.edgePoints.empty(), c.edges);
        if (!c.edges)
        {
            EXPECT_EQ(d.getCenter(), std::make_pair(60, 50));
            EXPECT_EQ(d.getRadius(), 0.0);
        }
    }
}

TEST(CircleDetector, SecondDetectReplacesTheFirst)
{
    cv::Mat disc(240, 320, CV_8UC3, cv::Scalar::all(0));
    cv::circle(disc, cv::Point(150, 125), 90, cv::Scalar::all(255), cv::FILLED);
    const cv::Mat dark(240, 320, CV_8UC3, cv::Scalar::all(0));
    CircleDetector d(320, 240);
    d.detect(disc.data, 12);
    ASSERT_GT(d.getRadius(), 80);
    // A dark image after the disc leaves no points, the centre of 320x240, and radius 0.
    d.detect(dark.data, 12);
    EXPECT_TRUE(d.edgePoints.empty());
    EXPECT_EQ(d.getCenter(), std::make_pair(160, 120));
    EXPECT_EQ(d.getRadius(), 0.0);
}

} // namespace
