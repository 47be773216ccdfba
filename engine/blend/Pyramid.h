#pragma once

#include <opencv2/core.hpp>

// Image pyramids whose horizontal border rule is chosen by the caller: cv::BORDER_WRAP for a
// full panorama (the left and right edges are neighbours) or cv::BORDER_DEFAULT. The vertical
// border is always cv::BORDER_DEFAULT. Channels are filtered independently with the 5-tap
// kernel (1, 4, 6, 4, 1). A dsize of (0, 0) selects the default destination size.
// dst is (re)created and must not be src.

// Reduce by two: CV_8U, CV_16U, CV_16S, CV_32S ((s + 128) >> 8) and CV_32F, CV_64F (s / 256).
// Default size ((cols + 1) / 2, (rows + 1) / 2).
void pyramidDown(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int horiBorderType);

// Expand by two: CV_8U, CV_16U, CV_16S, CV_32S ((s + 32) >> 6) and CV_32F, CV_64F (s / 64).
// Default size (2 cols, 2 rows). A destination one wider (or higher) than twice the source
// repeats the last computed column (row).
void pyramidUp(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int horiBorderType);

// Reduce by two into the unnormalised CV_32S sums (kernel total 256) of a CV_8U, CV_16U or
// CV_16S source, keeping its channel count.
void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int horiBorderType);
