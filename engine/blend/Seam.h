#pragma once

// Graph-cut seams between two images that overlap in the panorama. Every pixel is a
// vertex; neighbours are joined by edges that cost more where the two images differ, and
// each mask ties its own pixels to one terminal (mask1 the source, mask2 the sink). The
// cut is written back into the masks: an overlap pixel ends in exactly one of them, a
// pixel that one mask covers alone stays in it. Masks are changed in place, so views
// into larger masks change those.

#include <opencv2/core.hpp>

// Per pixel the Euclidean distance of the two B, G, R colours (CV_32FC1).
void calcRGBColorDiff(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& diff);

// The cut over every pixel of a difference image. termWeight ties each masked pixel to
// its terminal; penalty is added to edges that touch a pixel outside either mask. With
// horiWrap the last column is joined to the first.
void findSeam(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, float termWeight, float penalty,
              bool horiWrap);

// The cut over two CV_8UC3 images, on their blurred colour difference.
void findSeam(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2, bool horiWrap);

// Numbers the set pixels of a mask in row-major order (-1 elsewhere, CV_32SC1) and
// returns how many there are.
int labelIndex(const cv::Mat& mask, cv::Mat& index);

// The cut restricted to the pixels with index >= 0; numVertices is the count of those.
void findSeamInIndexedROI(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& index,
                          int numVertices, float termWeight, float penalty, bool horiWrap);

// The cut restricted to a band around roi.
void findSeamInROI(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& roi, cv::Mat& mask1,
                   cv::Mat& mask2, bool horiWrap);

// Coarse-to-fine cut: on images reduced by scale, then (with refine) at full resolution
// in a band around the coarse seam.
void findSeamScaleDown(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2,
                       bool horiWrap, int scale, bool refine);

// Mask reduction by scale (blocks of scale x scale, the last ones partial): a reduced
// pixel is 255 when any (Augment) or every (Shrink) pixel of its block is set.
void downMaskAugment(const cv::Mat& src, cv::Mat& dst, int scale);
void downMaskShrink(const cv::Mat& src, cv::Mat& dst, int scale);

// Mask enlargement to size: dst(y, x) = src(y / scale, x / scale).
void upMask(const cv::Mat& src, cv::Mat& dst, int scale, cv::Size size);

// Difference image reduction: box blur over about one block, then one sample per block.
void downDiff(const cv::Mat& src, cv::Mat& dst, int scale);
