// The CPU backend runs a kernel's row form (SIMD over a row) where it has one; every row
// form must write exactly the bytes its per-thread form writes, on random inputs and on
// sizes that are not multiples of any vector width, including rows shorter than a vector.
#include "engine/kernels/CudaReproject.h"
#include "kernel_test_util.h"
#include "platform/gpu/Launch.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{

// Byte-for-byte equality (NaN payloads included).
bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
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
    cv::Mat perThread, rows;
};

BothForms runBoth(const std::function<void(gpu::GpuMat&)>& op, const cv::Mat& initial)
{
    BothForms r;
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

const cv::Size kSizes[] = {{1, 1}, {3, 2}, {7, 5}, {17, 3}, {33, 9}, {70, 11}, {129, 4}, {509, 131}};

// Source positions: mostly inside, with whole numbers, the edges, just outside, far
// outside, negative zero and NaN.
cv::Mat positions(cv::Size size, float extent, cv::RNG& rng)
{
    cv::Mat m(size, CV_32FC1);
    const float special[] = {0.f, -0.f, 5.f, extent - 0.001f, extent, -0.0001f, -3.f, extent + 40.f,
                             1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(), 0.5f, extent - 1.f};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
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
    cv::RNG rng(23);
    const cv::Size srcSizes[] = {{1, 1}, {5, 4}, {64, 48}};
    for (cv::Size srcSize : srcSizes)
        for (cv::Size size : kSizes)
        {
            SCOPED_TRACE(testing::Message() << "src " << srcSize << " dst " << size);
            const gpu::GpuMat src = toGpu(randomImage(srcSize, CV_8UC4, rng));
            const gpu::GpuMat xmap = toGpu(positions(size, static_cast<float>(srcSize.width), rng));
            const gpu::GpuMat ymap = toGpu(positions(size, static_cast<float>(srcSize.height), rng));
            cv::Mat weightHost(size, CV_32FC1);
            rng.fill(weightHost, cv::RNG::UNIFORM, -1.f, 2.f);
            const gpu::GpuMat weight = toGpu(weightHost);
            // An accumulator that already holds values, and one never cleared (0xCD bytes).
            cv::Mat accum(size, CV_32FC4);
            rng.fill(accum, cv::RNG::UNIFORM, -300.f, 300.f);
            cv::Mat garbage(size, CV_32FC4);
            std::memset(garbage.data, 0xCD, garbage.total() * garbage.elemSize());

            BothForms r = runBoth([&](gpu::GpuMat& d) { cudaReproject(src, d, xmap, ymap, gpu::Stream::Null()); },
                                  cv::Mat());
            EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "8-bit";
            r = runBoth([&](gpu::GpuMat& d) { cudaReprojectTo16S(src, d, xmap, ymap, gpu::Stream::Null()); },
                        cv::Mat());
            EXPECT_TRUE(sameBytes(r.perThread, r.rows)) << "16-bit";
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
}

} // namespace
