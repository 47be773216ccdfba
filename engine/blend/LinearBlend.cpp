/*
 * Feather-blends two images in fixed point: linearBlend blurs each ownership mask, clears it where
 * its alpha is 0, turns the pair into per-pixel weights in which 65536 stands for 1, and
 * accumulate sums weighted pixels into a 32-bit image that normalize shifts back by 16 bits before
 * the 8-bit conversion.
 */
#include "engine/blend/LinearBlend.h"

#include "engine/blend/BlendMask.h"
#include "platform/base/Check.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace ztvo
{
namespace linear
{

void accumulate(const cv::Mat& image, const cv::Mat& weight, cv::Mat& accumImage)
{
    ZTVO_CHECK(image.data && image.type() == CV_8UC3 && weight.data && weight.type() == CV_32SC1 && accumImage.data && accumImage.type() == CV_32SC3, "accumulate");
    const cv::Size size = image.size();
    ZTVO_CHECK(weight.size() == size && accumImage.size() == size, "accumulate");
    for (int y = 0; y < size.height; y++)
    {
        const uchar* __restrict pi = image.ptr<uchar>(y);
        const int* __restrict pw = weight.ptr<int>(y);
        int* __restrict pa = accumImage.ptr<int>(y);
        for (int x = 0; x < size.width; x++)
        {
            const int w = pw[x];
            // Example: pixel 200 under weight 49152 (0.75) adds 9830400 to the channel's sum.
            pa[3 * x] += pi[3 * x] * w;
            pa[3 * x + 1] += pi[3 * x + 1] * w;
            pa[3 * x + 2] += pi[3 * x + 2] * w;
        }
    }
}

void normalize(cv::Mat& accumImage)
{
    ZTVO_CHECK(accumImage.data && accumImage.type() == CV_32SC3, "normalize");
    for (int y = 0; y < accumImage.rows; y++)
    {
        int* p = accumImage.ptr<int>(y);
        const int n = accumImage.cols * 3;
        for (int i = 0; i < n; i++)
            p[i] >>= 16;
    }
}

} // namespace linear
} // namespace ztvo

void linearBlend(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1, const cv::Mat& alpha2,
                 const cv::Mat& mask1, const cv::Mat& mask2, int radius, cv::OutputArray result)
{
    ZTVO_CHECK(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && alpha1.data && alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1, "linearBlend");
    const cv::Size size = image1.size();
    ZTVO_CHECK(size == image2.size() && size == mask1.size() && size == mask2.size(), "linearBlend");

    const cv::Size ksize(2 * radius + 1, 2 * radius + 1);
    std::vector<cv::Mat> blurred(2);
    // Radius r gives a (2r + 1) square kernel with sigma r / 3; radius 0 gives a 1 x 1 kernel that
    // leaves the mask unchanged.
    cv::GaussianBlur(mask1, blurred[0], ksize, radius / 3.0, radius / 3.0, cv::BORDER_DEFAULT);
    cv::GaussianBlur(mask2, blurred[1], ksize, radius / 3.0, radius / 3.0, cv::BORDER_DEFAULT);
    // An alpha of 255 lets the blurred value through unchanged and 0 clears it, so an image gets
    // no weight where it has no pixels.
    cv::bitwise_and(blurred[0], alpha1, blurred[0]);
    cv::bitwise_and(blurred[1], alpha2, blurred[1]);
    std::vector<cv::Mat> weights;
    normalizeWeights32S(blurred, weights);

    cv::Mat sum = cv::Mat::zeros(size, CV_32SC3);
    ztvo::linear::accumulate(image1, weights[0], sum);
    ztvo::linear::accumulate(image2, weights[1], sum);
    ztvo::linear::normalize(sum);
    // convertTo saturates each int channel into 0..255.
    sum.convertTo(result, CV_8U);
}
