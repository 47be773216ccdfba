#pragma once

// Synthetic grey snapshots for the keypoint and matching tests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sifttest
{

// A QApplication for tests that need widgets, destroyed when the test program ends. The
// minimal platform leaves nothing behind for the leak checker (the offscreen one does).
inline void ensureApplication()
{
    struct Owner : testing::Environment
    {
        std::unique_ptr<QApplication> app;
        void TearDown() override { app.reset(); }
    };
    static Owner* owner = nullptr;
    if (owner)
        return;
    qputenv("QT_QPA_PLATFORM", "minimal");
    static int argc = 1;
    static char name[] = "sift_tests";
    static char* argv[] = {name, nullptr};
    owner = new Owner;
    owner->app = std::make_unique<QApplication>(argc, argv);
    testing::AddGlobalTestEnvironment(owner);
}

// RGB32 image with three equal colour bytes from value(x, y), rounded and clipped to 0..255.
inline QImage greyImage(int width, int height, const std::function<double(int, int)>& value)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
        {
            const int v = std::clamp(static_cast<int>(std::lround(value(x, y))), 0, 255);
            line[x] = qRgb(v, v, v);
        }
    }
    return image;
}

// Small deterministic generator, uniform in [0, 1).
struct Uniform
{
    uint64_t state;
    explicit Uniform(uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    double operator()()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    double operator()(double lo, double hi) { return lo + (hi - lo) * (*this)(); }
};

// Grey texture of many bright and dark Gaussian blobs of mixed sizes and elongations.
inline QImage texturedImage(int width, int height, uint64_t seed, int blobs = -1)
{
    struct Blob
    {
        double x, y, a, b, c, amplitude;
    };
    Uniform rnd(seed);
    if (blobs < 0)
        blobs = width * height / 120;
    std::vector<Blob> list;
    for (int i = 0; i < blobs; ++i)
    {
        const double sx = rnd(1.2, 7.0);
        const double sy = sx * rnd(0.5, 1.5);
        const double angle = rnd(0, 3.14159265);
        const double ca = std::cos(angle), sa = std::sin(angle);
        // Inverse covariance of the rotated ellipse.
        const double ia = 1 / (sx * sx), ib = 1 / (sy * sy);
        Blob blob;
        blob.x = rnd(0, width);
        blob.y = rnd(0, height);
        blob.a = ca * ca * ia + sa * sa * ib;
        blob.b = ca * sa * (ia - ib);
        blob.c = sa * sa * ia + ca * ca * ib;
        blob.amplitude = (rnd() < 0.5 ? -1 : 1) * rnd(30, 90);
        list.push_back(blob);
    }
    std::vector<double> sum(static_cast<size_t>(width) * height, 128.0);
    for (const Blob& blob : list)
    {
        const int reach = 30;
        for (int y = std::max(0, static_cast<int>(blob.y) - reach);
             y < std::min(height, static_cast<int>(blob.y) + reach); ++y)
            for (int x = std::max(0, static_cast<int>(blob.x) - reach);
                 x < std::min(width, static_cast<int>(blob.x) + reach); ++x)
            {
                const double dx = x - blob.x, dy = y - blob.y;
                const double q = blob.a * dx * dx + 2 * blob.b * dx * dy + blob.c * dy * dy;
                if (q < 40)
                    sum[static_cast<size_t>(y) * width + x] += blob.amplitude * std::exp(-0.5 * q);
            }
    }
    return greyImage(width, height,
                     [&](int x, int y) { return sum[static_cast<size_t>(y) * width + x]; });
}

// The image turned by 90 degrees clockwise: pixel (x, y) goes to (height - 1 - y, x).
inline QImage rotatedClockwise(const QImage& image)
{
    QImage out(image.height(), image.width(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.setPixel(image.height() - 1 - y, x, image.pixel(x, y));
    return out;
}

} // namespace sifttest
