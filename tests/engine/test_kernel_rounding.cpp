// The reprojection rounds each cubic pass to a byte with single-precision operations; the
// result must equal rounding through double, trunc(double(s) + 0.5) limited to 0..255
// (NaN giving 0), for every float s. CI checks a sample of every float bit pattern and
// the values next to each rounding edge; the DISABLED_ test checks all 2^32 patterns
// (run it with --gtest_also_run_disabled_tests).
#include "engine/kernels/CubicSample.h"
#include "engine/kernels/rows/CudaReprojectRows.h"
#include "platform/gpu/GpuDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

float throughDouble(float s)
{
    int v = gpu::d2i_rz(static_cast<double>(s) + 0.5);
    v = v > 255 ? 255 : v;
    return static_cast<float>(v < 0 ? 0 : v);
}

float fromBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Checks the patterns first, first + stride, ... below end with both forms; returns the
// number of mismatches and keeps the first one.
uint64_t mismatches(uint64_t first, uint64_t end, uint64_t stride, uint32_t& firstBad)
{
    const std::size_t chunk = 1 << 16;
    std::vector<float> in(chunk), rows(chunk);
    uint64_t bad = 0;
    for (uint64_t b = first; b < end;)
    {
        std::size_t n = 0;
        for (; n < chunk && b < end; ++n, b += stride)
            in[n] = fromBits(static_cast<uint32_t>(b));
        roundToByteRows(in.data(), rows.data(), n);
        for (std::size_t i = 0; i < n; ++i)
        {
            const float want = throughDouble(in[i]);
            const float scalar = cubic::roundToByte(cubic::ScalarOps{}, in[i]);
            if (std::memcmp(&want, &scalar, 4) != 0 || std::memcmp(&want, &rows[i], 4) != 0)
            {
                if (bad++ == 0)
                    std::memcpy(&firstBad, &in[i], 4);
            }
        }
    }
    return bad;
}

TEST(KernelRounding, SinglePrecisionRoundingEqualsRoundingThroughDouble)
{
    // Every value within a few ulps of each half and each whole number that can occur,
    // the limits, zeros, infinities and NaN.
    std::vector<float> edges = {0.f, -0.f, INFINITY, -INFINITY, NAN, -NAN, 1e30f, -1e30f, 2147483648.f, 16777216.f,
                                8388608.5f, std::nextafter(0.f, 1.f), std::nextafter(0.f, -1.f)};
    for (int k = -2; k <= 260; ++k)
        for (float base : {k - 0.5f, static_cast<float>(k)})
        {
            float up = base, down = base;
            for (int i = 0; i < 4; ++i)
            {
                edges.push_back(up);
                edges.push_back(down);
                up = std::nextafter(up, INFINITY);
                down = std::nextafter(down, -INFINITY);
            }
        }
    std::vector<float> rows(edges.size());
    roundToByteRows(edges.data(), rows.data(), edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << std::hexfloat << edges[i]);
        const float want = throughDouble(edges[i]);
        EXPECT_EQ(cubic::roundToByte(cubic::ScalarOps{}, edges[i]), want);
        EXPECT_EQ(rows[i], want);
    }

    // About a million bit patterns spread over the whole range.
    uint32_t firstBad = 0;
    EXPECT_EQ(mismatches(12345, 1ull << 32, 4099, firstBad), 0u) << std::hexfloat << fromBits(firstBad);
}

TEST(KernelRounding, DISABLED_EveryFloatRoundsAsThroughDouble)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> bad(threads, 0);
    std::vector<uint32_t> firstBad(threads, 0);
    std::vector<std::thread> pool;
    const uint64_t total = 1ull << 32;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            bad[t] = mismatches(total * t / threads, total * (t + 1) / threads, 1, firstBad[t]);
        });
    for (std::thread& th : pool)
        th.join();
    for (unsigned t = 0; t < threads; ++t)
        EXPECT_EQ(bad[t], 0u) << std::hexfloat << fromBits(firstBad[t]);
}

} // namespace
