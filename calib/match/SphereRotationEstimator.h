#pragma once

#include "calib/match/PointMatch.h"
#include "calib/match/Random15.h"

#include <opencv2/core/matx.hpp>

#include <vector>

// The turn R with R a ~ b over pairs of unit rays (least squares).
cv::Matx33d rotationBetweenRays(const std::vector<cv::Vec3d>& a, const std::vector<cv::Vec3d>& b);

// Two fisheye views of one rig: the turn between the cameras and the focal length of their
// shared equidistant lens (pixels per radian), about the images' common centre.
struct SphereRotationModel
{
    cv::Matx33d rotation = cv::Matx33d::eye(); // ray in camera B = rotation x ray in camera A
    double focal = 0;
};

// RANSAC over one list of matches between two fisheye images: samples of 3 matches give the
// focal length (two rays keep their angle under a turn) and the turn; inliers are the matches
// whose rays meet closer than threshold pixels at that focal length. The best set's model is
// refined on all its matches, which takes in the true matches of the whole overlap, however
// far it bends (a ring two back-to-back lenses share, lobes above and below the horizon).
class SphereRotationEstimator
{
public:
    int iterations = 1000;
    int threshold = 4;
    Random15 random;
    // Optical centre of both images and the focal lengths the lens can have, in pixels.
    double centreX = 0;
    double centreY = 0;
    double minFocal = 1;
    double maxFocal = 1e4;

    // Replaces matches (at least 3) by the best inlier set and fills outliers with the rest;
    // both end empty when no sample could be solved.
    void estimate(PointMatchList& matches, PointMatchList& outliers);

    const SphereRotationModel& model() const { return best_; }

private:
    struct Polar
    {
        double rA, cosA, sinA; // radius and direction about the centre in image A
        double rB, cosB, sinB;
    };

    // Candidate models of one sample; false when its rays fit no focal length of the range.
    bool solveSample(const int* sample, std::vector<SphereRotationModel>& models) const;
    // Indices of the matches that fit the model.
    void inliersOf(const SphereRotationModel& m, std::vector<int>& inliers) const;
    // Least-squares turn of the listed matches at one focal length; their squared error in
    // pixels comes back in error.
    cv::Matx33d fitRotation(const std::vector<int>& matches, double focal, double* error) const;
    // The focal length and turn that fit the listed matches best near the model's.
    SphereRotationModel refine(const SphereRotationModel& m, const std::vector<int>& matches) const;

    std::vector<Polar> polar_;
    SphereRotationModel best_;
};
