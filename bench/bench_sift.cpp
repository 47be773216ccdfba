// Keypoint detection on a 1024 x 576 snapshot: our detector beside OpenCV's SIFT.
#include "calib/sift/Sift.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace
{

constexpr int kWidth = 1024;
constexpr int kHeight = 576;

// Grey texture: blobs, bars and edges of many sizes over a gentle gradient, with fine noise.
cv::Mat snapshot()
{
    // A fixed seed gives the same snapshot on every run, so keypoint counts can be compared
    // between runs.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(0, 1);
    cv::Mat1f image(kHeight, kWidth);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image(y, x) = static_cast<float>(100 + 40 * std::sin(x * 0.004) * std::cos(y * 0.006));
    for (int i = 0; i < 2500; ++i)
    {
        const cv::Point centre(static_cast<int>(u(rng) * kWidth), static_cast<int>(u(rng) * kHeight));
        // Half the shapes darken by 20..80 and half brighten by 20..80. The product u(rng) *
        // u(rng) favours small sizes within 2..31.
        const double value = u(rng) < 0.5 ? -60 * u(rng) - 20 : 60 * u(rng) + 20;
        const int size = 2 + static_cast<int>(u(rng) * u(rng) * 30);
        // Each shape is drawn into a patch around it and added to the image.
        const cv::Rect patch = cv::Rect(centre.x - size - 2, centre.y - size - 2, 2 * size + 5,
                                        2 * size + 5) &
                               cv::Rect(0, 0, kWidth, kHeight);
        cv::Mat1f layer = cv::Mat1f::zeros(patch.size());
        // Coordinates are taken relative to the clipped patch, so a shape near the border is cut
        // by the drawing call instead of reaching outside the image.
        const cv::Point at = centre - patch.tl();
        // By index, the shapes cycle through circle, ellipse of half height at a random angle, and
        // rectangle.
        switch (i % 3)
        {
        case 0:
            cv::circle(layer, at, size, value, cv::FILLED, cv::LINE_AA);
            break;
        case 1:
            cv::ellipse(layer, at, cv::Size(size, size / 2 + 1), u(rng) * 180, 0, 360, value,
                        cv::FILLED, cv::LINE_AA);
            break;
        default:
            // The rectangle's top-left corner sits at the centre. The patch reaches size + 2
            // beyond the centre, so the rectangle fits unless the patch was clipped.
            cv::rectangle(layer, cv::Rect(at.x, at.y, size, 2 * size / 3 + 1), value, cv::FILLED);
            break;
        }
        image(patch) += layer;
    }
    cv::GaussianBlur(image, image, cv::Size(0, 0), 0.8);
    cv::Mat1f noise(kHeight, kWidth);
    cv::randn(noise, 0, 2);
    image += noise;
    cv::Mat grey;
    // Sums outside 0..255 saturate in the conversion to 8 bits.
    image.convertTo(grey, CV_8U);
    return grey;
}

const cv::Mat& greySnapshot()
{
    // Built once and shared by both benchmarks, outside their timing loops.
    static const cv::Mat grey = snapshot();
    return grey;
}

// Expands the grey image to opaque RGB32 with three equal channels, which is the form passed to
// detectKeyPoints.
QImage rgb32(const cv::Mat& grey)
{
    QImage image(grey.cols, grey.rows, QImage::Format_RGB32);
    for (int y = 0; y < grey.rows; ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < grey.cols; ++x)
        {
            const int v = grey.at<uint8_t>(y, x);
            line[x] = qRgb(v, v, v);
        }
    }
    return image;
}

void BM_detectKeyPoints_1024x576(benchmark::State& state)
{
    const QImage image = rgb32(greySnapshot());
    size_t count = 0;
    for (auto _ : state)
    {
        auto keyPoints = libsift::detectKeyPoints(0, &image, 0, nullptr);
        count = keyPoints.size();
        benchmark::DoNotOptimize(keyPoints.data());
    }
    // Reports the keypoint count of the last iteration.
    state.counters["keypoints"] = static_cast<double>(count);
}
BENCHMARK(BM_detectKeyPoints_1024x576)->Unit(benchmark::kMillisecond);

void BM_cvSIFT_1024x576(benchmark::State& state)
{
    // Argument: OpenCV worker threads (0: its default).
    const int threads = cv::getNumThreads();
    // Argument 0 keeps OpenCV's own thread count, while 1 forces a single thread.
    if (state.range(0) > 0)
        cv::setNumThreads(static_cast<int>(state.range(0)));
    const cv::Mat& grey = greySnapshot();
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    size_t count = 0;
    for (auto _ : state)
    {
        std::vector<cv::KeyPoint> keyPoints;
        cv::Mat descriptors;
        // This also computes descriptors, so their cost is part of the timed work.
        sift->detectAndCompute(grey, cv::noArray(), keyPoints, descriptors);
        count = keyPoints.size();
        benchmark::DoNotOptimize(descriptors.data);
    }
    state.counters["keypoints"] = static_cast<double>(count);
    // Restores the saved count so later benchmarks run with OpenCV's setting.
    cv::setNumThreads(threads);
}
BENCHMARK(BM_cvSIFT_1024x576)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
