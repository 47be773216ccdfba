#pragma once

// A synthetic textured sphere and fisheye snapshots of it, rendered through the engine's
// own lens model (the exact inverse of LensTransform::dstToSrc for distortion-free lenses).

#include "engine/params/PhotoParam.h"
#include "engine/warp/ZReproject.h"

#include <QApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace calctest
{

constexpr double kPi = 3.14159265358979323846;

// One QApplication for the whole program, on the offscreen platform.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "ztvo-test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// Equirectangular scene full of shapes of many sizes and colours over smooth noise.
inline cv::Mat texturedScene(int width, int height, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat noise(height / 16, width / 16, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 40, 215);
    cv::Mat scene;
    cv::resize(noise, scene, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    const int shapes = width * height / 700;
    for (int k = 0; k < shapes; k++)
    {
        const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
        const int size = static_cast<int>(std::exp(rng.uniform(std::log(2.0), std::log(40.0))));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        switch (rng.uniform(0, 3))
        {
        case 0:
            cv::circle(scene, c, size, colour, cv::FILLED, cv::LINE_AA);
            break;
        case 1:
            cv::rectangle(scene, cv::Rect(c.x, c.y, size, rng.uniform(2, 2 * size + 3)), colour, cv::FILLED);
            break;
        default:
            cv::line(scene, c, c + cv::Point(rng.uniform(-2 * size, 2 * size), rng.uniform(-2 * size, 2 * size)),
                     colour, rng.uniform(1, 4), cv::LINE_AA);
            break;
        }
    }
    cv::GaussianBlur(scene, scene, cv::Size(0, 0), 0.8);
    return scene;
}

inline PhotoParam fisheyeCamera(double yaw, double pitch, double roll, double hfov, int width, int height)
{
    PhotoParam p;
    p.imageType = ImageTypeFullFrameFishEye;
    p.cropMode = 1;
    p.cropWidth = width;
    p.cropHeight = height;
    p.hfov = hfov;
    p.vfov = 180;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    return p;
}

// Scene position (column, row) that the camera pixel (x, y) shows.
inline void cameraToScene(const LensTransform& t, double x, double y, double& column, double& row)
{
    const double px = (x - t.srcCenterX + 0.5) / t.scaleX;
    const double py = (y - t.srcCenterY + 0.5) / t.scaleY;
    const double rho = std::hypot(px, py);
    const double theta = rho / t.distance;
    double u[3] = {0, 0, 1};
    if (rho > 0)
    {
        u[0] = std::sin(theta) * px / rho;
        u[1] = std::sin(theta) * py / rho;
        u[2] = std::cos(theta);
    }
    double v[3];
    for (int i = 0; i < 3; i++)
        v[i] = t.rotation[i][0] * u[0] + t.rotation[i][1] * u[1] + t.rotation[i][2] * u[2];
    const double polar = std::acos(std::max(-1.0, std::min(1.0, v[1])));
    const double phi = std::atan2(v[0], v[2]);
    column = phi * t.distance + (t.dstHalfWidth - 0.5) - t.yawShift;
    row = (kPi / 2 - polar) * t.distance + (t.dstHalfHeight - 0.5);
}

// The camera's view of the scene (CV_8UC3); worstRoundTrip gets the largest distance, in
// camera pixels, between a pixel and dstToSrc of the scene position found for it.
inline cv::Mat renderSnapshot(const cv::Mat& scene, const PhotoParam& p, int width, int height,
                              double* worstRoundTrip = nullptr)
{
    LensTransform t;
    setupLensTransform(t, p, scene.cols, scene.rows, width, height);
    cv::Mat map(height, width, CV_32FC2);
    double worst = 0;
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
        {
            double column, row;
            cameraToScene(t, x, y, column, row);
            double bx, by;
            t.dstToSrc(bx, by, column, row);
            worst = std::max(worst, std::hypot(bx - x, by - y));
            column = std::fmod(column, scene.cols);
            if (column < 0)
                column += scene.cols;
            map.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(column), static_cast<float>(row));
        }
    }
    if (worstRoundTrip)
        *worstRoundTrip = worst;
    cv::Mat out;
    cv::remap(scene, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

// RGB32 snapshot as the source page hands it over.
inline QImage toSnapshot(const cv::Mat& bgr)
{
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    for (int y = 0; y < bgr.rows; y++)
    {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bgr.cols; x++)
        {
            const cv::Vec3b v = bgr.at<cv::Vec3b>(y, x);
            line[x] = qRgb(v[2], v[1], v[0]);
        }
    }
    return image;
}

// Normalised cross-correlation of the grey images over the mask, after an area reduction
// by `factor` (which forgives sub-pixel misalignment but not a wrong turn).
inline double maskedCorrelation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, int factor)
{
    cv::Mat ga, gb, m;
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    const cv::Size small(a.cols / factor, a.rows / factor);
    cv::resize(ga, ga, small, 0, 0, cv::INTER_AREA);
    cv::resize(gb, gb, small, 0, 0, cv::INTER_AREA);
    cv::Mat eroded;
    cv::erode(mask, eroded, cv::Mat(), cv::Point(-1, -1), factor);
    cv::resize(eroded, m, small, 0, 0, cv::INTER_NEAREST);
    cv::Scalar meanA, sdA, meanB, sdB;
    cv::meanStdDev(ga, meanA, sdA, m);
    cv::meanStdDev(gb, meanB, sdB, m);
    cv::Mat fa, fb;
    ga.convertTo(fa, CV_64F, 1, -meanA[0]);
    gb.convertTo(fb, CV_64F, 1, -meanB[0]);
    const double n = cv::countNonZero(m);
    if (n == 0 || sdA[0] == 0 || sdB[0] == 0)
        return 0;
    cv::Mat weight;
    m.convertTo(weight, CV_64F, 1.0 / 255.0);
    return cv::sum(fa.mul(fb).mul(weight))[0] / n / (sdA[0] * sdB[0]);
}

inline cv::Mat previewCoverage(const cv::Mat& pano)
{
    cv::Mat grey;
    cv::cvtColor(pano, grey, cv::COLOR_BGR2GRAY);
    return grey > 0;
}

} // namespace calctest
