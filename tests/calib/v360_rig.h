#pragma once

// Rigs of snapshots made the way the virtual rig makes its cameras: FFmpeg's v360 filter
// (v360::fisheyeView) turns one textured equirectangular scene into each camera's view,
// fisheye or rectilinear.

#include "calib/pose/AdjustPose.h"
#include "engine/params/PhotoParam.h"

#include "calib/calc_rig_scene.h"
#include "support/V360Fisheye.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace calctest
{

struct RigPose
{
    double yaw, pitch, roll;
};

struct RigLayout
{
    std::string name;
    int width, height;   // snapshot size
    int circle;          // image-circle diameter of a circular fisheye, 0 for full frame
    double hfov;         // degrees across the frame (full frame) or across the circle
    std::vector<RigPose> poses;
    bool rectilinear = false; // rectilinear lenses instead of fisheyes (circle 0)
    // The lens type the calculation is given; -1 for the layout's own (see rigLensType). A
    // circular rig given as full frames (type 1, as the parameter wizard hands it over) is
    // solved with the field of view across the whole frame.
    int lensType = -1;
};

// The rigs the calculation is tested on. The full frame at 190 degrees is where a start of
// 150 went wrong one run in four; the square frame starts from 88 degrees, far below its
// 200; the circular rigs are given their circles. The rectilinear ring starts from 68
// degrees, far below its 112, with overlaps of about 22 degrees; the three tilted fisheyes turn
// up to 25 degrees out of the horizon. Snapshots stay small enough for CI.
inline std::vector<RigLayout> calibrationRigs()
{
    const std::vector<RigPose> fourAround = {{0, 2, -1}, {91, -3, 2}, {179, 4, 1}, {-88, -2, -3}};
    const std::vector<RigPose> sixWithPoles = {{0, 1, 2},    {90, -3, -1},  {180, 2, 1},
                                               {-90, 1, -3}, {30, -82, 4}, {-150, 84, -2}};
    const std::vector<RigPose> fourTurned = {{0, 3, -2}, {88, -4, 1}, {-179, 2, 3}, {-91, -1, -4}};
    const std::vector<RigPose> threeTilted = {{0, 25, 8}, {118, -18, -12}, {-125, 12, 20}};
    return {
        {"FullFrame190", 1280, 720, 0, 190, fourAround},
        {"SquareFullFrame200", 720, 720, 0, 200, fourAround},
        {"Circular200", 960, 720, 700, 200, fourAround},
        {"Circular220Six", 960, 720, 700, 220, sixWithPoles},
        {"Rectilinear112Four", 1280, 720, 0, 112, fourTurned, true},
        {"TiltedThree210", 960, 540, 0, 210, threeTilted},
    };
}

// Rigs whose overlaps no single homography holds: two circular fisheyes back to back, which
// share only a thin ring near their circles' edges, given as the circle's square (drum and
// circular fisheye types) and as the whole frames the parameter wizard hands over; and four
// full-frame fisheyes mounted in portrait, whose neighbours overlap little at the horizon and
// most in a lobe above and one below it.
inline std::vector<RigLayout> overlapRigs()
{
    const std::vector<RigPose> backToBack = {{0, 3, -2}, {-179, -4, 5}};
    RigLayout drum{"BackToBack210", 760, 680, 640, 210, backToBack};
    RigLayout wizard = drum;
    wizard.name = "BackToBack210Frames";
    wizard.lensType = ImageTypeFullFrameFishEye;
    RigLayout circular = drum;
    circular.name = "BackToBack210Circular";
    circular.lensType = ImageTypeCircularFishEye;
    const RigLayout portrait{"PortraitFour165", 960, 540, 0, 165, {{0, 2, 89}, {92, -3, 91}, {179, 4, 88}, {-88, -2, 92}}};
    return {drum, wizard, circular, portrait};
}

// Test names and failure messages show a rig by its name.
inline void PrintTo(const RigLayout& rig, std::ostream* os)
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

// Lens type and crop rectangles the calculation is given: by default a circular rig is a drum
// fisheye with the circle's bounding square (so hfov is the angle across the circle), a
// full-frame rig a full-frame fisheye without rectangles.
inline ImageType rigLensType(const RigLayout& rig)
{
    if (rig.lensType >= 0)
        return static_cast<ImageType>(rig.lensType);
    if (rig.rectilinear)
        return ImageTypeRectilinear;
    return rig.circle > 0 ? ImageTypeDrumFishEye : ImageTypeFullFrameFishEye;
}

// Whether the calculation sees the circle's bounding square rather than the whole frame.
inline bool rigCropped(const RigLayout& rig)
{
    return rig.circle > 0 && rigLensType(rig) != ImageTypeFullFrameFishEye;
}

inline QVector<QRect> rigCropRects(const RigLayout& rig)
{
    QVector<QRect> rects;
    if (rigCropped(rig))
        for (size_t i = 0; i < rig.poses.size(); i++)
            rects.push_back(QRect((rig.width - rig.circle) / 2, (rig.height - rig.circle) / 2, rig.circle, rig.circle));
    return rects;
}

// The field of view the calculation should find: across the circle, or across the whole frame
// when a circular rig is given as full frames.
inline double rigSolvedHfov(const RigLayout& rig)
{
    return rig.circle > 0 && !rigCropped(rig) ? rig.hfov * rig.width / rig.circle : rig.hfov;
}

// Camera `pose` of the rig from the scene file; a circular fisheye is padded to the frame and
// black outside its circle. A null image when ffmpeg fails.
inline QImage renderV360Snapshot(const std::string& scenePath, const RigLayout& rig, const RigPose& pose)
{
    const int w = rig.circle > 0 ? rig.circle : rig.width;
    const int h = rig.circle > 0 ? rig.circle : rig.height;
    // A rectilinear view keeps square pixels: its vertical angle follows from the tangents.
    const double vfov = rig.rectilinear ? 2 * std::atan(std::tan(rig.hfov * kPi / 360) * h / w) * 180 / kPi
                                        : rig.hfov * h / w;
    const v360::FisheyeView lens{rig.hfov, vfov, pose.yaw, pose.pitch, pose.roll, cv::Size(w, h), rig.rectilinear};
    std::string error;
    const cv::Mat view = v360::fisheyeView(scenePath, lens, CV_8UC3, error);
    if (view.empty())
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return QImage();
    }
    if (rig.circle == 0)
        return toSnapshot(view);
    const cv::Rect square((rig.width - rig.circle) / 2, (rig.height - rig.circle) / 2, rig.circle, rig.circle);
    cv::Mat padded = cv::Mat::zeros(rig.height, rig.width, CV_8UC3);
    view.copyTo(padded(square));
    cv::Mat mask = cv::Mat::zeros(padded.size(), CV_8UC1);
    const double c = (rig.circle - 1) / 2.0;
    const cv::Point2d centre(square.x + c, square.y + c);
    for (int y = 0; y < mask.rows; y++)
        for (int x = 0; x < mask.cols; x++)
            if (std::hypot(x - centre.x, y - centre.y) <= rig.circle / 2.0)
                mask.at<uchar>(y, x) = 255;
    cv::Mat frame = cv::Mat::zeros(padded.size(), CV_8UC3);
    padded.copyTo(frame, mask);
    return toSnapshot(frame);
}

// All snapshots of the rig, from a scene written into `folder` once.
inline std::vector<QImage> renderV360Rig(const RigLayout& rig, const cv::Mat& scene, const std::string& folder)
{
    const std::string scenePath = folder + "/scene.png";
    std::vector<QImage> shots;
    if (!cv::imwrite(scenePath, scene))
        return shots;
    for (size_t i = 0; i < rig.poses.size(); i++)
        shots.push_back(renderV360Snapshot(scenePath, rig, rig.poses[i]));
    return shots;
}

// Largest error, in degrees, of the poses relative to camera 0 against the rig's.
inline double worstRelativePoseError(const RigLayout& rig, const std::vector<PhotoParam>& results)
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

inline double worstFieldOfViewError(const RigLayout& rig, const std::vector<PhotoParam>& results)
{
    double worst = results.empty() ? 360 : 0;
    for (const PhotoParam& p : results)
        worst = std::max(worst, std::fabs(p.hfov - rigSolvedHfov(rig)));
    return worst;
}

} // namespace calctest
