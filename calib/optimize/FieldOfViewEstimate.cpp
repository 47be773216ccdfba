/*
 * Estimates a rig's shared field of view by trying candidate angles. Control points are grouped by
 * unordered image pair. For each candidate, every point becomes a lens ray, camera rotations are
 * chained outward from pair to pair, and the mean squared mismatch of all paired rays is the
 * score. A coarse sweep in 2-degree steps is followed by a 0.1-degree sweep around its winner.
 */
#include "calib/optimize/FieldOfViewEstimate.h"

#include "calib/match/SphereRotationEstimator.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Pairs with fewer points do not fix a rotation well enough to take part.
constexpr size_t kMinPairPoints = 6;

struct Pair
{
    unsigned int a, b;
    std::vector<cv::Point2d> inA, inB;
};

// Pixel offsets are measured from the image centre. A rectilinear ray points at (x, y, focal).
// Otherwise the angle from the axis is r/focal (equidistant), and the centre pixel maps straight
// onto the axis.
cv::Vec3d ray(const cv::Point2d& p, LensKind lens, double focal, int width, int height)
{
    const double x = p.x - width / 2.0;
    const double y = p.y - height / 2.0;
    if (lens == LensKindRectilinear)
        return cv::normalize(cv::Vec3d(x, y, focal));
    const double r = std::hypot(x, y);
    if (r <= 0)
        return cv::Vec3d(0, 0, 1);
    const double theta = r / focal;
    return cv::Vec3d(std::sin(theta) * x / r, std::sin(theta) * y / r, std::cos(theta));
}

// Mean squared chord between the rays of every pair under camera rotations chained along a
// spanning tree of the pairs (largest pairs first) from camera 0's component.
double rigError(const std::vector<Pair>& pairs, LensKind lens, double hfovDeg, int width, int height)
{
    const double half = hfovDeg * kPi / 360;
    // Focal length in pixels for the candidate. At width 4000 and 90 degrees, a rectilinear lens
    // gives 2000/tan(45°) = 2000, and a 180-degree fisheye gives 4000/π ≈ 1273.
    const double focal = lens == LensKindRectilinear ? width / 2.0 / std::tan(half) : width / (2 * half);
    std::vector<std::vector<cv::Vec3d>> raysA(pairs.size()), raysB(pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k)
        for (size_t i = 0; i < pairs[k].inA.size(); ++i)
        {
            raysA[k].push_back(ray(pairs[k].inA[i], lens, focal, width, height));
            raysB[k].push_back(ray(pairs[k].inB[i], lens, focal, width, height));
        }

    // The caller guarantees pairs is not empty. The first, largest pair's lower camera anchors the
    // rig with the identity.
    std::map<unsigned int, cv::Matx33d> pose; // camera to rig
    pose[pairs[0].a] = cv::Matx33d::eye();
    // Each pass attaches one camera through the first pair that has exactly one posed end, then
    // restarts. Pairs sorted by size therefore build the tree from the largest pairs.
    for (bool grown = true; grown;)
    {
        grown = false;
        for (size_t k = 0; k < pairs.size(); ++k)
        {
            const bool hasA = pose.count(pairs[k].a) != 0, hasB = pose.count(pairs[k].b) != 0;
            if (hasA == hasB)
                continue;
            // rayB = R rayA in camera B's frame, so pose B = pose A R^T.
            const cv::Matx33d r = rotationBetweenRays(raysA[k], raysB[k]);
            if (hasA)
                pose[pairs[k].b] = pose[pairs[k].a] * r.t();
            else
                pose[pairs[k].a] = pose[pairs[k].b] * r;
            grown = true;
            break;
        }
    }
    double sum = 0;
    size_t count = 0;
    for (size_t k = 0; k < pairs.size(); ++k)
    {
        // Pairs whose cameras were never reached from the anchor add nothing. All other pairs,
        // including those closing loops, are scored.
        if (!pose.count(pairs[k].a) || !pose.count(pairs[k].b))
            continue;
        const cv::Matx33d pa = pose[pairs[k].a], pb = pose[pairs[k].b];
        for (size_t i = 0; i < raysA[k].size(); ++i)
        {
            const cv::Vec3d d = pa * raysA[k][i] - pb * raysB[k][i];
            sum += d.dot(d);
            ++count;
        }
    }
    // Rays are unit vectors, so each term is a squared chord between 0 and 4.
    return count > 0 ? sum / count : std::numeric_limits<double>::infinity();
}

} // namespace

double estimateFieldOfView(const std::vector<ControlPoint>& points, LensKind lens, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    std::map<std::pair<unsigned int, unsigned int>, Pair> byPair;
    for (const ControlPoint& cp : points)
    {
        if (cp.imageA == cp.imageB)
            continue;
        // Ends are swapped so every pair is stored with a < b, and points seen as (5,2) and (2,5)
        // land in one pair.
        const bool swap = cp.imageA > cp.imageB;
        Pair& p = byPair[swap ? std::make_pair(cp.imageB, cp.imageA) : std::make_pair(cp.imageA, cp.imageB)];
        p.a = std::min(cp.imageA, cp.imageB);
        p.b = std::max(cp.imageA, cp.imageB);
        p.inA.emplace_back(swap ? cv::Point2d(cp.xB, cp.yB) : cv::Point2d(cp.xA, cp.yA));
        p.inB.emplace_back(swap ? cv::Point2d(cp.xA, cp.yA) : cv::Point2d(cp.xB, cp.yB));
    }
    std::vector<Pair> pairs;
    for (auto& entry : byPair)
        if (entry.second.inA.size() >= kMinPairPoints)
            pairs.push_back(std::move(entry.second));
    if (pairs.empty())
        return 0;
    // Stable sort keeps equally sized pairs in map order, that is, ascending by image pair.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& x, const Pair& y) { return x.inA.size() > y.inA.size(); });

    // A coarse sweep over what the lens can be, then a finer one around the best.
    const double lo = lens == LensKindRectilinear ? 20 : 60;
    const double hi = lens == LensKindRectilinear ? 170 : 340;
    double best = 0, bestError = std::numeric_limits<double>::infinity();
    // The 1e-9 lets the last step reach hi despite rounding. A rectilinear lens tries 20, 22 … 170
    // and a fisheye 60 … 340.
    for (double h = lo; h <= hi + 1e-9; h += 2)
    {
        const double e = rigError(pairs, lens, h, width, height);
        if (e < bestError)
        {
            bestError = e;
            best = h;
        }
    }
    // A minimum at either end means the true value may lie outside the range.
    if (best <= lo || best >= hi)
        return 0;
    const double coarse = best;
    // bestError carries over from the coarse sweep, so a fine candidate replaces the coarse winner
    // only when strictly better.
    for (double h = coarse - 2; h <= coarse + 2 + 1e-9; h += 0.1)
    {
        const double e = rigError(pairs, lens, h, width, height);
        if (e < bestError)
        {
            bestError = e;
            best = h;
        }
    }
    return best;
}
