/*
 * Turns a drag on an equirectangular preview into a sphere rotation and re-renders the preview
 * through it. beginDrag records the press point. Each dragTo builds a tilt and a turn on top of
 * basePose and keeps the result as currentPose. endDrag commits it to basePose and converts it to
 * angles with poseAngles, which inverts poseMatrix. setImageSize must succeed first: until then
 * dragTo returns identity and endDrag returns zeros. rotateEquirectImage shares rows among threads
 * through MapBilinearLoop, which maps each output pixel's direction back to a source position.
 */
#include "calib/pose/AdjustPose.h"

#include "platform/base/Check.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kPi = 3.14159265358979323846;

cv::Matx33d rotY(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
}

cv::Matx33d rotX(double b)
{
    const double c = std::cos(b), s = std::sin(b);
    return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
}

cv::Matx33d rotZ(double g)
{
    const double c = std::cos(g), s = std::sin(g);
    return cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Rotation taking p to q about p x q (Rodrigues); identity when they are (anti)parallel.
cv::Matx33d rotationBetween(const cv::Vec3d& p, const cv::Vec3d& q)
{
    cv::Vec3d axis = p.cross(q);
    // The cross product's norm is |p||q| sin(angle), so for the unit directions dragTo passes,
    // 1e-5 means the two directions are about 1e-5 radians apart.
    const double n = cv::norm(axis);
    if (n < 1e-5)
        return cv::Matx33d::eye();
    axis /= n;
    // The cosine is clamped because rounding can carry it a hair past ±1, where acos would return
    // NaN.
    const double cosine = std::max(-1.0, std::min(1.0, p.dot(q) / (cv::norm(p) * cv::norm(q))));
    const double angle = std::acos(cosine);
    const cv::Matx33d k(0, -axis[2], axis[1], axis[2], 0, -axis[0], -axis[1], axis[0], 0);
    // This is I + sin(angle) K + (1 − cos(angle)) K², with K the cross-product matrix of the unit
    // axis built just above.
    return cv::Matx33d::eye() + std::sin(angle) * k + (1 - std::cos(angle)) * (k * k);
}

} // namespace

cv::Vec3d equirectDirection(double x, double y, double halfWidth, double halfHeight)
{
    // Adding 0.5 takes the pixel centre, so column 0 and the last column sit half a pixel inside
    // ±pi rather than on the seam.
    const double lon = (x + 0.5 - halfWidth) / halfWidth * kPi;
    const double phi = kPi - (y + 0.5) / halfHeight * kPi / 2;
    return cv::Vec3d(std::sin(lon) * std::sin(phi), std::cos(phi), std::cos(lon) * std::sin(phi));
}

cv::Matx33d poseMatrix(double yaw, double pitch, double roll)
{
    return rotY(yaw) * rotX(pitch) * rotZ(roll);
}

cv::Vec3d poseAngles(const cv::Matx33d& p)
{
    // For Ry Rx Rz, element (1,2) is −sin(pitch). Elements (1,0) and (1,1) are cos(pitch) times
    // sin and cos of roll, and (0,2) and (2,2) are cos(pitch) times sin and cos of yaw. The strict
    // bounds keep asin's argument inside (−1, 1).
    if (p(1, 2) > -1 && p(1, 2) < 1)
        return cv::Vec3d(std::atan2(p(0, 2), p(2, 2)), std::asin(-p(1, 2)), std::atan2(p(1, 0), p(1, 1)));
    // With cos(pitch) zero, the second row and third column carry no yaw, so the combined turn is
    // read from elements (2,0) and (0,0).
    return cv::Vec3d(std::atan2(-p(2, 0), p(0, 0)), p(1, 2) > 0 ? -kPi / 2 : kPi / 2, 0.0);
}

AdjustPose::AdjustPose() : currentPose(cv::Matx33d::eye()), basePose(cv::Matx33d::eye()) {}

void AdjustPose::setImageSize(cv::Size size)
{
    if (size.width <= 0 || size.height <= 0)
        return;
    // The drag area covers the whole image from its origin. The press point and both poses
    // restart, so a new size discards any turn made so far.
    pressX = pressY = 0;
    areaX = areaY = 0;
    areaWidth = size.width;
    areaHeight = size.height;
    currentPose = cv::Matx33d::eye();
    basePose = cv::Matx33d::eye();
    halfW = size.width * 0.5;
    halfH = size.height * 0.5;
    // Only this line sets valid, so the drag methods stay inert until a positive size has been
    // given.
    valid = true;
}

bool AdjustPose::inArea(cv::Point point) const
{
    // The area is half-open: x = areaX + areaWidth is already outside.
    return point.x >= areaX && point.x < areaX + areaWidth && point.y >= areaY && point.y < areaY + areaHeight;
}

void AdjustPose::beginDrag(cv::Point point)
{
    // A press outside the area leaves the old press point in place, so the next dragTo measures
    // from there.
    if (!valid || !inArea(point))
        return;
    pressX = point.x;
    pressY = point.y;
}

