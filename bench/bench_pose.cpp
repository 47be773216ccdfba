// Re-rendering the 2048x1024 preview through a drag rotation, beside OpenCV's remap with
// the same rotation precomputed into maps, and the image-circle detection of a snapshot.
#include "calib/circle/CircleDetector.h"
#include "calib/pose/AdjustPose.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace
{

// Times an equirectangular preview rotation against OpenCV's bilinear remap that performs the same
// rotation through maps built beforehand, plus circle detection on a synthetic 1080p snapshot. The
// preview image and rotation are function statics built on first use and shared by both rotation
// benchmarks.
const cv::Size kPreview(2048, 1024);

const cv::Mat& previewImage()
{
    static const cv::Mat image = [] {
        cv::Mat m(kPreview, CV_8UC3);
        cv::randu(m, 0, 256);
        return m;
    }();
    return image;
}

const cv::Matx33d& dragRotation()
{
    static const cv::Matx33d r = poseMatrix(0.7, -0.3, 0.2);
    return r;
}

void setMegapixelRate(benchmark::State& state, double pixels)
{
    // kIsIterationInvariantRate multiplies by the iteration count and divides by time, so 2048 x
    // 1024 gives 2.097152 MP per iteration.
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RotateEquirectImage(benchmark::State& state)
{
    cv::Mat dst;
    for (auto _ : state)
    {
        rotateEquirectImage(previewImage(), dst, dragRotation());
        benchmark::DoNotOptimize(dst.data);
    }
    setMegapixelRate(state, kPreview.area());
}
BENCHMARK(BM_RotateEquirectImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's bilinear remap with the rotation's source positions already in maps (the
// maps are built once, outside the timing).
void BM_OpenCvRemapPrecomputed(benchmark::State& state)
{
    cv::Mat xmap(kPreview, CV_32FC1), ymap(kPreview, CV_32FC1);
    const double hw = kPreview.width * 0.5, hh = kPreview.height * 0.5, pi = 3.14159265358979323846;
    for (int y = 0; y < kPreview.height; y++)
    {
        for (int x = 0; x < kPreview.width; x++)
        {
            const cv::Vec3d w = dragRotation() * equirectDirection(x, y, hw, hh);
            // atan2 over pi spans columns 0..width, and the -0.5 addresses pixel centres: a
            // direction along +z gives 1023.5.
            xmap.at<float>(y, x) = static_cast<float>(std::atan2(w[0], w[2]) / pi * hw + hw - 0.5);
            // The clamp keeps acos defined when rounding pushes w[1] past ±1; w[1] = 1 gives row
            // 1023.5, and w[1] = -1 gives -0.5.
            ymap.at<float>(y, x) =
                static_cast<float>((2 - std::acos(std::max(-1.0, std::min(1.0, w[1]))) / (pi / 2)) * hh - 0.5);
        }
    }
    cv::Mat dst;
    for (auto _ : state)
    {
        // BORDER_WRAP samples the opposite edge for positions like -0.5.
        cv::remap(previewImage(), dst, xmap, ymap, cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::DoNotOptimize(dst.data);
    }
    setMegapixelRate(state, kPreview.area());
}
BENCHMARK(BM_OpenCvRemapPrecomputed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CircleDetector1080p(benchmark::State& state)
{
    cv::Mat img(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    // A bright filled disk of radius 500 near the centre of a black frame.
    cv::circle(img, cv::Point(970, 530), 500, cv::Scalar::all(230), cv::FILLED);
    for (auto _ : state)
    {
        // The detector is constructed inside the loop, so its setup is timed on every iteration.
        CircleDetector d(img.cols, img.rows);
        d.detect(img.data, 12);
        benchmark::DoNotOptimize(d.radius);
    }
}
BENCHMARK(BM_CircleDetector1080p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
