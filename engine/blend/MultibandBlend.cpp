/*
 * Blends two images band by band on the CPU. Each image gets a Laplacian pyramid whose reductions
 * average only the pixels its alpha marks valid, and each ownership mask a Gaussian pyramid of
 * weights in which 256 means full ownership. Every level accumulates value times weight together
 * with a weight sum, is divided by that sum, and the result is collapsed from the coarsest level
 * down and saturated to 8 bits. horiWrap makes every reduce and expand wrap horizontally; rows
 * always reflect inside the pyramid code.
 */
#include "engine/blend/MultibandBlend.h"

#include "engine/blend/Pyramid.h"
#include "platform/base/Check.h"

// The row loops are written for the vectoriser; let it use its full cost model here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cmath>

namespace
{

int borderOf(bool horiWrap)
{
    // The pyramid functions accept only these two border types and apply them to columns alone.
    return horiWrap ? cv::BORDER_WRAP : cv::BORDER_DEFAULT;
}

// Whole levels of halving from side down to minSize; 0 when the side is not above it.
int levelsFor(int side, int minSize)
{
    // Example: side 1000 and minSize 16 give log2(62.5) = 5.97, so 5 levels; a side equal to
    // minSize gives 0.
    const double v = std::log((double)side / minSize) / std::log(2.0);
    // The negated test sends a negative v (side below minSize) and a NaN (side and minSize both 0)
    // to 0 levels.
    if (!(v >= 0))
        return 0;
    return v > 16 ? 16 : (int)v;
}

} // namespace

int getTrueNumLevels(int cols, int rows, int maxLevels, int minSize)
{
    // Example: 4000 x 2000 with minSize 2 allows 10 levels by the columns and 9 by the rows, so
    // the result is at most 9.
    if (maxLevels < 0 || maxLevels > 16)
        maxLevels = 16;
    if (minSize < 0)
        minSize = 2;
    if (minSize > 64)
        minSize = 64;
    return std::min({levelsFor(cols, minSize), levelsFor(rows, minSize), maxLevels});
}

void calcDstImageAndAlpha(const cv::Mat& srcImage32S, const cv::Mat& srcAlpha32S, cv::Mat& dstImage,
                          cv::Mat& dstAlpha)
{
    ZTVO_CHECK(srcImage32S.data && srcImage32S.type() == CV_32SC3 && srcAlpha32S.data && srcAlpha32S.type() == CV_32SC1 && srcImage32S.size() == srcAlpha32S.size(), "calcDstImageAndAlpha");
    const cv::Mat s = srcImage32S, t = srcAlpha32S;
    dstImage.create(s.size(), CV_16SC3);
    dstAlpha.create(s.size(), CV_16SC1);
    for (int y = 0; y < s.rows; y++)
    {
        const int* ps = s.ptr<int>(y);
        const int* pt = t.ptr<int>(y);
        short* pd = dstImage.ptr<short>(y);
        short* pa = dstAlpha.ptr<short>(y);
        for (int x = 0; x < s.cols; x++)
        {
            const int w = pt[x];
            // The sums come from an unshifted reduce, so s is the kernel-weighted pixel sum
            // (kernel total 256) and t the same sum over alphas of 256; s x 256 / t averages over
            // valid taps only. Example: valid taps of weight 128, all 100, others 0: s = 12800, t
            // = 32768, 12800 x 256 / 32768 = 100.
            if (w != 0)
            {
                pd[3 * x] = (short)(ps[3 * x] * 256 / w);
                pd[3 * x + 1] = (short)(ps[3 * x + 1] * 256 / w);
                pd[3 * x + 2] = (short)(ps[3 * x + 2] * 256 / w);
                // Any valid tap makes the reduced pixel fully valid, so every level's alpha stays
                // 0 or 256.
                pa[x] = 256;
            }
            else
            {
                pd[3 * x] = pd[3 * x + 1] = pd[3 * x + 2] = 0;
                pa[x] = 0;
            }
        }
    }
}

