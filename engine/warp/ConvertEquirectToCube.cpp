/*
 * Builds lookup maps from each pixel of a cube layout to its position in an equirectangular
 * panorama. For every layout pixel the layout rule picks a face and face coordinates: a plain grid
 * for CubeType6x1 and CubeType3x2, the piecewise face180 for CubeType180. The face's corner and
 * axes turn those coordinates into a point on the unit cube, and that point's direction becomes
 * longitude and latitude scaled to panorama pixels. getEquiRectToCubeMaps builds the same
 * double-precision map and splits it into two float maps.
 */
#include "engine/warp/ConvertEquirectToCube.h"

#include "platform/base/Check.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>

namespace
{

// A face as a corner and two unit edge vectors; face coordinates (u, v) in [0, 1] give the cube
// point origin + u * u + v * v.
struct Face
{
    cv::Point3f origin;
    cv::Point3f u;
    cv::Point3f v;
};

// Corner and the two unit axes of each face of the unit cube around the viewer; +z looks at
// the panorama's middle, +y is up, +x right.
const Face kFaces[6] = {
    {{0.5f, -0.5f, 0.5f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}},   // right
    {{-0.5f, -0.5f, -0.5f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},  // left
    {{-0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},   // top
    {{-0.5f, -0.5f, -0.5f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  // bottom
    {{-0.5f, -0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},   // front
    {{0.5f, -0.5f, -0.5f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  // back
};

// Face and face coordinates of the compressed layout at picture fractions a (to the right)
// and c (upward).
void face180(float a, float c, int& face, float& u, float& v)
{
    const float tenth = 0.1f, fifth = 0.2f, twoFifths = 0.4f, threeFifths = 0.6f, fourFifths = 0.8f;
    const float sixth = 1.0f / 6.0f, third = 1.0f / 3.0f, twoThirds = 2.0f / 3.0f;
    // The branches are tried in order, so each later test also implies that the earlier ones
    // failed. For example a = 0.05, c = 0.2 takes the first branch: face 1, u = 0.05 / 0.2 = 0.25,
    // v = 0.2 / (1/3) = 0.6.
    if (c < third && a < tenth)
    {
        face = 1;
        u = a / fifth;
        v = c / third;
    }
    else if (c < third && a < fifth)
    {
        face = 0;
        u = (a - tenth) / fifth + 0.5f;
        v = c / third;
    }
    else if (c < third && a < twoFifths && c >= sixth)
    {
        // Columns a in [0.2, 0.4) of the lower third hold two half faces: c >= 1/6 gives face 2
        // with v in [0.5, 1), and the next branch gives face 3 with v in [0, 0.5).
        face = 2;
        u = (a - fifth) / fifth;
        v = (c - sixth) / third + 0.5f;
    }
    else if (c < third && a < twoFifths)
    {
        face = 3;
        u = (a - fifth) / fifth;
        v = c / third;
    }
    else if (c < third && a < fourFifths)
    {
        face = 3;
        u = (a - twoFifths) / twoFifths;
        v = c / twoThirds + 0.5f;
    }
    else if (c >= twoThirds && a >= threeFifths)
    {
        face = 2;
        u = (a - threeFifths) / twoFifths;
        v = (c - twoThirds) / twoThirds;
    }
    else if (a < twoFifths)
    {
        face = 4;
        u = a / twoFifths;
        v = static_cast<float>((c - 0.3333333333333333) / 0.6666666865348816);
    }
    else if (a < threeFifths)
    {
        face = 1;
        u = (a - twoFifths) / twoFifths + 0.5f;
        v = (c - third) / twoThirds;
    }
    else if (a < fourFifths)
    {
        face = 5;
        u = (a - threeFifths) / fifth;
        v = (c - third) / third;
    }
    else
    {
        face = 0;
        u = (a - fourFifths) / twoFifths;
        v = c / twoThirds;
    }
}

} // namespace

void getEquiRectToCubeMap(cv::Mat& map, int equiRectHeight, int cubeHeight, int cubeType)
{
    ZTVO_CHECK(equiRectHeight > 0 && cubeHeight > 0 && (cubeType == CubeType6x1 || cubeType == CubeType3x2 || cubeType == CubeType180), "getEquiRectToCubeMap");

    const int s = cubeHeight;
    cv::Size size;
    if (cubeType == CubeType6x1)
        size = cv::Size(6 * s, s);
    else if (cubeType == CubeType3x2)
        size = cv::Size(3 * s, 2 * s);
    else
        size = cv::Size(static_cast<int>(s * 2.5), static_cast<int>(s * 1.5));
    // The compressed size truncates: s = 101 gives 252 x 151.
    map.create(size, CV_64FC2);

    const float panoWidth = static_cast<float>(2 * equiRectHeight);
    const float panoHeight = static_cast<float>(equiRectHeight);
    const int cols = size.width, rows = size.height;

    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; i++)
        {
            cv::Vec2d* out = map.ptr<cv::Vec2d>(i);
            const float b = (i + 0.5f) / rows;
            // c counts upward from the bottom of the layout, so row 0 gets c close to 1.
            const float c = 1 - b;
            for (int j = 0; j < cols; j++)
            {
                const float a = (j + 0.5f) / cols;
                int face;
                float u, v;
                if (cubeType == CubeType6x1)
                {
                    // a stays below 1, so the min only keeps a rounding result on face 5. With
                    // cols 1536, j = 300 gives a ≈ 0.1956, face 1, u ≈ 0.174.
                    face = std::min(static_cast<int>(6 * a), 5);
                    u = 6 * a - face;
                    v = c;
                }
                else if (cubeType == CubeType3x2)
                {
                    const int d = std::min(static_cast<int>(3 * a), 2);
                    const int upper = std::min(static_cast<int>(2 * c), 1);
                    // upper is 1 in the top half of the picture, so the top row holds faces 0 1 2
                    // and the bottom row holds 3 4 5.
                    face = d - 3 * upper + 3;
                    u = 3 * a - d;
                    v = 2 * c - upper;
                }
                else
                    face180(a, c, face, u, v);

                const Face& f = kFaces[face];
                const cv::Point3f p = f.origin + u * f.u + v * f.v;
                // p lies on the cube, not the sphere; dividing by its length gives the unit
                // direction that asin needs.
                const float n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                // The front face's centre (0, 0, 0.5) gives atan2(0, 1) = 0, so fx = 0.5, the
                // middle column; the +y direction gives asin(-1), so fy = 0, the top row.
                const float fx = static_cast<float>(0.5 - std::atan2(-p.x / n, p.z / n) / 6.28318530717958);
                const float fy = static_cast<float>(std::asin(-p.y / n) / 3.14159265358979 + 0.5);
                out[j] = cv::Vec2d(fx * panoWidth, fy * panoHeight);
            }
        }
    });
}

void getEquiRectToCubeMaps(cv::Mat& xmap, cv::Mat& ymap, int equiRectHeight, int cubeHeight,
                           int cubeType)
{
    cv::Mat map;
    getEquiRectToCubeMap(map, equiRectHeight, cubeHeight, cubeType);
    cv::Mat channels[2];
    // split yields the x and y channels as two single-channel double images, which convertTo
    // narrows to float.
    cv::split(map, channels);
    channels[0].convertTo(xmap, CV_32F);
    channels[1].convertTo(ymap, CV_32F);
}
