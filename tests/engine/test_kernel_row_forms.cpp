// The CPU backend runs a kernel's row form (SIMD over a row) where it has one; every row
// form must write exactly the bytes its per-thread form writes, on random inputs and on
// sizes that are not multiples of any vector width, including rows shorter than a vector,
// and on every instruction set this processor has (AVX-512, AVX2, SSE4, ... down to none).
#include "engine/kernels/CudaPixelArith.h"
#include "engine/kernels/CudaPyramid2.h"
#include "engine/kernels/CudaReproject.h"
#include "kernel_test_util.h"
#include "platform/gpu/Launch.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Byte-for-byte equality (NaN payloads included).
bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are checked first because the row loop reads a.cols x elemSize bytes from
    // both; rows are compared one by one since the step may leave padding between rows.
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

// Runs op once with the per-thread form and once with the row form, on copies of the same
// destination, and returns both results.
struct BothForms
{
    // perThread holds the result with row forms off, rows the result with them on.
    cv::Mat perThread, rows;
};

BothForms runBoth(const std::function<void(gpu::GpuMat&)>& op, const cv::Mat& initial)
{
    BothForms r;
    // Per-thread form first, then row form; each gets a new destination, uploaded from initial
    // when given so both start from identical bytes, or left empty so the op allocates it.
    for (bool rowForms : {false, true})
    {
        gpu::setRowFormsEnabled(rowForms);
        gpu::GpuMat dst;
        if (!initial.empty())
            dst.upload(initial);
        op(dst);
        (rowForms ? r.rows : r.perThread) = toHost(dst);
    }
    gpu::setRowFormsEnabled(true);
    return r;
}

