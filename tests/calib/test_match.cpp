#include "calib/match/DescriptorTree.h"
#include "calib/match/KeyPointMatcher.h"
#include "calib/sift/Sift.h"

#include "calib/match_test_scenes.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <QProgressDialog>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

using matchtest::Descriptor;
using matchtest::Homography;
using matchtest::Scene;

namespace
{

// The scenes map one image to the other by a homography, so their lens is rectilinear.
FeatureImageInfo planarLens(double scaleFactor = 1)
{
    FeatureImageInfo info;
    info.lensType = ImageTypeRectilinear;
    info.imageWidth = 400;
    info.imageHeight = 300;
    info.hfov = 180;
    info.scaleFactor = scaleFactor;
    return info;
}

using Pair = std::tuple<double, double, double, double>; // xA, yA, xB, yB

struct PairScene : Scene
{
    // Per image pair (a, b), the true correspondences in scaled pixels: the good ones, and
    // all of them (the fair ones too).
    std::set<Pair> truth[2][2];
    std::set<Pair> inliers[2][2];
};

// Pairs of keypoints under h between images 0 and 1; pair j puts its image-1 keypoint
// first when j is odd (so the match lands in cell [1][0]). Outliers carry well matching
// descriptors but a position at least 30 pixels off.
PairScene pairScene(int good, int fair, int outliers, uint64_t seed, bool alternate)
{
    sifttest::Uniform rnd(seed);
    const Homography h;
    PairScene scene;
    const int total = good + fair + outliers;
    for (int j = 0; j < total; ++j)
    {
        const float x = static_cast<float>(rnd(10, 390));
        const float y = static_cast<float>(rnd(10, 290));
        double bx, by;
        h.map(x, y, bx, by);
        const bool outlier = j >= good + fair;
        if (outlier)
        {
            double ox, oy;
            do
            {
                ox = rnd(0, 400);
                oy = rnd(0, 300);
            } while (std::hypot(ox - bx, oy - by) < 30);
            bx = ox;
            by = oy;
        }
        const float fx = static_cast<float>(bx);
        const float fy = static_cast<float>(by);
        const Descriptor d = matchtest::randomDescriptor(rnd);
        const Descriptor e = matchtest::near(d, j < good || outlier ? 1e-3 : 0.05, rnd);
        const bool swap = alternate && j % 2 == 1;
        if (swap)
        {
            scene.add(fx, fy, 1, d);
            scene.add(x, y, 0, e);
        }
        else
        {
            scene.add(x, y, 0, d);
            scene.add(fx, fy, 1, e);
        }
        if (!outlier)
        {
            const libsift::KeyPoint& first = **(scene.keyPoints.end() - 2);
            const libsift::KeyPoint& second = *scene.keyPoints.back();
            const Pair pair{first.posX, first.posY, second.posX, second.posY};
            scene.inliers[first.imageIndex][second.imageIndex].insert(pair);
            if (j < good)
                scene.truth[first.imageIndex][second.imageIndex].insert(pair);
        }
    }
    return scene;
}

// Adds keypoint (x, y) of image 0 with descriptor d and its twin under h in image 1, eps away
// in descriptor space (d itself for 0); returns the pair's positions.
Pair addTwins(Scene& scene, const Homography& h, float x, float y, const Descriptor& d, double eps,
              sifttest::Uniform& rnd)
{
    double bx, by;
    h.map(x, y, bx, by);
    scene.add(x, y, 0, d);
    scene.add(static_cast<float>(bx), static_cast<float>(by), 1, eps == 0 ? d : matchtest::near(d, eps, rnd));
    return {x, y, scene.keyPoints.back()->posX, scene.keyPoints.back()->posY};
}

std::set<Pair> pairsOf(const std::vector<ControlPoint>& cps, uint32_t a, uint32_t b,
                       double scaleFactor = 1)
{
    std::set<Pair> out;
    for (const ControlPoint& cp : cps)
        if (cp.imageA == a && cp.imageB == b)
            out.insert({cp.xA * scaleFactor, cp.yA * scaleFactor, cp.xB * scaleFactor,
                        cp.yB * scaleFactor});
    return out;
}

} // namespace

