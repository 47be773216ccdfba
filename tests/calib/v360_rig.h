#pragma once

// Rigs of fisheye snapshots made the way the virtual rig makes its cameras: FFmpeg's v360
// filter turns one textured equirectangular scene into each camera's view. v360's yaw,
// pitch and roll are the poses of the engine (pose = Ry(yaw) Rx(pitch) Rz(roll)), and its
// fisheye is equidistant with the field of view across the picture, centred like the engine's.

#include "calib/pose/AdjustPose.h"
#include "engine/params/PhotoParam.h"

#include "calib/calc_rig_scene.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace calctest
{

struct RigPose
{
    double yaw, pitch, roll;
};

struct RigSpec
{
    std::string name;
    int width, height;   // snapshot size
    int circle;          // image-circle diameter of a circular fisheye, 0 for full frame
    double hfov;         // degrees across the frame (full frame) or across the circle
    std::vector<RigPose> poses;
};

// The rigs the calculation is tested on. The full frame at 190 degrees is where a start of
// 150 went wrong one run in four; the square frame starts from 88 degrees, far below its
// 200; the circular rigs are given their circles. Snapshots stay small enough for CI.
inline std::vector<RigSpec> calibrationRigs()
{
    const std::vector<RigPose> fourAround = {{0, 2, -1}, {91, -3, 2}, {179, 4, 1}, {-88, -2, -3}};
    const std::vector<RigPose> sixWithPoles = {{0, 1, 2},    {90, -3, -1},  {180, 2, 1},
                                               {-90, 1, -3}, {30, -82, 4}, {-150, 84, -2}};
    return {
        {"FullFrame190", 1280, 720, 0, 190, fourAround},
        {"SquareFullFrame200", 720, 720, 0, 200, fourAround},
        {"Circular200", 960, 720, 700, 200, fourAround},
        {"Circular220Six", 960, 720, 700, 220, sixWithPoles},
    };
}

// Test names and failure messages show a rig by its name.
inline void PrintTo(const RigSpec& rig, std::ostream* os)
{
    *os << rig.name;
}

inline cv::Matx33d rigPose(const RigPose& p)
{
    const double k = kPi / 180;
    return poseMatrix(p.yaw * k, p.pitch * k, p.roll * k);
}

inline double rotationAngleDegrees(const cv::Matx33d& r)
{
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(r) - 1) / 2));
    return std::acos(c) * 180 / kPi;
}

// Lens type and crop rectangles the calculation is given: lens type 2 with the circle's
// bounding square for a circular fisheye (so hfov is the angle across the circle), lens
// type 1 and no rectangles for a full frame. (Lens type 3 re-projects the points as if the
// snapshots were equirectangular, which a fisheye snapshot is not.)
inline int rigLensType(const RigSpec& rig)
{
    return rig.circle > 0 ? ImageTypeDrumFishEye : ImageTypeFullFrameFishEye;
}

inline QVector<QRect> rigCropRects(const RigSpec& rig)
{
    QVector<QRect> rects;
    if (rig.circle > 0)
        for (size_t i = 0; i < rig.poses.size(); i++)
            rects.push_back(QRect((rig.width - rig.circle) / 2, (rig.height - rig.circle) / 2, rig.circle, rig.circle));
    return rects;
}

// Renders camera `pose` of the rig from the scene file with the ffmpeg program into
// `outPath`; a circular fisheye is padded to the frame and black outside its circle.
// Returns a null image when ffmpeg fails.
inline QImage renderV360Snapshot(const std::string& scenePath, const RigSpec& rig, const RigPose& pose,
                                 const std::string& outPath)
{
    const int w = rig.circle > 0 ? rig.circle : rig.width;
    const int h = rig.circle > 0 ? rig.circle : rig.height;
    const double vfov = rig.hfov * h / w;
    char filter[512];
    std::snprintf(filter, sizeof filter,
                  "v360=input=equirect:output=fisheye:h_fov=%.6f:v_fov=%.6f:yaw=%.6f:pitch=%.6f:roll=%.6f:"
                  "w=%d:h=%d:interp=cubic",
                  rig.hfov, vfov, pose.yaw, pose.pitch, pose.roll, w, h);
    std::string chain = filter;
    if (rig.circle > 0)
        chain += ",pad=" + std::to_string(rig.width) + ":" + std::to_string(rig.height) + ":" +
            std::to_string((rig.width - rig.circle) / 2) + ":" + std::to_string((rig.height - rig.circle) / 2) +
            ":black";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + scenePath + "' -vf '" + chain +
        ",format=rgb24' -frames:v 1 -update 1 '" + outPath + "'";
    if (std::system(command.c_str()) != 0)
        return QImage();
    cv::Mat view = cv::imread(outPath);
    if (view.empty())
        return QImage();
    if (rig.circle > 0)
    {
        cv::Mat mask = cv::Mat::zeros(view.size(), CV_8UC1);
        const double c = (rig.circle - 1) / 2.0;
        const cv::Point2d centre((rig.width - rig.circle) / 2 + c, (rig.height - rig.circle) / 2 + c);
        for (int y = 0; y < view.rows; y++)
            for (int x = 0; x < view.cols; x++)
                if (std::hypot(x - centre.x, y - centre.y) <= rig.circle / 2.0)
                    mask.at<uchar>(y, x) = 255;
        cv::Mat black = cv::Mat::zeros(view.size(), view.type());
        view.copyTo(black, mask);
        view = black;
    }
    return toSnapshot(view);
}

// All snapshots of the rig, rendered into `folder` from a scene written there once.
inline std::vector<QImage> renderV360Rig(const RigSpec& rig, const cv::Mat& scene, const std::string& folder)
{
    const std::string scenePath = folder + "/scene.png";
    std::vector<QImage> shots;
    if (!cv::imwrite(scenePath, scene))
        return shots;
    for (size_t i = 0; i < rig.poses.size(); i++)
        shots.push_back(renderV360Snapshot(scenePath, rig, rig.poses[i],
                                           folder + "/" + rig.name + "_" + std::to_string(i) + ".png"));
    return shots;
}

// Largest error, in degrees, of the poses relative to camera 0 against the rig's.
inline double worstRelativePoseError(const RigSpec& rig, const std::vector<PhotoParam>& results)
{
    if (results.size() != rig.poses.size() || results.empty())
        return 360;
    auto found = [&](size_t i) { return rigPose({results[i].yaw, results[i].pitch, results[i].roll}); };
    double worst = 0;
    for (size_t i = 1; i < results.size(); i++)
    {
        const cv::Matx33d trueRel = rigPose(rig.poses[0]).t() * rigPose(rig.poses[i]);
        const cv::Matx33d foundRel = found(0).t() * found(i);
        worst = std::max(worst, rotationAngleDegrees(trueRel.t() * foundRel));
    }
    return worst;
}

inline double worstFieldOfViewError(const RigSpec& rig, const std::vector<PhotoParam>& results)
{
    double worst = results.empty() ? 360 : 0;
    for (const PhotoParam& p : results)
        worst = std::max(worst, std::fabs(p.hfov - rig.hfov));
    return worst;
}

} // namespace calctest
