/*
 * Checks a sampling homography estimator on synthetic matches with known truth. makeMatches places
 * points under a known Homography and moves a chosen share of them well away, keeping pointer sets
 * of which matches are true and which are false. Each test hands a match list to
 * estimateHomography, which trims that list in place to the kept matches and fills a second list
 * with the rejected ones. The tests then compare both lists with the truth, and the fitted model
 * with the true mapping. Further tests cover repeatability per seed, degenerate samples, the
 * five-match minimum and the Random15 generator.
 */
#include "calib/match/HomographyEstimator.h"

#include "calib/match_test_scenes.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <set>

using matchtest::Homography;
using matchtest::pointMatch;

namespace
{

// Truth kept by pointer, so the estimator's lists can be compared by membership whatever order
// they come back in.
struct Data
{
    PointMatchList matches;
    std::set<const PointMatch*> inliers;
    std::set<const PointMatch*> outliers;
};

// Matches under h in a 400 x 300 image; every outlier lands at least 30 pixels off.
Data makeMatches(int count, double outlierShare, uint64_t seed, const Homography& h)
{
    sifttest::Uniform rnd(seed);
    Data data;
    // The share is rounded to the nearest count: 40 at 0.3 gives 12.5, so 12; 12 at 0.3 gives 4.1,
    // so 4; a share of 0 gives 0.
    const int outliers = static_cast<int>(count * outlierShare + 0.5);
    for (int i = 0; i < count; ++i)
    {
        const double x = rnd(10, 390), y = rnd(10, 290);
        double bx, by;
        h.map(x, y, bx, by);
        // Every (count / outliers)-th index becomes an outlier until the target is met. For 40
        // matches and 12 outliers the step is 3, so indices 0, 3, … 33 are outliers and 36 and 39
        // stay true. When there are no outliers the size check is never met, and max() keeps the
        // division away from zero.
        const bool outlier = i % (count / std::max(outliers, 1)) == 0 &&
                             static_cast<int>(data.outliers.size()) < outliers;
        if (outlier)
        {
            double ox, oy;
            // Redraws until the false end is at least 30 pixels from the true one, far outside the
            // threshold of 4 the tests use.
            do
            {
                ox = rnd(0, 400);
                oy = rnd(0, 300);
            } while (std::hypot(ox - bx, oy - by) < 30);
            bx = ox;
            by = oy;
        }
        auto m = pointMatch(x, y, bx, by);
        (outlier ? data.outliers : data.inliers).insert(m.get());
        data.matches.push_back(m);
    }
    return data;
}

// Turns a returned list into a pointer set so it can be compared with Data's truth sets.
std::set<const PointMatch*> asSet(const PointMatchList& list)
{
    std::set<const PointMatch*> s;
    for (const auto& m : list)
        s.insert(m.get());
    return s;
}

} // namespace

TEST(HomographyEstimator, KeepsTheTrueInliersAndRecoversTheMapping)
{
    struct Case
    {
        int count;
        double outlierShare;
        uint32_t seed;
    };
    // The cases include a small list of 12, a large one of 200 and one with no outliers at all.
    const Case cases[] = {{40, 0.3, 1}, {40, 0.3, 977}, {12, 0.3, 5}, {200, 0.3, 31}, {25, 0.0, 2}};
    const Homography h;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " matches, seed " << c.seed);
        Data data = makeMatches(c.count, c.outlierShare, c.seed, h);
        HomographyEstimator estimator;
        estimator.threshold = 4;
        estimator.random.seed(c.seed);
        PointMatchList outliers;
        estimator.estimateHomography(data.matches, outliers);
        // estimateHomography trims data.matches itself to the kept matches.
        EXPECT_EQ(asSet(data.matches), data.inliers);
        EXPECT_EQ(asSet(outliers), data.outliers);
        EXPECT_EQ(data.matches.size() + outliers.size(), data.inliers.size() + data.outliers.size());
        // Each rejected match must carry a transfer error of at least 16, which is the square of
        // the threshold set above.
        for (const auto& m : outliers)
            EXPECT_GE(m->transferError, 16.0);
        // The fitted model must match the true mapping to 1e-6 at the corners, edge midpoints and
        // centre of the 400 x 300 image.
        for (double x : {0.0, 200.0, 400.0})
            for (double y : {0.0, 150.0, 300.0})
            {
                double ex, ey, gx, gy;
                h.map(x, y, ex, ey);
                estimator.model().map(x, y, gx, gy);
                EXPECT_NEAR(gx, ex, 1e-6);
                EXPECT_NEAR(gy, ey, 1e-6);
            }
    }
}

TEST(HomographyEstimator, SameSeedGivesTheSameResult)
{
    const Homography h;
    const Data data = makeMatches(60, 0.3, 8, h);
    // Each run copies the list, so both runs hold the same shared pointers. Comparing the lists
    // therefore compares pointer order element by element.
    auto run = [&](uint32_t seed) {
        PointMatchList matches = data.matches;
        PointMatchList outliers;
        HomographyEstimator estimator;
        estimator.random.seed(seed);
        estimator.estimateHomography(matches, outliers);
        return matches;
    };
    EXPECT_EQ(run(42), run(42));
    // The sample comes first in the inlier list, so another seed orders it differently.
    EXPECT_NE(run(42), run(43));
}

// Eight identical matches make every sample degenerate. Only three iterations are allowed, and
// each failure reports on stderr.
TEST(HomographyEstimator, DegenerateSamplesLeaveBothListsEmpty)
{
    PointMatchList matches;
    for (int i = 0; i < 8; ++i)
        matches.push_back(pointMatch(50, 60, 70, 80));
    // The outlier list starts non-empty, so the test shows it is cleared as well.
    PointMatchList outliers{pointMatch(1, 2, 3, 4)};
    HomographyEstimator estimator;
    estimator.iterations = 3;
    testing::internal::CaptureStderr();
    estimator.estimateHomography(matches, outliers);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches.empty());
    EXPECT_TRUE(outliers.empty());
    EXPECT_NE(err.find("Failed to solve the linear system"), std::string::npos);
}

TEST(HomographyEstimator, NeedsFiveMatches)
{
    PointMatchList matches;
    for (int i = 0; i < 4; ++i)
        matches.push_back(pointMatch(i, i * i, 2 * i, i + 1));
    PointMatchList outliers;
    HomographyEstimator estimator;
    expectContractError([&] { estimator.estimateHomography(matches, outliers); }, "matches.size() >= 5",
                        "HomographyEstimator::estimateHomography");
    // After the contract error the list is left as it was.
    EXPECT_EQ(matches.size(), 4u);
}

// Over 400000 draws, every value lies in [0, kMax] and both ends are reached. Equal seeds must
// agree at every step, a different seed must differ at least once, and reseeding must restart the
// sequence.
TEST(Random15, GivesFifteenBitValuesRepeatablyPerSeed)
{
    Random15 a(7), b(7), c(8);
    int low = Random15::kMax, high = 0;
    bool differs = false;
    for (int i = 0; i < 400000; ++i)
    {
        const int v = a.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, Random15::kMax);
        low = std::min(low, v);
        high = std::max(high, v);
        ASSERT_EQ(v, b.next());
        differs = differs || v != c.next();
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, Random15::kMax);
    EXPECT_TRUE(differs);
    a.seed(7);
    b.seed(7);
    EXPECT_EQ(a.next(), b.next());
}
