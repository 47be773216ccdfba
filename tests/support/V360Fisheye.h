#pragma once

// FFmpeg's v360 filter as a fisheye camera: one view of an equirectangular scene picture.
// Its yaw, pitch and roll are the engine's poses (pose = Ry(yaw) Rx(pitch) Rz(roll)), and its
// fisheye is equidistant with the fields of view across the picture, centred like the engine's.
// With `flat` the view is rectilinear instead (v360's "flat" output), again with the full
// angles across the picture.

#include <opencv2/core.hpp>

#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

namespace v360
{

struct FisheyeView
{
    double hfov, vfov;       // degrees across the picture
    double yaw, pitch, roll; // degrees
    cv::Size size;
    bool flat = false;
};

// The view, cubic interpolation on planar RGB, as a frame of `type`: CV_8UC3 (B, G, R) or
// CV_8UC4 (B, G, R, 0). An empty frame and a message on failure.
inline cv::Mat fisheyeView(const std::string& scenePath, const FisheyeView& view, int type, std::string& error)
{
    std::ostringstream cmd;
    cmd.precision(std::numeric_limits<double>::max_digits10);
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -i '" << scenePath
        << "' -vf format=gbrp,v360=input=equirect:output=" << (view.flat ? "flat" : "fisheye")
        << ":interp=cubic:h_fov=" << view.hfov
        << ":v_fov=" << view.vfov << ":yaw=" << view.yaw << ":pitch=" << view.pitch << ":roll=" << view.roll
        << ":w=" << view.size.width << ":h=" << view.size.height << ",format=gbrp -frames:v 1 -pix_fmt "
        << (type == CV_8UC4 ? "bgr0" : "bgr24") << " -f rawvideo -";
    FILE* pipe = popen(cmd.str().c_str(), "r");
    if (!pipe)
    {
        error = "cannot run ffmpeg";
        return cv::Mat();
    }
    cv::Mat frame(view.size, type == CV_8UC4 ? CV_8UC4 : CV_8UC3);
    const size_t want = frame.total() * frame.elemSize();
    const size_t got = std::fread(frame.data, 1, want, pipe);
    const int status = pclose(pipe);
    if (got != want || status != 0)
    {
        error = "ffmpeg gave " + std::to_string(got) + " of " + std::to_string(want) + " bytes: " + cmd.str();
        return cv::Mat();
    }
    return frame;
}

} // namespace v360
