#pragma once

#include <opencv2/core.hpp>

// Options of serialBlend. Out-of-range values are replaced by serialBlend on its own copy.
struct BlendParam
{
    int seamMode = 0;       // 0 no seam, 1 split by distance, 2 graph-cut seam
    int blendType = 0;      // 0 paste, 1 linear, 2 multi-band
    int linearRadius = 0;   // feather radius of the linear blend
    int maxLevels = 0;      // multi-band level limit
    int minSize = 0;        // smallest pyramid side
    int seamScale = 0;      // reduction factor of the coarse graph cut
    int seamSearchMode = 0; // 1 cut at full resolution, anything else coarse-to-fine
    int refineSeam = 0;     // non-zero: refine the coarse cut at full resolution
    double roiRatio = 0;    // below this fill of its rectangle the overlap is cut in a band
};

// Adds one camera image (CV_8UC3, in panorama coordinates) with its mask (CV_8UC1, non-zero =
// covered) to the running panorama blendImage and its coverage blendMask, changed in place.
// Afterwards blendMask is the union of every mask added so far. With a seam mode, pixels
// outside the grown bounding rectangles of the two coverages are not touched.
void serialBlend(const BlendParam& param, const cv::Mat& image, const cv::Mat& mask, cv::Mat& blendImage,
                 cv::Mat& blendMask);
