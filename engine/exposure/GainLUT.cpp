/*
 * Turns grey camera images and their overlap masks into exposure gains by a regularised
 * least-squares solve, and gains into 256-entry byte tables. calcGains sums an n x n system over
 * every ordered camera pair with a non-empty common overlap and solves it by LU. getLUTs checks
 * the gains and builds one table each through getLUT.
 */
#include "engine/exposure/GainLUT.h"

#include "platform/base/Check.h"

#include <cmath>

void calcGains(const std::vector<cv::Mat>& greyImages, const std::vector<cv::Mat>& overlapMasks,
               std::vector<double>& gains)
{
    const int n = (int)greyImages.size();
    cv::Mat_<double> A = cv::Mat_<double>::zeros(n, n);
    cv::Mat_<double> b = cv::Mat_<double>::zeros(n, 1);
    cv::Mat_<double> x(n, 1);

    cv::Mat m;
    for (int i = 0; i < n; i++)
    {
        for (int j = 0; j < n; j++)
        {
            if (i == j)
                continue;
            // Both orders (i, j) and (j, i) are visited, so each shared pixel feeds both diagonals
            // twice.
            cv::bitwise_and(overlapMasks[i], overlapMasks[j], m);
            if (!cv::countNonZero(m))
                continue;
            for (int y = 0; y < m.rows; y++)
            {
                const unsigned char* pm = m.ptr<unsigned char>(y);
                const unsigned char* pi = greyImages[i].ptr<unsigned char>(y);
                const unsigned char* pj = greyImages[j].ptr<unsigned char>(y);
                for (int c = 0; c < m.cols; c++)
                {
                    if (!pm[c])
                        continue;
                    const double di = pi[c], dj = pj[c];
                    // The +100 per pixel on A(i,i) and b(i) pulls gain i toward 1.0: a pixel with
                    // di = dj = 100 adds 10200 to A(i,i) and 10100 to b(i).
                    A(i, i) += 1.01 * di * di + 100;
                    A(j, j) += 1.01 * dj * dj;
                    A(i, j) -= 2 * di * dj * 0.01;
                    b(i) += dj * di + 100;
                    b(j) += dj * di;
                }
            }
        }
    }

    // With no overlapping pair A stays all zero, LU fails and every gain becomes 1.0.
    if (!cv::solve(A, b, x, cv::DECOMP_LU))
        x.setTo(1.0);
    gains.resize(n);
    for (int i = 0; i < n; i++)
        gains[i] = x(i);
}

void getLUT(std::vector<unsigned char>& lut, double k)
{
    ZTVO_CHECK(k > 0, "getLUT");

    lut.resize(256);
    // Near 1 the table is a plain saturated scaling, e.g. k = 1.01 maps 200 to 202.
    if (std::fabs(k - 1) < 0.02)
    {
        for (int v = 0; v < 256; v++)
            lut[v] = cv::saturate_cast<unsigned char>(k * v);
        return;
    }

    // quadratic Bezier curve from (0, 0) over (g, h) to (255, 255)
    double g, h;
    if (k > 1)
    {
        // Control point (g, 255) sets the start slope 255 / g: k = 2 gives g = 127, slope about
        // 2.0.
        g = int(255 / k);
        h = 255;
    }
    else
    {
        double l = 1 / k;
        // Control point on the line y = k x: k = 0.5 gives l = 2, g = 170, h = 85, start slope
        // 0.5.
        g = (1 - l) * 255 / (k - l);
        h = k * g;
    }
    const double a = 255 - 2 * g, c = 2 * g;
    lut[0] = 0;
    lut[255] = 255;
    for (int v = 1; v < 255; v++)
    {
        // Inverts the curve's x(t) = a t² + c t at v, taking whichever root lies in (0, 1); if
        // neither does, the check fails.
        const double mid = -c / (2 * a);
        const double half = std::sqrt(c * c + 4 * a * v) / (2 * a);
        double t = mid - half;
        if (!(t > 0 && t < 1))
        {
            t = mid + half;
            if (!(t > 0 && t < 1))
                ZTVO_CHECK(0, "getLUT");
        }
        // The 0.5 rounds on the truncating cast below.
        double y = 2 * t * (1 - t) * h + 255 * t * t + 0.5;
        y = y < 0 ? 0 : (y > 255 ? 255 : y);
        lut[v] = (unsigned char)y;
    }
}

bool getLUTs(const std::vector<double>& gains, std::vector<std::vector<unsigned char>>& luts)
{
    luts.clear();
    if (gains.empty())
        return false;
    // a gain typed by the user may be anything; only positive finite ones make a table
    for (double k : gains)
    {
        if (!(std::isfinite(k) && k > 0))
            return false;
    }
    luts.resize(gains.size());
    for (size_t i = 0; i < gains.size(); i++)
        getLUT(luts[i], gains[i]);
    return true;
}
