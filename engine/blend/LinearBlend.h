#pragma once

#include <opencv2/core.hpp>

// Feather blend of two CV_8UC3 images: each mask (CV_8UC1, 0 or 255) is blurred with a
// (2 radius + 1) square Gaussian, limited to its alpha, and the two are weighted in fixed point.
void linearBlend(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1, const cv::Mat& alpha2,
                 const cv::Mat& mask1, const cv::Mat& mask2, int radius, cv::OutputArray result);

namespace ztvo
{
namespace linear
{

// accumImage += image x weight per channel (CV_8UC3, CV_32SC1 with 65536 = 1, CV_32SC3).
void accumulate(const cv::Mat& image, const cv::Mat& weight, cv::Mat& accumImage);

// accumImage >>= 16 (arithmetic shift).
void normalize(cv::Mat& accumImage);

} // namespace linear
} // namespace ztvo