// Runs check once for every SIMD target the processor supports, each chosen as the best.
void onEveryTarget(const std::function<void()>& check)
{
    // SetSupportedTargetsForTest limits Highway's dispatch to the given target, so each pass runs
    // the row forms with that instruction set; passing 0 afterwards restores normal detection for
    // later tests.
    for (const int64_t target : hwy::SupportedAndGeneratedTargets())
    {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Widths 1, 3, 7, 17, 33, 70, 129 and 509 are not multiples of any vector width, and width 1 is
// narrower than every vector.
const cv::Size kSizes[] = {{1, 1}, {3, 2}, {7, 5}, {17, 3}, {33, 9}, {70, 11}, {129, 4}, {509, 131}};

// Source positions: mostly inside, with whole numbers, the edges, just outside, far
// outside, negative zero and NaN.
cv::Mat positions(cv::Size size, float extent, cv::RNG& rng, bool interior = false)
{
    cv::Mat m(size, CV_32FC1);
    // Taps that stay inside (no tap clamped), but for a few positions of every kind.
    if (interior)
    {
        // Positions at least 1 and below extent - 3 keep all four cubic taps inside: for extent 64
        // the largest floor is 60, with taps 59 to 62.
        rng.fill(m, cv::RNG::UNIFORM, 1.f, extent - 3.f);
        // About one position in 50 is then moved anywhere from 2 before the start to 2 past the
        // end; below an area of 50 none is.
        for (int i = 0; i < size.area() / 50; ++i)
            m.at<float>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = rng.uniform(-2.f, extent + 2.f);
        return m;
    }
    const float special[] = {0.f, -0.f, 5.f, extent - 0.001f, extent, -0.0001f, -3.f, extent + 40.f,
                             1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(), 0.5f, extent - 1.f};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
            // pick runs 0 to 39: values 0 to 12 choose one of the 13 special positions, about a
            // third of all, and the rest are uniform from -2 to extent + 2.
            const int pick = rng.uniform(0, 40);
            m.at<float>(y, x) = pick < 13 ? special[pick] : rng.uniform(-2.f, extent + 2.f);
        }
    return m;
}

cv::Mat randomImage(cv::Size size, int type, cv::RNG& rng)
{
    cv::Mat m(size, type);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(KernelRowForms, ReprojectionRowsMatchThePerThreadKernels)
{
    onEveryTarget([] {
        cv::RNG rng(23);
        // A 1 x 1 source puts every tap of an inside position on its one pixel, and 5 x 4 leaves
        // few positions whose taps all fit.
        const cv::Size srcSizes[] = {{1, 1}, {5, 4}, {64, 48}};
        for (cv::Size srcSize : srcSizes)
            for (cv::Size size : kSizes)
                for (bool interior : {false, true})
                {
                    SCOPED_TRACE(testing::Message() << "src " << srcSize << " dst " << size << (interior ? " interior" : ""));
                    const gpu::GpuMat src = toGpu(randomImage(srcSize, CV_8UC4, rng));
                    const gpu::GpuMat xmap = toGpu(positions(size, static_cast<float>(srcSize.width), rng, interior));
                    const gpu::GpuMat ymap = toGpu(positions(size, static_cast<float>(srcSize.height), rng, interior));
                    cv::Mat weightHost(size, CV_32FC1);
                    // Weights from -1 to 2 include negatives, zero and values above 1.
                    rng.fill(weightHost, cv::RNG::UNIFORM, -1.f, 2.f);
                    const gpu::GpuMat weight = toGpu(weightHost);
                    // An accumulator that already holds values, and one never cleared (0xCD bytes).
                    cv::Mat accum(size, CV_32FC4);
                    rng.fill(accum, cv::RNG::UNIFORM, -300.f, 300.f);
                    cv::Mat garbage(size, CV_32FC4);
                    // Used as the starting destination of the first weighted form and of one
                    // accumulate run, so both forms see the same bytes there.
                    std::memset(garbage.data, 0xCD, garbage.total() * garbage.elemSize());

                    // No initial contents: both forms allocate the destination.
                    BothForms r = runBoth([&](gpu::GpuMat& d) { cudaReproject(src, d, xmap, ymap, gpu::Stream::Null()); },
                                          cv::Mat());
                    EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "8-bit";
                    r = runBoth([&](gpu::GpuMat& d) { cudaReprojectTo16S(src, d, xmap, ymap, gpu::Stream::Null()); },
                                cv::Mat());
                    EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "16-bit";
                    const gpu::GpuMat accumGpu = toGpu(accum);
                    r = runBoth([&](gpu::GpuMat& d) {
                        cudaReprojectWeightedFirstTo32F(src, d, xmap, ymap, weight, gpu::Stream::Null());
                    }, garbage);
                    EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "weighted first";
                    // The byte form is run with a running sum and with an empty sum, which it
                    // treats as a cleared one.
                    for (const gpu::GpuMat& sum : {accumGpu, gpu::GpuMat()})
                    {
                        r = runBoth([&](gpu::GpuMat& d) {
                            cudaReprojectWeightedAccumulateTo8U(src, sum, xmap, ymap, weight, d, gpu::Stream::Null());
                        }, cv::Mat());
                        EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "weighted to bytes";
                    }
                    // Accumulating into held values and into the 0xCD buffer checks that both
                    // forms add to the same starting bytes.
                    for (const cv::Mat& start : {accum, garbage})
                    {
                        r = runBoth(
                            [&](gpu::GpuMat& d) {
                                cudaReprojectWeightedAccumulateTo32F(src, d, xmap, ymap, weight, gpu::Stream::Null());
                            },
                            start);
                        EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "weighted";
                    }
                }
    });
}

// Uniform integers in [lo, hi), written in the matrix's own type by fill.
cv::Mat randomInts(cv::Size size, int type, int lo, int hi, cv::RNG& rng)
{
    cv::Mat m(size, type);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// Random bytes: 32-bit values over their whole range (cv::RNG's ranges cannot span it).
cv::Mat randomWords(cv::Size size, int type, cv::RNG& rng)
{
    cv::Mat m(size, type);
    // bytes views the same memory as single-channel bytes, cols x elemSize wide with the same
    // step, so filling it sets every bit of every element.
    cv::Mat bytes(m.rows, m.cols * static_cast<int>(m.elemSize()), CV_8UC1, m.data, m.step);
    rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(KernelRowForms, PyramidRowsMatchThePerThreadKernels)
{
    onEveryTarget([] {
        cv::RNG rng(29);
        // Odd widths and heights make the half size round up, and the wide and tall shapes stretch
        // rows and columns.
        const cv::Size sizes[] = {{1, 1}, {2, 3}, {5, 3}, {8, 8}, {37, 11}, {300, 7}, {513, 20}, {19, 301}};
        for (cv::Size size : sizes)
            for (bool wrap : {true, false})
            {
                SCOPED_TRACE(testing::Message() << size << (wrap ? " wrap" : " reflect"));
                // Rounds up: 5 x 3 halves to 3 x 2, and 1 x 1 stays 1 x 1.
                const cv::Size half((size.width + 1) / 2, (size.height + 1) / 2);
                const gpu::GpuMat alpha = toGpu(randomInts(size, CV_16SC1, -300, 300, rng));
                const gpu::GpuMat image16 = toGpu(randomInts(size, CV_16SC4, -32768, 32768, rng));
                // Raw alpha sums: zero (uncovered) at about a third of the pixels.
                cv::Mat scaleHost = randomInts(half, CV_32SC1, -32768, 65537, rng);
                // Values drawn from -32768 to 65536 with the negatives set to 0 leave about a
                // third at 0.
                scaleHost.setTo(0, scaleHost < 0);
                const gpu::GpuMat scale = toGpu(scaleHost);
                // The sums of full alphas (65536) and of full weights (256, 0 where none), with
                // other values in a few places.
                cv::Mat fullScaleHost = randomInts(half, CV_32SC1, 0, 3, rng) * 32768;
                // 0, 32768 or 65536 at random, then 32768 becomes 65536: about two thirds full,
                // one third 0.
                fullScaleHost.setTo(65536, fullScaleHost == 32768);
                cv::Mat fullSumsHost = randomInts(size, CV_32SC1, 0, 2, rng) * 256;
                // Five cells in each map are overwritten with values between the usual ones.
                for (int i = 0; i < 5; ++i)
                {
                    fullScaleHost.at<int>(rng.uniform(0, half.height), rng.uniform(0, half.width)) = rng.uniform(1, 65536);
                    fullSumsHost.at<int>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = rng.uniform(1, 600);
                }
                const gpu::GpuMat fullScale = toGpu(fullScaleHost), fullSums = toGpu(fullSumsHost);
                // A camera's alpha sums: 0 outside a band of columns and in every fourth row.
                cv::Mat bandScaleHost = fullScaleHost.clone();
                // Zero in rows 2, 6, 10 and so on, and outside columns half.width / 4 to
                // half.width * 2 / 3.
                for (int y = 0; y < half.height; ++y)
                    for (int x = 0; x < half.width; ++x)
                        if (y % 4 == 2 || x < half.width / 4 || x > half.width * 2 / 3)
                            bandScaleHost.at<int>(y, x) = 0;
                const gpu::GpuMat bandScale = toGpu(bandScaleHost);
                const gpu::GpuMat small16 = toGpu(randomInts(half, CV_16SC4, -32768, 32768, rng));
                const gpu::GpuMat small32 = toGpu(randomInts(half, CV_32SC4, -2000000, 2000000, rng));
                const cv::Mat before16 = randomInts(size, CV_16SC4, -32768, 32768, rng);
                const cv::Mat before32 = randomInts(size, CV_32SC4, -1000, 1000, rng);
                const gpu::GpuMat alphaWeight = toGpu(randomInts(size, CV_16SC1, 0, 257, rng));
            // A camera's weights: 0 outside a band of columns and in every third row.
            cv::Mat bandHost = randomInts(size, CV_16SC1, 0, 257, rng);
            // Zero in rows 1, 4, 7 and so on, and outside columns size.width / 3 to size.width /
            // 2.
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    if (y % 3 == 1 || x < size.width / 3 || x > size.width / 2)
                        bandHost.at<short>(y, x) = 0;
            const gpu::GpuMat bandWeight = toGpu(bandHost);
                const gpu::GpuMat sums = toGpu(randomInts(size, CV_32SC1, 0, 600, rng));
                const gpu::GpuMat level32 = toGpu(randomInts(size, CV_32SC4, -30000000, 30000000, rng));
                // A 0/1 map of uncovered pixels for the collapse to bytes.
                const gpu::GpuMat uncovered = toGpu(randomInts(size, CV_8UC1, 0, 2, rng));
                gpu::Stream& null = gpu::Stream::Null();

                // Each entry names an operation that writes d; the names also choose below what d
                // starts with.
                const std::vector<std::pair<const char*, std::function<void(gpu::GpuMat&)>>> ops = {
                    {"down 16SC1", [&](gpu::GpuMat& d) { pyramidDown16SC1To16SC1(alpha, d, cv::Size(), wrap, null); }},
                    {"down 32SC1", [&](gpu::GpuMat& d) { pyramidDown16SC1To32SC1(alpha, d, cv::Size(), wrap, null); }},
                    {"down 16SC4", [&](gpu::GpuMat& d) { pyramidDown16SC4To16SC4(image16, scale, d, wrap, null); }},
                {"down 16SC4 full", [&](gpu::GpuMat& d) { pyramidDown16SC4To16SC4(image16, fullScale, d, wrap, null); }},
                {"down 16SC4 banded", [&](gpu::GpuMat& d) { pyramidDown16SC4To16SC4(image16, bandScale, d, wrap, null); }},
                    {"up 16SC4", [&](gpu::GpuMat& d) { pyramidUp16SC4To16SC4(small16, d, size, wrap, null); }},
                    {"up 32SC4", [&](gpu::GpuMat& d) { pyramidUp32SC4To32SC4(small32, d, size, wrap, null); }},
                    {"laplacian", [&](gpu::GpuMat& d) { accumulateLaplacian16SC4To32SC4(image16, small16, alphaWeight, d, false, wrap, null); }},
                    {"laplacian first", [&](gpu::GpuMat& d) { accumulateLaplacian16SC4To32SC4(image16, small16, alphaWeight, d, true, wrap, null); }},
                    {"laplacian banded", [&](gpu::GpuMat& d) { accumulateLaplacian16SC4To32SC4(image16, small16, bandWeight, d, false, wrap, null); }},
                {"laplacian banded first", [&](gpu::GpuMat& d) { accumulateLaplacian16SC4To32SC4(image16, small16, bandWeight, d, true, wrap, null); }},
                {"collapse", [&](gpu::GpuMat& d) { collapseLevel32SC4(small32, d, sums, wrap, null); }},
                    {"collapse full", [&](gpu::GpuMat& d) { collapseLevel32SC4(small32, d, fullSums, wrap, null); }},
                {"collapse to bytes", [&](gpu::GpuMat& d) { collapseLevel32SC4To8UC4(small32, level32, sums, uncovered, d, wrap, null); }},
                {"collapse to bytes full", [&](gpu::GpuMat& d) { collapseLevel32SC4To8UC4(small32, level32, fullSums, uncovered, d, wrap, null); }},
                };
                for (const auto& op : ops)
                {
                    // Destinations start with known contents, so untouched channels are compared too.
                    const std::string name = op.first;
                    const bool up16 = name == "up 16SC4";
                    // These ops get a full-size 32SC4 destination that already holds values; the
                    // exact names keep the collapse to bytes out, so it gets an empty destination.
                    const bool up32 = name == "up 32SC4" || name.compare(0, 9, "laplacian") == 0 || name == "collapse" || name == "collapse full";
                    // The plain, full and banded down 16SC4 ops start from a half-size 16SC4 with
                    // small values; the other down ops allocate.
                    const bool down16 = name.compare(0, 10, "down 16SC4") == 0;
                    const cv::Mat start = up16 ? before16 : up32 ? before32 : down16 ? randomInts(half, CV_16SC4, -5, 5, rng) : cv::Mat();
                    const BothForms r = runBoth(op.second, start);
                    EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << op.first;
                }
            }
    });
}

TEST(KernelRowForms, PixelArithmeticRowsMatchThePerThreadKernels)
{
    onEveryTarget([] {
        cv::RNG rng(31);
        for (cv::Size size : kSizes)
        {
            SCOPED_TRACE(testing::Message() << size);
            const gpu::GpuMat a16 = toGpu(randomInts(size, CV_16SC4, -32768, 32768, rng));
            const gpu::GpuMat b16 = toGpu(randomInts(size, CV_16SC4, -32768, 32768, rng));
            const gpu::GpuMat w16 = toGpu(randomInts(size, CV_16SC1, -300, 300, rng));
            const gpu::GpuMat a32 = toGpu(randomWords(size, CV_32SC4, rng));
            // Weights from -2 to 4 include negatives and 0.
            cv::Mat weights = randomInts(size, CV_32SC1, -2, 5, rng);
            const gpu::GpuMat w32 = toGpu(weights);
            // Mostly the weights of a full level: 256, and 0 where none.
            cv::Mat fullWeights = randomInts(size, CV_32SC1, 0, 2, rng) * 256;
            // One value other than 0 or 256, at the centre.
            fullWeights.at<int>(size.height / 2, size.width / 2) = 3;
            const gpu::GpuMat w32full = toGpu(fullWeights);
            // Full-range words, so add and normalize meet values near both ends of the 32-bit
            // range.
            const cv::Mat acc32 = randomWords(size, CV_32SC4, rng);
            const cv::Mat acc1 = randomWords(size, CV_32SC1, rng);
            gpu::Stream& null = gpu::Stream::Null();

            // Each op is paired with the destination it starts from; add, subtract, normalize and
            // scaled set read d as well as write it.
            const std::vector<std::pair<const char*, std::pair<std::function<void(gpu::GpuMat&)>, cv::Mat>>> ops = {
                {"accumulate 16SC1", {[&](gpu::GpuMat& d) { accumulate16SC1To32SC1(w16, d, null); }, acc1}},
                {"accumulate 16SC4", {[&](gpu::GpuMat& d) { accumulate16SC4To32SC4(a16, w16, d, null); }, acc32}},
                {"add", {[&](gpu::GpuMat& d) { add32SC4(a32, d, d, null); }, acc32}},
                {"subtract", {[&](gpu::GpuMat& d) { subtract16SC4(d, b16, d, null); }, randomInts(size, CV_16SC4, -32768, 32768, rng)}},
                {"normalize", {[&](gpu::GpuMat& d) { normalize32SC4(d, null); }, acc32}},
                {"normalize by weight", {[&](gpu::GpuMat& d) { normalize32SC4(d, w32, null); }, acc32}},
                {"normalize by full weight", {[&](gpu::GpuMat& d) { normalize32SC4(d, w32full, null); }, acc32}},
                {"scaled set", {[&](gpu::GpuMat& d) { scaledSet16SC1Mask32SC1(d, 256, w32, null); }, randomInts(size, CV_16SC1, -9, 9, rng)}},
            };
            for (const auto& op : ops)
            {
                const BothForms r = runBoth(op.second.first, op.second.second);
                EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << op.first;
            }
        }
    });
}

// Runs on the processor's default target only, unlike the tests above.
TEST(KernelRowForms, ElementOperationsOfImagesMatchTheirPerThreadKernels)
{
    cv::RNG rng(37);
    for (cv::Size size : kSizes)
    {
        SCOPED_TRACE(testing::Message() << size);
        cv::Mat f = randomInts(size, CV_32FC4, -300, 300, rng);
        // Halving integers from -300 to 299 gives whole and half values, the ties where the
        // rounding choice shows.
        f.convertTo(f, CV_32FC4, 0.5); // halves: ties of the rounding
        // A NaN in the first channel of the first pixel.
        f.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
        const gpu::GpuMat floats = toGpu(f);
        const gpu::GpuMat ints = toGpu(randomWords(size, CV_32SC4, rng));
        const gpu::GpuMat mask = toGpu(randomInts(size, CV_8UC1, 0, 2, rng));
        const cv::Mat start = randomInts(size, CV_16SC4, -100, 100, rng);
        gpu::Stream& null = gpu::Stream::Null();

        // set writes 70000 into a 16-bit channel, outside its range, so both forms must handle it
        // alike; the masked ops change only pixels where mask is 1 and leave the rest of their
        // start.
        const std::vector<std::pair<const char*, std::pair<std::function<void(gpu::GpuMat&)>, cv::Mat>>> ops = {
            {"float to 8U", {[&](gpu::GpuMat& d) { floats.convertTo(d, CV_8UC4, null); }, cv::Mat()}},
            {"int to 8U", {[&](gpu::GpuMat& d) { ints.convertTo(d, CV_8UC4, null); }, cv::Mat()}},
            {"int to 16S scaled", {[&](gpu::GpuMat& d) { ints.convertTo(d, CV_16SC4, 1.0 / 3, 2.5, null); }, cv::Mat()}},
            {"set", {[&](gpu::GpuMat& d) { d.setTo(cv::Scalar(1, -2, 3, 70000), null); }, start}},
            {"masked set", {[&](gpu::GpuMat& d) { d.setTo(cv::Scalar::all(9), mask, null); }, start}},
            {"masked copy", {[&](gpu::GpuMat& d) { toGpu(start).copyTo(d, mask, null); }, randomInts(size, CV_16SC4, -9, 9, rng)}},
        };
        for (const auto& op : ops)
        {
            const BothForms r = runBoth(op.second.first, op.second.second);
            EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << op.first;
        }
    }
}

} // namespace
