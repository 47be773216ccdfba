/*
 * Exercises the GPU tiling multiband blender and the pyramid helpers it relies on. A blender is
 * first prepared with one single-channel mask per camera; blend then takes one image per mask at
 * the masks' size and writes a CV_8UC4 result. The tests cover a lossless single camera, uncovered
 * bands, agreement of 8-bit and 16-bit inputs, refused mask lists, up-front image checks that
 * leave the result untouched, and the list-length checks of accumulate and accumulateWeight. The
 * last test shows that the scratch pyramid levels alias one buffer and that collapsing a Laplacian
 * pyramid writes through them. Images cross between host and device with toGpu and toHost.
 */
#include "engine/blend/CudaMultibandBlend.h"
#include "engine/kernels/CudaPyramid2.h"

#include "engine/kernel_test_util.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace
{

// The fixed seed makes every call with the same arguments return the same pixels. For 8-bit types
// the exclusive upper bound 256 yields values 0..255.
cv::Mat randomImage(cv::Size size, int type, unsigned seed)
{
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// B, G, R of a CV_8UC4 image with the fourth channel cleared.
cv::Mat withoutFourth(const cv::Mat& image)
{
    cv::Mat out = image.clone();
    std::vector<cv::Mat> ch;
    cv::split(out, ch);
    ch[3].setTo(0);
    cv::merge(ch, out);
    return out;
}

// Sets 255 in columns [begin, end) and zero elsewhere; for example, (size, 0, 60) covers columns
// 0..59.
cv::Mat columnsMask(cv::Size size, int begin, int end)
{
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    m.colRange(begin, end).setTo(255);
    return m;
}

std::vector<gpu::GpuMat> toGpu(const std::vector<cv::Mat>& images)
{
    std::vector<gpu::GpuMat> out;
    for (const cv::Mat& m : images)
        out.push_back(::toGpu(m));
    return out;
}

} // namespace

// Reduction, expansion and normalisation are lossless for one camera that covers everything.
TEST(CudaMultibandBlend, OneFullMaskReproducesTheImage)
{
    // The odd size 75 x 41 and the tiny 3 x 2 cover pyramid levels with odd halves and very few
    // levels.
    for (cv::Size size : {cv::Size(128, 64), cv::Size(75, 41), cv::Size(3, 2)})
    {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const cv::Mat image = randomImage(size, CV_8UC4, 7);
        CudaTilingMultibandBlendFast blender;
        ASSERT_TRUE(blender.prepare({cv::Mat(size, CV_8UC1, cv::Scalar(255))}));
        gpu::GpuMat result;
        blender.blend({::toGpu(image)}, result);
        const cv::Mat out = toHost(result);
        ASSERT_EQ(out.type(), CV_8UC4);
        // Exact equality shows that one full mask loses nothing through reduction, expansion and
        // normalisation.
        EXPECT_TRUE(sameMat(out, withoutFourth(image)));
    }
}

// A band that no mask covers comes out (0, 0, 0, 0); next to it the levels are divided by the
// summed weights, so a uniform scene keeps its colour instead of darkening towards the band.
TEST(CudaMultibandBlend, UncoveredBandIsZeroAndItsSurroundingKeepsItsColour)
{
    const cv::Size size(128, 64);
    const cv::Scalar colour(40, 120, 200, 0);
    // The masks overlap in columns 50..59, and neither covers columns 100..127.
    const std::vector<cv::Mat> masks = {columnsMask(size, 0, 60), columnsMask(size, 50, 100)};
    std::vector<cv::Mat> images;
    for (const cv::Mat& m : masks)
    {
        cv::Mat image = cv::Mat::zeros(size, CV_8UC4);
        // Each image holds the colour only where its own mask is set, and zero elsewhere.
        image.setTo(colour, m);
        images.push_back(image);
    }
    CudaTilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare(masks));
    gpu::GpuMat result;
    blender.blend(toGpu(images), result);
    const cv::Mat out = toHost(result);

    const cv::Mat band = out.colRange(100, 128);
    // reshape(1) turns the four channels into one, because countNonZero takes single-channel
    // input; every channel value of the band must be zero.
    EXPECT_EQ(cv::countNonZero(band.reshape(1)), 0);
    cv::Mat expected(size, CV_8UC4, colour);
    // NORM_INF gives the largest single channel difference; a limit of 1 allows for rounding in
    // the normalisation.
    double maxDiff = cv::norm(out.colRange(0, 100), expected.colRange(0, 100), cv::NORM_INF);
    EXPECT_LE(maxDiff, 1) << maxDiff;
}