void pyrDownPrecise(const cv::Mat& srcImage, const cv::Mat& srcAlpha, bool horiWrap, cv::Mat& dstImage,
                    cv::Mat& dstAlpha)
{
    ZTVO_CHECK(srcImage.data && srcImage.type() == CV_16SC3 && srcAlpha.data && srcAlpha.type() == CV_16SC1 && srcImage.size() == srcAlpha.size(), "pyrDownPrecise");
    cv::Mat s, t;
    // Both reductions keep raw 32-bit sums at the default size, so the division below works on
    // unrounded numbers.
    pyramidDownTo32S(srcImage, s, cv::Size(), borderOf(horiWrap));
    pyramidDownTo32S(srcAlpha, t, cv::Size(), borderOf(horiWrap));
    calcDstImageAndAlpha(s, t, dstImage, dstAlpha);
}

void createLaplacePyramidPrecise(const cv::Mat& image, const cv::Mat& alpha, int numLevels, bool horiWrap,
                                 std::vector<cv::Mat>& pyr)
{
    pyr.resize(numLevels + 1);
    // a fresh level 0, so that the differences below never write into the caller's image
    cv::Mat level0;
    image.convertTo(level0, CV_16S);
    pyr[0] = level0;
    cv::Mat curAlpha;
    if (alpha.depth() == CV_16S)
        curAlpha = alpha;
    else
        alpha.convertTo(curAlpha, CV_16S);
    for (int i = 0; i < numLevels; i++)
    {
        cv::Mat nextAlpha;
        // Each step reduces the previous Gaussian level under the previous alpha; curAlpha then
        // takes the reduced alpha.
        pyrDownPrecise(pyr[i], curAlpha, horiWrap, pyr[i + 1], nextAlpha);
        curAlpha = nextAlpha;
    }
    cv::Mat up;
    // Ascending order matters: pyr[i + 1] is expanded while still Gaussian and only becomes a
    // difference in the next pass; the last level stays Gaussian.
    for (int i = 0; i < numLevels; i++)
    {
        // Expanding to pyr[i]'s exact size covers odd sides, where the coarser level was rounded
        // up.
        pyramidUp(pyr[i + 1], up, pyr[i].size(), borderOf(horiWrap));
        cv::subtract(pyr[i], up, pyr[i]);
    }
}

void restoreImageFromLaplacePyramid(std::vector<cv::Mat>& pyr, bool horiWrap)
{
    cv::Mat up;
    // Descending order: each level must be fully restored before it is expanded into the one
    // below.
    for (int i = (int)pyr.size() - 1; i >= 1; i--)
    {
        pyramidUp(pyr[i], up, pyr[i - 1].size(), borderOf(horiWrap));
        cv::add(up, pyr[i - 1], pyr[i - 1]);
    }
}

namespace ztvo
{
namespace multiband
{

void accumulate(const cv::Mat& src, const cv::Mat& srcWeight, cv::Mat& dst, cv::Mat& dstWeight)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC3 && srcWeight.data && srcWeight.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC3 && dstWeight.data && dstWeight.type() == CV_32SC1, "accumulate");
    const cv::Size size = src.size();
    ZTVO_CHECK(srcWeight.size() == size && dst.size() == size && dstWeight.size() == size, "accumulate");
    for (int y = 0; y < size.height; y++)
    {
        const short* __restrict ps = src.ptr<short>(y);
        const short* __restrict pw = srcWeight.ptr<short>(y);
        int* __restrict pd = dst.ptr<int>(y);
        int* __restrict pdw = dstWeight.ptr<int>(y);
        for (int x = 0; x < size.width; x++)
        {
            const int w = pw[x];
            pd[3 * x] += ps[3 * x] * w;
            pd[3 * x + 1] += ps[3 * x + 1] * w;
            pd[3 * x + 2] += ps[3 * x + 2] * w;
            pdw[x] += w;
        }
    }
}

void accumulate(const std::vector<cv::Mat>& srcPyr, const std::vector<cv::Mat>& srcWeightPyr,
                std::vector<cv::Mat>& dstPyr, std::vector<cv::Mat>& dstWeightPyr)
{
    const size_t size = srcPyr.size();
    ZTVO_CHECK(srcWeightPyr.size() == size && dstPyr.size() == size && dstWeightPyr.size() == size, "accumulate");
    for (size_t i = 0; i < size; i++)
        accumulate(srcPyr[i], srcWeightPyr[i], dstPyr[i], dstWeightPyr[i]);
}

