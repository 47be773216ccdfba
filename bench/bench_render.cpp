// Stitching four fisheye cameras into an equirectangular panorama: our renderer on the gpu
// layer (CPU backend here) beside the same stitch built from OpenCV's CPU blocks (cv::remap
// with INTER_CUBIC per camera, then cv::detail::FeatherBlender for the linear blend or
// cv::detail::MultiBandBlender with our number of bands). Same rig, same frames, same run.
// Everything that depends only on the rig (maps, masks, weights) is built outside the loop
// for both pipelines. The cameras are FFmpeg v360 views of a textured scene, so every run also
// measures its PSNR against that scene. Prints frames per second and, at the end, our speed
// over OpenCV's with both pipelines' PSNR.
#include "engine/blend/BlendMask.h"
#include "engine/blend/MultibandBlend.h"
#include "engine/params/PhotoParam.h"
#include "engine/render/CudaPanoramaRender2.h"
#include "platform/gpu/HostMem.h"
#include "engine/warp/ZReproject.h"
#include "tests/support/FisheyeRigScene.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

struct Setup
{
    cv::Size srcSize, dstSize;
    const char* name;
};

const Setup kSetups[] = {
    {cv::Size(1280, 720), cv::Size(2048, 1024), "4x1280x720_to_2048x1024"},
    {cv::Size(1920, 1080), cv::Size(4096, 2048), "4x1920x1080_to_4096x2048"},
};

std::vector<PhotoParam> rig()
{
    std::vector<PhotoParam> params;
    for (int i = 0; i < 4; i++)
    {
        PhotoParam p;
        p.imageType = ImageTypeFullFrameFishEye;
        p.hfov = 200;
        p.yaw = 90.0 * i - (i >= 2 ? 360.0 : 0.0);
        params.push_back(p);
    }
    return params;
}

std::string paramFile()
{
    static const std::string path = [] {
        const std::string p = "/tmp/bench_render_rig.ztvo";
        savePhotoParams(p, rig());
        return p;
    }();
    return path;
}

// The rig's cameras looking at one textured scene of the panorama's size, the scene as the
// panorama should show it and the pixels some camera covers; made once per setup.
struct Views
{
    std::vector<cv::Mat> frames;
    cv::Mat truth, covered;
};

const Views& views(const Setup& setup)
{
    static std::map<std::string, Views> made;
    Views& v = made[setup.name];
    if (!v.frames.empty())
        return v;
    char folder[] = "/tmp/bench_render_XXXXXX";
    if (!mkdtemp(folder))
        return v;
    const cv::Mat scene = fisheye_rig::texturedScene(setup.dstSize, 21);
    std::string error;
    v.frames = fisheye_rig::v360Views(scene, rig(), setup.srcSize, folder, error);
    std::remove((std::string(folder) + "/fisheye_rig_scene.png").c_str());
    rmdir(folder);
    if (v.frames.empty())
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return v;
    }
    v.truth = fisheye_rig::truthOf(scene, setup.dstSize);
    v.covered = cv::Mat::zeros(setup.dstSize, CV_8UC1);
    for (const PhotoParam& p : rig())
    {
        cv::Mat xmap, ymap, mask;
        getReprojectMaps(p, setup.srcSize, setup.dstSize, xmap, ymap, mask);
        v.covered |= mask;
    }
    return v;
}

// PSNR against the scene of each run, by benchmark name.
std::map<std::string, double>& psnrs()
{
    static std::map<std::string, double> m;
    return m;
}

std::string name(const char* pipeline, const char* mode, const Setup& s)
{
    return std::string(pipeline) + "/" + mode + "/" + s.name;
}

void recordPsnr(benchmark::State& state, const std::string& key, const cv::Mat& pano4, const Setup& setup)
{
    const Views& v = views(setup);
    const double value = fisheye_rig::psnr(pano4, v.truth, v.covered);
    psnrs()[key] = value;
    state.counters["psnr_dB"] = value;
}

