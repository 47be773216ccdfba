/*
 * Estimates a homography between the A and B points of a match list by RANSAC. estimateHomography
 * centres both sides on the means of all matches. It then repeatedly draws 5 distinct matches,
 * solves their 10 x 8 least-squares system with solve, and scores every other match by squared
 * transfer error. The largest inlier set and its model are kept in best_. solve reuses rows_, rhs_
 * and solution_ as scratch between calls.
 */
#include "calib/match/HomographyEstimator.h"

#include "platform/base/Check.h"

#include <cmath>
#include <cstdio>

namespace
{
// Five matches give 10 equations for the 8 unknowns, so each sample is fitted in the least-squares
// sense.
constexpr int kSampleSize = 5;
constexpr int kUnknowns = 8;
} // namespace

void HomographyModel::map(double x, double y, double& outX, double& outY) const
{
    const double dx = x - cxA;
    const double dy = y - cyA;
    // h8 is fixed at 1, so w is the projective denominator.
    const double w = h[6] * dx + h[7] * dy + 1;
    outX = (h[0] * dx + h[1] * dy + h[2]) / w + cxB;
    outY = (h[3] * dx + h[4] * dy + h[5]) / w + cyB;
}

// Least squares of the sample's 2n equations by Givens rotations, then back substitution.
bool HomographyEstimator::solve(const HomographyModel& centre, const PointMatch* const* sample,
                                int count, std::array<double, 8>& h)
{
    const int n = 2 * count;
    rows_.assign(static_cast<size_t>(n) * kUnknowns, 0.0);
    rhs_.assign(n, 0.0);
    for (int i = 0; i < count; ++i)
    {
        const double b = sample[i]->fxA - centre.cxA;
        const double c = sample[i]->fyA - centre.cyA;
        const double f = sample[i]->fxB - centre.cxB;
        const double g = sample[i]->fyB - centre.cyB;
        double* r0 = &rows_[static_cast<size_t>(2 * i) * kUnknowns];
        double* r1 = r0 + kUnknowns;
        // From f * (h6 b + h7 c + 1) = h0 b + h1 c + h2 moved into linear form, and the same for g
        // with h3..h5.
        const double e0[kUnknowns] = {b, c, 1, 0, 0, 0, -f * b, -f * c};
        const double e1[kUnknowns] = {0, 0, 0, b, c, 1, -g * b, -g * c};
        std::copy(e0, e0 + kUnknowns, r0);
        std::copy(e1, e1 + kUnknowns, r1);
        rhs_[2 * i] = f;
        rhs_[2 * i + 1] = g;
    }
    auto at = [&](int r, int c) -> double& { return rows_[static_cast<size_t>(r) * kUnknowns + c]; };
    // 2^-52: when the diagonal is negligible beside the entry below it, a rotation would amount to
    // a signed row exchange, so that exchange is done directly.
    const double tiny = std::ldexp(1.0, -52);
    for (int j = 0; j < kUnknowns; ++j)
    {
        for (int i = j + 1; i < n; ++i)
        {
            const double below = at(i, j);
            if (below == 0)
                continue;
            const double diag = at(j, j);
            if (std::fabs(diag) < std::fabs(below) * tiny)
            {
                // Rotation by 90 degrees: exchange the rows, changing the sign of one.
                for (int k = j; k < kUnknowns; ++k)
                {
                    const double t = at(j, k);
                    at(j, k) = at(i, k);
                    at(i, k) = -t;
                }
                const double t = rhs_[j];
                rhs_[j] = rhs_[i];
                rhs_[i] = -t;
                continue;
            }
            // The sign of r follows diag, so cs is never negative.
            const double r = std::copysign(std::hypot(diag, below), diag);
            const double cs = diag / r;
            const double sn = below / r;
            for (int k = j; k < kUnknowns; ++k)
            {
                const double top = at(j, k);
                const double bottom = at(i, k);
                at(j, k) = cs * top + sn * bottom;
                at(i, k) = -sn * top + cs * bottom;
            }
            // An exact zero, so that no rounding residue stays below the diagonal.
            at(i, j) = 0;
            const double top = rhs_[j];
            const double bottom = rhs_[i];
            rhs_[j] = cs * top + sn * bottom;
            rhs_[i] = -sn * top + cs * bottom;
        }
    }
    // The first 8 rows are now upper triangular; the rest hold only residuals. A zero pivot means
    // the sample does not fix all eight unknowns.
    for (int j = kUnknowns - 1; j >= 0; --j)
    {
        if (at(j, j) == 0)
        {
            std::fprintf(stderr, "Failed to solve the linear system\n");
            return false;
        }
        double s = rhs_[j];
        for (int k = j + 1; k < kUnknowns; ++k)
            s -= at(j, k) * solution_[k];
        solution_[j] = s / at(j, j);
    }
    h = solution_;
    return true;
}

