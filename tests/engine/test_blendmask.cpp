/*
 * Checks mask and weight helpers on small CV_8UC1 masks, mostly column stripes 3 rows by 9 columns
 * that pattern() turns into strings such as "111110000". The tests check how two overlapping or
 * separated masks are divided by depth and which side wins a tie. They also check that per-camera
 * masks become disjoint with the same union, and that contours come out in mask coordinates. The
 * blend radius search, extended masks, linear weights summing to one and both weight
 * normalisations are covered too, along with the contract errors or −1 returns on bad input.
 */
#include "engine/blend/BlendMask.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <vector>

namespace
{

// A rows x cols mask set on the columns [c0, c1].
cv::Mat columns(int c0, int c1, int cols = 9, int rows = 3)
{
    // c1 is inclusive, so columns(0, 5) sets columns 0..5; a c1 below c0 gives an all-zero mask.
    cv::Mat m = cv::Mat::zeros(rows, cols, CV_8UC1);
    if (c1 >= c0)
        m.colRange(c0, c1 + 1).setTo(255);
    return m;
}

// Which columns of a column-striped mask are set, e.g. "111000000".
std::string pattern(const cv::Mat& m)
{
    std::string s;
    for (int x = 0; x < m.cols; x++)
    {
        const int n = cv::countNonZero(m.col(x));
        // '?' marks a partly set column, so a result that varies by row can never match a 0/1
        // string.
        s += n == 0 ? '0' : n == m.rows ? '1' : '?';
    }
    return s;
}

bool onlyZeroAnd255(const cv::Mat& m)
{
    // (m != 0) & (m != 255) is 255 exactly where a value lies strictly between 0 and 255.
    return cv::countNonZero((m != 0) & (m != 255)) == 0;
}

cv::Mat depthL2(const cv::Mat& m)
{
    cv::Mat d;
    // Gives each nonzero pixel's distance to the nearest zero pixel, as CV_32F with the 3x3 L2
    // approximation; the tests use it as depth.
    cv::distanceTransform(m, d, cv::DIST_L2, 3);
    return d;
}

std::vector<cv::Mat> randomMasks(cv::RNG& rng, int n, cv::Size size)
{
    std::vector<cv::Mat> masks;
    for (int i = 0; i < n; i++)
    {
        cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
        // Draws a filled ellipse with a random centre, axes of at least 10 and below half the
        // size, and a random angle. The ellipses may overlap or run past the border, and the same
        // seed repeats them.
        cv::ellipse(m, cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)),
                    cv::Size(rng.uniform(10, size.width / 2), rng.uniform(10, size.height / 2)), rng.uniform(0, 180), 0,
                    360, cv::Scalar(255), cv::FILLED);
        masks.push_back(m);
    }
    return masks;
}

} // namespace

TEST(BlendMask, BoundingRect)
{
    cv::Mat blobs = cv::Mat::zeros(10, 12, CV_8UC1);
    blobs.at<uchar>(2, 7) = 1;
    blobs.at<uchar>(6, 3) = 200;
    blobs.at<uchar>(6, 9) = 255;
    cv::Mat single = cv::Mat::zeros(10, 12, CV_8UC1);
    single.at<uchar>(4, 11) = 255;
    const struct
    {
        cv::Mat mask;
        cv::Rect want;
    } cases[] = {
        {cv::Mat::zeros(10, 12, CV_8UC1), cv::Rect(0, 0, 0, 0)},
        {single, cv::Rect(11, 4, 1, 1)},
        {blobs, cv::Rect(3, 2, 7, 5)},
        {cv::Mat(10, 12, CV_8UC1, cv::Scalar(255)), cv::Rect(0, 0, 12, 10)},
    };
    // Any nonzero value counts, 1 and 200 as well as 255. For blobs, x spans 3..9 and y spans
    // 2..6, giving 7 by 5; an empty mask gives the zero rect.
    for (const auto& c : cases)
        EXPECT_EQ(getNonZeroBoundingRect(c.mask), c.want);
    for (const cv::Mat& bad : {cv::Mat(), cv::Mat(4, 4, CV_8UC3)})
        expectContractError([&] { getNonZeroBoundingRect(bad); }, "mask.data && mask.type() == CV_8UC1",
                            "getNonZeroBoundingRect");
}

