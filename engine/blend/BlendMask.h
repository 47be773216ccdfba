#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Masks are CV_8UC1, 255 where a camera (or region) is present and 0 elsewhere; masks handled
// together have one size. Mask lists are in camera order, which breaks ties.

// False for an empty list; true when every matrix has exactly that type.
bool checkType(const std::vector<cv::Mat>& mats, int type);
// False for an empty list; true when every matrix has the rows and columns of the first.
bool checkSize(const std::vector<cv::Mat>& mats);

// Smallest rectangle holding every non-zero pixel; (0, 0, 0, 0) when there is none.
cv::Rect getNonZeroBoundingRect(const cv::Mat& mask);

// Gives each overlap pixel to the mask in which it lies deeper (ties stay with mask1); the
// masks are disjoint afterwards.
void separateMask(cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& intersect);

// Divides the whole plane between the masks: out1 gets what is strictly nearer to (or, in the
// overlap, strictly deeper in) mask1, out2 the rest. intersect afterwards holds the overlap
// pixels given to out2.
void splitRegion(const cv::Mat& mask1, const cv::Mat& mask2, cv::Mat& intersect, cv::Mat& out1, cv::Mat& out2);

// Adds to fill1 and fill2 the pixels outside the overlap that are nearer to mask1 (fill1) or
// not (fill2); fill1 and fill2 keep what they hold.
void fillExclusiveRegion(const cv::Mat& mask1, const cv::Mat& mask2, const cv::Mat& intersect, cv::Mat& fill1,
                         cv::Mat& fill2);

// Pairwise disjoint masks whose union is the union of the input; a pixel goes to a later
// camera only where it lies strictly deeper in it than in the union of the earlier ones.
void getNonIntersectingMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& uniqueMasks);

// Outer contours with every boundary pixel, in mask coordinates also along the image edge.
// False (and no contours) for a missing or non-CV_8UC1 mask.
bool getMaskContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours);

// The largest radius of 100, 97, ..., 4, 1 for which the examined contour points of every
// disjoint region lie at least that deep in the camera's own mask (dists: CV_32FC1 depth maps
// of the masks); -1 for bad input.
int getBlendRadius(const std::vector<cv::Mat>& masks, const std::vector<cv::Mat>& uniqueMasks,
                   const std::vector<cv::Mat>& dists);

// Each camera's disjoint region grown across its seams, never beyond the camera's mask.
void getExtendedMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& extendedMasks);

// CV_32FC1 per-camera weights of a feathered blend of the disjoint regions.
void getLinearBlendWeights(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& weights);

// CV_32FC1 weights from 8-bit weight images: value / sum where several are non-zero, exactly 1
// where one is, 0 where none is.
void normalizeWeights32F(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& weights);

// CV_32SC1 fixed-point weights (65536 = 1): truncate(value / sum x 65536 + 1), at least 1.
void normalizeWeights32S(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& weights);