TEST(KeyPointMatcher, KeepsTheTrueInliersAndNoOutlier)
{
    struct Case
    {
        const char* name;
        int good, fair, outliers;
        double scaleFactor;
    };
    // Up to 30 inliers per cell every true pair is kept.
    const Case cases[] = {
        {"20 inliers, 9 outliers", 20, 0, 9, 1.0},
        {"56 inliers, 30 outliers", 56, 0, 30, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const PairScene scene = pairScene(c.good, c.fair, c.outliers, 17, true);
        std::vector<ControlPoint> cps(3);
        ASSERT_TRUE(matchKeyPoints(scene.names, 2, scene.keyPoints, planarLens(c.scaleFactor), 20,
                                   40, nullptr, cps));
        EXPECT_EQ(pairsOf(cps, 0, 1, c.scaleFactor), scene.truth[0][1]);
        EXPECT_EQ(pairsOf(cps, 1, 0, c.scaleFactor), scene.truth[1][0]);
        EXPECT_EQ(cps.size(), scene.truth[0][1].size() + scene.truth[1][0].size());
        for (const ControlPoint& cp : cps)
        {
            EXPECT_EQ(cp.residual, 0.0);
            EXPECT_EQ(cp.cpType, 0);
            EXPECT_EQ(cp.active, 1);
        }
    }
}

// With more inliers than 30 the cap spreads the points over the overlap: every cell of a grid of
// 25 about square cells over the inliers' bounding box in the first image that holds an inlier holds a control
// point.
TEST(KeyPointMatcher, CapSpreadsThePointsOverTheOverlap)
{
    const PairScene scene = pairScene(150, 30, 40, 23, true);
    std::vector<ControlPoint> cps;
    ASSERT_TRUE(matchKeyPoints(scene.names, 2, scene.keyPoints, planarLens(), 20, 40, nullptr, cps));
    for (uint32_t a = 0; a < 2; ++a)
    {
        SCOPED_TRACE(::testing::Message() << "cell " << a << " " << 1 - a);
        const std::set<Pair> kept = pairsOf(cps, a, 1 - a);
        const std::set<Pair>& inliers = scene.inliers[a][1 - a];
        ASSERT_GT(inliers.size(), 40u);
        EXPECT_EQ(kept.size(), 30u);
        double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
        for (const Pair& p : inliers)
        {
            left = std::min(left, std::get<0>(p));
            right = std::max(right, std::get<0>(p));
            top = std::min(top, std::get<1>(p));
            bottom = std::max(bottom, std::get<1>(p));
        }
        // 25 cells, about square.
        const int columns = std::max(1, static_cast<int>(std::lround(5 * std::sqrt((right - left) / (bottom - top)))));
        const int rows = std::max(1, 25 / columns);
        auto gridCell = [&](const Pair& p) {
            const int cx = std::min(columns - 1, static_cast<int>((std::get<0>(p) - left) / (right - left) * columns));
            const int cy = std::min(rows - 1, static_cast<int>((std::get<1>(p) - top) / (bottom - top) * rows));
            return cy * columns + cx;
        };
        std::set<int> wanted, covered;
        for (const Pair& p : inliers)
            wanted.insert(gridCell(p));
        for (const Pair& p : kept)
        {
            EXPECT_EQ(inliers.count(p), 1u);
            covered.insert(gridCell(p));
        }
        EXPECT_EQ(covered, wanted);
    }
}

// Which points the cap takes: the most distinctive of each grid cell (smallest dist1 / (dist2 -
// dist1)), then the most distinctive of the others. A 10 x 10 lattice of true pairs, four to a
// grid cell; one pair of each cell and five more match far closer than the rest.
TEST(KeyPointMatcher, CapTakesTheMostDistinctivePointOfEachGridCellFirst)
{
    sifttest::Uniform rnd(31);
    const Homography h;
    Scene scene;
    std::set<Pair> expected;
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
        {
            // The box is 279 pixels square: lattice rows and columns 2c and 2c + 1 lie in grid
            // row or column c.
            const float x = static_cast<float>(60 + 31 * i);
            const float y = static_cast<float>(10 + 31 * j);
            const int cell = (j / 2) * 5 + i / 2;
            const int place = i % 2 + 2 * (j % 2);
            const bool best = place == cell % 4;
            const bool next = !best && cell % 5 == 0 && place == (cell + 1) % 4;
            const Pair pair =
                addTwins(scene, h, x, y, matchtest::randomDescriptor(rnd), best ? 1e-3 : next ? 0.02 : 0.1, rnd);
            if (best || next)
                expected.insert(pair);
        }
    std::vector<ControlPoint> cps;
    ASSERT_TRUE(matchKeyPoints(scene.names, 2, scene.keyPoints, planarLens(), 20, 40, nullptr, cps));
    EXPECT_EQ(pairsOf(cps, 0, 1), expected);
    EXPECT_EQ(cps.size(), 30u);
}

TEST(KeyPointMatcher, ExactDuplicateDescriptorNeverMatchesItsTwin)
{
    struct Case
    {
        const char* name;
        double eps;
        size_t controlPoints;
    };
    // A near twin matches; an exact twin is no neighbour, and the others are too far.
    const Case cases[] = {{"exact twins", 0.0, 0}, {"near twins", 1e-4, 20}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sifttest::Uniform rnd(4);
        const Homography h;
        Scene scene;
        for (int j = 0; j < 20; ++j)
        {
            const float x = static_cast<float>(rnd(10, 390));
            const float y = static_cast<float>(rnd(10, 290));
            addTwins(scene, h, x, y, matchtest::randomDescriptor(rnd), c.eps, rnd);
        }
        std::vector<ControlPoint> cps;
        ASSERT_TRUE(matchKeyPoints(scene.names, 2, scene.keyPoints, planarLens(), 20, 40, nullptr,
                                   cps));
        EXPECT_EQ(cps.size(), c.controlPoints);
    }
}

TEST(KeyPointMatcher, DropsAMatchWhoseReverseIsInTheOppositeCell)
{
    // Two keypoints at each position (two orientations): the second pair matches the
    // same two positions the other way round.
    sifttest::Uniform rnd(9);
    const Homography h;
    Scene scene;
    std::set<Pair> forward;
    for (int j = 0; j < 10; ++j)
    {
        const float x = static_cast<float>(rnd(10, 390));
        const float y = static_cast<float>(rnd(10, 290));
        double bx, by;
        h.map(x, y, bx, by);
        const float fx = static_cast<float>(bx), fy = static_cast<float>(by);
        const Descriptor a = matchtest::randomDescriptor(rnd);
        const Descriptor c = matchtest::randomDescriptor(rnd);
        scene.add(x, y, 0, a);
        scene.add(fx, fy, 1, matchtest::near(a, 1e-3, rnd));
        scene.add(fx, fy, 1, c);
        scene.add(x, y, 0, matchtest::near(c, 1e-3, rnd));
        forward.insert({scene.keyPoints[4 * j]->posX, scene.keyPoints[4 * j]->posY,
                        scene.keyPoints[4 * j + 1]->posX, scene.keyPoints[4 * j + 1]->posY});
    }
    std::vector<ControlPoint> cps;
    ASSERT_TRUE(matchKeyPoints(scene.names, 2, scene.keyPoints, planarLens(), 20, 40, nullptr, cps));
    EXPECT_EQ(pairsOf(cps, 0, 1), forward);
    EXPECT_TRUE(pairsOf(cps, 1, 0).empty());
}

TEST(KeyPointMatcher, ResultsWithFewOrNoKeyPoints)
{
    sifttest::Uniform rnd(3);
    struct Case
    {
        const char* name;
        std::vector<int> images; // image of each keypoint
        bool result;
    };
    const Case cases[] = {
        {"no keypoint", {}, false},
        {"one keypoint", {0}, true},
        {"one per image", {0, 1}, true},
        {"all in one image", {1, 1, 1, 1, 1, 1, 1, 1}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene;
        for (int image : c.images)
            scene.add(static_cast<float>(rnd(0, 400)), static_cast<float>(rnd(0, 300)), image,
                      matchtest::randomDescriptor(rnd));
        std::vector<ControlPoint> cps(2);
        EXPECT_EQ(matchKeyPoints(scene.names, 2, scene.keyPoints, planarLens(), 20, 40, nullptr, cps),
                  c.result);
        EXPECT_TRUE(cps.empty());
    }
}

TEST(KeyPointMatcher, RejectsKeyPointsOutsideTheImagesOrWithoutNames)
{
    sifttest::Uniform rnd(5);
    Scene scene;
    scene.add(1, 2, 0, matchtest::randomDescriptor(rnd));
    scene.add(3, 4, 2, matchtest::randomDescriptor(rnd));
    struct Case
    {
        std::vector<std::string> names;
        const char* err;
    };
    const Case cases[] = {
        {scene.names, "kp && kp->imageIndex >= 0 && kp->imageIndex < imageCount"},
        {{"one name"}, "imageNames.size() == keypoints.size()"},
    };
    for (const Case& c : cases)
    {
        std::vector<ControlPoint> cps;
        expectContractError([&] { matchKeyPoints(c.names, 2, scene.keyPoints, planarLens(), 20, 40, nullptr, cps); },
                            c.err, "matchKeyPoints");
    }
}

TEST(KeyPointMatcher, ProgressEndsAtTheTopOfItsRange)
{
    sifttest::ensureApplication();
    // Three images: cells [0][1] and [2][0] get matches.
    PairScene scene = pairScene(20, 0, 6, 23, true);
    sifttest::Uniform rnd(2);
    for (auto& kp : scene.keyPoints)
        if (kp->imageIndex == 1 && rnd() < 0.5)
            kp->imageIndex = 2;
    QProgressDialog dialog("", "Cancel", 0, 100);
    std::vector<ControlPoint> cps;
    ASSERT_TRUE(matchKeyPoints(scene.names, 3, scene.keyPoints, planarLens(), 20, 40, &dialog, cps));
    EXPECT_EQ(dialog.value(), 40);
}

TEST(KeyPointMatcher, CancellingShortensOnlyTheSearch)
{
    sifttest::ensureApplication();
    // All keypoints of image 0 come first, so the search from keypoint i finds pair i.
    PairScene scene = pairScene(40, 0, 0, 29, false);
    Scene ordered;
    for (int image : {0, 1})
        for (const auto& kp : scene.keyPoints)
            if (kp->imageIndex == image)
                ordered.add(kp->x, kp->y, image, kp->descriptor);
    std::vector<ControlPoint> cps;
    ASSERT_TRUE(matchKeyPoints(ordered.names, 2, ordered.keyPoints, planarLens(), 20, 40, nullptr,
                               cps));
    EXPECT_EQ(cps.size(), 30u);

    QProgressDialog dialog("", "Cancel", 0, 100);
    dialog.cancel();
    ASSERT_TRUE(matchKeyPoints(ordered.names, 2, ordered.keyPoints, planarLens(), 20, 40, &dialog,
                               cps));
    // Keypoints 0..23 were searched before the first check at the 25th.
    EXPECT_EQ(cps.size(), 24u);
}

TEST(KeyPointMatcher, ImageTurnedBy90DegreesMatchesUnderTheTurn)
{
    const int width = 161, height = 121;
    const QImage image = sifttest::texturedImage(width, height, 3);
    const QImage turned = sifttest::rotatedClockwise(image);
    auto keyPoints = libsift::detectKeyPoints(0, &image, 0, nullptr);
    const auto second = libsift::detectKeyPoints(1, &turned, 0, nullptr);
    keyPoints.insert(keyPoints.end(), second.begin(), second.end());
    std::vector<std::string> names(keyPoints.size(), "a");
    std::vector<ControlPoint> cps;
    ASSERT_TRUE(matchKeyPoints(names, 2, keyPoints, planarLens(), 20, 40, nullptr, cps));
    EXPECT_GE(cps.size(), 20u);
    for (const ControlPoint& cp : cps)
    {
        // (x, y) of the first image is (height - 1 - y, x) in the second.
        const bool forward = cp.imageA == 0;
        const double x0 = forward ? cp.xA : cp.xB, y0 = forward ? cp.yA : cp.yB;
        const double x1 = forward ? cp.xB : cp.xA, y1 = forward ? cp.yB : cp.yA;
        EXPECT_NEAR(x1, height - 1 - y0, 1.0);
        EXPECT_NEAR(y1, x0, 1.0);
    }
}

TEST(MatchRank, IsNeverZeroOverZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double dist1, dist2, rank;
    };
    const Case cases[] = {{1, 3, 0.5}, {0, 2, 0}, {0.2, 3.4028234663852886e38, 0.2 / 3.4028234663852886e38},
                          {2, 2, inf}, {0, 0, inf}};
    for (const Case& c : cases)
    {
        PointMatch m;
        m.dist1 = c.dist1;
        m.dist2 = c.dist2;
        EXPECT_EQ(matchRank(m), c.rank) << c.dist1 << " " << c.dist2;
    }
}

TEST(DescriptorTree, NeverReportsTheQueryOrItsExactDuplicates)
{
    sifttest::Uniform rnd(12);
    const Descriptor base = matchtest::randomDescriptor(rnd);
    // Point 0 and its copies 1..6, then points at growing distances.
    std::vector<Descriptor> points(7, base);
    for (double eps : {0.01, 0.02, 0.03, 0.5})
        points.push_back(matchtest::near(base, eps, rnd));
    std::vector<const double*> arrays;
    for (const Descriptor& d : points)
        arrays.push_back(d.data());
    DescriptorTree tree(arrays, 200);
    for (int query : {0, 3, 6})
    {
        int idx[3];
        double dist[3];
        tree.nearest(arrays[query], 3, idx, dist);
        EXPECT_EQ(idx[0], 7);
        EXPECT_EQ(idx[1], 8);
        EXPECT_EQ(idx[2], 9);
        EXPECT_NEAR(dist[0], 1e-4, 1e-9);
        EXPECT_NEAR(dist[1], 4e-4, 1e-9);
        EXPECT_NEAR(dist[2], 9e-4, 1e-9);
    }
    int idx[3];
    double dist[3];
    tree.nearest(arrays[7], 3, idx, dist);
    EXPECT_GE(idx[0], 0);
    EXPECT_LE(idx[0], 6);
    EXPECT_GT(dist[0], 0);

    // Fewer other points than asked for.
    DescriptorTree small({arrays[0], arrays[1], arrays[10]}, 0);
    small.nearest(arrays[0], 3, idx, dist);
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(idx[1], -1);
    EXPECT_EQ(idx[2], -1);
    EXPECT_EQ(dist[1], DescriptorTree::kMissingDistance);
    EXPECT_EQ(dist[2], DescriptorTree::kMissingDistance);
}

// Every lens type, the circular fisheye too, is only scaled back: a point stays on its feature.
TEST(UnscaleControlPoints, TakesPointsBackToFullSize)
{
    struct Case
    {
        ImageType lensType;
        double scale;
        double x, y, ex, ey;
    };
    const Case cases[] = {
        {ImageTypeFullFrameFishEye, 0.5, 512, 300, 1024, 600},
        {ImageTypeRectilinear, 0.25, 10, 20, 40, 80},
        {ImageTypeDrumFishEye, 0.5, 512, 300, 1024, 600},
        {ImageTypeCircularFishEye, 1.0, 200, 100, 200, 100},
        {ImageTypeCircularFishEye, 0.5, 300, 40, 600, 80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "lens " << c.lensType << " at " << c.x << ", " << c.y);
        std::vector<ControlPoint> cps(1);
        cps[0].xA = c.x;
        cps[0].yA = c.y;
        cps[0].xB = c.x;
        cps[0].yB = c.y;
        unscaleControlPoints(cps, c.lensType, 180, 400, 200, c.scale);
        EXPECT_NEAR(cps[0].xA, c.ex, 1e-3);
        EXPECT_NEAR(cps[0].yA, c.ey, 1e-3);
        EXPECT_NEAR(cps[0].xB, c.ex, 1e-3);
        EXPECT_NEAR(cps[0].yB, c.ey, 1e-3);
    }
    std::vector<ControlPoint> none;
    unscaleControlPoints(none, ImageTypeCircularFishEye, 180, 400, 200, 0.5);
    EXPECT_TRUE(none.empty());
}