// Overlap on columns 3..5 of masks 0..5 and 3..8: column 4 lies equally deep in both. A gap on
// columns 2..4 between masks 0..1 and 5..8: column 3 is equally far from both.
TEST(BlendMask, OppositeTieRulesOfSeparateAndSplit)
{
    {
        cv::Mat m1 = columns(0, 5), m2 = columns(3, 8);
        // separateMask rewrites m1 and m2 in place: m2 loses columns 3..4 and m1 loses column 5.
        separateMask(m1, m2, m1 & m2);
        EXPECT_EQ(pattern(m1), "111110000"); // the tie stays with mask1
        EXPECT_EQ(pattern(m2), "000001111");
    }
    struct Case
    {
        cv::Mat m1, m2;
        const char *out1, *out2, *intersectAfter;
    } cases[] = {
        {columns(0, 5), columns(3, 8), "111100000", "000011111", "000011000"},
        {columns(0, 1), columns(5, 8), "111000000", "000111111", "000000000"},
    };
    for (auto& c : cases)
    {
        cv::Mat intersect = c.m1 & c.m2, out1, out2;
        // Copies are taken before the call so the inputs can be checked afterwards.
        const cv::Mat m1 = c.m1.clone(), m2 = c.m2.clone();
        // splitRegion writes out1, out2 and intersect. Together the outputs cover every pixel, gap
        // columns included. intersect keeps only the overlap columns given to out2, here 4..5.
        splitRegion(c.m1, c.m2, intersect, out1, out2);
        EXPECT_EQ(pattern(out1), c.out1);
        EXPECT_EQ(pattern(out2), c.out2);
        EXPECT_EQ(pattern(intersect), c.intersectAfter);
        EXPECT_EQ(cv::countNonZero(out1 & out2), 0);
        EXPECT_EQ(cv::countNonZero(out1 | out2), out1.total());
        EXPECT_EQ(cv::norm(c.m1, m1, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(c.m2, m2, cv::NORM_INF), 0);
    }
}

TEST(BlendMask, FillExclusiveRegionKeepsTheOverlapDivision)
{
    struct Case
    {
        cv::Mat m1, m2, fill1, fill2;
        const char *want1, *want2;
    } cases[] = {
        // overlap 3..5 already divided as 3..4 / 5
        {columns(0, 5), columns(3, 8), columns(3, 4), columns(5, 5), "111110000", "000001111"},
        // disjoint masks with a gap, the tie column 3 goes to mask2
        {columns(0, 1), columns(5, 8), columns(0, 1), columns(5, 8), "111000000", "000111111"},
    };
    for (auto& c : cases)
    {
        // fill1 and fill2 arrive holding the overlap division and are grown over the rest of the
        // image: columns 0..2 join fill1 and 6..8 join fill2. In the gap case, columns 2..4 lie in
        // neither mask and are shared out too.
        fillExclusiveRegion(c.m1, c.m2, c.m1 & c.m2, c.fill1, c.fill2);
        EXPECT_EQ(pattern(c.fill1), c.want1);
        EXPECT_EQ(pattern(c.fill2), c.want2);
    }
}

TEST(BlendMask, PairContractErrors)
{
    const cv::Mat a = columns(0, 4), b = columns(3, 8), small = columns(0, 3, 8);
    cv::Mat rgb(3, 9, CV_8UC3);
    const std::string pairText =
        "mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && mask2.type() == CV_8UC1 && "
        "intersect.type() == CV_8UC1 && mask1.size() == mask2.size() && mask1.size() == intersect.size()";
    // fillExclusiveRegion reports its conditions as three separate texts: mask types, fill types,
    // then sizes.
    const std::string fill1Text = "mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && "
                                  "mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1";
    const std::string fill2Text = "fill1.data && fill2.data && fill1.type() == CV_8UC1 && fill2.type() == CV_8UC1";
    const std::string fill3Text =
        "mask1.size() == size && mask2.size() == size && fill1.size() == size && fill2.size() == size";
    cv::Mat m1 = a.clone(), m2 = small.clone(), out1, out2, intersect = a & b;
    // m2 has 8 columns against 9, failing the size part of the pair condition.
    expectContractError([&] { separateMask(m1, m2, intersect); }, pairText, "separateMask");
    EXPECT_EQ(pattern(m1), pattern(a)); // nothing changed
    // x is a valid fill2, so each fillExclusiveRegion call has one wrong argument: an RGB mask2,
    // an empty fill1, then an 8-column fill2 that must stay unchanged.
    cv::Mat x = b.clone();
    // A 3-channel intersect fails on type, then an empty mask2 fails on data.
    expectContractError([&] { splitRegion(a, b, rgb, out1, out2); }, pairText, "splitRegion");
    expectContractError([&] { splitRegion(a, cv::Mat(), intersect, out1, out2); }, pairText, "splitRegion");
    expectContractError([&] { fillExclusiveRegion(a, rgb, intersect, m1, x); }, fill1Text, "fillExclusiveRegion");
    cv::Mat none;
    expectContractError([&] { fillExclusiveRegion(a, b, intersect, none, x); }, fill2Text, "fillExclusiveRegion");
    m2 = small.clone();
    expectContractError([&] { fillExclusiveRegion(a, b, intersect, m1, m2); }, fill3Text, "fillExclusiveRegion");
    EXPECT_EQ(pattern(m2), pattern(small));
}

TEST(BlendMask, NonIntersectingMasks)
{
    std::vector<cv::Mat> unique;
    // identical masks: everything stays with the first camera
    getNonIntersectingMasks({columns(2, 6), columns(2, 6)}, unique);
    ASSERT_EQ(unique.size(), 2u);
    EXPECT_EQ(pattern(unique[0]), "001111100");
    EXPECT_EQ(pattern(unique[1]), "000000000");
    // a deeper later camera wins only strictly
    getNonIntersectingMasks({columns(0, 5), columns(3, 8)}, unique);
    EXPECT_EQ(pattern(unique[0]), "111110000");
    EXPECT_EQ(pattern(unique[1]), "000001111");
    // one mask: a copy
    const cv::Mat one = columns(1, 3);
    getNonIntersectingMasks({one}, unique);
    ASSERT_EQ(unique.size(), 1u);
    EXPECT_EQ(cv::norm(unique[0], one, cv::NORM_INF), 0);
    // The single-mask result must be a deep copy, not a header sharing one's data.
    EXPECT_NE(unique[0].data, one.data);

    cv::RNG rng(1);
    const std::vector<cv::Mat> masks = randomMasks(rng, 4, cv::Size(96, 64));
    // With four random ellipses, each output must hold only 0 and 255, lie inside its own mask and
    // stay disjoint from earlier outputs. Together the outputs must cover the union of the inputs.
    getNonIntersectingMasks(masks, unique);
    ASSERT_EQ(unique.size(), 4u);
    cv::Mat unionIn = cv::Mat::zeros(64, 96, CV_8UC1), unionOut = unionIn.clone();
    for (int i = 0; i < 4; i++)
    {
        EXPECT_TRUE(onlyZeroAnd255(unique[i]));
        EXPECT_EQ(cv::countNonZero(unique[i] & ~masks[i]), 0);
        EXPECT_EQ(cv::countNonZero(unionOut & unique[i]), 0) << i;
        unionIn |= masks[i];
        unionOut |= unique[i];
    }
    EXPECT_EQ(cv::norm(unionIn, unionOut, cv::NORM_INF), 0);

    const std::string text = "checkType(masks, CV_8UC1) && checkSize(masks)";
    // An empty list, a 3-channel member and a 10-column member all fail the same condition.
    for (const std::vector<cv::Mat>& bad : {std::vector<cv::Mat>{}, std::vector<cv::Mat>{columns(0, 1), cv::Mat(3, 9, CV_8UC3)},
                                           std::vector<cv::Mat>{columns(0, 1), columns(0, 1, 10)}})
        expectContractError([&] { getNonIntersectingMasks(bad, unique); }, text, "getNonIntersectingMasks");
}

TEST(BlendMask, ContoursAlongTheImageEdgeAreInMaskCoordinates)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat full(6, 8, CV_8UC1, cv::Scalar(255));
    // A mask filling the whole 8x6 image gives one contour whose bounding box is the whole image,
    // so edge pixels are reported at x = 0 and y = 0; it has 2·7 + 2·5 = 24 points.
    ASSERT_TRUE(getMaskContours(full, contours));
    ASSERT_EQ(contours.size(), 1u);
    cv::Rect box = cv::boundingRect(contours[0]);
    EXPECT_EQ(box, cv::Rect(0, 0, 8, 6));
    EXPECT_EQ(contours[0].size(), 2u * (8 - 1) + 2u * (6 - 1)); // every boundary pixel

    cv::Mat inner = cv::Mat::zeros(6, 8, CV_8UC1);
    inner(cv::Rect(2, 1, 3, 2)).setTo(255);
    ASSERT_TRUE(getMaskContours(inner, contours));
    ASSERT_EQ(contours.size(), 1u);
    EXPECT_EQ(cv::boundingRect(contours[0]), cv::Rect(2, 1, 3, 2));

    ASSERT_TRUE(getMaskContours(cv::Mat::zeros(6, 8, CV_8UC1), contours));
    EXPECT_TRUE(contours.empty());
    // Two preset entries show that the failing CV_16UC1 call clears the output.
    contours.assign(2, {cv::Point(1, 1)});
    EXPECT_FALSE(getMaskContours(cv::Mat(6, 8, CV_16UC1), contours));
    EXPECT_TRUE(contours.empty());
}

