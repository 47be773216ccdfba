#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Adds the grey values of image under mask (both CV_8UC1, one size) into a 256-bin
// histogram; hist is sized to 256 entries, existing counts are kept.
void calcHist(const cv::Mat& image, const cv::Mat& mask, std::vector<int>& hist);

// Number of bins above 0 of a 256-bin histogram.
int countNonZeroHistBins(const std::vector<int>& hist);