void normalize(cv::Mat& image, const cv::Mat& weight)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC3 && weight.data && weight.type() == CV_32SC1 && image.size() == weight.size(), "normalize");
    for (int y = 0; y < image.rows; y++)
    {
        int* p = image.ptr<int>(y);
        const int* pw = weight.ptr<int>(y);
        // the double quotient of two ints truncates to exactly the integer quotient
        for (int x = 0; x < image.cols; x++)
        {
            // Where no weight reached a pixel its weighted sum is 0 as well, so dividing by 1
            // leaves 0. Example: weights 192 and 64 with values 10 and -6 give 1536 over 256, that
            // is 6.
            const double w = pw[x] ? pw[x] : 1;
            p[3 * x] = (int)(p[3 * x] / w);
            p[3 * x + 1] = (int)(p[3 * x + 1] / w);
            p[3 * x + 2] = (int)(p[3 * x + 2] / w);
        }
    }
}

void normalize(std::vector<cv::Mat>& pyr, const std::vector<cv::Mat>& weightPyr)
{
    ZTVO_CHECK(pyr.size() == weightPyr.size(), "normalize");
    for (size_t i = 0; i < pyr.size(); i++)
        normalize(pyr[i], weightPyr[i]);
}

} // namespace multiband
} // namespace ztvo

void multibandBlendAnyMask(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1, const cv::Mat& alpha2,
                           const cv::Mat& mask1, const cv::Mat& mask2, bool horiWrap, int maxLevels, int minSize,
                           cv::OutputArray result)
{
    ZTVO_CHECK(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && alpha1.data && alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1, "multibandBlendAnyMask");
    const cv::Size size = image1.size();
    ZTVO_CHECK(size == image2.size() && size == mask1.size() && size == mask2.size(), "multibandBlendAnyMask");

    const int numLevels = getTrueNumLevels(size.width, size.height, maxLevels, minSize);
    if (numLevels == 0)
    {
        // Without levels the result is reallocated and zeroed only when its size or type differ;
        // otherwise pixels outside both masks keep their values.
        if (result.empty() || result.size() != size || result.type() != CV_8UC3)
        {
            result.create(size, CV_8UC3);
            result.setTo(cv::Scalar::all(0));
        }
        cv::Mat r = result.getMat();
        image1.copyTo(r, mask1);
        // Where both masks are set, image2 wins.
        image2.copyTo(r, mask2);
        return;
    }

    std::vector<cv::Mat> resultPyr(numLevels + 1), weightSumPyr(numLevels + 1);
    {
        // Sizes halve rounded up, as the pyramid code's default does, so accumulate's size checks
        // hold: 5 x 3, then 3 x 2, then 2 x 1.
        cv::Size s = size;
        for (int i = 0; i <= numLevels; i++)
        {
            resultPyr[i] = cv::Mat::zeros(s, CV_32SC3);
            weightSumPyr[i] = cv::Mat::zeros(s, CV_32SC1);
            s = cv::Size((s.width + 1) / 2, (s.height + 1) / 2);
        }
    }

    const cv::Mat* images[2] = {&image1, &image2};
    const cv::Mat* alphas[2] = {&alpha1, &alpha2};
    const cv::Mat* masks[2] = {&mask1, &mask2};
    std::vector<cv::Mat> imagePyr, weightPyr(numLevels + 1);
    for (int k = 0; k < 2; k++)
    {
        // Valid pixels get 256, the scale that calcDstImageAndAlpha restores after each reduction.
        cv::Mat a = cv::Mat::zeros(size, CV_16SC1);
        a.setTo(256, *alphas[k]);
        createLaplacePyramidPrecise(*images[k], a, numLevels, horiWrap, imagePyr);
        weightPyr[0] = cv::Mat::zeros(size, CV_16SC1);
        // Ownership is 256 under the mask; each rounded reduce keeps weights within 0..256 and
        // widens the boundary into a ramp at coarser levels.
        weightPyr[0].setTo(256, *masks[k]);
        for (int i = 0; i < numLevels; i++)
            pyramidDown(weightPyr[i], weightPyr[i + 1], cv::Size(), borderOf(horiWrap));
        ztvo::multiband::accumulate(imagePyr, weightPyr, resultPyr, weightSumPyr);
    }
    // Overlapping masks average their images by weight, level by level, before the collapse.
    ztvo::multiband::normalize(resultPyr, weightSumPyr);
    restoreImageFromLaplacePyramid(resultPyr, horiWrap);
    resultPyr[0].convertTo(result, CV_8U);
}