TEST(BlendMask, BlendRadius)
{
    const cv::Size size(160, 120);
    cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    // holeAt is a full mask with one zero pixel; square is a 3x3 block at (x, y), used as the
    // unique mask.
    auto holeAt = [&](int x, int y) {
        cv::Mat m = full.clone();
        m.at<uchar>(y, x) = 0;
        return m;
    };
    auto square = [&](int x, int y) {
        cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
        m(cv::Rect(x, y, 3, 3)).setTo(255);
        return m;
    };
    const struct
    {
        cv::Mat mask, unique;
        int want;
    } cases[] = {
        {full, full, 100},
        // a shallow region whose contour lies within |x| + |y| <= r of the origin is passed over
        {holeAt(0, 0), square(1, 1), 100},
        {holeAt(59, 59), square(60, 60), 1},
    };
    // A full mask gives 100. A 3x3 square diagonally next to a hole, about 1.4 deep at its corner,
    // gives 1 at (60, 60), but 100 at (1, 1).
    for (const auto& c : cases)
        EXPECT_EQ(getBlendRadius({c.mask}, {c.unique}, {depthL2(c.mask)}), c.want);

    // two cameras meeting at a seam: the largest step not above the seam's depth
    const cv::Mat left = columns(0, 99, 160, 120), right = columns(60, 159, 160, 120);
    std::vector<cv::Mat> unique;
    getNonIntersectingMasks({left, right}, unique);
    const std::vector<cv::Mat> dists = {depthL2(left), depthL2(right)};
    // Takes the minimum depth, in each camera's own depth map, over the unique masks' contour
    // points in columns 41..119, away from the left and right image edges.
    float seamDepth = 1e9f;
    for (int i = 0; i < 2; i++)
    {
        std::vector<std::vector<cv::Point>> contours;
        getMaskContours(unique[i], contours);
        for (auto& c : contours)
            for (cv::Point p : c)
                if (p.x > 40 && p.x < 120)
                    seamDepth = std::min(seamDepth, dists[i].at<float>(p));
    }
    int want = 100;
    // Steps down by 3 from 100, so the candidates are 100, 97, …, 1 (100 − 33·3).
    while (want > 1 && (float)want > seamDepth)
        want -= 3;
    EXPECT_GT(want, 1);
    EXPECT_LT(want, 100);
    EXPECT_EQ(getBlendRadius({left, right}, unique, dists), want);

    // bad input
    const cv::Mat other = columns(0, 3, 80, 60);
    const struct
    {
        std::vector<cv::Mat> masks, uniques, dists;
    } bad[] = {
        {{}, {}, {}},
        {{left, right}, unique, {dists[0]}},
        {{left, right}, unique, {left, right}},
        {{left, cv::Mat(size, CV_8UC3)}, unique, dists},
        {{left, other}, unique, dists},
        // lists of different image sizes: contour points would index outside the depth maps
        {{left}, {left}, {depthL2(other)}},
        {{other}, {left}, {depthL2(other)}},
    };
    // Every bad case returns −1 instead of raising: empty lists, one depth map for two masks,
    // 8-bit masks given as depth maps, a 3-channel mask, and masks or depth maps of different
    // sizes.
    for (const auto& b : bad)
        EXPECT_EQ(getBlendRadius(b.masks, b.uniques, b.dists), -1);
}

