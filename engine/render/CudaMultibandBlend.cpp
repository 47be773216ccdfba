/*
 * Blends one set of same-size reprojected camera images with a multi-band (Laplacian pyramid)
 * scheme on the gpu layer. prepare must run first: it turns the CV_8UC1 masks into per-camera
 * alpha and weight pyramids and allocates the pyramids' buffers. When the masks leave pixels
 * uncovered, it also builds a summed-weight pyramid and an uncovered mask. blend then reduces each
 * camera's image level by level, accumulates the weighted Laplacian levels and the coarsest level
 * into one 32-bit result pyramid, and collapses that pyramid into CV_8UC4.
 */
#include "engine/render/CudaMultibandBlend.h"

#include "engine/blend/BlendMask.h"
#include "engine/blend/MultibandBlend.h"
#include "engine/kernels/CudaPixelArith.h"
#include "engine/kernels/CudaPyramid2.h"
#include "platform/base/Check.h"

// The designed contract texts compare a list length with an int member.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace
{

// Row step that the allocator gives a two-row image of this width and type.
std::size_t pitchedStep(int cols, int type)
{
    // Allocates a throwaway image only to learn its step, so the views built later get the same
    // row pitch as a standalone image of that width.
    gpu::GpuMat probe(2, cols, type);
    const std::size_t step = probe.step;
    probe.release();
    return step;
}

// Level 0 owns a full-size buffer; levels 1..L-1 are views over its first byte.
void allocScratchPyramid(const std::vector<cv::Size>& sizes, const std::vector<std::size_t>& steps, int type,
                         std::vector<gpu::GpuMat>& upPyr, const char* func)
{
    // Needs one step per level. With a single level, the list gets one empty entry and nothing is
    // allocated. Otherwise the top entry, index numLevels, also stays empty, because a collapse
    // only writes into the level below the one it reads.
    ZTVO_CHECK(!sizes.empty() && sizes.size() == steps.size(), func);
    const int numLevels = static_cast<int>(sizes.size()) - 1;
    upPyr.assign(numLevels + 1, gpu::GpuMat());
    if (numLevels == 0)
        return;
    upPyr[0].create(sizes[0], type);
    // Every view below shares this one buffer, so only one level can hold live data at a time.
    // restoreImageFromLaplacePyramid fills each level just before adding it to the next finer one.
    const std::size_t capacity = upPyr[0].step * static_cast<std::size_t>(upPyr[0].rows);
    for (int l = 1; l < numLevels; l++)
    {
        const std::size_t rowBytes = static_cast<std::size_t>(sizes[l].width) * CV_ELEM_SIZE(type);
        // Each view must hold a full row and fit in level 0's bytes. For example, level 0 of a
        // 4096 x 2048 CV_16SC4 image holds at least 4096*8*2048 bytes, while level 1 (2048 x 1024,
        // with its own pitched step) needs about a quarter of that.
        ZTVO_CHECK(steps[l] >= rowBytes && steps[l] * static_cast<std::size_t>(sizes[l].height) <= capacity, func);
        upPyr[l] = gpu::GpuMat(sizes[l], type, upPyr[0].data, steps[l]);
    }
}

} // namespace

void accumulate(const std::vector<gpu::GpuMat>& imagePyr, const std::vector<gpu::GpuMat>& weightPyr,
                std::vector<gpu::GpuMat>& resultPyr)
{
    // All three lists need the same number of levels; each level's kernel is queued on the default
    // stream.
    ZTVO_CHECK(imagePyr.size() == weightPyr.size() && imagePyr.size() == resultPyr.size(), "accumulate");
    for (std::size_t l = 0; l < imagePyr.size(); l++)
        accumulate16SC4To32SC4(imagePyr[l], weightPyr[l], resultPyr[l], gpu::Stream::Null());
}

void accumulateWeight(const std::vector<gpu::GpuMat>& src, std::vector<gpu::GpuMat>& dst)
{
    ZTVO_CHECK(src.size() == dst.size(), "accumulateWeight");
    for (std::size_t l = 0; l < src.size(); l++)
        accumulate16SC1To32SC1(src[l], dst[l], gpu::Stream::Null());
}

void restoreImageFromLaplacePyramid(std::vector<gpu::GpuMat>& pyr, std::vector<gpu::GpuMat>& upPyr)
{
    if (pyr.empty())
        return;
    // pyr may be one level longer than upPyr, since the coarsest level needs no scratch image.
    // Working down from the coarsest level, each level is upsampled to the next finer level's size
    // and added to it, so pyr[0] ends up holding the collapsed image.
    ZTVO_CHECK(upPyr.size() + 1 >= pyr.size(), "restoreImageFromLaplacePyramid");
    for (std::size_t l = pyr.size() - 1; l > 0; l--)
    {
        pyramidUp32SC4To32SC4(pyr[l], upPyr[l - 1], pyr[l - 1].size(), true, gpu::Stream::Null());
        add32SC4(upPyr[l - 1], pyr[l - 1], pyr[l - 1], gpu::Stream::Null());
    }
}

