/*
 * Estimates the rotation and equidistant focal length between two fisheye images by RANSAC.
 * `estimate` first converts every match into polar form about the common centre and stores it in
 * `polar_`, which the private helpers read, so they are only valid after that step. For each
 * random sample of three matches, `solveSample` finds focal lengths at which the sample's ray
 * angles agree, and then fits a rotation with `rotationBetweenRays`. `inliersOf` scores each
 * candidate, and the best one is kept in `best_`. Afterwards, `refine` runs a golden-section
 * search around the best focal length, and the matches are split into inliers and outliers.
 */
#include "calib/match/SphereRotationEstimator.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{

constexpr int kSampleSize = 3;
// Focal lengths tried per sample before the root is narrowed down.
constexpr int kFocalSteps = 32;
constexpr int kBisections = 24;
// RANSAC stops once a better set is this unlikely to be drawn.
constexpr double kConfidence = 0.999;
constexpr int kRefinements = 3;

// Equidistant projection: the angle from the axis is radius / focal, and the unit ray points along
// the image direction (c, s).
cv::Vec3d ray(double r, double c, double s, double focal)
{
    const double theta = r / focal;
    const double st = std::sin(theta);
    return cv::Vec3d(st * c, st * s, std::cos(theta));
}

} // namespace

// Least-squares rotation from the correlation matrix of the ray pairs and its singular value
// decomposition. Pairs beyond the shorter list are ignored.
cv::Matx33d rotationBetweenRays(const std::vector<cv::Vec3d>& a, const std::vector<cv::Vec3d>& b)
{
    cv::Matx33d h = cv::Matx33d::zeros();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        h += b[i] * a[i].t();
    cv::Matx33d u, vt;
    cv::Matx31d w;
    cv::SVD::compute(h, w, u, vt);
    cv::Matx33d d = cv::Matx33d::eye();
    // A negative determinant means U V^T is a reflection; flipping the last axis turns it into the
    // nearest proper rotation.
    if (cv::determinant(u * vt) < 0)
        d(2, 2) = -1;
    return u * d * vt;
}

bool SphereRotationEstimator::solveSample(const int* sample, std::vector<SphereRotationModel>& models) const
{
    models.clear();
    const Polar& p0 = polar_[sample[0]];
    const Polar& p1 = polar_[sample[1]];
    const Polar& p2 = polar_[sample[2]];
    // A turn keeps the angle between two rays: the focal lengths where the pair's angle is the
    // same in both images.
    const double turnA = p0.cosA * p1.cosA + p0.sinA * p1.sinA;
    const double turnB = p0.cosB * p1.cosB + p0.sinB * p1.sinB;
    auto gap = [&](double inverseFocal) {
        const double a0 = p0.rA * inverseFocal, a1 = p1.rA * inverseFocal;
        const double b0 = p0.rB * inverseFocal, b1 = p1.rB * inverseFocal;
        const double dotA = std::sin(a0) * std::sin(a1) * turnA + std::cos(a0) * std::cos(a1);
        const double dotB = std::sin(b0) * std::sin(b1) * turnB + std::cos(b0) * std::cos(b1);
        return dotA - dotB;
    };
    // The scan runs over the inverse focal length, from 1 / maxFocal to 1 / minFocal, in 32 equal
    // steps.
    const double lo = 1 / maxFocal, hi = 1 / minFocal;
    const double step = (hi - lo) / kFocalSteps;
    double uPrev = lo, gPrev = gap(lo);
    // Each sign change of the gap brackets a focal length; the scan stops after two candidates.
    for (int k = 1; k <= kFocalSteps && models.size() < 2; ++k)
    {
        const double u = lo + step * k;
        const double g = gap(u);
        if ((gPrev < 0) != (g < 0))
        {
            double a = uPrev, b = u, ga = gPrev;
            // 24 halvings shrink the bracket to 2^-24 of one scan step.
            for (int i = 0; i < kBisections; ++i)
            {
                const double m = 0.5 * (a + b);
                const double gm = gap(m);
                if ((gm < 0) == (ga < 0))
                {
                    a = m;
                    ga = gm;
                }
                else
                    b = m;
            }
            // The inverse of the bracket's midpoint.
            const double focal = 2 / (a + b);
            // The third match must keep its angles to the other two as well.
            const double tolerance = 2.0 * threshold / focal;
            bool fits = true;
            std::vector<cv::Vec3d> raysA, raysB;
            for (const Polar* p : {&p0, &p1, &p2})
            {
                raysA.push_back(ray(p->rA, p->cosA, p->sinA, focal));
                raysB.push_back(ray(p->rB, p->cosB, p->sinB, focal));
            }
            for (int i = 0; i < 2 && fits; ++i)
            {
                const double angleA = std::acos(std::max(-1.0, std::min(1.0, raysA[i].dot(raysA[2]))));
                const double angleB = std::acos(std::max(-1.0, std::min(1.0, raysB[i].dot(raysB[2]))));
                fits = std::fabs(angleA - angleB) < tolerance;
            }
            if (fits)
                models.push_back({rotationBetweenRays(raysA, raysB), focal});
        }
        uPrev = u;
        gPrev = g;
    }
    return !models.empty();
}

void SphereRotationEstimator::inliersOf(const SphereRotationModel& m, std::vector<int>& inliers) const
{
    inliers.clear();
    // Squared chord between unit rays; multiplied by focal, the chord is in pixels. Example:
    // threshold 4 and focal 400 give a limit of 1e-4, that is a chord under 0.01.
    const double limit = (threshold / m.focal) * (threshold / m.focal);
    for (size_t i = 0; i < polar_.size(); ++i)
    {
        const Polar& p = polar_[i];
        const cv::Vec3d d = m.rotation * ray(p.rA, p.cosA, p.sinA, m.focal) - ray(p.rB, p.cosB, p.sinB, m.focal);
        if (d.dot(d) < limit)
            inliers.push_back(static_cast<int>(i));
    }
}

