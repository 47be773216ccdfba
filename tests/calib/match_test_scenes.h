#pragma once

// Keypoints with chosen descriptors and positions for the matching tests.

#include "calib/match/PointMatch.h"
#include "calib/sift/KeyPoint.h"
#include "calib/sift_test_images.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace matchtest
{

using Descriptor = std::array<double, 128>;

// A plane-to-plane mapping with some perspective.
struct Homography
{
    double m[9] = {0.92, 0.08, 35, -0.06, 1.07, 12, 1.5e-4, -1.0e-4, 1};

    void map(double x, double y, double& ox, double& oy) const
    {
        const double w = m[6] * x + m[7] * y + m[8];
        ox = (m[0] * x + m[1] * y + m[2]) / w;
        oy = (m[3] * x + m[4] * y + m[5]) / w;
    }
};

inline Descriptor randomDescriptor(sifttest::Uniform& rnd)
{
    Descriptor d;
    double s = 0;
    for (double& v : d)
    {
        v = rnd();
        s += v * v;
    }
    for (double& v : d)
        v /= std::sqrt(s);
    return d;
}

// d moved by eps in a random direction.
inline Descriptor near(const Descriptor& d, double eps, sifttest::Uniform& rnd)
{
    Descriptor out = d;
    Descriptor dir;
    double s = 0;
    for (double& v : dir)
    {
        v = rnd(-1, 1);
        s += v * v;
    }
    for (size_t i = 0; i < out.size(); ++i)
        out[i] += eps * dir[i] / std::sqrt(s);
    return out;
}

struct Scene
{
    std::vector<std::shared_ptr<libsift::KeyPoint>> keyPoints;
    std::vector<std::string> names;

    void add(float x, float y, int image, const Descriptor& descriptor)
    {
        auto kp = std::make_shared<libsift::KeyPoint>();
        kp->x = x;
        kp->y = y;
        kp->posX = x;
        kp->posY = y;
        kp->scale = 2;
        kp->imageIndex = image;
        kp->descriptor = descriptor;
        keyPoints.push_back(kp);
        names.push_back("camera" + std::to_string(image) + ".png");
    }
};

inline std::shared_ptr<PointMatch> pointMatch(double xA, double yA, double xB, double yB)
{
    auto m = std::make_shared<PointMatch>();
    m->fxA = m->xA = xA;
    m->fyA = m->yA = yA;
    m->fxB = m->xB = xB;
    m->fyB = m->yB = yB;
    return m;
}

} // namespace matchtest
