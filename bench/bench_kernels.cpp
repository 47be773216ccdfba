// The engine's kernels on the gpu layer's CPU backend beside OpenCV's CPU functions on the
// same pixels: NV12 conversion of a 3840 x 1920 panorama, bicubic reprojection of four
// 1280 x 720 cameras into a 2048 x 1024 panorama, and the renderer's per-frame clearing and
// conversion of its 2048 x 1024 CV_32FC4 accumulator (the results are identical to OpenCV's).

#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/CudaReproject.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace
{

// Times the engine's gpu-layer kernels against their OpenCV CPU counterparts on identical inputs.
// Each benchmark builds its inputs once before the timed loop. The gpu versions wait on the null
// stream inside the loop, so queued work is part of the timing. Throughput is reported per
// panorama pixel. Both reprojection benchmarks share one lazily built Rig.
const cv::Size kPano(3840, 1920);
const cv::Size kCamera(1280, 720);
const cv::Size kStitched(2048, 1024);
constexpr int kCameras = 4;

// The fixed seed gives the same pixels on every call, so paired benchmarks using the same seed (1
// for conversion, 3 for the accumulator) measure identical data; for CV_32FC4 the values are
// floats in [0, 256).
cv::Mat randomImage(cv::Size size, int type, int seed)
{
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Camera i sees a 768-column band of the panorama starting at column 512 i - 128 (bands
// overlap by 256 columns, the first wraps around); elsewhere its map is outside (-1).
void cameraMaps(int i, cv::Mat& xmap, cv::Mat& ymap)
{
    xmap.create(kStitched, CV_32FC1);
    ymap.create(kStitched, CV_32FC1);
    // sx stretches the 768-column band onto the camera width, so local 767 lands on column 1279;
    // sy maps panorama rows 0..1023 onto camera rows 0..719.
    const float sx = (kCamera.width - 1) / 767.f, sy = (kCamera.height - 1) / float(kStitched.height - 1);
    for (int y = 0; y < kStitched.height; ++y)
        for (int x = 0; x < kStitched.width; ++x)
        {
            // Adding the width before the second modulo keeps local non-negative: for i = 1 and x
            // = 0, -384 % 2048 is -384, and (-384 + 2048) % 2048 gives 1664, which is not seen;
            // for i = 0 and x = 2000, (2128) % 2048 gives 80, which is seen.
            const int local = ((x - (512 * i - 128)) % kStitched.width + kStitched.width) % kStitched.width;
            const bool seen = local < 768;
            // A little curvature so that the positions are not on a grid.
            xmap.at<float>(y, x) = seen ? local * sx + 3.f * std::sin(y * 0.01f) + 3.f : -1.f;
            // The 0.98 scale and the small tilt with local keep the rows inside the camera: row
            // 1023 maps to about 704.9.
            ymap.at<float>(y, x) = seen ? y * sy * 0.98f + 0.3f * local / 768.f : -1.f;
        }
}

void BM_cvtBGR32ToNV12(benchmark::State& state)
{
    gpu::GpuMat bgr32, y, uv;
    bgr32.upload(randomImage(kPano, CV_8UC4, 1));
    for (auto _ : state)
    {
        cvtBGR32ToNV12(bgr32, y, uv, gpu::Stream::Null());
        gpu::Stream::Null().waitForCompletion(); // launches return at once
        benchmark::DoNotOptimize(y.data);
    }
    state.SetItemsProcessed(state.iterations() * kPano.area());
}

void BM_OpenCV_cvtColor_BGR2YUV_I420(benchmark::State& state)
{
    cv::Mat bgr;
    // OpenCV's I420 conversion takes three-channel input, so the same four-channel image is
    // reduced once, outside the timing.
    cv::cvtColor(randomImage(kPano, CV_8UC4, 1), bgr, cv::COLOR_BGRA2BGR);
    cv::Mat yuv;
    for (auto _ : state)
    {
        cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
        benchmark::DoNotOptimize(yuv.data);
    }
    state.SetItemsProcessed(state.iterations() * kPano.area());
}

// Per camera, the host frames and maps and their uploaded copies, so the gpu and OpenCV
// reprojections read the same data.
struct Rig
{
    std::vector<cv::Mat> frames, xmaps, ymaps;
    std::vector<gpu::GpuMat> gFrames, gXmaps, gYmaps;

    Rig()
    {
        for (int i = 0; i < kCameras; ++i)
        {
            frames.push_back(randomImage(kCamera, CV_8UC4, 10 + i));
            cv::Mat x, y;
            cameraMaps(i, x, y);
            xmaps.push_back(x);
            ymaps.push_back(y);
            gFrames.emplace_back();
            gFrames.back().upload(frames.back());
            gXmaps.emplace_back();
            gXmaps.back().upload(x);
            gYmaps.emplace_back();
            gYmaps.back().upload(y);
        }
    }
};

const Rig& rig()
{
    static const Rig r;
    return r;
}

void BM_cudaReproject(benchmark::State& state)
{
    const Rig& r = rig();
    std::vector<gpu::GpuMat> outputs(kCameras);
    for (auto _ : state)
    {
        for (int i = 0; i < kCameras; ++i)
            cudaReproject(r.gFrames[i], outputs[i], r.gXmaps[i], r.gYmaps[i], gpu::Stream::Null());
        // A single wait after all four launches lets the cameras' kernels run back to back.
        gpu::Stream::Null().waitForCompletion();
        benchmark::DoNotOptimize(outputs[0].data);
    }
    state.SetItemsProcessed(state.iterations() * kCameras * kStitched.area());
}

void BM_OpenCV_remap_INTER_CUBIC(benchmark::State& state)
{
    const Rig& r = rig();
    std::vector<cv::Mat> outputs(kCameras);
    for (auto _ : state)
    {
        for (int i = 0; i < kCameras; ++i)
            cv::remap(r.frames[i], outputs[i], r.xmaps[i], r.ymaps[i], cv::INTER_CUBIC, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(outputs[0].data);
    }
    state.SetItemsProcessed(state.iterations() * kCameras * kStitched.area());
}

void BM_GpuMat_setTo_convertTo_32FC4To8UC4(benchmark::State& state)
{
    gpu::GpuMat accum, out;
    accum.upload(randomImage(kStitched, CV_32FC4, 3));
    for (auto _ : state)
    {
        // Converting before clearing matches the renderer's order; after the first iteration the
        // accumulator holds zeros.
        accum.convertTo(out, CV_8UC4, gpu::Stream::Null());
        accum.setTo(cv::Scalar::all(0), gpu::Stream::Null());
        gpu::Stream::Null().waitForCompletion();
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * kStitched.area());
}

void BM_OpenCV_setTo_convertTo_32FC4To8UC4(benchmark::State& state)
{
    cv::Mat accum = randomImage(kStitched, CV_32FC4, 3), out;
    for (auto _ : state)
    {
        accum.convertTo(out, CV_8UC4);
        accum.setTo(cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * kStitched.area());
}

} // namespace

// Wall-clock time is used, so time spent waiting on the stream is counted.
BENCHMARK(BM_cvtBGR32ToNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_cvtColor_BGR2YUV_I420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cudaReproject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_remap_INTER_CUBIC)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuMat_setTo_convertTo_32FC4To8UC4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_setTo_convertTo_32FC4To8UC4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
