// Lens maps of a four-camera rig and the parallel remap beside OpenCV's remap.
#include "engine/warp/ZReproject.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <vector>

namespace
{

const cv::Size kCamera(1280, 720);
const cv::Size kPano(4096, 2048);

// A 180-degree full-frame fisheye turned to the given yaw. All other PhotoParam fields keep their
// defaults.
PhotoParam rigCamera(double yaw)
{
    PhotoParam p;
    p.imageType = ImageTypeFullFrameFishEye;
    p.hfov = 180;
    p.yaw = yaw;
    return p;
}

const std::vector<PhotoParam>& rig()
{
    // Four cameras, 90 degrees apart in yaw.
    static const std::vector<PhotoParam> cameras = {rigCamera(0), rigCamera(90), rigCamera(180), rigCamera(270)};
    return cameras;
}

// Pixels per iteration, reported in megapixels per second of elapsed time.
void setMegapixelRate(benchmark::State& state, double pixels)
{
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

const cv::Mat& cameraImage()
{
    // The blur correlates neighbouring pixels of the random image. It is built once, outside any
    // timing loop.
    static const cv::Mat image = [] {
        cv::Mat m(kCamera, CV_8UC3);
        cv::randu(m, 0, 256);
        cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
        return m;
    }();
    return image;
}

const cv::Mat& cameraMap()
{
    static const cv::Mat map = [] {
        cv::Mat m, mask;
        // Map of the camera at yaw 90. Its mask is discarded.
        getReprojectMap(rig()[1], kCamera, kPano, m, mask);
        return m;
    }();
    return map;
}

void BM_RigMaps(benchmark::State& state)
{
    std::vector<cv::Mat> xmaps(4), ymaps(4), masks(4);
    for (auto _ : state)
    {
        for (int k = 0; k < 4; k++)
            getReprojectMaps(rig()[k], kCamera, kPano, xmaps[k], ymaps[k], masks[k]);
        benchmark::DoNotOptimize(xmaps[3].data);
    }
    // Four maps of 4096 x 2048 each make 33,554,432 pixels per iteration.
    setMegapixelRate(state, 4.0 * kPano.area());
}
BENCHMARK(BM_RigMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ReprojectParallel(benchmark::State& state)
{
    const cv::Mat& src = cameraImage();
    const cv::Mat& map = cameraMap();
    cv::Mat dst;
    for (auto _ : state)
    {
        reprojectParallel(src, dst, map);
        benchmark::DoNotOptimize(dst.data);
    }
    setMegapixelRate(state, kPano.area());
}
// Real time measures wall-clock duration, so work spread over threads is timed as the caller waits
// for it.
BENCHMARK(BM_ReprojectParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OpenCvRemap(benchmark::State& state)
{
    const cv::Mat& src = cameraImage();
    cv::Mat map;
    // cv::remap takes a two-channel float map. The conversion happens once, outside the loop.
    cameraMap().convertTo(map, CV_32FC2);
    cv::Mat dst;
    for (auto _ : state)
    {
        // The output takes the map's size, 4096 x 2048. Samples falling outside the source become
        // black.
        cv::remap(src, dst, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        benchmark::DoNotOptimize(dst.data);
    }
    setMegapixelRate(state, kPano.area());
}
BENCHMARK(BM_OpenCvRemap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
