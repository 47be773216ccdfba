// The live pipeline's per-set work for four 1280x720 cameras of the virtual rig into a
// 2048x1024 panorama: stitching (render and download), and stitching with the live output
// (FLV, libx264), the recording (MP4, libx264) or both, beside the same stitching done with
// OpenCV's cubic remap and feather blender. A last run drives the whole task on the
// virtual rig's paced cameras (30 frames per second) and reports its measured rate.

#include "avp/AudioVideoGlobal.h"
#include "avp/AudioVideoReader3.h"
#include "avp/AudioVideoWriter3.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "engine/kernels/CudaColorConvert.h"
#include "engine/log/Log.h"
#include "engine/params/PhotoParam.h"
#include "engine/render/CudaPanoramaRender2.h"
#include "engine/warp/ZReproject.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/PinnedFrame.h"
#include "task/TaskMessage.h"
#include "support/LocalPeers.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{

const int camWidth = 1280, camHeight = 720, numCams = 4, fps = 30;
const int panoWidth = 2048, panoHeight = 1024;

int quietLog(const char*, va_list)
{
    return 0;
}

void quietFFmpeg(void*, int, const char*, va_list) {}

// Only the figures: neither the task's nor the media library's nor FFmpeg's lines.
const int quiet =
    (setLogPrintfCallback(quietLog), avp::setLogPrintfCallback(quietLog), avp::setFFmpegLogCallback(quietFFmpeg), 0);

std::string tempPath(const std::string& name)
{
    return "/tmp/ztvo-bench-pipeline-" + std::to_string(getpid()) + "-" + name;
}

// The virtual rig's parameter file for 1280x720 cameras.
std::string paramFile()
{
    static std::string path;
    if (!path.empty())
        return path;
    std::ifstream in(avp::getVirtualRigParamFile());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string xml = ss.str();
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (size_t p = xml.find(from); p != std::string::npos; p = xml.find(from, p + to.size()))
            xml.replace(p, from.size(), to);
    };
    replaceAll("<CROPRIGHT>640</CROPRIGHT>", "<CROPRIGHT>1280</CROPRIGHT>");
    replaceAll("<CROPBOTTOM>480</CROPBOTTOM>", "<CROPBOTTOM>720</CROPBOTTOM>");
    replaceAll("<VFOV>135</VFOV>", "<VFOV>101.25</VFOV>");
    path = tempPath("rig.ztvo");
    std::ofstream(path) << xml;
    return path;
}

// One frame of every virtual camera.
const std::vector<cv::Mat>& cameraFrames()
{
    static std::vector<cv::Mat> frames;
    if (!frames.empty())
        return frames;
    for (int k = 0; k < numCams; ++k)
    {
        avp::AudioVideoReader3 reader;
        avp::OptionList options = {{"framerate", "30.000000"}, {"video_size", "1280x720"},
                                   {"video_device_number", std::to_string(k)}};
        std::string url = std::string("video=") + avp::virtualCameraName;
        avp::AudioVideoFrame f;
        if (!reader.open(url.c_str(), false, true, avp::PixelTypeBGR32, "dshow", options) || !reader.read(f))
        {
            frames.clear();
            return frames;
        }
        frames.push_back(cv::Mat(f.height, f.width, CV_8UC4, f.data[0], f.steps[0]).clone());
    }
    return frames;
}

struct Encoder
{
    avp::AudioVideoWriter3 writer;
    PinnedFramePool pool;
    gpu::GpuMat y, u, v;
    bool open(const std::string& path, const std::string& format)
    {
        avp::OptionList options = {{"preset", "veryfast"}};
        return pool.init(avp::PixelTypeYUV420P, panoWidth, panoHeight) &&
            writer.open(path, format, false, "", 0, 0, 0, 0, "h264", avp::PixelTypeYUV420P, panoWidth, panoHeight,
                fps, 8000000, options);
    }
    bool encode(const gpu::GpuMat& pano, int64_t ts)
    {
        PinnedFrame f;
        if (!pool.get(f))
            return false;
        cvtBGR32ToYUV420P(pano, y, u, v, gpu::Stream::Null());
        cv::Mat p0 = f.planes[0].createMatHeader(), p1 = f.planes[1].createMatHeader(),
                p2 = f.planes[2].createMatHeader();
        y.download(p0);
        u.download(p1);
        v.download(p2);
        f.frame.timeStamp = ts;
        return writer.write(f.frame);
    }
};