void setCounters(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ours(benchmark::State& state, Setup setup, int highQualityBlend)
{
    const std::vector<cv::Mat>& views_ = views(setup).frames;
    if (views_.empty())
    {
        state.SkipWithError("no camera views");
        return;
    }
    // Frames in page-locked memory, as the live task hands them over.
    std::vector<gpu::HostMem> pinned(views_.size());
    std::vector<cv::Mat> in;
    for (std::size_t i = 0; i < views_.size(); i++)
    {
        pinned[i].create(views_[i].size(), views_[i].type());
        in.push_back(pinned[i].createMatHeader());
        views_[i].copyTo(in.back());
    }
    auto render = std::make_unique<CudaPanoramaRender2>();
    if (!render->prepare(paramFile(), highQualityBlend, setup.srcSize, setup.dstSize))
    {
        state.SkipWithError("prepare failed");
        return;
    }
    gpu::GpuMat dst;
    render->render(in, dst, {});
    for (auto _ : state)
    {
        if (!render->render(in, dst, {}))
        {
            state.SkipWithError("render failed");
            break;
        }
        // The panorama is complete (the task downloads it next).
        gpu::Stream::Null().waitForCompletion();
        benchmark::DoNotOptimize(dst.data);
    }
    setCounters(state);
    cv::Mat pano;
    dst.download(pano);
    recordPsnr(state, name("ours", highQualityBlend ? "multiband" : "linear", setup), pano, setup);
}

void opencv(benchmark::State& state, Setup setup, bool multiBand)
{
    const std::vector<cv::Mat>& in = views(setup).frames;
    if (in.empty())
    {
        state.SkipWithError("no camera views");
        return;
    }
    const std::vector<PhotoParam> params = rig();
    std::vector<cv::Mat> xmaps(4), ymaps(4), masks(4), uniqueMasks;
    for (int i = 0; i < 4; i++)
        getReprojectMaps(params[i], setup.srcSize, setup.dstSize, xmaps[i], ymaps[i], masks[i]);
    getNonIntersectingMasks(masks, uniqueMasks);
    const int bands = getTrueNumLevels(setup.dstSize.width, setup.dstSize.height, 20, 2);
    const cv::Rect roi(cv::Point(0, 0), setup.dstSize);

    cv::Mat bgr, warped, warped16, result, resultMask, pano;
    for (auto _ : state)
    {
        std::unique_ptr<cv::detail::Blender> blender;
        if (multiBand)
            blender = std::make_unique<cv::detail::MultiBandBlender>(false, bands);
        else
            blender = std::make_unique<cv::detail::FeatherBlender>();
        blender->prepare(roi);
        for (int i = 0; i < 4; i++)
        {
            cv::cvtColor(in[i], bgr, cv::COLOR_BGRA2BGR);
            cv::remap(bgr, warped, xmaps[i], ymaps[i], cv::INTER_CUBIC, cv::BORDER_CONSTANT);
            warped.convertTo(warped16, CV_16S);
            blender->feed(warped16, multiBand ? uniqueMasks[i] : masks[i], cv::Point(0, 0));
        }
        blender->blend(result, resultMask);
        result.convertTo(pano, CV_8U);
        benchmark::DoNotOptimize(pano.data);
    }
    state.SetLabel(multiBand ? std::to_string(bands) + " bands" : "feather");
    setCounters(state);
    cv::Mat pano4;
    cv::cvtColor(pano, pano4, cv::COLOR_BGR2BGRA);
    recordPsnr(state, name("opencv", multiBand ? "multiband" : "linear", setup), pano4, setup);
}

// Keeps every run's time per iteration, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    std::map<std::string, double> times;


    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // PSNR of the run whose name starts with prefix; 0 when there is none.
    double psnr(const std::string& prefix) const
    {
        for (const auto& kv : psnrs())
            if (kv.first == prefix || kv.first.compare(0, prefix.size() + 1, prefix + "/") == 0)
                return kv.second;
        return 0;
    }

    // Time per iteration of the run whose name starts with prefix; 0 when there is none.
    double find(const std::string& prefix) const
    {
        for (const auto& kv : times)
            if (kv.first.compare(0, prefix.size() + 1, prefix + "/") == 0)
                return kv.second;
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (const Setup& s : kSetups)
    {
        const int iterations = s.dstSize.width > 2048 ? 3 : 10;
        benchmark::RegisterBenchmark(name("ours", "linear", s).c_str(), ours, s, 0)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(name("opencv", "linear", s).c_str(), opencv, s, false)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(name("ours", "multiband", s).c_str(), ours, s, 1)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(name("opencv", "multiband", s).c_str(), opencv, s, true)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-10s %-26s %10s %10s %8s %10s %10s\n", "mode", "size", "ours fps", "opencv fps", "ratio",
                "ours PSNR", "opencv PSNR");
    for (const Setup& s : kSetups)
        for (const char* mode : {"linear", "multiband"})
        {
            const double a = reporter.find(name("ours", mode, s)), b = reporter.find(name("opencv", mode, s));
            if (a <= 0 || b <= 0)
                continue;
            // Times are in the runs' unit (milliseconds); PSNR in dB over the covered pixels.
            const double oursFps = 1000.0 / a, cvFps = 1000.0 / b;
            std::printf("%-10s %-26s %10.2f %10.2f %7.2fx %10.2f %10.2f\n", mode, s.name, oursFps, cvFps,
                        oursFps / cvFps, reporter.psnr(name("ours", mode, s)), reporter.psnr(name("opencv", mode, s)));
        }
    benchmark::Shutdown();
    return 0;
}