void allocImagePyramids(const std::vector<cv::Size>& sizes, const std::vector<std::size_t>& steps16,
                        std::vector<gpu::GpuMat>& imageUpPyr)
{
    allocScratchPyramid(sizes, steps16, CV_16SC4, imageUpPyr, "allocImagePyramids");
}

void allocResultPyramids(const std::vector<cv::Size>& sizes, const std::vector<std::size_t>& steps32,
                         std::vector<gpu::GpuMat>& resultPyr, std::vector<gpu::GpuMat>& resultUpPyr)
{
    // The upsampling scratch shares one buffer, but every result level gets its own, because all
    // of them hold accumulated sums at the same time.
    allocScratchPyramid(sizes, steps32, CV_32SC4, resultUpPyr, "allocResultPyramids");
    resultPyr.assign(sizes.size(), gpu::GpuMat());
    for (std::size_t l = 0; l < sizes.size(); l++)
        resultPyr[l].create(sizes[l], CV_32SC4);
}

bool CudaTilingMultibandBlendFast::prepare(const std::vector<cv::Mat>& masks)
{
    success = false;
    // Accepts at most 255 cameras, each mask a CV_8UC1 image of the first mask's size. On any
    // rejection success stays false, which makes blend do nothing.
    if (masks.empty() || masks.size() > 255)
        return false;
    for (const cv::Mat& m : masks)
    {
        if (m.empty() || m.type() != CV_8UC1 || m.rows != masks[0].rows || m.cols != masks[0].cols)
            return false;
    }

    gpu::Stream& null = gpu::Stream::Null();
    numRows = masks[0].rows;
    numCols = masks[0].cols;
    numImages = static_cast<int>(masks.size());

    std::vector<cv::Mat> uniqueMasksCpu;
    getNonIntersectingMasks(masks, uniqueMasksCpu);
    uniqueMasks.assign(numImages, gpu::GpuMat());
    for (int i = 0; i < numImages; i++)
        uniqueMasks[i].upload(uniqueMasksCpu[i]);

    // The top level stays at least 32 rows high: below that every camera's levels are filled in
    // far beyond what it sees, and where the weights mix the cameras' coarse levels disagree,
    // which shows as soft blotches over the whole panorama.
    numLevels = getTrueNumLevels(numCols, numRows, 20, 32);

    std::vector<gpu::GpuMat> masksGpu(numImages);
    for (int i = 0; i < numImages; i++)
        masksGpu[i].upload(masks[i]);
    gpu::GpuMat a(numRows, numCols, CV_16SC1);
    std::vector<gpu::GpuMat> alpha(numLevels + 1);

    alphaPyrs.assign(numImages, std::vector<gpu::GpuMat>(numLevels + 1));
    weightPyrs.assign(numImages, std::vector<gpu::GpuMat>(numLevels + 1));
    for (int i = 0; i < numImages; i++)
    {
        // One 16-bit scratch image is reused per camera: it is set to 256 inside a mask and 0
        // outside, then copied twice, first as the alpha base (full mask) and then as the weight
        // base (the camera's non-intersecting region).
        a.setTo(cv::Scalar::all(0), null);
        a.setTo(cv::Scalar::all(256), masksGpu[i], null);
        a.copyTo(alpha[0], null);
        a.setTo(cv::Scalar::all(0), null);
        a.setTo(cv::Scalar::all(256), uniqueMasks[i], null);
        a.copyTo(weightPyrs[i][0], null);
        // alphaPyrs[i][0] is never filled, because blend reads only alpha levels 1..numLevels.
        // Each reduced 32-bit alpha level is turned back into a 16-bit image so the next reduction
        // can take it as input.
        for (int l = 1; l <= numLevels; l++)
        {
            pyramidDown16SC1To32SC1(alpha[l - 1], alphaPyrs[i][l], cv::Size(), true, null);
            alpha[l].create(alphaPyrs[i][l].size(), CV_16SC1);
            scaledSet16SC1Mask32SC1(alpha[l], 256, alphaPyrs[i][l], null);
            pyramidDown16SC1To16SC1(weightPyrs[i][l - 1], weightPyrs[i][l], cv::Size(), true, null);
        }
    }

    std::vector<cv::Size> sizes(numLevels + 1);
    std::vector<std::size_t> steps16(numLevels + 1), steps32(numLevels + 1);
    sizes[0] = cv::Size(numCols, numRows);
    for (int l = 1; l <= numLevels; l++)
        sizes[l] = cv::Size((sizes[l - 1].width + 1) / 2, (sizes[l - 1].height + 1) / 2);
    for (int l = 0; l <= numLevels; l++)
    {
        steps16[l] = pitchedStep(sizes[l].width, CV_16SC4);
        steps32[l] = pitchedStep(sizes[l].width, CV_32SC4);
    }
    allocImagePyramids(sizes, steps16, imageUpPyr);
    allocResultPyramids(sizes, steps32, resultPyr, resultUpPyr);

    cv::Mat covered = cv::Mat::zeros(numRows, numCols, CV_8UC1);
    for (const cv::Mat& m : masks)
        covered |= m;
    // fullMask is true only when the union of the masks covers every pixel. In that case no
    // summed-weight pyramid or uncovered mask is kept, and blend normalises without weights.
    fullMask = cv::countNonZero(covered) == numRows * numCols;

    if (fullMask)
    {
        for (gpu::GpuMat& w : resultWeightPyr)
            w.release();
        resultWeightPyr.clear();
        uncoveredMask.release();
    }
    else
    {
        // Otherwise each level's weight sum is accumulated over all cameras for normalising, and
        // the pixels that no mask covers are recorded so the result can be zeroed there.
        resultWeightPyr.assign(numLevels + 1, gpu::GpuMat());
        for (int l = 0; l <= numLevels; l++)
        {
            resultWeightPyr[l].create(sizes[l], CV_32SC1);
            resultWeightPyr[l].setTo(cv::Scalar::all(0), null);
        }
        for (int i = 0; i < numImages; i++)
            accumulateWeight(weightPyrs[i], resultWeightPyr);
        cv::Mat uncovered = covered == 0;
        uncoveredMask.upload(uncovered);
    }

    success = true;
    return true;
}