// outputs: bit 0 live (FLV), bit 1 recording (MP4).
void BM_PipelineStitch(benchmark::State& state)
{
    setLogPrintfCallback(quietLog);
    const int outputs = static_cast<int>(state.range(0));
    const std::vector<cv::Mat>& frames = cameraFrames();
    CudaPanoramaRender2 renderer;
    if (frames.size() != numCams ||
        !renderer.prepare(paramFile(), 0, cv::Size(camWidth, camHeight), cv::Size(panoWidth, panoHeight)))
    {
        state.SkipWithError("could not prepare the rig");
        return;
    }
    Encoder live, record;
    if (((outputs & 1) && !live.open(tempPath("live.flv"), "flv")) ||
        ((outputs & 2) && !record.open(tempPath("record.mp4"), "mp4")))
    {
        state.SkipWithError("could not open the outputs");
        return;
    }
    PinnedFramePool panoPool;
    panoPool.init(avp::PixelTypeBGR32, panoWidth, panoHeight);
    gpu::GpuMat pano;
    int64_t ts = 0;
    for (auto _ : state)
    {
        if (!renderer.render(frames, pano, {}))
        {
            state.SkipWithError("render failed");
            break;
        }
        PinnedFrame stitched;
        panoPool.get(stitched);
        cv::Mat dst = stitched.planes[0].createMatHeader();
        pano.download(dst);
        if ((outputs & 1) && !live.encode(pano, ts))
            state.SkipWithError("live write failed");
        if ((outputs & 2) && !record.encode(pano, ts))
            state.SkipWithError("recording write failed");
        ts += 1000000 / fps;
    }
    live.writer.close();
    record.writer.close();
    std::remove(tempPath("live.flv").c_str());
    std::remove(tempPath("record.mp4").c_str());
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineStitch)->ArgName("outputs")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The library's stitching of the same frames: cubic remap with the same maps, feather blend.
void BM_OpenCVStitch(benchmark::State& state)
{
    const std::vector<cv::Mat>& frames = cameraFrames();
    std::vector<PhotoParam> params;
    if (frames.size() != numCams || !loadPhotoParams(paramFile(), params) || params.size() != numCams)
    {
        state.SkipWithError("could not load the rig");
        return;
    }
    std::vector<cv::Mat> xmaps(numCams), ymaps(numCams), masks(numCams);
    for (int i = 0; i < numCams; ++i)
        getReprojectMaps(params[i], cv::Size(camWidth, camHeight), cv::Size(panoWidth, panoHeight), xmaps[i],
            ymaps[i], masks[i]);
    std::vector<cv::Mat> bgr(numCams);
    cv::Mat warped, warped16, result, resultMask;
    for (auto _ : state)
    {
        cv::detail::FeatherBlender blender(0.02f);
        blender.prepare(cv::Rect(0, 0, panoWidth, panoHeight));
        for (int i = 0; i < numCams; ++i)
        {
            cv::cvtColor(frames[i], bgr[i], cv::COLOR_BGRA2BGR);
            cv::remap(bgr[i], warped, xmaps[i], ymaps[i], cv::INTER_CUBIC, cv::BORDER_CONSTANT);
            warped.convertTo(warped16, CV_16SC3);
            blender.feed(warped16, masks[i], cv::Point(0, 0));
        }
        blender.blend(result, resultMask);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCVStitch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The virtual rig's parameter file for cameras of the given size.
std::string paramFileFor(int width, int height)
{
    if (width == camWidth && height == camHeight)
        return paramFile();
    return avp::getVirtualRigParamFile(); // the rig's own 640x480 cameras
}

// The whole task on the virtual rig's paced cameras (30 frames per second), stitching,
// recording and (live) streaming to a local RTMP server for 8 s after a 2 s start. Reports
// the stitched frame rate and the frames dropped per second at each queue.
// Arguments: camera width, camera height, panorama width, multi-band, live.
void BM_TaskVirtualRig(benchmark::State& state)
{
    setLogPrintfCallback(quietLog);
    setMessageLanguage(false);
    const int cw = static_cast<int>(state.range(0)), ch = static_cast<int>(state.range(1));
    const int pw = static_cast<int>(state.range(2)), ph = pw / 2;
    const bool multiBand = state.range(3) != 0, live = state.range(4) != 0;
    std::vector<DeviceRecord> cams = avp::getVirtualRigCameras();
    const DeviceRecord mic = avp::getVirtualRigMicrophone();
    const std::string dir = tempPath("rec");
    std::string cmd = "mkdir -p " + dir;
    if (std::system(cmd.c_str()) != 0)
        return;
    ztvo_test::NginxRtmpServer server;
    if (live && !server.start(tempPath("nginx")))
    {
        state.SkipWithError("no RTMP server");
        return;
    }
    double rate = 0, seconds = 0;
    std::vector<std::pair<std::string, long long>> before, after;
    for (auto _ : state)
    {
        PanoramaLiveStreamTask2 task;
        if (!task.openAudioVideoSources(cams, cw, ch, fps, true, mic, 44100) ||
            !task.beginVideoStitch(paramFileFor(cw, ch), pw, ph, multiBand) ||
            !task.beginSaveToDisk(dir, 0, pw, ph, 8000000, "libx264", "veryfast", 128000, 300) ||
            (live && !task.openLiveStream(server.url("pano"), 0, pw, ph, 4000000, "libx264", "veryfast", 96000)))
        {
            state.SkipWithError("could not start the task");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        task.getDroppedFrameCounts(before);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        task.getDroppedFrameCounts(after);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate = task.getVideoStitchFrameRate();
        task.closeAll();
    }
    cmd = "rm -rf " + dir;
    if (std::system(cmd.c_str()) != 0)
        return;
    state.counters["stitch_fps"] = rate;
    for (std::size_t i = 0; i < after.size() && i < before.size() && seconds > 0; ++i)
    {
        if (!live && after[i].first == "live")
            continue; // audio frames wait there for a live stream that is not open
        std::string key = "drop/s " + after[i].first;
        for (char& c : key)
            c = c == ' ' ? '_' : c;
        state.counters[key] = static_cast<double>(after[i].second - before[i].second) / seconds;
    }
}
BENCHMARK(BM_TaskVirtualRig)
    ->ArgNames({"cam_w", "cam_h", "pano_w", "multiband", "live"})
    ->Args({640, 480, 1024, 0, 1})
    ->Args({1280, 720, 2048, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
