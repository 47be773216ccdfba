/*
 * Tests the GPU reprojection kernels and the byte lookup-table transform. The reprojection kernels
 * sample an 8-bit four-channel source at float positions taken from an x map and a y map. The
 * local reproject helper uploads the maps and calls the 8-bit, 16-bit or weighted-accumulate form.
 * It returns the destination on the host as CV_32FC4, so one table of Vec4f values can be checked
 * against all three forms. The tests loop over kModes and kDstTypes by the same index. They cover
 * per-pass bicubic rounding, positions outside the source, writing through a view, agreement
 * between forms, accumulation, assertion text on bad input, overlap refusal, refused launches, and
 * the weighted first, accumulate and to-bytes variants.
 */
#include "engine/kernels/CudaGainAdjust.h"
#include "engine/kernels/CudaReproject.h"
#include "kernel_test_util.h"

#include "platform/gpu/Error.h"

#include <opencv2/core.hpp>

#include <vector>

namespace
{

// Chooses the entry point reproject calls; kModes lists the three in order and kDstTypes gives the
// destination type of each at the same index.
enum class Mode
{
    To8U,
    To16S,
    Weighted
};

// Reprojects with one of the three forms; the weighted one adds weight x sample into
// `accum` (which it keeps between calls). Result as CV_32FC4 for easy comparison.
cv::Mat reproject(Mode mode, const gpu::GpuMat& src, const cv::Mat& xmap, const cv::Mat& ymap, gpu::GpuMat& dst,
                  const cv::Mat& weight = cv::Mat())
{
    const gpu::GpuMat gx = toGpu(xmap), gy = toGpu(ymap);
    switch (mode)
    {
    case Mode::To8U: cudaReproject(src, dst, gx, gy, gpu::Stream::Null()); break;
    case Mode::To16S: cudaReprojectTo16S(src, dst, gx, gy, gpu::Stream::Null()); break;
    case Mode::Weighted:
    {
        // With no weight given every pixel weighs 1, so the accumulator gains exactly the sampled
        // value and the expected values of the overwriting forms apply to it too.
        const cv::Mat w = weight.empty() ? cv::Mat(xmap.size(), CV_32FC1, cv::Scalar(1)) : weight;
        cudaReprojectWeightedAccumulateTo32F(src, dst, gx, gy, toGpu(w), gpu::Stream::Null());
        break;
    }
    }
    cv::Mat out;
    // convertTo changes only the depth, so 8U, 16S and 32F destinations all come back with four
    // float channels; dst keeps its own type, which callers check separately.
    toHost(dst).convertTo(out, CV_32F);
    return out;
}

// Parallel arrays: kDstTypes[m] is the destination type the form kModes[m] must produce.
const Mode kModes[] = {Mode::To8U, Mode::To16S, Mode::Weighted};
const int kDstTypes[] = {CV_8UC4, CV_16SC4, CV_32FC4};

// 4 x 4 source whose channels show the rounding of the two passes at (1.5, 1.5), where
// both fractions are 1/2 and the tap weights are (-1/8, 5/8, 5/8, -1/8).
cv::Mat passesSource()
{
    // Rows 1 and 2 of G give 5/8 x 255 - 1/8 x 255 = 127.5, rounded to 128, and row 0 is clamped
    // to 0, so the column pass sums 5/8 x 128 twice to 160; with row 0 kept at -31.875 its -1/8
    // tap would add about 4.
    const int b[4][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const int g[4][4] = {{255, 0, 0, 0}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
    // R is 255 only in columns 1 and 2, under the two 5/8 taps, and the fourth byte is 77, so a 0
    // in that channel of the result shows it was written, not sampled.
    cv::Mat src(4, 4, CV_8UC4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src.at<cv::Vec4b>(y, x) = cv::Vec4b(b[y][x], g[y][x], (x == 1 || x == 2) ? 255 : 0, 77);
    return src;
}

TEST(KernelReproject, BicubicSamplesRoundEachPass)
{
    const cv::Mat src = passesSource();
    struct Case
    {
        float sx, sy;
        cv::Vec4f bgr0;
    };
    // The same expected values hold for all three forms: each pass is limited to 0..255, and the
    // weighted form starts from a fresh accumulator with weight 1.
    const Case cases[] = {
        // Row values 1, 1, 0, 0 (each 0.5 rounded up) give 1; exact arithmetic would give 0.25.
        // Row 0 of G undershoots (-31.875) and becomes 0 before the column pass: 160, not 163.
        // R overshoots to 318.75 in every row and is limited to 255.
        {1.5f, 1.5f, cv::Vec4f(1, 160, 255, 0)},
        // Whole-number positions reproduce the pixel; the fourth byte is never read.
        {1.f, 1.f, cv::Vec4f(0, 0, 255, 0)},
        {2.f, 0.f, cv::Vec4f(1, 0, 255, 0)},
        {3.f, 3.f, cv::Vec4f(0, 0, 0, 0)},
        {0.f, 0.f, cv::Vec4f(0, 255, 0, 0)},
    };
    // Each case is one column of a single-row map, so one launch per form samples every position.
    cv::Mat xmap(1, static_cast<int>(std::size(cases)), CV_32FC1), ymap(xmap.size(), CV_32FC1);
    for (int i = 0; i < xmap.cols; ++i)
    {
        xmap.at<float>(0, i) = cases[i].sx;
        ymap.at<float>(0, i) = cases[i].sy;
    }
    const gpu::GpuMat gsrc = toGpu(src);
    for (int m = 0; m < 3; ++m)
    {
        // Left empty so each form allocates its own destination, whose type is then checked.
        gpu::GpuMat dst;
        const cv::Mat out = reproject(kModes[m], gsrc, xmap, ymap, dst);
        EXPECT_EQ(dst.type(), kDstTypes[m]);
        for (int i = 0; i < xmap.cols; ++i)
            EXPECT_EQ(out.at<cv::Vec4f>(0, i), cases[i].bgr0) << "mode " << m << " at " << cases[i].sx << ", " << cases[i].sy;
    }
}

TEST(KernelReproject, PositionsOutsideTheSourceAreNotSampled)
{
    // A uniform source: every inside position gives its value exactly.
    const gpu::GpuMat src = toGpu(cv::Mat(6, 10, CV_8UC4, cv::Scalar(200, 100, 50, 9)));
    struct Case
    {
        float sx, sy;
        bool inside;
    };
    // For the 10 x 6 source inside means 0 <= x < 10 and 0 <= y < 6: x = 10, y = 6, the first
    // floats below zero and the huge values all fall outside.
    const Case cases[] = {
        {9.999f, 5.999f, true}, // taps past the edge are clamped
        {0.f, 0.f, true},       {10.f, 2.f, false},     {-0.0001f, 2.f, false},
        {3.f, 6.f, false},      {3.f, -0.0001f, false}, {-1e30f, 1e30f, false},
    };
    cv::Mat xmap(1, static_cast<int>(std::size(cases)), CV_32FC1), ymap(xmap.size(), CV_32FC1);
    for (int i = 0; i < xmap.cols; ++i)
    {
        xmap.at<float>(0, i) = cases[i].sx;
        ymap.at<float>(0, i) = cases[i].sy;
    }
    const cv::Vec4f before(11, 22, 33, 44);
    for (int m = 0; m < 3; ++m)
    {
        // Preset to 11, 22, 33, 44 so an untouched pixel can be told from one set to zero.
        gpu::GpuMat dst(xmap.size(), kDstTypes[m]);
        dst.setTo(cv::Scalar(11, 22, 33, 44));
        const cv::Mat out = reproject(kModes[m], src, xmap, ymap, dst);
        for (int i = 0; i < xmap.cols; ++i)
        {
            cv::Vec4f expected;
            // Weight 1 adds 200, 100, 50 to the preset 11, 22, 33, giving 211, 122, 83 with the
            // fourth channel cleared, and outside pixels keep the preset; the other forms write
            // zeros there.
            if (kModes[m] == Mode::Weighted)
                expected = cases[i].inside ? cv::Vec4f(211, 122, 83, 0) : before;
            else
                expected = cases[i].inside ? cv::Vec4f(200, 100, 50, 0) : cv::Vec4f(0, 0, 0, 0);
            EXPECT_EQ(out.at<cv::Vec4f>(0, i), expected) << "mode " << m << " case " << i;
        }
    }
}

TEST(KernelReproject, WritesExactlyTheDestinationPixels)
{
    cv::Mat srcHost(50, 60, CV_8UC4);
    cv::randu(srcHost, 0, 256);
    const gpu::GpuMat src = toGpu(srcHost);
    cv::Mat xmap(72, 120, CV_32FC1), ymap(72, 120, CV_32FC1);
    cv::randu(xmap, -5.f, 65.f);
    cv::randu(ymap, -5.f, 55.f);
    // The rectangle ends at column 123 and row 74, inside the 130 x 80 parent, so every side keeps
    // an untouched margin.
    const cv::Rect inner(3, 2, 120, 72);
    for (int m = 0; m < 3; ++m)
    {
        gpu::GpuMat parent(80, 130, kDstTypes[m]);
        parent.setTo(cv::Scalar::all(7));
        gpu::GpuMat view = parent(inner);
        // The pointer shows the call wrote through the view instead of allocating a new matrix,
        // which would leave the parent unchanged.
        const unsigned char* viewData = view.data;
        reproject(kModes[m], src, xmap, ymap, view);
        EXPECT_EQ(view.data, viewData) << "the view is written in place";
        cv::Mat whole = toHost(parent);
        // Resetting the inner rectangle on a copy leaves only the margin to compare, which must
        // still be all 7.
        cv::Mat outside = whole.clone();
        outside(inner).setTo(cv::Scalar::all(7));
        EXPECT_TRUE(sameMat(outside, cv::Mat(80, 130, kDstTypes[m], cv::Scalar::all(7)))) << "mode " << m;
        // Every covered pixel was written (its fourth channel is now 0).
        cv::Mat ch[4];
        cv::split(whole(inner), ch);
        // A pixel is covered when its position lies inside the 60 x 50 source; the 8U and 16S
        // forms write every pixel, while the weighted form touches only covered ones.
        const cv::Mat covered = (xmap >= 0) & (xmap < 60) & (ymap >= 0) & (ymap < 50);
        EXPECT_EQ(cv::countNonZero(ch[3] == 0), kModes[m] == Mode::Weighted ? cv::countNonZero(covered) : 120 * 72);
    }
}

TEST(KernelReproject, SixteenBitAndEightBitResultsAgreeAndStayInRange)
{
    cv::Mat srcHost(40, 40, CV_8UC4);
    cv::randu(srcHost, 0, 256); // noise: many sharp edges that overshoot
    cv::Mat xmap(64, 64, CV_32FC1), ymap(64, 64, CV_32FC1);
    cv::randu(xmap, 0.f, 40.f);
    cv::randu(ymap, 0.f, 40.f);
    const gpu::GpuMat src = toGpu(srcHost);
    gpu::GpuMat d8, d16;
    const cv::Mat a = reproject(Mode::To8U, src, xmap, ymap, d8);
    const cv::Mat b = reproject(Mode::To16S, src, xmap, ymap, d16);
    // Both results come back as float, so equality means the 16-bit form limits its values exactly
    // as the 8-bit form does.
    EXPECT_TRUE(sameMat(a, b));
    double lo = 0, hi = 0;
    // reshape(1) flattens the channels so the range covers all four.
    cv::minMaxLoc(toHost(d16).reshape(1), &lo, &hi);
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 255);
    EXPECT_GT(hi, 250); // the clamp was reached, not just avoided
    cv::Mat ch[4];
    cv::split(toHost(d16), ch);
    // The fourth channel is cleared in the 16-bit output as well.
    EXPECT_EQ(cv::countNonZero(ch[3]), 0);
}

TEST(KernelReproject, WeightedFormAddsIntoTheAccumulator)
{
    const gpu::GpuMat src = toGpu(cv::Mat(4, 4, CV_8UC4, cv::Scalar(200, 100, 50, 0)));
    const cv::Mat xmap = (cv::Mat_<float>(1, 3) << 1.f, 2.f, -1.f);
    const cv::Mat ymap = (cv::Mat_<float>(1, 3) << 1.f, 2.f, 1.f);
    const cv::Mat weight = (cv::Mat_<float>(1, 3) << 0.5f, 0.f, 0.5f);

    // Position (1, 1) with weight 0.5 adds 100, 50, 25 to give 110, 70, 55; (-1, 1) lies outside
    // the 4 x 4 source, so that pixel keeps even its 99.
    gpu::GpuMat accum(1, 3, CV_32FC4);
    accum.setTo(cv::Scalar(10, 20, 30, 99));
    cv::Mat out = reproject(Mode::Weighted, src, xmap, ymap, accum, weight);
    EXPECT_EQ(out.at<cv::Vec4f>(0, 0), cv::Vec4f(110, 70, 55, 0));
    EXPECT_EQ(out.at<cv::Vec4f>(0, 1), cv::Vec4f(10, 20, 30, 0)); // weight 0: only the fourth channel changes
    EXPECT_EQ(out.at<cv::Vec4f>(0, 2), cv::Vec4f(10, 20, 30, 99)); // not covered
    // The second call adds the same products again: 110 + 100, 70 + 50, 55 + 25.
    out = reproject(Mode::Weighted, src, xmap, ymap, accum, weight);
    EXPECT_EQ(out.at<cv::Vec4f>(0, 0), cv::Vec4f(210, 120, 80, 0));

    // An accumulator the call creates starts from zero, also where no camera pixel lands.
    for (gpu::GpuMat fresh : {gpu::GpuMat(), gpu::GpuMat(1, 3, CV_32FC1), gpu::GpuMat(2, 3, CV_32FC4)})
    {
        // An empty matrix, one of the wrong type and one of the wrong size each end up 1 x 3
        // starting from zero, so (0, 0) holds only 0.5 x (200, 100, 50).
        out = reproject(Mode::Weighted, src, xmap, ymap, fresh, weight);
        EXPECT_EQ(fresh.size(), cv::Size(3, 1));
        EXPECT_EQ(out.at<cv::Vec4f>(0, 0), cv::Vec4f(100, 50, 25, 0));
        EXPECT_EQ(out.at<cv::Vec4f>(0, 2), cv::Vec4f(0, 0, 0, 0));
    }
}

TEST(KernelReproject, ContractViolationsRaise)
{
    // Exact condition text each call must raise with StsAssert.
    const char* cond = "src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && "
                       "ymap.type() == CV_32FC1 && xmap.size() == ymap.size()";
    const char* condWeighted =
        "src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && ymap.type() == "
        "CV_32FC1 && weight.data && weight.type() == CV_32FC1 && xmap.size() == ymap.size() && xmap.size() == "
        "weight.size()";
    const gpu::GpuMat src(8, 8, CV_8UC4), map(4, 5, CV_32FC1), weight(4, 5, CV_32FC1);
    struct Case
    {
        gpu::GpuMat src, xmap, ymap, weight;
        bool weightedOnly;
    };
    // Each case breaks one clause: missing or 3-channel source, missing x map, 2-channel or
    // transposed y map, or a missing, 8-bit or wider weight; the weight cases are run only against
    // the form that takes a weight.
    const Case cases[] = {
        {gpu::GpuMat(), map, map, weight, false},
        {gpu::GpuMat(8, 8, CV_8UC3), map, map, weight, false},
        {src, gpu::GpuMat(), map, weight, false},
        {src, map, gpu::GpuMat(4, 5, CV_32FC2), weight, false},
        {src, map, gpu::GpuMat(5, 4, CV_32FC1), weight, false},
        {src, map, map, gpu::GpuMat(), true},
        {src, map, map, gpu::GpuMat(4, 5, CV_8UC1), true},
        {src, map, map, gpu::GpuMat(4, 6, CV_32FC1), true},
    };
    for (const Case& c : cases)
    {
        gpu::GpuMat dst;
        if (!c.weightedOnly)
        {
            expectCvError([&] { cudaReproject(c.src, dst, c.xmap, c.ymap, gpu::Stream::Null()); }, cv::Error::StsAssert,
                          cond, "cudaReproject");
            expectCvError([&] { cudaReprojectTo16S(c.src, dst, c.xmap, c.ymap, gpu::Stream::Null()); },
                          cv::Error::StsAssert, cond, "cudaReprojectTo16S");
        }
        expectCvError(
            [&] { cudaReprojectWeightedAccumulateTo32F(c.src, dst, c.xmap, c.ymap, c.weight, gpu::Stream::Null()); },
            cv::Error::StsAssert, condWeighted, "cudaReprojectWeightedAccumulateTo32F");
        // A rejected call leaves dst unallocated.
        EXPECT_TRUE(dst.empty());
    }
}

TEST(KernelReproject, DestinationSharingTheSourceIsRefused)
{
    cv::Mat srcHost(16, 16, CV_8UC4);
    cv::randu(srcHost, 0, 256);
    gpu::GpuMat src = toGpu(srcHost);
    const gpu::GpuMat map(16, 16, CV_32FC1), weight(16, 16, CV_32FC1);
    // A view into the source shares its memory just as the source does, so both must be refused.
    gpu::GpuMat view = src(cv::Rect(4, 4, 8, 8));
    for (gpu::GpuMat* dst : {&src, &view})
    {
        expectCvError([&] { cudaReproject(src, *dst, map, map, gpu::Stream::Null()); }, cv::Error::StsAssert,
                      "!gpu::overlaps(src, dst)", "cudaReproject");
        expectCvError([&] { cudaReprojectTo16S(src, *dst, map, map, gpu::Stream::Null()); }, cv::Error::StsAssert,
                      "!gpu::overlaps(src, dst)", "cudaReprojectTo16S");
        expectCvError(
            [&] { cudaReprojectWeightedAccumulateTo32F(src, *dst, map, map, weight, gpu::Stream::Null()); },
            cv::Error::StsAssert, "!gpu::overlaps(src, dst)", "cudaReprojectWeightedAccumulateTo32F");
    }
    // The source is unchanged, so nothing was written before the check.
    EXPECT_TRUE(sameMat(toHost(src), srcHost));
}

TEST(KernelReproject, RefusedLaunchRaisesTheDeviceError)
{
    // 65537 rows of 16-row blocks: more grid rows than a device accepts.
    const int rows = 65537 * 16;
    // The maps are one column wide, so the tall shape costs about 4 MB per map.
    const gpu::GpuMat src(4, 4, CV_8UC4), map(rows, 1, CV_32FC1), weight(rows, 1, CV_32FC1);
    gpu::GpuMat dst;
    expectCvError([&] { cudaReproject(src, dst, map, map, gpu::Stream::Null()); }, cv::Error::GpuApiCallError,
                  "invalid configuration argument", "cudaReproject");
    expectCvError([&] { cudaReprojectTo16S(src, dst, map, map, gpu::Stream::Null()); }, cv::Error::GpuApiCallError,
                  "invalid configuration argument", "cudaReprojectTo16S");
    expectCvError([&] { cudaReprojectWeightedAccumulateTo32F(src, dst, map, map, weight, gpu::Stream::Null()); },
                  cv::Error::GpuApiCallError, "invalid configuration argument", "cudaReprojectWeightedAccumulateTo32F");
    // A source just as tall makes the transform's launch fail with the same device error.
    const gpu::GpuMat tall(rows, 1, CV_8UC4);
    gpu::GpuMat out;
    expectCvError([&] { cudaTransform(tall, out, std::vector<unsigned char>(256), gpu::Stream::Null()); },
                  cv::Error::GpuApiCallError, "invalid configuration argument", "cudaTransform");
    // No error is left pending after the four failures, so a later device call does not pick it
    // up.
    EXPECT_EQ(gpu::getLastError(), gpu::Success);
}

TEST(KernelGainTable, TransformsBgrAndClearsTheFourthByte)
{
    cv::Mat srcHost(37, 21, CV_8UC4);
    cv::randu(srcHost, 0, 256);
    std::vector<unsigned char> identity(256), plusOne(256);
    for (int i = 0; i < 256; ++i)
    {
        identity[i] = static_cast<unsigned char>(i);
        // plusOne wraps 255 to 0, so every byte value changes.
        plusOne[i] = static_cast<unsigned char>((i + 1) & 255);
    }
    cv::Mat expectedIdentity = srcHost.clone(), expectedPlusOne = srcHost.clone();
    for (int y = 0; y < srcHost.rows; ++y)
        for (int x = 0; x < srcHost.cols; ++x)
        {
            // Only B, G and R go through the table; the fourth byte is expected 0, not mapped.
            cv::Vec4b& a = expectedIdentity.at<cv::Vec4b>(y, x);
            a[3] = 0;
            cv::Vec4b& b = expectedPlusOne.at<cv::Vec4b>(y, x);
            b = cv::Vec4b(plusOne[b[0]], plusOne[b[1]], plusOne[b[2]], 0);
        }

    const gpu::GpuMat src = toGpu(srcHost);
    gpu::GpuMat dst;
    cudaTransform(src, dst, identity, gpu::Stream::Null());
    EXPECT_TRUE(sameMat(toHost(dst), expectedIdentity));
    // With separate source and destination the source is only read.
    EXPECT_TRUE(sameMat(toHost(src), srcHost));

    // In place on a stream of its own: each pixel is transformed once, with the table the
    // call was given even when the caller changes its vector before the stream finishes.
    gpu::Stream stream;
    gpu::GpuMat img = toGpu(srcHost);
    const unsigned char* before = img.data;
    std::vector<unsigned char> table = plusOne;
    cudaTransform(img, img, table, stream);
    table = identity;
    stream.waitForCompletion();
    // In-place use keeps the same buffer.
    EXPECT_EQ(img.data, before);
    EXPECT_TRUE(sameMat(toHost(img), expectedPlusOne));
}

TEST(KernelGainTable, ContractViolationsRaise)
{
    const char* cond = "src.data && src.type() == CV_8UC4 && lut.size() == 256";
    const gpu::GpuMat good(4, 4, CV_8UC4);
    struct Case
    {
        gpu::GpuMat src;
        std::size_t lutSize;
    };
    // Table sizes one short, one over and zero, then a missing and a single-channel source.
    const Case cases[] = {{good, 255}, {good, 257}, {good, 0}, {gpu::GpuMat(), 256}, {gpu::GpuMat(4, 4, CV_8UC1), 256}};
    for (const Case& c : cases)
    {
        gpu::GpuMat dst;
        expectCvError([&] { cudaTransform(c.src, dst, std::vector<unsigned char>(c.lutSize), gpu::Stream::Null()); },
                      cv::Error::StsAssert, cond, "cudaTransform");
        EXPECT_TRUE(dst.empty());
    }
}

} // namespace

// The first and last passes of a weighted sum give the values of clearing, accumulating
// and converting separately.
TEST(KernelReproject, FirstAndLastWeightedPassesEqualClearAccumulateAndConvert)
{
    // A fixed seed gives the same random inputs on every run.
    cv::RNG rng(43);
    const cv::Size srcSize(40, 30), size(53, 21);
    cv::Mat srcHost(srcSize, CV_8UC4), xm(size, CV_32FC1), ym(size, CV_32FC1), w(size, CV_32FC1);
    rng.fill(srcHost, cv::RNG::UNIFORM, 0, 256);
    rng.fill(xm, cv::RNG::UNIFORM, -5.f, 45.f);
    rng.fill(ym, cv::RNG::UNIFORM, -5.f, 35.f);
    rng.fill(w, cv::RNG::UNIFORM, 0.f, 1.2f);
    const gpu::GpuMat src = toGpu(srcHost), xmap = toGpu(xm), ymap = toGpu(ym), weight = toGpu(w);
    gpu::Stream& null = gpu::Stream::Null();

    // fresh is allocated but never set, so matching the cleared-then-accumulated result shows the
    // First form overwrites instead of adding.
    gpu::GpuMat cleared(size, CV_32FC4), fresh(size, CV_32FC4);
    cleared.setTo(cv::Scalar::all(0), null);
    cudaReprojectWeightedAccumulateTo32F(src, cleared, xmap, ymap, weight, null);
    cudaReprojectWeightedFirstTo32F(src, fresh, xmap, ymap, weight, null); // fresh holds 0xCD bytes
    EXPECT_TRUE(sameMat(toHost(fresh), toHost(cleared)));

    // A second camera: the same maps shifted by a few pixels.
    const gpu::GpuMat xmap2 = toGpu(xm + 3.5f), ymap2 = toGpu(ym - 2.25f);
    gpu::GpuMat bytes, expected;
    // cleared still holds the first camera's sum here; the expected value adds the second camera
    // to it afterwards, so the byte form must read the sum and leave it unchanged for the results
    // to match.
    cudaReprojectWeightedAccumulateTo8U(src, cleared, xmap2, ymap2, weight, bytes, null);
    cudaReprojectWeightedAccumulateTo32F(src, cleared, xmap2, ymap2, weight, null);
    cleared.convertTo(expected, CV_8UC4, null);
    EXPECT_TRUE(sameMat(toHost(bytes), toHost(expected)));

    // A single camera: from a cleared sum straight to bytes.
    gpu::GpuMat single, one(size, CV_32FC4), oneBytes;
    // An empty sum stands for a cleared one.
    cudaReprojectWeightedAccumulateTo8U(src, gpu::GpuMat(), xmap, ymap, weight, single, null);
    one.setTo(cv::Scalar::all(0), null);
    cudaReprojectWeightedAccumulateTo32F(src, one, xmap, ymap, weight, null);
    one.convertTo(oneBytes, CV_8UC4, null);
    EXPECT_TRUE(sameMat(toHost(single), toHost(oneBytes)));
}
