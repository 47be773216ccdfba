// Graph-cut seams, serial blending and exposure gains. The full-resolution cut of two
// overlapping 512x256 images beside OpenCV's cv::detail::GraphCutSeamFinder (colour cost,
// same terminal weight and penalty); the gains of four cameras in a 960x480 panorama beside
// cv::detail::GainCompensator; the coarse-to-fine cut and a three-camera serial blend of a
// 2048x1024 panorama on their own.
#include "engine/blend/Seam.h"
#include "engine/blend/SerialBlend.h"
#include "engine/exposure/ExposureColorCorrect.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

namespace
{

// Smooth colour texture: uniform noise at an eighth of the size, enlarged with cubic
// interpolation, so neighbouring pixels vary gently. The same seed always gives the same image.
cv::Mat texture(cv::Size size, int seed)
{
    cv::RNG rng(seed);
    cv::Mat noise(size / 8, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat t;
    cv::resize(noise, t, size, 0, 0, cv::INTER_CUBIC);
    return t;
}

// Two layers of one 512x256 area: image1 owns columns 0..351, image2 160..511.
struct SeamInputs
{
    cv::Mat image1, image2, mask1, mask2;
    // Both layers span the whole frame and only the masks say which columns each owns, so the two
    // overlap in columns 160..351.
    SeamInputs()
    {
        const cv::Size size(512, 256);
        image1 = texture(size, 1);
        // The offset of 12 (saturating at 255) gives the overlap a steady colour difference.
        // Columns 0..199 are then replaced by an unrelated texture, so overlap columns 160..199
        // disagree strongly while 200..351 differ only by the offset.
        image2 = image1 + cv::Scalar::all(12);
        cv::Mat other = texture(size, 2);
        other.colRange(0, 200).copyTo(image2.colRange(0, 200));
        mask1 = cv::Mat::zeros(size, CV_8UC1);
        mask1.colRange(0, 352).setTo(255);
        mask2 = cv::Mat::zeros(size, CV_8UC1);
        mask2.colRange(160, 512).setTo(255);
    }
};

// Built once on first use and shared, so no benchmark times the texture generation.
const SeamInputs& seamInputs()
{
    static const SeamInputs in;
    return in;
}

void BM_FindSeam_512x256(benchmark::State& state)
{
    const SeamInputs& in = seamInputs();
    for (auto _ : state)
    {
        // Fresh clones give every iteration the same starting masks and keep the shared inputs as
        // built.
        cv::Mat m1 = in.mask1.clone(), m2 = in.mask2.clone();
        findSeam(in.image1, in.image2, m1, m2, false);
        benchmark::DoNotOptimize(m1.data);
    }
    // An iteration-invariant rate multiplies this value by the iteration count and divides by the
    // elapsed time. Each cut counts 512 x 256 = 0.131072 megapixels.
    state.counters["Mpix/s"] = benchmark::Counter(512.0 * 256.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindSeam_512x256)->Unit(benchmark::kMillisecond);

void BM_OpenCVGraphCutSeamFinder_512x256(benchmark::State& state)
{
    const SeamInputs& in = seamInputs();
    cv::Mat f1, f2;
    // The OpenCV finder is given 32-bit float colour images. The conversion and the finder's
    // construction stay outside the timed loop.
    in.image1.convertTo(f1, CV_32FC3);
    in.image2.convertTo(f2, CV_32FC3);
    std::vector<cv::UMat> src = {f1.getUMat(cv::ACCESS_READ), f2.getUMat(cv::ACCESS_READ)};
    // Both layers lie at the panorama origin, as in the cut above, and the masks alone mark their
    // areas.
    std::vector<cv::Point> corners = {cv::Point(0, 0), cv::Point(0, 0)};
    cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.f, 1000.f);
    for (auto _ : state)
    {
        std::vector<cv::UMat> masks = {in.mask1.getUMat(cv::ACCESS_READ).clone(), in.mask2.getUMat(cv::ACCESS_READ).clone()};
        finder.find(src, corners, masks);
        benchmark::DoNotOptimize(masks[0].u);
    }
    state.counters["Mpix/s"] = benchmark::Counter(512.0 * 256.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenCVGraphCutSeamFinder_512x256)->Unit(benchmark::kMillisecond);

// Three cameras of a 2048x1024 panorama, the last over the right edge.
struct PanoramaInputs
{
    std::vector<cv::Mat> images, masks;
    // For width 2048 the areas are columns 0..920, 716..1636, and 1433..2047 plus 0..203. Each
    // camera therefore overlaps the next by about a tenth of the width, and the last wraps round
    // to meet the first.
    explicit PanoramaInputs(cv::Size size)
    {
        cv::Mat scene = texture(size, 3);
        const int w = size.width;
        const std::vector<std::vector<cv::Rect>> areas = {
            {cv::Rect(0, 0, w * 45 / 100, size.height)},
            {cv::Rect(w * 35 / 100, 0, w * 45 / 100, size.height)},
            {cv::Rect(w * 70 / 100, 0, w - w * 70 / 100, size.height), cv::Rect(0, 0, w / 10, size.height)}};
        // Every camera sees the same scene scaled by its own gain, saturating at 255, which gives
        // the blend and the gain estimate a known exposure difference.
        const double gains[] = {0.85, 1.0, 1.2};
        for (int i = 0; i < 3; i++)
        {
            cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
            for (const cv::Rect& r : areas[i])
                mask(r).setTo(255);
            cv::Mat image = cv::Mat::zeros(size, CV_8UC3);
            // Pixels outside the camera's mask stay black.
            cv::Mat(scene * gains[i]).copyTo(image, mask);
            images.push_back(image);
            masks.push_back(mask);
        }
    }
};

void BM_FindSeamScaleDown_Refined_2048x1024(benchmark::State& state)
{
    // A function-local static is built on the first call, before the timed loop begins, and is
    // reused by later runs.
    static const PanoramaInputs in(cv::Size(2048, 1024));
    for (auto _ : state)
    {
        cv::Mat m1 = in.masks[0].clone(), m2 = in.masks[1].clone();
        findSeamScaleDown(in.images[0], in.images[1], m1, m2, false, 8, true);
        benchmark::DoNotOptimize(m1.data);
    }
}
BENCHMARK(BM_FindSeamScaleDown_Refined_2048x1024)->Unit(benchmark::kMillisecond);

void BM_SerialBlend_Preview_2048x1024(benchmark::State& state)
{
    static const PanoramaInputs in(cv::Size(2048, 1024));
    const BlendParam preview{1, 2, 125, 16, 2, 8, 8, 1, 0.75};
    for (auto _ : state)
    {
        // The canvas and its mask start empty every iteration, because each serialBlend call adds
        // one more camera into them.
        cv::Mat blendImage = cv::Mat::zeros(in.images[0].size(), CV_8UC3);
        cv::Mat blendMask = cv::Mat::zeros(in.images[0].size(), CV_8UC1);
        for (int i = 0; i < 3; i++)
            serialBlend(preview, in.images[i], in.masks[i], blendImage, blendMask);
        benchmark::DoNotOptimize(blendImage.data);
    }
}
BENCHMARK(BM_SerialBlend_Preview_2048x1024)->Unit(benchmark::kMillisecond);

const PanoramaInputs& gainInputs()
{
    static const PanoramaInputs in(cv::Size(960, 480));
    return in;
}

void BM_ExposureColorCorrect_960x480(benchmark::State& state)
{
    const PanoramaInputs& in = gainInputs();
    ExposureColorCorrect c;
    // prepare sees only the masks and runs once. Each timed iteration calls correct alone and
    // reuses the gains vector.
    c.prepare(in.masks);
    std::vector<double> gains;
    for (auto _ : state)
    {
        c.correct(in.images, gains);
        benchmark::DoNotOptimize(gains.data());
    }
}
BENCHMARK(BM_ExposureColorCorrect_960x480)->Unit(benchmark::kMillisecond);

void BM_OpenCVGainCompensator_960x480(benchmark::State& state)
{
    const PanoramaInputs& in = gainInputs();
    // Every image is a full panorama-sized layer, so each corner is the origin.
    std::vector<cv::Point> corners(3, cv::Point(0, 0));
    std::vector<cv::UMat> images, masks;
    for (int i = 0; i < 3; i++)
    {
        images.push_back(in.images[i].getUMat(cv::ACCESS_READ));
        masks.push_back(in.masks[i].getUMat(cv::ACCESS_READ));
    }
    // Each mask is paired with 255, the value that marks its valid pixels.
    std::vector<std::pair<cv::UMat, uchar>> level;
    for (const cv::UMat& m : masks)
        level.emplace_back(m, 255);
    cv::detail::GainCompensator compensator;
    for (auto _ : state)
    {
        // feed estimates and stores the gains. Reading them back through gains() keeps the work
        // from being optimized away.
        compensator.feed(corners, images, level);
        benchmark::DoNotOptimize(compensator.gains().data());
    }
}
BENCHMARK(BM_OpenCVGainCompensator_960x480)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
