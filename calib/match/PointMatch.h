#pragma once

#include "calib/sift/KeyPoint.h"

#include <memory>
#include <string>
#include <vector>

// One keypoint correspondence between two images. Both position pairs hold the same
// numbers: the homography estimator reads the first, the duplicate rule and the control
// points the second.
struct PointMatch
{
    double fxA = 0;
    double fyA = 0;
    double fxB = 0;
    double fyB = 0;
    double xA = 0;
    double yA = 0;
    double xB = 0;
    double yB = 0;
    double dist1 = 0;         // squared descriptor distance of B from A
    double dist2 = 0;         // squared distance of A's next worse neighbour
    double transferError = 0; // squared, written by the homography estimator
    std::shared_ptr<libsift::KeyPoint> keyPointA;
    std::shared_ptr<libsift::KeyPoint> keyPointB;
    std::string imageNameA;
    std::string imageNameB;
};

using PointMatchList = std::vector<std::shared_ptr<PointMatch>>;
