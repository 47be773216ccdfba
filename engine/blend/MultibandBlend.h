#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Number of pyramid levels for an image: maxLevels clamped to 0..16 (negative means 16),
// minSize to 2..64, limited by log2(side / minSize) of both sides; never negative.
int getTrueNumLevels(int cols, int rows, int maxLevels, int minSize);

// Multi-band blend of two CV_8UC3 images. alpha1/alpha2 (CV_8UC1) mark the valid pixels that
// feed each image's pyramid, mask1/mask2 (CV_8UC1, 0 or 255) the part of the result each
// image owns. horiWrap treats the left and right edges as neighbours. With no levels, result
// gets image1 under mask1, then image2 under mask2, and keeps its other pixels.
void multibandBlendAnyMask(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1, const cv::Mat& alpha2,
                           const cv::Mat& mask1, const cv::Mat& mask2, bool horiWrap, int maxLevels, int minSize,
                           cv::OutputArray result);

// Laplacian pyramid (numLevels + 1 CV_16SC3 levels, the last one Gaussian) of an image that is
// 0 outside its alpha (CV_16SC1, 0 or 256), each reduction averaging valid pixels only.
void createLaplacePyramidPrecise(const cv::Mat& image, const cv::Mat& alpha, int numLevels, bool horiWrap,
                                 std::vector<cv::Mat>& pyr);

// One reduction of a CV_16SC3 image and its CV_16SC1 alpha over the valid pixels.
void pyrDownPrecise(const cv::Mat& srcImage, const cv::Mat& srcAlpha, bool horiWrap, cv::Mat& dstImage,
                    cv::Mat& dstAlpha);

// Per pixel with alpha sum t: image = s x 256 / t and alpha 256 where t != 0, else 0 and 0.
void calcDstImageAndAlpha(const cv::Mat& srcImage32S, const cv::Mat& srcAlpha32S, cv::Mat& dstImage,
                          cv::Mat& dstAlpha);

// Collapses a Laplacian pyramid in place: level 0 afterwards holds the image.
void restoreImageFromLaplacePyramid(std::vector<cv::Mat>& pyr, bool horiWrap);

// Kept out of the global namespace so that cv::accumulate and cv::normalize never compete.
namespace ztvo
{
namespace multiband
{

// dst += src x srcWeight per channel (CV_16SC3, CV_16SC1 into CV_32SC3), dstWeight += srcWeight.
void accumulate(const cv::Mat& src, const cv::Mat& srcWeight, cv::Mat& dst, cv::Mat& dstWeight);
void accumulate(const std::vector<cv::Mat>& srcPyr, const std::vector<cv::Mat>& srcWeightPyr,
                std::vector<cv::Mat>& dstPyr, std::vector<cv::Mat>& dstWeightPyr);

// image /= weight per channel (a weight of 0 counts as 1), truncating toward zero.
void normalize(cv::Mat& image, const cv::Mat& weight);
void normalize(std::vector<cv::Mat>& pyr, const std::vector<cv::Mat>& weightPyr);

} // namespace multiband
} // namespace ztvo