cv::Matx33d AdjustPose::dragTo(cv::Point point)
{
    if (!valid)
        return cv::Matx33d::eye();
    // A Manhattan distance below 1 means the cursor is still on the press pixel, so the pose is
    // left as it is.
    if (!inArea(point) || std::abs(point.x - pressX) + std::abs(point.y - pressY) < 1)
        return currentPose;
    // p takes the cursor's column but the press row, so rotation a covers only the vertical part
    // of the drag, along the cursor's meridian; b adds the horizontal part.
    const cv::Vec3d p = equirectDirection(point.x, pressY, halfW, halfH);
    const cv::Vec3d q = equirectDirection(point.x, point.y, halfW, halfH);
    const cv::Matx33d a = rotationBetween(p, q);
    // A drag of halfW pixels is half a turn. On a 2000-pixel-wide preview, 500 pixels to the right
    // gives pi/2 about the vertical axis.
    const cv::Matx33d b = rotY((point.x - pressX) / halfW * kPi);
    // The pose is built on basePose, never on currentPose, so each call recomputes from the press
    // point instead of piling up increments.
    currentPose = b * a * basePose;
    return currentPose;
}

cv::Vec3d AdjustPose::endDrag()
{
    if (!valid)
        return cv::Vec3d(0, 0, 0);
    // The committed pose becomes the base that the next drag's rotations are applied to.
    basePose = currentPose;
    return poseAngles(basePose);
}

MapBilinearLoop::MapBilinearLoop(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& rotation)
    : srcImage(src), dstImage(dst), srcCols(src.cols), lastRow(src.rows - 1),
      lastCol(src.cols - 1), halfCols(src.cols * 0.5), halfRows(src.rows * 0.5)
{
    // val is row-major, so r[0..2] is the first row, as the inner loop's products expect.
    for (int i = 0; i < 9; i++)
        r[i] = rotation.val[i];
    sinLon.resize(srcCols);
    cosLon.resize(srcCols);
    // Longitude depends only on the column, so it is computed once per column here instead of once
    // per pixel.
    for (int x = 0; x < srcCols; x++)
    {
        const double lon = (x + 0.5 - halfCols) / halfCols * kPi;
        sinLon[x] = std::sin(lon);
        cosLon[x] = std::cos(lon);
    }
}

MapBilinearLoop::~MapBilinearLoop() {}

void MapBilinearLoop::operator()(const cv::Range& range) const
{
    for (int y = range.start; y < range.end; y++)
    {
        unsigned char* out = dstImage.ptr<unsigned char>(y);
        // These are the same phi and direction formulas as equirectDirection, inlined with the
        // cached longitudes.
        const double phi = kPi - (y + 0.5) / halfRows * kPi / 2;
        const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
        for (int x = 0; x < srcCols; x++, out += 3)
        {
            const cv::Vec3d d(sinLon[x] * sinPhi, cosPhi, cosLon[x] * sinPhi);
            const double wx = r[0] * d[0] + r[1] * d[1] + r[2] * d[2];
            const double wy = r[3] * d[0] + r[4] * d[1] + r[5] * d[2];
            const double wz = r[6] * d[0] + r[7] * d[1] + r[8] * d[2];
            // Rounding can carry |wy| a hair past 1 at the poles.
            const double cy = std::max(-1.0, std::min(1.0, wy));
            // These invert equirectDirection: atan2 recovers the longitude and acos the polar
            // angle, giving the source's fractional column and row.
            const double sx = std::atan2(wx, wz) / kPi * halfCols + halfCols - 0.5;
            const double sy = (2 - std::acos(cy) / (kPi / 2)) * halfRows - 0.5;
            int x0 = static_cast<int>(std::floor(sx));
            const int y0 = static_cast<int>(std::floor(sy));
            // The fractions become 10-bit fixed point, from 0 to 1023.
            const int fx = static_cast<int>((sx - x0) * 1024);
            const int fy = static_cast<int>((sy - y0) * 1024);
            // The fractions are taken before x0 wraps. For example, sx = −0.5 gives x0 = −1 and fx
            // = 512; x0 then becomes the last column and x1 = 0, an even blend across the seam.
            if (x0 < 0)
                x0 = lastCol;
            int x1 = x0 + 1;
            if (x1 > lastCol)
                x1 = 0;
            // Rows clamp instead of wrapping: y0 = −1 reads row 0 and y0 + 1 past the bottom reads
            // the last row.
            const unsigned char* upper = srcImage.ptr<unsigned char>(std::max(y0, 0));
            const unsigned char* lower = srcImage.ptr<unsigned char>(std::min(y0 + 1, lastRow));
            const int w00 = (1024 - fx) * (1024 - fy), w01 = fx * (1024 - fy);
            const int w10 = (1024 - fx) * fy, w11 = fx * fy;
            for (int c = 0; c < 3; c++)
            {
                // The four weights sum to 2^20, so the shift divides them out. The largest sum,
                // 255 · 2^20, still fits in an int.
                out[c] = static_cast<unsigned char>((upper[x0 * 3 + c] * w00 + upper[x1 * 3 + c] * w01 +
                                                     lower[x0 * 3 + c] * w10 + lower[x1 * 3 + c] * w11) >> 20);
            }
        }
    }
}

void rotateEquirectImage(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& rotation)
{
    ZTVO_CHECK(src.type() == CV_8UC3, "rotateEquirectImage");
    // Rendering in place would clear the source before it is read.
    const cv::Mat source = dst.data == src.data ? src.clone() : src;
    if (dst.size() != source.size() || dst.type() != source.type())
        dst.create(source.size(), source.type());
    dst.setTo(cv::Scalar::all(0));
    if (source.empty())
        return;
    // There is one stripe per 65536 pixels, at least one: a 2048 x 1024 image gives 32 stripes.
    const double stripes = std::max(1.0, static_cast<double>(source.total()) / 65536.0);
    cv::parallel_for_(cv::Range(0, source.rows), MapBilinearLoop(source, dst, rotation), stripes);
}
