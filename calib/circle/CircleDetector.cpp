/*
 * Locates the bright disc of a circular fisheye snapshot. detect collects edge points by scanning
 * every tenth row from both sides toward the middle, and every tenth column from top and bottom.
 * It fits a whole-pixel centre by greedy descent on spread and a radius from rms. While more than
 * 80 points remain, it refits and drops the 2 percent of points with the largest squared residual.
 * detect resets the members edgePoints, centerX, centerY and radius, and the fit helpers read and
 * update them.
 */
#include "calib/circle/CircleDetector.h"

#include <cmath>

namespace
{

// Weighted sum of the three bytes of pixel (x, y). Rows are width * 3 bytes with no padding.
double brightness(const unsigned char* data, int width, int x, int y)
{
    const unsigned char* p = data + (static_cast<size_t>(y) * width + x) * 3;
    return 22.2015 * p[0] + 70.6655 * p[1] + 7.133 * p[2];
}

} // namespace

CircleDetector::CircleDetector(int width, int height) : imageWidth(width), imageHeight(height) {}

// Root-mean-square distance of the edge points from (cx, cy), or 0 when there are none.
double CircleDetector::rms(double cx, double cy) const
{
    if (edgePoints.empty())
        return 0;
    double sum = 0;
    for (const auto& p : edgePoints)
    {
        const double dx = p.first - cx, dy = p.second - cy;
        sum += dx * dx + dy * dy;
    }
    return std::sqrt(sum / edgePoints.size());
}

// Sum of squared differences between each point's distance and the rms distance. It is zero when
// every point lies on one circle about (cx, cy).
double CircleDetector::spread(double cx, double cy) const
{
    const double rho = rms(cx, cy);
    double sum = 0;
    for (const auto& p : edgePoints)
    {
        const double e = std::hypot(p.first - cx, p.second - cy) - rho;
        sum += e * e;
    }
    return sum;
}

// Greedy whole-pixel descent: take the first of the four unit moves that lowers spread, then start
// over. The loop stops when no move helps, giving a local minimum. Spread falls strictly with each
// move, so the loop ends.
void CircleDetector::fitCenter()
{
    static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    double best = spread(centerX, centerY);
    for (;;)
    {
        bool moved = false;
        for (const auto& s : steps)
        {
            const double j = spread(centerX + s[0], centerY + s[1]);
            if (j < best)
            {
                centerX += s[0];
                centerY += s[1];
                best = j;
                moved = true;
                break;
            }
        }
        if (!moved)
            return;
    }
}

void CircleDetector::fitRadius()
{
    // Adding 0.5 and truncating rounds the non-negative rms to the nearest whole number.
    radius = std::trunc(rms(centerX, centerY) + 0.5);
}

void CircleDetector::detect(const unsigned char* data, int sensitivity)
{
    edgePoints.clear();
    // The centre defaults to the image middle and the radius to 0. That is also the result for
    // null data or when no edge point is found.
    centerX = imageWidth / 2;
    centerY = imageHeight / 2;
    radius = 0;
    if (!data || imageWidth <= 0 || imageHeight <= 0)
        return;
    // For example, sensitivity 2 gives 90.
    const double threshold = 20.0 * sensitivity + 50.0;
    auto isEdge = [&](int ox, int oy, int nx, int ny) {
        const double outer = brightness(data, imageWidth, ox, oy);
        const double inner = brightness(data, imageWidth, nx, ny);
        // The inner pixel must exceed the outer by the threshold scaled with inner brightness. At
        // an inner value of 10000, the margin is 1.5 times the threshold.
        return inner - outer > (inner / 20000.0 + 1.0) * threshold;
    };

    for (int y = 0; y < imageHeight; y += 10)
    {
        // Stops at the first edge from the left and records the outer, darker pixel. Only the left
        // half is searched, so each row adds at most one point per side.
        for (int x = 0; x < imageWidth / 2; x++)
        {
            if (x + 1 < imageWidth && isEdge(x, y, x + 1, y))
            {
                edgePoints.emplace_back(x, y);
                break;
            }
        }
        for (int x = imageWidth - 1; x > imageWidth / 2; x--)
        {
            if (isEdge(x, y, x - 1, y))
            {
                edgePoints.emplace_back(x, y);
                break;
            }
        }
    }
    for (int x = 0; x < imageWidth; x += 10)
    {
        for (int y = 0; y < imageHeight / 2; y++)
        {
            if (y + 1 < imageHeight && isEdge(x, y, x, y + 1))
            {
                edgePoints.emplace_back(x, y);
                break;
            }
        }
        for (int y = imageHeight - 1; y > imageHeight / 2; y--)
        {
            if (isEdge(x, y, x, y - 1))
            {
                edgePoints.emplace_back(x, y);
                break;
            }
        }
    }

    if (edgePoints.empty())
        return;
    // Up to 80 points are fitted once, without trimming.
    if (edgePoints.size() <= 80)
    {
        fitCenter();
        fitRadius();
        return;
    }
    while (edgePoints.size() > 80)
    {
        fitCenter();
        fitRadius();
        const size_t n = edgePoints.size();
        std::vector<double> residual(n);
        for (size_t i = 0; i < n; i++)
        {
            const double e = std::hypot(edgePoints[i].first - centerX, edgePoints[i].second - centerY) - radius;
            residual[i] = e * e;
        }
        // Removed points are flagged on the side, so no real position is mistaken for a mark.
        std::vector<char> removed(n, 0);
        // Two percent, rounded down: n = 81 gives k = 1 and n = 150 gives 3. The first pass always
        // flags an index, so every round removes at least one point and the loop ends.
        const size_t k = 2 * n / 100;
        for (size_t pass = 0; pass < k; pass++)
        {
            size_t worst = 0;
            double worstValue = 0;
            for (size_t i = 0; i < n; i++)
            {
                if (residual[i] > worstValue)
                {
                    worstValue = residual[i];
                    worst = i;
                }
            }
            removed[worst] = 1;
            // Zeroing the value lets the next pass find the next worst point.
            residual[worst] = 0;
        }
        std::vector<std::pair<int, int>> kept;
        kept.reserve(n);
        for (size_t i = 0; i < n; i++)
        {
            if (!removed[i])
                kept.push_back(edgePoints[i]);
        }
        edgePoints.swap(kept);
    }
}
