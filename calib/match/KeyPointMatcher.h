#pragma once

#include "calib/match/PointMatch.h"
#include "calib/model/ControlPoint.h"
#include "calib/sift/KeyPoint.h"
#include "engine/params/PhotoParam.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QProgressDialog;

// What the calculation tells the matcher about its images (all images share it).
struct FeatureImageInfo
{
    ImageType lensType = ImageTypeRectilinear;
    int imageWidth = 0;  // size of the scaled images the keypoints were found in
    int imageHeight = 0;
    double hfov = 0;     // degrees
    double scaleFactor = 1; // scaled size / full size
};

// Sort key of a match, smaller for a more distinctive one: dist1 / (dist2 - dist1), and
// infinity when the next neighbour is no farther (never 0 / 0).
double matchRank(const PointMatch& match);

// Matches the keypoints of all images (imageIndex 0..imageCount-1, one name per keypoint)
// and turns the geometrically consistent matches (under a turn on the sphere for fisheye
// lenses, a homography for rectilinear ones) into at most 30 control points per ordered
// image pair, spread over the pair's overlap, in full-size pixels. Progress runs from progressFrom to progressTo;
// cancelling shortens the search. False when there is no keypoint or the search tree
// cannot be built.
bool matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount,
                    std::vector<std::shared_ptr<libsift::KeyPoint>> keypoints,
                    const FeatureImageInfo& info, int progressFrom, int progressTo,
                    QProgressDialog* dialog, std::vector<ControlPoint>& controlPoints);

// Tests only: every cell's RANSAC is seeded with `seed` instead of the clock's second, so a
// run can be repeated; fixed = false gives the clock back. The product never calls it.
void setRansacSeedForTesting(bool fixed, uint32_t seed = 0);

// Takes control points from the scaled images back to full size, for every lens type alike.
void unscaleControlPoints(std::vector<ControlPoint>& controlPoints, ImageType lensType,
                          double hfov, int imageWidth, int imageHeight, double scaleFactor);
