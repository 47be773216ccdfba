// Frame pool reuse against fresh allocation, and deep copies against OpenCV's copy.
#include "avp/AudioVideoFrame.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

// The pool is set up once for 1920x1080 BGR32. Each frame goes out of scope at the end of its loop
// pass, before the next getFrame, so this times getting a frame from the pool against
// BM_CreateVideoFresh.
static void BM_PoolGetFrame(benchmark::State& state)
{
    avp::AudioVideoFramePool pool;
    pool.initVideo(avp::PixelTypeBGR32, 1920, 1080);
    for (auto _ : state)
    {
        avp::AudioVideoFrame frame;
        pool.getFrame(frame);
        benchmark::DoNotOptimize(frame.data[0]);
    }
}
BENCHMARK(BM_PoolGetFrame);

static void BM_CreateVideoFresh(benchmark::State& state)
{
    for (auto _ : state)
    {
        avp::AudioVideoFrame frame;
        frame.createVideo(avp::PixelTypeBGR32, 1920, 1080);
        // Writing one byte makes the new frame's memory really used, so the timing covers more
        // than reserving address space.
        frame.data[0][0] = 1;
        benchmark::DoNotOptimize(frame.data[0]);
    }
}
BENCHMARK(BM_CreateVideoFresh);

static void BM_DeepCopyToBGR32(benchmark::State& state)
{
    avp::AudioVideoFrame src, dst;
    src.createVideo(avp::PixelTypeBGR32, 1920, 1080);
    for (auto _ : state)
    {
        src.deepCopyTo(dst);
        benchmark::DoNotOptimize(dst.data[0]);
    }
    // Throughput counts every row at its full stride; for example, a stride of 7680 bytes times
    // 1080 rows is 8294400 bytes per copy.
    state.SetBytesProcessed(state.iterations() * int64_t(src.steps[0]) * 1080);
}
BENCHMARK(BM_DeepCopyToBGR32);

static void BM_OpenCVCopyToBGR32(benchmark::State& state)
{
    // Filling the source with ones touches its pages before timing starts. dst is allocated by the
    // first copyTo and then reused, since the size and type stay the same.
    cv::Mat src(1080, 1920, CV_8UC4, cv::Scalar::all(1)), dst;
    for (auto _ : state)
    {
        src.copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(src.step) * 1080);
}
BENCHMARK(BM_OpenCVCopyToBGR32);

BENCHMARK_MAIN();