TEST(CudaMultibandBlend, EightBitAndSixteenBitInputsGiveTheSameResult)
{
    const cv::Size size(96, 48);
    const std::vector<cv::Mat> masks = {columnsMask(size, 0, 40), columnsMask(size, 30, 80),
                                        columnsMask(size, 70, 90)};
    std::vector<cv::Mat> images8, images16;
    for (int i = 0; i < 3; i++)
    {
        cv::Mat image = cv::Mat::zeros(size, CV_8UC4);
        // Random pixels are copied only inside the camera's mask, so each image is zero where its
        // camera sees nothing.
        randomImage(size, CV_8UC4, 11 + i).copyTo(image, masks[i]);
        images8.push_back(image);
        cv::Mat image16;
        // The 16-bit copy holds the same values with the fourth channel cleared. Exact equality of
        // the results therefore also shows that the fourth input channel does not change the
        // output.
        withoutFourth(image).convertTo(image16, CV_16SC4);
        images16.push_back(image16);
    }
    CudaTilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare(masks));
    gpu::GpuMat r8, r16;
    blender.blend(toGpu(images8), r8);
    blender.blend(toGpu(images16), r16);
    const cv::Mat out8 = toHost(r8);
    EXPECT_TRUE(sameMat(out8, toHost(r16)));
    // The band right of column 90 is uncovered, the rest holds the blended cameras.
    EXPECT_EQ(cv::countNonZero(out8.colRange(90, 96).reshape(1)), 0);
    EXPECT_GT(cv::countNonZero(out8.colRange(0, 90).reshape(1)), 0);
}

// Unusable mask lists are refused without a message; the blender then ignores blend calls.
TEST(CudaMultibandBlend, PrepareRefusesUnusableMasks)
{
    const cv::Size size(8, 4);
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    struct Case
    {
        const char* name;
        std::vector<cv::Mat> masks;
        bool accepted;
    };
    // 255 masks are accepted and 256 refused, so the limit lies between them. Wrong channel count,
    // wrong size and an empty mask are each refused.
    const Case cases[] = {
        {"no masks", {}, false},
        {"255 masks", std::vector<cv::Mat>(255, full), true},
        {"256 masks", std::vector<cv::Mat>(256, full), false},
        {"three-channel mask", {full, cv::Mat(size, CV_8UC3, cv::Scalar::all(255))}, false},
        {"mask of another size", {full, cv::Mat(cv::Size(8, 5), CV_8UC1, cv::Scalar(255))}, false},
        {"empty mask", {full, cv::Mat()}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CudaTilingMultibandBlendFast blender;
        EXPECT_EQ(blender.prepare(c.masks), c.accepted);
        if (!c.accepted)
        {
            gpu::GpuMat result;
            // An unprepared blender leaves the result empty instead of throwing.
            blender.blend({::toGpu(cv::Mat(size, CV_8UC4, cv::Scalar::all(9)))}, result);
            EXPECT_TRUE(result.empty());
        }
    }

    // A failed prepare also disables a blender that was prepared before.
    CudaTilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare({full}));
    EXPECT_FALSE(blender.prepare({}));
    gpu::GpuMat result;
    blender.blend({::toGpu(cv::Mat(size, CV_8UC4, cv::Scalar::all(9)))}, result);
    EXPECT_TRUE(result.empty());
}

// Count, size and type of the images are checked before anything is written.
TEST(CudaMultibandBlend, BlendChecksItsImagesUpFront)
{
    const cv::Size size(32, 16);
    CudaTilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare({columnsMask(size, 0, 20), columnsMask(size, 10, 32)}));
    const gpu::GpuMat good = ::toGpu(randomImage(size, CV_8UC4, 3));
    // The text must match the asserted expression exactly as reported in the error, together with
    // the function name passed below.
    const char* const imageCheck = "image.data && (image.type() == CV_8UC4 || image.type() == CV_16SC4) && "
                                   "image.rows == numRows && image.cols == numCols";
    struct Case
    {
        const char* name;
        std::vector<gpu::GpuMat> images;
        const char* err;
    };
    const Case cases[] = {
        {"one image fewer", {good}, "images.size() == numImages"},
        {"one image more", {good, good, good}, "images.size() == numImages"},
        {"second image smaller", {good, ::toGpu(randomImage(cv::Size(32, 15), CV_8UC4, 4))}, imageCheck},
        {"first image three-channel", {::toGpu(randomImage(size, CV_8UC3, 4)), good}, imageCheck},
        {"first image 32-bit", {::toGpu(cv::Mat(size, CV_32SC4, cv::Scalar::all(1))), good}, imageCheck},
        {"empty image", {good, gpu::GpuMat()}, imageCheck},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The result is prefilled with 77 so the comparison after the throw shows that a refused
        // call writes nothing.
        gpu::GpuMat result(size, CV_8UC4);
        result.setTo(cv::Scalar::all(77));
        expectCvError([&] { blender.blend(c.images, result); }, cv::Error::StsAssert, c.err,
                      "CudaTilingMultibandBlendFast::blend");
        EXPECT_TRUE(sameMat(toHost(result), cv::Mat(size, CV_8UC4, cv::Scalar::all(77))));
    }
    // The blender still works afterwards.
    gpu::GpuMat result;
    // Two images of the mask size are accepted again, and the result is allocated at that size.
    EXPECT_NO_THROW(blender.blend({good, good}, result));
    EXPECT_EQ(result.size(), size);
}

