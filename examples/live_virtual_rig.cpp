// Runs the live pipeline on the virtual rig without a window: opens the four virtual cameras
// and the virtual microphone, stitches with the rig's parameter file, records MP4 segments
// (and streams live when a url is given) for a while, and writes one stitched frame as PNG.
// SIGINT (Ctrl-C) and SIGTERM end the run early, cleanly: every file is finished.
// The exit status is 1 when an output asked for ended on an error, also one learned only
// while it was closed.
//
//   live_virtual_rig [--seconds N] [--dir FOLDER] [--url URL] [--png FILE]
//                    [--size WIDTHxHEIGHT] [--segment SECONDS]

#include "avp/devices/CaptureDeviceProvider.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> stopRequested{0};

extern "C" void requestStop(int)
{
    stopRequested = 1;
}

struct Options
{
    double seconds = 10;
    std::string dir = "recordings";
    std::string url;
    std::string png = "panorama.png";
    int width = 2048;
    int height = 1024;
    int segment = 300;
};

bool parseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h")
            return false;
        if (!v)
        {
            std::fprintf(stderr, "missing value after %s\n", a.c_str());
            return false;
        }
        ++i;
        if (a == "--seconds")
            o.seconds = std::atof(v);
        else if (a == "--dir")
            o.dir = v;
        else if (a == "--url")
            o.url = v;
        else if (a == "--png")
            o.png = v;
        else if (a == "--segment")
            o.segment = std::atoi(v);
        else if (a == "--size")
        {
            if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2)
            {
                std::fprintf(stderr, "bad size %s\n", v);
                return false;
            }
        }
        else
        {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    return o.seconds > 0 && o.width > 0 && o.height > 0 && o.segment > 0;
}

// Prints what the task logged since the last call. True when the live stream ended with an
// error while it was closed: the stop asked for that end, so no message reports it.
bool printTaskLog(PanoramaLiveStreamTask2& task)
{
    std::string text;
    task.getLog(text);
    if (!text.empty())
        std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    const std::string endedWithError = getTaskMessage(MsgLiveEndedWithError);
    bool failed = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        failed = failed || line == endedWithError;
    if (failed)
        std::fprintf(stderr, "error: %s\n", endedWithError.c_str());
    return failed;
}

// Prints the asynchronous error waiting, if any; its kind, or -1.
int takeAsyncError(PanoramaLiveStreamTask2& task)
{
    if (!task.hasAsyncErrorMessage())
        return -1;
    std::string text;
    int kind = -1;
    task.getAsyncErrorMessage(text, kind);
    std::fprintf(stderr, "error (%d): %s\n", kind, text.c_str());
    return kind;
}

bool savePanorama(const avp::AudioVideoFrame& frame, const std::string& path)
{
    cv::Mat bgra(frame.height, frame.width, CV_8UC4, frame.data[0], static_cast<size_t>(frame.steps[0]));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return cv::imwrite(path, bgr);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(argc, argv, o))
    {
        std::fprintf(stderr,
            "usage: %s [--seconds N] [--dir FOLDER] [--url URL] [--png FILE] [--size WIDTHxHEIGHT] "
            "[--segment SECONDS]\n",
            argv[0]);
        return 2;
    }
    setMessageLanguage(false);
    struct sigaction action = {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::string paramFile = avp::getVirtualRigParamFile();
    if (paramFile.empty())
    {
        std::fprintf(stderr, "the virtual rig's parameter file was not found\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);

    const std::vector<DeviceRecord> cameras = avp::getVirtualRigCameras();
    const DeviceRecord microphone = avp::getVirtualRigMicrophone();

    PanoramaLiveStreamTask2 task;
    std::string error;
    if (!task.openAudioVideoSources(cameras, 640, 480, 25, true, microphone, 44100))
    {
        task.getLastSyncErrorMessage(error);
        std::fprintf(stderr, "could not open the virtual rig %s\n", error.c_str());
        return 1;
    }
    if (!task.beginVideoStitch(paramFile, o.width, o.height, false))
    {
        task.getLastSyncErrorMessage(error);
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!task.beginSaveToDisk(o.dir, 0, o.width, o.height, 8000000, "libx264", "veryfast", 128000, o.segment))
    {
        task.getLastSyncErrorMessage(error);
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Any output asked for that fails makes the exit status 1; the others run on.
    int status = 0;
    bool live = false;
    if (!o.url.empty())
    {
        live = task.openLiveStream(o.url, 0, o.width, o.height, 4000000, "libx264", "veryfast", 96000);
        if (!live)
        {
            task.getLastSyncErrorMessage(error);
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
        }
    }

    bool pngWritten = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    while (std::chrono::steady_clock::now() < end && !stopRequested)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        avp::AudioVideoFrame frame;
        if (!pngWritten && task.getStitchedVideoFrame(frame))
        {
            pngWritten = savePanorama(frame, o.png);
            if (pngWritten)
                std::printf("stitched frame written to %s\n", o.png.c_str());
        }
        if (printTaskLog(task))
            status = 1;
        const int kind = takeAsyncError(task);
        if (kind >= 0)
        {
            status = 1;
            if (kind == 2)
            {
                task.closeLiveStream();
                live = false;
            }
            else if (kind == 3)
                task.stopSaveToDisk();
            else
                break;
        }
    }

    if (live)
        task.closeLiveStream();
    task.stopSaveToDisk();
    std::printf("stitching rate %.1f frames per second\n", task.getVideoStitchFrameRate());
    task.stopVideoStitch();
    // What the closes learned: a live stream whose end may not have reached the server, a
    // recording whose last file could not be finished, a failure that came meanwhile.
    if (printTaskLog(task))
        status = 1;
    while (takeAsyncError(task) >= 0)
        status = 1;
    task.closeAll();
    if (!pngWritten)
    {
        std::fprintf(stderr, "no stitched frame arrived\n");
        status = 1;
    }
    return status;
}