void CudaTilingMultibandBlendFast::blend(const std::vector<gpu::GpuMat>& images, gpu::GpuMat& result)
{
    if (!success)
        return;
    // Does nothing when prepare has not succeeded. The image count and every image's size must
    // match prepare's masks, in CV_8UC4 or CV_16SC4.
    ZTVO_CHECK(images.size() == numImages, "CudaTilingMultibandBlendFast::blend");
    for (const gpu::GpuMat& image : images)
    {
        ZTVO_CHECK(image.data && (image.type() == CV_8UC4 || image.type() == CV_16SC4) && image.rows == numRows && image.cols == numCols,
                   "CudaTilingMultibandBlendFast::blend");
    }

    // The blend steps, fused where the values stay the same: a camera's level 0 is
    // read where it lies, each Laplacian level is formed and accumulated in one pass (the
    // first camera's pass clears the level), and each collapse step normalises the level it
    // adds to; the last one stores the bytes of the result.
    gpu::Stream& null = gpu::Stream::Null();
    // Only the coarsest level needs clearing here: the first camera's Laplacian pass overwrites
    // levels 0..numLevels-1, while the coarsest level is only ever added to.
    resultPyr[numLevels].setTo(cv::Scalar::all(0), null);

    imagePyr.resize(numLevels + 1);
    for (int i = 0; i < numImages; i++)
    {
        const gpu::GpuMat* level0 = &images[i];
        // A CV_8UC4 image is first widened into imagePyr[0]. imagePyr is overwritten camera by
        // camera, so each camera's levels are fully used before the next camera starts.
        if (images[i].type() == CV_8UC4)
        {
            images[i].convertTo(imagePyr[0], CV_16SC4, null);
            level0 = &imagePyr[0];
        }
        auto gaussian = [&](int j) -> const gpu::GpuMat& { return j == 0 ? *level0 : imagePyr[j]; };
        for (int j = 0; j < numLevels; j++)
            pyramidDown16SC4To16SC4(gaussian(j), alphaPyrs[i][j + 1], imagePyr[j + 1], true, null);
        for (int j = 0; j < numLevels; j++)
            accumulateLaplacian16SC4To32SC4(gaussian(j), imagePyr[j + 1], weightPyrs[i][j], resultPyr[j], i == 0, true,
                                            null);
        accumulate16SC4To32SC4(gaussian(numLevels), weightPyrs[i][numLevels], resultPyr[numLevels], null);
    }

    const gpu::GpuMat none;
    auto weightOf = [&](int l) -> const gpu::GpuMat& { return fullMask ? none : resultWeightPyr[l]; };
    if (fullMask)
        normalize32SC4(resultPyr[numLevels], null);
    else
        normalize32SC4(resultPyr[numLevels], resultWeightPyr[numLevels], null);
    // With no levels beyond 0, the accumulated level 0 is already the image: it is narrowed to
    // bytes and the pixels no camera covers are set to 0.
    if (numLevels == 0)
    {
        resultPyr[0].convertTo(result, CV_8UC4, null);
        if (!fullMask)
            result.setTo(cv::Scalar::all(0), uncoveredMask, null);
        return;
    }
    // An empty matrix stands for no weights. For example, numLevels 3 runs level 3 into 2 and 2
    // into 1, then the call below turns level 1 into 0 and stores the result.
    for (int l = numLevels; l > 1; l--)
        collapseLevel32SC4(resultPyr[l], resultPyr[l - 1], weightOf(l - 1), true, null);
    collapseLevel32SC4To8UC4(resultPyr[1], resultPyr[0], weightOf(0), fullMask ? none : uncoveredMask, result, true,
                             null);
}