TEST(CudaMultibandBlend, FreeFunctionsCheckTheirListLengths)
{
    // Default-constructed GpuMats suffice because only the list lengths are compared before any
    // work.
    std::vector<gpu::GpuMat> two(2), three(3);
    expectCvError([&] { accumulate(two, two, three); }, cv::Error::StsAssert,
                  "imagePyr.size() == weightPyr.size() && imagePyr.size() == resultPyr.size()", "accumulate");
    expectCvError([&] { accumulate(two, three, two); }, cv::Error::StsAssert,
                  "imagePyr.size() == weightPyr.size() && imagePyr.size() == resultPyr.size()", "accumulate");
    expectCvError([&] { accumulateWeight(two, three); }, cv::Error::StsAssert, "src.size() == dst.size()",
                  "accumulateWeight");
}

// The scratch levels share one full-size buffer; the collapse writes into them in place.
TEST(CudaMultibandBlend, ScratchLevelsAreViewsOverLevelZero)
{
    // Each level halves the previous one, rounding up: 25 / 2 = 12.5 becomes 13, and 13 becomes 7.
    const std::vector<cv::Size> sizes = {{100, 50}, {50, 25}, {25, 13}, {13, 7}};
    std::vector<std::size_t> steps;
    for (const cv::Size& s : sizes)
        steps.push_back(gpu::GpuMat(2, s.width, CV_32SC4).step);
    std::vector<gpu::GpuMat> resultPyr, resultUpPyr;
    allocResultPyramids(sizes, steps, resultPyr, resultUpPyr);
    ASSERT_EQ(resultPyr.size(), 4u);
    ASSERT_EQ(resultUpPyr.size(), 4u);
    // The top up-level stays empty because nothing is expanded into the coarsest level.
    EXPECT_TRUE(resultUpPyr[3].empty());
    for (int l = 0; l < 4; l++)
    {
        EXPECT_EQ(resultPyr[l].size(), sizes[l]);
        EXPECT_EQ(resultPyr[l].type(), CV_32SC4);
        if (l < 3)
        {
            EXPECT_EQ(resultUpPyr[l].size(), sizes[l]);
            // Every lower up-level starts at level 0's memory, so they share one full-size buffer.
            EXPECT_EQ(resultUpPyr[l].data, resultUpPyr[0].data);
        }
        if (l > 0 && l < 3)
        {
            // Levels 1 and 2 use the row steps passed in, so each view is laid out like a
            // separately allocated level.
            EXPECT_EQ(resultUpPyr[l].step, steps[l]);
        }
    }

    // A constant top level and zero detail levels collapse into that constant, written
    // through the views without reallocating them.
    for (int l = 0; l < 3; l++)
        resultPyr[l].setTo(cv::Scalar::all(0));
    resultPyr[3].setTo(cv::Scalar(5, 6, 7, 0));
    const unsigned char* scratch = resultUpPyr[0].data;
    restoreImageFromLaplacePyramid(resultPyr, resultUpPyr);
    // An unchanged pointer shows the collapse wrote into the existing views instead of
    // reallocating them.
    EXPECT_EQ(resultUpPyr[1].data, scratch);
    EXPECT_TRUE(sameMat(toHost(resultPyr[0]), cv::Mat(sizes[0], CV_32SC4, cv::Scalar(5, 6, 7, 0))));

    std::vector<std::size_t> steps16;
    for (const cv::Size& s : sizes)
        steps16.push_back(gpu::GpuMat(2, s.width, CV_16SC4).step);
    std::vector<gpu::GpuMat> imageUpPyr;
    allocImagePyramids(sizes, steps16, imageUpPyr);
    EXPECT_EQ(imageUpPyr[0].type(), CV_16SC4);
    EXPECT_EQ(imageUpPyr[2].data, imageUpPyr[0].data);
}
