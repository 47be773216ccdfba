#pragma once

// Exposure gains of the live cameras: the frames are reprojected into a small equirectangular
// panorama and measured there by ExposureColorCorrect. prepare once (slow: builds the maps
// and the overlaps), then correct per request, clear when done.

#include "engine/exposure/ExposureColorCorrect.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class ImageVisualCorrect
{
public:
    // Reads the camera records of paramFile and builds, for frames of srcSize, the maps into a
    // panorama of dstSize. Failures are logged; the object is then empty.
    bool prepare(const std::string& paramFile, cv::Size srcSize, cv::Size dstSize);
    // One gain per camera from one frame per camera (8-bit, three or four channels, srcSize).
    // gains is emptied first; failures are logged and return false.
    bool correct(const std::vector<cv::Mat>& frames, std::vector<double>& gains);
    void clear();
    // Why the last prepare failed, for the user; empty after a successful one.
    const std::string& lastErrorText() const { return lastError; }

    ExposureColorCorrect compensator;
    std::vector<cv::Mat> maps;
    int numImages = 0;
    cv::Size srcSize;
    cv::Size dstSize;
    int prepared = 0;
    std::string lastError;
};
