#pragma once

#include "calib/match/PointMatch.h"
#include "calib/match/Random15.h"

#include <array>
#include <vector>

// Homography h0..h7 (h8 = 1) between coordinates taken relative to the centroids of the
// list it was estimated on.
struct HomographyModel
{
    std::array<double, 8> h{};
    double cxA = 0;
    double cyA = 0;
    double cxB = 0;
    double cyB = 0;

    // Where a point (x, y) of image A lands in image B.
    void map(double x, double y, double& outX, double& outY) const;
};

// RANSAC over one list of matches: samples of 5 matches, least-squares homographies,
// inliers closer than threshold pixels.
class HomographyEstimator
{
public:
    int iterations = 1000;
    int threshold = 5;
    Random15 random;

    // Replaces matches (at least 5) by the best inlier set and fills outliers with the
    // rest; both end empty when no sample could be solved.
    void estimateHomography(PointMatchList& matches, PointMatchList& outliers);

    // The model of the best inlier set.
    const HomographyModel& model() const { return best_; }

private:
    bool solve(const HomographyModel& centre, const PointMatch* const* sample, int count,
               std::array<double, 8>& h);

    std::vector<double> rows_;
    std::vector<double> rhs_;
    std::array<double, 8> solution_{};
    HomographyModel best_;
};
