#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Sphere frame of an equirectangular W x H preview: pixel (x, y) is the direction
// (sin(lon) sin(phi), cos(phi), cos(lon) sin(phi)) with lon = (x + 0.5 - W/2) / (W/2) pi and
// phi = pi - (y + 0.5) / (H/2) pi/2: +z at the centre, +x a quarter turn right, +y down.
cv::Vec3d equirectDirection(double x, double y, double halfWidth, double halfHeight);

// Ry(yaw) Rx(pitch) Rz(roll), angles in radians.
cv::Matx33d poseMatrix(double yaw, double pitch, double roll);
// (yaw, pitch, roll) of a pose; pitch +-pi/2 gives roll 0 and the whole turn in yaw.
cv::Vec3d poseAngles(const cv::Matx33d& pose);

// Turns mouse positions on the preview into a rotation of the sphere: a vertical drag tilts
// it so the point under the cursor follows, a horizontal drag turns it about the vertical.
class AdjustPose
{
public:
    AdjustPose();

    // Ignored unless both sides are positive; resets the poses.
    void setImageSize(cv::Size size);
    void beginDrag(cv::Point point);
    // Pose for the cursor at point; also kept as the current pose.
    cv::Matx33d dragTo(cv::Point point);
    // Ends the drag and returns (yaw, pitch, roll) of the accumulated pose, in radians.
    cv::Vec3d endDrag();

    int pressX = 0;
    int pressY = 0;
    int areaX = 0;
    int areaY = 0;
    int areaWidth = 0;
    int areaHeight = 0;
    cv::Matx33d currentPose;
    cv::Matx33d basePose;
    double halfW = 0;
    double halfH = 0;
    bool valid = false;

private:
    bool inArea(cv::Point point) const;
};

// Re-renders an 8-bit three-channel equirectangular image through rotation: the destination
// shows at direction d what the source shows at rotation x d. dst is (re)made with the
// source's size and type.
void rotateEquirectImage(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& rotation);

// Row worker of rotateEquirectImage: 10-bit bilinear weights, columns wrap, rows clamp.
class MapBilinearLoop : public cv::ParallelLoopBody
{
public:
    MapBilinearLoop(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& rotation);
    ~MapBilinearLoop() override;
    void operator()(const cv::Range& range) const override;

private:
    const cv::Mat& srcImage;
    cv::Mat& dstImage;
    double r[9];
    int srcCols;
    int lastRow;
    int lastCol;
    double halfCols;
    double halfRows;
    // sin and cos of every column's longitude, shared by all rows.
    std::vector<double> sinLon;
    std::vector<double> cosLon;
};
