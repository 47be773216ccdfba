/*
 * Tests the CPU-backed device layer. launch must run each grid thread once with its block and
 * thread indices, and refuse bad shapes with a sticky error. launchPhased must let threads of one
 * block share memory across phases. The file also covers checked error conversion, clamped texture
 * sampling, device-style float conversions and fused multiply-add, and copying into a constant
 * table.
 */
#include "platform/gpu/Constant.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Launch.h"
#include "platform/gpu/Tex2D.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace
{

// Each thread adds 1 to its pixel and records its block and thread index.
struct CoverKernel
{
    gpu::PtrStepSz<int> hits;
    gpu::PtrStep<gpu::int4v> ids;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        // The grid can overshoot the image, e.g. 8 × 16 = 128 columns for 120, so threads past the
        // edge return.
        if (x >= hits.cols || y >= hits.rows)
            return;
        // Adding rather than storing lets the test tell a missed pixel (0) from one visited twice
        // (2).
        hits(y, x) += 1;
        ids(y, x) = gpu::int4v{static_cast<int>(t.block.x), static_cast<int>(t.block.y), static_cast<int>(t.thread.x),
                               static_cast<int>(t.thread.y)};
    }
};

// Reverses each block's run of values through shared memory.
struct ReverseKernel
{
    struct Shared
    {
        // One slot per thread; the blocks used here have 256 threads.
        int v[256];
    };
    // The reversal test only passes if every thread of a block finishes phase 0 before any thread
    // runs phase 1.
    static constexpr int kPhases = 2;

    gpu::PtrStepSz<int> data;

    GPU_DEV void phase(int p, const gpu::ThreadIdx& t, Shared& sh) const
    {
        // x is not bounds-checked; the launches give exactly one thread per column.
        const int x = t.globalX();
        if (p == 0)
            sh.v[t.thread.x] = data(0, x);
        else
            data(0, x) = sh.v[t.blockDim.x - 1 - t.thread.x];
    }
};

struct Shape
{
    gpu::Dim2 grid, block;
    int rows, cols;
};

TEST(Launch, EveryThreadRunsOnceWithItsIndices)
{
    const Shape shapes[] = {
        {gpu::Dim2(1, 1), gpu::Dim2(1, 1), 1, 1},
        {gpu::Dim2(8, 5), gpu::Dim2(16, 16), 72, 120},  // edge blocks only partly inside
        {gpu::Dim2(3, 9), gpu::Dim2(32, 8), 70, 90},
        {gpu::Dim2(1, 300), gpu::Dim2(1024, 1), 300, 1000},
        {gpu::Dim2(2, 2), gpu::Dim2(1, 1024), 2000, 2},
    };
    for (const Shape& s : shapes)
    {
        gpu::GpuMat hits(s.rows, s.cols, CV_32SC1), ids(s.rows, s.cols, CV_32SC4);
        hits.setTo(cv::Scalar(0));
        gpu::launch(s.grid, s.block, gpu::Stream::Null(), CoverKernel{hits, ids});
        ASSERT_EQ(gpu::getLastError(), gpu::Success);
        cv::Mat h, id;
        hits.download(h);
        ids.download(id);
        EXPECT_EQ(cv::countNonZero(h != 1), 0) << s.rows << "x" << s.cols;
        for (int y = 0; y < s.rows; y += 7)
            for (int x = 0; x < s.cols; x += 5)
            {
                const cv::Vec4i v = id.at<cv::Vec4i>(y, x);
                // Global index = block · blockDim + thread, so x = 35 with blockDim.x = 16 must
                // come from block 2, thread 3.
                ASSERT_EQ(v, cv::Vec4i(x / s.block.x, y / s.block.y, x % s.block.x, y % s.block.y));
            }
    }
}