void HomographyEstimator::estimateHomography(PointMatchList& matches, PointMatchList& outliers)
{
    ZTVO_CHECK(matches.size() >= 5, "HomographyEstimator::estimateHomography");
    // One centring for the whole list, shared by every sample, so that all models live in the same
    // coordinates and best_ can report it.
    const double count = static_cast<double>(matches.size());
    HomographyModel centred;
    for (const auto& m : matches)
    {
        centred.cxA += m->fxA;
        centred.cyA += m->fyA;
        centred.cxB += m->fxB;
        centred.cyB += m->fyB;
    }
    centred.cxA /= count;
    centred.cyA /= count;
    centred.cxB /= count;
    centred.cyB /= count;
    // Squared because transferError is squared: threshold 5 gives 25.
    const double limit = static_cast<double>(threshold) * threshold;
    PointMatchList bestInliers;
    PointMatchList bestOutliers;
    HomographyModel bestModel = centred;
    PointMatchList pool;
    PointMatchList inliers;
    PointMatchList rejected;
    const PointMatch* sample[kSampleSize];
    for (int it = 0; it < iterations; ++it)
    {
        // A fresh copy each time; drawn matches are erased so the sample holds 5 distinct ones.
        pool = matches;
        inliers.clear();
        rejected.clear();
        for (int s = 0; s < kSampleSize; ++s)
        {
            const long long size = static_cast<long long>(pool.size());
            // Computed in long long; with next at most Random15::kMax the index stays within
            // 0..size-1, e.g. size 20 and next = kMax gives 19.
            const long long index = random.next() * (size - 1) / Random15::kMax;
            // Sampled matches count as inliers without being tested.
            inliers.push_back(pool[index]);
            sample[s] = pool[index].get();
            pool.erase(pool.begin() + index);
        }
        std::array<double, 8> h;
        if (!solve(centred, sample, kSampleSize, h))
            continue;
        HomographyModel model = centred;
        model.h = h;
        for (const auto& m : pool)
        {
            double px, py;
            model.map(m->fxA, m->fyA, px, py);
            // Stored on the match itself, so each iteration overwrites it.
            m->transferError = (m->fxB - px) * (m->fxB - px) + (m->fyB - py) * (m->fyB - py);
            if (m->transferError < limit)
                inliers.push_back(m);
            else
                rejected.push_back(m);
        }
        const bool noOutlier = rejected.empty();
        // Strictly larger, so on a tie the earlier set stays.
        if (inliers.size() > bestInliers.size())
        {
            bestInliers.swap(inliers);
            bestOutliers.swap(rejected);
            bestModel = model;
        }
        // Every match fits, so no later sample can do better.
        if (noOutlier)
            break;
    }
    // If no sample was solved, both lists end empty and the model has only the centroids with h
    // all zero.
    best_ = bestModel;
    matches.swap(bestInliers);
    outliers.swap(bestOutliers);
}