TEST(BlendMask, ExtendedMasksGrowAcrossSeamsWithinTheirMasks)
{
    const cv::Mat left = columns(0, 99, 160, 120), right = columns(60, 159, 160, 120);
    std::vector<cv::Mat> unique, extended;
    // left covers columns 0..99 and right covers 60..159 of 160x120, so the overlap 60..99 is
    // divided between their unique masks.
    getNonIntersectingMasks({left, right}, unique);
    getExtendedMasks({left, right}, extended);
    ASSERT_EQ(extended.size(), 2u);
    const std::vector<cv::Mat> masks = {left, right};
    for (int i = 0; i < 2; i++)
    {
        EXPECT_TRUE(onlyZeroAnd255(extended[i]));
        EXPECT_EQ(cv::countNonZero(unique[i] & ~extended[i]), 0) << i;
        EXPECT_EQ(cv::countNonZero(extended[i] & ~masks[i]), 0) << i;
        // Each extension must reach past the seam into the other camera's unique area, which lies
        // in the overlap.
        EXPECT_GT(cv::countNonZero(extended[i] & unique[1 - i]), 0) << i;
    }
    // a lone camera keeps its mask
    getExtendedMasks({left}, extended);
    EXPECT_EQ(cv::norm(extended[0], left, cv::NORM_INF), 0);
}