TEST(Launch, RefusedConfigurationsRunNothing)
{
    // Each case breaks one limit. These are more than 1024 threads along x, along y or in total
    // (32 · 33 = 1056), a zero grid or block dimension, or 65536 grid rows.
    const Shape refused[] = {
        {gpu::Dim2(1, 1), gpu::Dim2(1025, 1), 1, 1},
        {gpu::Dim2(1, 1), gpu::Dim2(32, 33), 1, 1},  // 1056 threads
        {gpu::Dim2(1, 1), gpu::Dim2(1, 1025), 1, 1},
        {gpu::Dim2(0, 1), gpu::Dim2(16, 16), 1, 1},
        {gpu::Dim2(1, 0), gpu::Dim2(16, 16), 1, 1},
        {gpu::Dim2(1, 1), gpu::Dim2(0, 16), 1, 1},
        {gpu::Dim2(1, 65536), gpu::Dim2(1, 1), 1, 1},
    };
    for (const Shape& s : refused)
    {
        gpu::GpuMat hits(1, 1, CV_32SC1), ids(1, 1, CV_32SC4);
        hits.setTo(cv::Scalar(0));
        gpu::launch(s.grid, s.block, gpu::Stream::Null(), CoverKernel{hits, ids});
        // peekAtLastError leaves the error in place, so the following getLastError still sees it.
        EXPECT_EQ(gpu::peekAtLastError(), gpu::ErrorInvalidConfiguration);
        EXPECT_EQ(gpu::getLastError(), gpu::ErrorInvalidConfiguration);
        EXPECT_EQ(gpu::getLastError(), gpu::Success); // reading resets it
        EXPECT_STREQ(gpu::getErrorString(gpu::ErrorInvalidConfiguration), "invalid configuration argument");
        cv::Mat h;
        hits.download(h);
        // Still 0: the refused launch ran no thread.
        EXPECT_EQ(h.at<int>(0, 0), 0);

        gpu::GpuMat data(1, 256, CV_32SC1);
        gpu::launchPhased(s.grid, s.block, gpu::Stream::Null(), ReverseKernel{data});
        EXPECT_EQ(gpu::getLastError(), gpu::ErrorInvalidConfiguration);
    }

    // The limits themselves are accepted.
    gpu::GpuMat hits(1, 1, CV_32SC1), ids(1, 1, CV_32SC4);
    hits.setTo(cv::Scalar(0));
    // 65535 grid rows and a 32 × 32 = 1024-thread block are the largest shapes accepted.
    gpu::launch(gpu::Dim2(1, 65535), gpu::Dim2(32, 32), gpu::Stream::Null(), CoverKernel{hits, ids});
    EXPECT_EQ(gpu::getLastError(), gpu::Success);
}

TEST(Launch, PhasedKernelSharesMemoryWithinEachBlock)
{
    const int n = 256 * 5;
    cv::Mat src(1, n, CV_32SC1);
    for (int i = 0; i < n; ++i)
        src.at<int>(0, i) = i;
    gpu::GpuMat data;
    data.upload(src);
    gpu::launchPhased(gpu::Dim2(5), gpu::Dim2(256), gpu::Stream::Null(), ReverseKernel{data});
    ASSERT_EQ(gpu::getLastError(), gpu::Success);
    cv::Mat back;
    data.download(back);
    // Each block of 256 values is reversed in place. i = 300 is block 1, offset 44, so it receives
    // 256 + 255 − 44 = 467.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(back.at<int>(0, i), (i / 256) * 256 + 255 - i % 256) << i;
}

TEST(Launch, ErrorsBecomeGpuApiCallErrors)
{
    EXPECT_NO_THROW(ZTVO_GPU_CHECK(gpu::Success, "someFunction"));
    // A failing code becomes a cv::Exception with code GpuApiCallError, whose text carries the
    // error string and the caller's name.
    expectCvError([] { ZTVO_GPU_CHECK(gpu::ErrorInvalidConfiguration, "someFunction"); }, cv::Error::GpuApiCallError,
                  "invalid configuration argument", "someFunction");
}

