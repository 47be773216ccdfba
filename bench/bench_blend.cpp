// Multi-band blend of two overlapping 2048x1024 panorama layers: ours beside OpenCV's
// cv::detail::MultiBandBlender with the same number of bands on the same inputs.
#include "engine/blend/MultibandBlend.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

namespace
{

struct Inputs
{
    cv::Mat image1, image2, alpha1, alpha2, mask1, mask2;
    int bands;
};

const Inputs& inputs()
{
    // Built once, on the first call, which each benchmark makes before its timed loop, so building
    // the inputs is never timed and both benchmarks blend the same pixels.
    static const Inputs in = [] {
        Inputs s;
        const cv::Size size(2048, 1024);
        cv::RNG rng(1);
        // smooth content with some texture, so the pyramids carry real detail
        cv::Mat noise(size / 8, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat base;
        cv::resize(noise, base, size, 0, 0, cv::INTER_CUBIC);
        s.alpha1 = cv::Mat::zeros(size, CV_8UC1);
        // Layer 1 covers columns 0 to 1279 and layer 2 covers 768 to 2047, so they overlap over
        // the 512 columns 768 to 1279.
        s.alpha1.colRange(0, 1280).setTo(255);
        s.alpha2 = cv::Mat::zeros(size, CV_8UC1);
        s.alpha2.colRange(768, 2048).setTo(255);
        s.image1 = cv::Mat::zeros(size, CV_8UC3);
        s.image2 = cv::Mat::zeros(size, CV_8UC3);
        base.copyTo(s.image1, s.alpha1);
        // Layer 2 is 30 brighter per channel, so the blend has a brightness step to smooth across
        // the seam.
        cv::Mat brighter = base + cv::Scalar::all(30);
        brighter.copyTo(s.image2, s.alpha2);
        s.mask1 = cv::Mat::zeros(size, CV_8UC1);
        // The masks split at column 1024, in the middle of the overlap, and do not overlap each
        // other.
        s.mask1.colRange(0, 1024).setTo(255);
        s.mask2 = cv::Mat::zeros(size, CV_8UC1);
        s.mask2.colRange(1024, 2048).setTo(255);
        // The same 16 and 2 are passed to multibandBlendAnyMask, so OpenCV's blender gets the same
        // band count.
        s.bands = getTrueNumLevels(size.width, size.height, 16, 2);
        return s;
    }();
    return in;
}

void setCounters(benchmark::State& state)
{
    state.counters["bands"] = inputs().bands;
    state.counters["Mpix/s"] =
        benchmark::Counter(2048.0 * 1024.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MultibandBlendAnyMask_2048x1024(benchmark::State& state)
{
    const Inputs& in = inputs();
    cv::Mat result;
    for (auto _ : state)
    {
        multibandBlendAnyMask(in.image1, in.image2, in.alpha1, in.alpha2, in.mask1, in.mask2, true, 16, 2, result);
        benchmark::DoNotOptimize(result.data);
    }
    setCounters(state);
}

void BM_OpenCvMultiBandBlender_2048x1024(benchmark::State& state)
{
    const Inputs& in = inputs();
    const int weightType = (int)state.range(0);
    cv::Mat result, resultMask;
    for (auto _ : state)
    {
        // A new blender each iteration, so prepare and both feeds are timed along with blend.
        cv::detail::MultiBandBlender blender(false, in.bands, weightType);
        blender.prepare(cv::Rect(0, 0, in.image1.cols, in.image1.rows));
        blender.feed(in.image1, in.mask1, cv::Point(0, 0));
        blender.feed(in.image2, in.mask2, cv::Point(0, 0));
        blender.blend(result, resultMask);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetLabel(weightType == CV_16S ? "CV_16S weights" : "CV_32F weights");
    setCounters(state);
}

} // namespace

BENCHMARK(BM_MultibandBlendAnyMask_2048x1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvMultiBandBlender_2048x1024)->Arg(CV_16S)->Arg(CV_32F)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