TEST(BlendMask, LinearBlendWeights)
{
    cv::RNG rng(4);
    const std::vector<cv::Mat> masks = randomMasks(rng, 3, cv::Size(200, 100));
    std::vector<cv::Mat> weights;
    getLinearBlendWeights(masks, weights);
    ASSERT_EQ(weights.size(), 3u);
    cv::Mat sum = cv::Mat::zeros(100, 200, CV_32FC1), cover = cv::Mat::zeros(100, 200, CV_8UC1);
    for (int i = 0; i < 3; i++)
    {
        ASSERT_EQ(weights[i].type(), CV_32FC1);
        EXPECT_EQ(cv::countNonZero((weights[i] != 0) & ~masks[i]), 0);
        sum += weights[i];
        cover |= masks[i];
    }
    cv::Mat err;
    cv::absdiff(sum, 1.0, err);
    double worst;
    // The cover mask limits the maximum error to covered pixels; outside every mask the weights
    // must sum to exactly 0.
    cv::minMaxLoc(err, nullptr, &worst, nullptr, nullptr, cover);
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(cv::countNonZero((sum != 0) & ~cover), 0);
}

TEST(BlendMask, WeightNormalisations)
{
    const struct
    {
        int v1, v2;
        float f1, f2;
        int s1, s2;
    } cases[] = {
        {255, 255, 0.5f, 0.5f, 32769, 32769},
        {255, 0, 1.0f, 0.0f, 65537, 1},
        {3, 0, 1.0f, 0.0f, 65537, 1}, // one camera: exactly 1 however small its value
        {0, 0, 0.0f, 0.0f, 1, 1},
        {200, 50, 0.8f, 0.2f, 52429, 13108},
    };
    // Each 32S value equals 65536·f truncated plus 1. So 0.8·65536 = 52428.8 gives 52429,
    // 0.2·65536 = 13107.2 gives 13108, and a zero weight gives 1. In 32F, two 0s give 0 each.
    for (const auto& c : cases)
    {
        const std::vector<cv::Mat> src = {cv::Mat(2, 3, CV_8UC1, cv::Scalar(c.v1)), cv::Mat(2, 3, CV_8UC1, cv::Scalar(c.v2))};
        // s starts with one stale −5 matrix, and the call must replace the list with two 3x2
        // results.
        std::vector<cv::Mat> f, s = {cv::Mat(2, 3, CV_32SC1, cv::Scalar(-5))};
        normalizeWeights32F(src, f);
        normalizeWeights32S(src, s);
        ASSERT_EQ(f.size(), 2u);
        ASSERT_EQ(s.size(), 2u);
        for (int i = 0; i < 2; i++)
        {
            ASSERT_EQ(f[i].type(), CV_32FC1);
            ASSERT_EQ(s[i].type(), CV_32SC1);
            ASSERT_EQ(s[i].size(), cv::Size(3, 2));
        }
        EXPECT_FLOAT_EQ(f[0].at<float>(1, 2), c.f1) << c.v1 << " " << c.v2;
        EXPECT_FLOAT_EQ(f[1].at<float>(1, 2), c.f2) << c.v1 << " " << c.v2;
        EXPECT_EQ(s[0].at<int>(1, 2), c.s1) << c.v1 << " " << c.v2;
        EXPECT_EQ(s[1].at<int>(1, 2), c.s2) << c.v1 << " " << c.v2;
        // Every pixel of s[0] must hold the value, not only (1, 2).
        EXPECT_EQ(cv::countNonZero(s[0] != c.s1), 0);
    }
    // images of different sizes or types are refused instead of read past their end
    std::vector<cv::Mat> out;
    // The empty list fails the same condition as the mismatched ones.
    for (const std::vector<cv::Mat>& bad :
         {std::vector<cv::Mat>{}, std::vector<cv::Mat>{cv::Mat(4, 4, CV_8UC1), cv::Mat(2, 4, CV_8UC1)},
          std::vector<cv::Mat>{cv::Mat(4, 4, CV_8UC1), cv::Mat(4, 4, CV_16UC1)}})
    {
        expectContractError([&] { normalizeWeights32F(bad, out); }, "checkType(src, CV_8UC1) && checkSize(src)",
                            "normalizeWeights32F");
        expectContractError([&] { normalizeWeights32S(bad, out); }, "checkType(src, CV_8UC1) && checkSize(src)",
                            "normalizeWeights32S");
    }
}