cv::Matx33d SphereRotationEstimator::fitRotation(const std::vector<int>& matches, double focal, double* error) const
{
    std::vector<cv::Vec3d> a, b;
    a.reserve(matches.size());
    b.reserve(matches.size());
    for (int i : matches)
    {
        const Polar& p = polar_[i];
        a.push_back(ray(p.rA, p.cosA, p.sinA, focal));
        b.push_back(ray(p.rB, p.cosB, p.sinB, focal));
    }
    const cv::Matx33d r = rotationBetweenRays(a, b);
    if (error)
    {
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const cv::Vec3d d = r * a[i] - b[i];
            sum += d.dot(d);
        }
        *error = sum * focal * focal;
    }
    return r;
}

SphereRotationModel SphereRotationEstimator::refine(const SphereRotationModel& m, const std::vector<int>& matches) const
{
    // Golden-section search of the focal length within 10 percent of the sample's.
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    // The search interval never leaves the lens's focal range.
    double a = std::max(minFocal, m.focal * 0.9), b = std::min(maxFocal, m.focal * 1.1);
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double ec = 0, ed = 0;
    fitRotation(matches, c, &ec);
    fitRotation(matches, d, &ed);
    for (int i = 0; i < 30; ++i)
    {
        // The lower-error probe stays inside; only one new fit is needed per step.
        if (ec < ed)
        {
            b = d;
            d = c;
            ed = ec;
            c = b - ratio * (b - a);
            fitRotation(matches, c, &ec);
        }
        else
        {
            a = c;
            c = d;
            ec = ed;
            d = a + ratio * (b - a);
            fitRotation(matches, d, &ed);
        }
    }
    SphereRotationModel out;
    out.focal = 0.5 * (a + b);
    // The rotation is refitted at the final focal length.
    out.rotation = fitRotation(matches, out.focal, nullptr);
    return out;
}

void SphereRotationEstimator::estimate(PointMatchList& matches, PointMatchList& outliers)
{
    const int n = static_cast<int>(matches.size());
    outliers.clear();
    best_ = SphereRotationModel();
    // Fewer matches than a sample leaves both lists empty.
    if (n < kSampleSize)
    {
        matches.clear();
        return;
    }
    polar_.resize(matches.size());
    for (size_t i = 0; i < matches.size(); ++i)
    {
        const PointMatch& m = *matches[i];
        Polar& p = polar_[i];
        auto toPolar = [&](double x, double y, double& r, double& c, double& s) {
            const double dx = x - centreX, dy = y - centreY;
            r = std::hypot(dx, dy);
            // A point at the centre has no direction, so (1, 0) is used; its radius of 0 makes the
            // direction irrelevant.
            c = r > 0 ? dx / r : 1;
            s = r > 0 ? dy / r : 0;
        };
        toPolar(m.fxA, m.fyA, p.rA, p.cosA, p.sinA);
        toPolar(m.fxB, m.fyB, p.rB, p.cosB, p.sinB);
    }

    std::vector<int> pool(n);
    std::iota(pool.begin(), pool.end(), 0);
    std::vector<int> bestInliers, inliers;
    std::vector<SphereRotationModel> models;
    for (int it = 0; it < iterations; ++it)
    {
        // Three distinct matches, drawn from the front of a shuffled pool.
        int sample[kSampleSize];
        for (int k = 0; k < kSampleSize; ++k)
        {
            const int left = n - k;
            // Partial shuffle: j lies in k..n-1 because next() never exceeds kMax. Example: n =
            // 10, k = 0 and next() = 16384 give j = 16384 x 9 / 32767 = 4.
            const int j = k + static_cast<int>(static_cast<long long>(random.next()) * (left - 1) / Random15::kMax);
            std::swap(pool[k], pool[j]);
            sample[k] = pool[k];
        }
        if (!solveSample(sample, models))
            continue;
        for (const SphereRotationModel& m : models)
        {
            inliersOf(m, inliers);
            if (inliers.size() > bestInliers.size())
            {
                best_ = m;
                bestInliers.swap(inliers);
            }
        }
        if (bestInliers.empty())
            continue;
        if (static_cast<int>(bestInliers.size()) == n)
            break;
        const double w = static_cast<double>(bestInliers.size()) / n;
        // Chance that a sample of 3 holds an outlier when a share w of the matches are inliers.
        const double miss = 1 - w * w * w;
        // Stops once enough samples were drawn for 99.9 percent confidence. Example: w = 0.5 gives
        // miss = 0.875 and log(0.001) / log(0.875) is about 51.7, so the loop stops after 52
        // iterations.
        if (miss <= 0 || it + 1 >= std::log(1 - kConfidence) / std::log(miss))
            break;
    }
    if (bestInliers.empty())
    {
        matches.clear();
        return;
    }
    for (int k = 0; k < kRefinements; ++k)
    {
        const SphereRotationModel m = refine(best_, bestInliers);
        inliersOf(m, inliers);
        // A refinement is kept only if it does not lose inliers.
        if (inliers.size() < bestInliers.size())
            break;
        best_ = m;
        bestInliers.swap(inliers);
    }

    PointMatchList kept;
    std::vector<char> isInlier(matches.size(), 0);
    for (int i : bestInliers)
        isInlier[i] = 1;
    // Both lists keep the matches' original order.
    for (size_t i = 0; i < matches.size(); ++i)
        (isInlier[i] ? kept : outliers).push_back(matches[i]);
    matches.swap(kept);
}
