#pragma once

// Exposure gains (one double per camera, 1.0 = unchanged) from the grey images of the
// cameras over their overlaps, and their 256-entry tone tables.

#include <opencv2/core.hpp>

#include <vector>

// Least-squares gains that make the cameras agree on their pairwise overlaps (the
// overlap of two cameras is overlapMasks[i] AND overlapMasks[j]), pulled towards 1.0.
// A singular system gives 1.0 for every camera.
void calcGains(const std::vector<cv::Mat>& greyImages, const std::vector<cv::Mat>& overlapMasks,
               std::vector<double>& gains);

// Tone table of gain k (> 0): k x v near k = 1, otherwise a quadratic curve that leaves
// black with slope about k and ends at white.
void getLUT(std::vector<unsigned char>& lut, double k);

// One table per gain. False, with no tables, for an empty list or a gain that is not a
// positive finite number.
bool getLUTs(const std::vector<double>& gains, std::vector<std::vector<unsigned char>>& luts);
