#include "calib/match/HomographyEstimator.h"
#include "calib/match/SphereRotationEstimator.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <set>

namespace
{

constexpr double kPi = 3.14159265358979323846;

cv::Matx33d turn(double yawDeg, double pitchDeg)
{
    const double y = yawDeg * kPi / 180, p = pitchDeg * kPi / 180;
    const cv::Matx33d ry(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p));
    return ry * rx;
}

// Where an equidistant fisheye of focal f centred at c shows the ray d (camera frame).
cv::Point2d project(const cv::Vec3d& d, double f, double c)
{
    const double theta = std::acos(std::max(-1.0, std::min(1.0, d[2])));
    const double r = std::hypot(d[0], d[1]);
    if (r == 0)
        return {c, c};
    return {c + f * theta * d[0] / r, c + f * theta * d[1] / r};
}

// Two 210-degree fisheyes back to back (the second turned 178 degrees and tilted 4): true
// matches all around the thin ring they share, with a little noise, and outliers anywhere.
struct RingPair
{
    PointMatchList matches;
    std::set<const PointMatch*> truth;
    double focal = 0;
    cv::Matx33d rotation; // ray in camera B = rotation x ray in camera A
};

RingPair ringPair(int trueCount, int outlierCount)
{
    const double size = 640, c = size / 2, f = c / (105 * kPi / 180);
    const cv::Matx33d toB = turn(178, 4).t();
    cv::RNG rng(5);
    RingPair pair;
    pair.focal = f;
    pair.rotation = toB;
    while (static_cast<int>(pair.truth.size()) < trueCount)
    {
        cv::Vec3d d(rng.gaussian(1), rng.gaussian(1), rng.gaussian(1));
        d = cv::normalize(d);
        const cv::Vec3d inB = toB * d;
        if (std::acos(d[2]) > 104 * kPi / 180 || std::acos(inB[2]) > 104 * kPi / 180)
            continue;
        const cv::Point2d a = project(d, f, c), b = project(inB, f, c);
        auto m = std::make_shared<PointMatch>();
        m->fxA = m->xA = a.x + rng.gaussian(0.3);
        m->fyA = m->yA = a.y + rng.gaussian(0.3);
        m->fxB = m->xB = b.x + rng.gaussian(0.3);
        m->fyB = m->yB = b.y + rng.gaussian(0.3);
        pair.truth.insert(m.get());
        pair.matches.push_back(m);
    }
    const PointMatchList trueMatches = pair.matches;
    for (int k = 0; k < outlierCount; ++k)
    {
        const PointMatch& near = *trueMatches[rng.uniform(0, trueCount)];
        auto m = std::make_shared<PointMatch>(near);
        const double angle = rng.uniform(0.0, 2 * kPi);
        m->fxB = m->xB = near.fxB + 40 * std::cos(angle);
        m->fyB = m->yB = near.fyB + 40 * std::sin(angle);
        pair.matches.insert(pair.matches.begin() + rng.uniform(0, static_cast<int>(pair.matches.size())), m);
    }
    return pair;
}

} // namespace

// The turn on the sphere keeps the true matches of the whole ring and none of the outliers,
// from a focal-length range four times wider than the lens, and tells the lens and the turn;
// one homography keeps only a patch of the ring.
TEST(SphereRotationEstimator, KeepsTheWholeRingOfTwoBackToBackFisheyes)
{
    const RingPair pair = ringPair(400, 120);

    SphereRotationEstimator sphere;
    sphere.random.seed(11);
    sphere.centreX = sphere.centreY = 320;
    sphere.minFocal = pair.focal / 2;
    sphere.maxFocal = pair.focal * 2;
    PointMatchList kept = pair.matches, outliers;
    sphere.estimate(kept, outliers);
    size_t trueKept = 0;
    for (const auto& m : kept)
        trueKept += pair.truth.count(m.get());
    EXPECT_EQ(trueKept, kept.size()) << "an outlier was kept";
    EXPECT_GE(trueKept, pair.truth.size() * 98 / 100);
    EXPECT_EQ(kept.size() + outliers.size(), pair.matches.size());
    EXPECT_NEAR(sphere.model().focal, pair.focal, pair.focal * 0.005);
    const cv::Matx33d off = pair.rotation.t() * sphere.model().rotation;
    EXPECT_LT(std::acos(std::min(1.0, (cv::trace(off) - 1) / 2)) * 180 / kPi, 0.1);

    HomographyEstimator homography;
    homography.threshold = 4;
    homography.random.seed(11);
    PointMatchList patch = pair.matches;
    homography.estimateHomography(patch, outliers);
    EXPECT_LT(patch.size(), pair.truth.size() / 2);
}

// Too few matches, or matches no turn explains (every B end at random), leave nothing.
TEST(SphereRotationEstimator, KeepsNothingWithoutATurn)
{
    SphereRotationEstimator sphere;
    sphere.centreX = sphere.centreY = 320;
    sphere.minFocal = 50;
    sphere.maxFocal = 700;
    RingPair two = ringPair(2, 0);
    PointMatchList outliers;
    sphere.estimate(two.matches, outliers);
    EXPECT_TRUE(two.matches.empty());

    RingPair random = ringPair(40, 0);
    cv::RNG rng(9);
    for (auto& m : random.matches)
    {
        m->fxB = rng.uniform(0.0, 640.0);
        m->fyB = rng.uniform(0.0, 640.0);
    }
    sphere.estimate(random.matches, outliers);
    EXPECT_LT(random.matches.size(), 6u);
}