TEST(Tex2D, PointSamplingWithClampAddressing)
{
    cv::Mat src(3, 4, CV_32FC1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            src.at<float>(y, x) = static_cast<float>(10 * y + x);
    gpu::GpuMat g;
    g.upload(src);
    const gpu::Tex2D<float> tex(g);
    struct Case
    {
        float x, y, value;
    };
    // Point sampling picks the texel containing the point: (2.99, 1.5) gives column 2, row 1,
    // which is 12. Coordinates past an edge clamp to it, so (7, 9) and (1e30, 1e30) give the
    // corner value 23, and (3, −1) gives 3.
    const Case cases[] = {
        {0.f, 0.f, 0.f},   {2.f, 1.f, 12.f},   {2.99f, 1.5f, 12.f}, {-0.5f, 0.f, 0.f},
        {7.f, 9.f, 23.f},  {-100.f, 2.f, 20.f}, {3.f, -1.f, 3.f},   {1e30f, 1e30f, 23.f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tex(c.x, c.y), c.value) << c.x << "," << c.y;
    // Integer fetches clamp the same way, so column 4 becomes 3.
    EXPECT_EQ(tex.fetch(4, 2), 23.f);
    EXPECT_EQ(tex.fetch(-1, -1), 0.f);
}

TEST(Arithmetic, ConversionsFollowDeviceSemantics)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float v;
        int rz, rn;
    };
    // rz truncates toward zero and rn rounds ties to even (2.5 → 2, 3.5 → 4). NaN gives 0 and
    // out-of-range values saturate. 0.49999997 must give 0 under rn, although adding 0.5 in single
    // precision gives 1.0.
    const Case cases[] = {
        {2.5f, 2, 2},      {3.5f, 3, 4},       {-2.5f, -2, -2},     {-2.7f, -2, -3},
        {0.49999997f, 0, 0}, {nan, 0, 0},      {3e9f, INT_MAX, INT_MAX}, {-3e9f, INT_MIN, INT_MIN},
        {std::numeric_limits<float>::infinity(), INT_MAX, INT_MAX},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(gpu::f2i_rz(c.v), c.rz) << c.v;
        EXPECT_EQ(gpu::f2i_rn(c.v), c.rn) << c.v;
    }
    EXPECT_EQ(gpu::d2i_rz(255.99999), 255);
    EXPECT_EQ(gpu::d2i_rz(-1e300), INT_MIN);
    EXPECT_EQ(gpu::d2i_rz(1e300), INT_MAX);
    EXPECT_EQ(gpu::d2i_rz(std::nan("")), 0);
    // Rounded to nearest, ties to even, saturated to 64 bits.
    EXPECT_EQ(gpu::d2ll_rn(2.5), 2);
    EXPECT_EQ(gpu::d2ll_rn(-3.5), -4);
    // 4294967296.5 is a tie, goes to the even 4294967296, and lies beyond the 32-bit range.
    EXPECT_EQ(gpu::d2ll_rn(4294967296.5), 4294967296LL);
    EXPECT_EQ(gpu::d2ll_rn(1e300), LLONG_MAX);
    EXPECT_EQ(gpu::d2ll_rn(-1e300), LLONG_MIN);
    EXPECT_EQ(gpu::d2ll_rn(std::nan("")), 0);
}

TEST(Arithmetic, FusedMultiplyAddRoundsOnce)
{
    // a * b = 1 + 2^-11 + 2^-24 needs 25 bits; rounding it first loses the 2^-24.
    const float a = 1.f + std::ldexp(1.f, -12);
    const float c = -(1.f + std::ldexp(1.f, -11));
    // fma rounds a·a + c only once, leaving exactly 2^-24.
    EXPECT_EQ(gpu::fma_rn(a, a, c), std::ldexp(1.f, -24));
    // mul_rn rounds a·a to 1 + 2^-11, because the 2^-24 tie goes to the even mantissa, so the
    // difference is 0.
    EXPECT_EQ(gpu::sub_rn(gpu::mul_rn(a, a), -c), 0.f);
}

// The test writes this table through copyToSymbol and reads it directly on the host.
GPU_CONSTANT unsigned char table[256];

TEST(Constant, CopyToSymbolFillsTheTable)
{
    std::vector<unsigned char> values(256);
    for (int i = 0; i < 256; ++i)
        values[i] = static_cast<unsigned char>(255 - i);
    EXPECT_EQ(gpu::copyToSymbol(table, values.data(), 256), gpu::Success);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[255], 0);
    const unsigned char one = 7;
    // The last argument is the offset into the table: one byte at 255 replaces the last entry.
    EXPECT_EQ(gpu::copyToSymbol(table, &one, 1, 255), gpu::Success);
    EXPECT_EQ(table[255], 7);
    // Two bytes from offset 255 would run past the 256-byte table, so the call fails and
    // table[255] keeps 7.
    EXPECT_EQ(gpu::copyToSymbol(table, values.data(), 2, 255), gpu::ErrorInvalidValue);
    EXPECT_EQ(table[255], 7);
}

} // namespace
