#pragma once

// Exposure gains of the cameras of one rig, measured on images already reprojected into a
// reduced panorama: prepared once with the camera masks, then run on any number of image
// sets.

#include <opencv2/core.hpp>

#include <vector>

class ExposureColorCorrect
{
public:
    // Keeps copies of the masks (CV_8UC1, one size, 255 where a camera sees) and their
    // overlaps. False for an empty list or a mask of another type or size.
    bool prepare(const std::vector<cv::Mat>& masks);
    // One gain per camera from images (8-bit, B, G, R and an optional ignored fourth byte)
    // of the masks' size. False without a preparation or for a bad image. A camera that sees
    // an almost uniform picture gives 1.0 for every camera.
    bool correct(const std::vector<cv::Mat>& images, std::vector<double>& gains) const;

    int numImages = 0;
    int rows = 0, cols = 0;
    int prepared = 0;
    std::vector<cv::Mat> masks;
    std::vector<cv::Mat> overlapMasks;
};

// Per camera, 255 where its extended mask overlaps the extended mask of any other camera.
void getOverlapMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& overlapMasks);
