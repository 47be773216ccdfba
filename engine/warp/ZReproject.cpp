/*
 * Maps each equirectangular panorama pixel to a position in one camera's frame, and uses that
 * mapping to build remap tables or to resample images. setupLensTransform turns a PhotoParam into
 * a LensTransform: a rotation from pitch and roll, yaw as a horizontal shift, a focal scale from
 * hfov, and a radial polynomial with the radius where it is cut off. dstToSrc then applies that
 * transform to each pixel. ValidRegion decides whether a source position shows picture: a circle
 * for circular fisheyes, the frame otherwise. Every builder spreads destination rows over
 * cv::parallel_for_, and each row is written only by its own iteration.
 */
#include "engine/warp/ZReproject.h"

#include "platform/base/Check.h"

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <limits>

namespace
{

constexpr double kPi = 3.14159265358979323846;

double degToRad(double degrees)
{
    return degrees * 2.0 * kPi / 360.0;
}

// Real roots of a3 x^3 + a2 x^2 + a1 x + a0, in closed form; falls back to the quadratic and
// the linear solution when the leading coefficients are 0. Returns the number of roots.
int realPolyRoots(const double a[4], double roots[3])
{
    // Each leading zero coefficient drops the degree: the cubic falls to a quadratic, then to a
    // linear equation, and with a3, a2 and a1 all zero no root is returned.
    if (a[3] == 0.0)
    {
        if (a[2] == 0.0)
        {
            if (a[1] == 0.0)
                return 0;
            roots[0] = -a[0] / a[1];
            return 1;
        }
        const double disc = a[1] * a[1] - 4.0 * a[2] * a[0];
        if (disc < 0.0)
            return 0;
        // The numerically stable pair of the quadratic formula.
        const double q = -0.5 * (a[1] + std::copysign(std::sqrt(disc), a[1]));
        roots[0] = q / a[2];
        // q is 0 only when a1 and the discriminant are both 0, which forces a0 = 0; that is a
        // double root at 0, and a0 / q would divide by zero.
        if (q == 0.0)
        {
            roots[1] = roots[0];
            return 2;
        }
        roots[1] = a[0] / q;
        return 2;
    }

    const double b = a[2] / a[3], c = a[1] / a[3], d = a[0] / a[3];
    // Depressed cubic t^3 + p t + q with x = t - b / 3.
    const double p = c - b * b / 3.0;
    const double q = 2.0 * b * b * b / 27.0 - b * c / 3.0 + d;
    const double disc = q * q / 4.0 + p * p * p / 27.0;
    const double shift = -b / 3.0;
    int n;
    // A positive discriminant means one real root, from Cardano's formula; cbrt keeps the sign of
    // negative arguments.
    if (disc > 0.0)
    {
        const double s = std::sqrt(disc);
        roots[0] = std::cbrt(-q / 2.0 + s) + std::cbrt(-q / 2.0 - s) + shift;
        n = 1;
    }
    else if (disc == 0.0)
    {
        // With disc = 0 and p = 0, q is 0 too, so there is a triple root at the shift; otherwise
        // there is one simple root and one double root.
        if (p == 0.0)
        {
            roots[0] = shift;
            n = 1;
        }
        else
        {
            roots[0] = 3.0 * q / p + shift;
            roots[1] = -1.5 * q / p + shift;
            n = 2;
        }
    }
    else
    {
        const double m = 2.0 * std::sqrt(-p / 3.0);
        // Three real roots come from the trigonometric method; the clamp keeps rounding from
        // pushing acos's argument outside [-1, 1].
        const double arg = std::max(-1.0, std::min(1.0, 3.0 * q / (p * m)));
        const double phi = std::acos(arg) / 3.0;
        for (int k = 0; k < 3; k++)
            roots[k] = m * std::cos(phi - 2.0 * kPi * k / 3.0) + shift;
        n = 3;
    }
    // Polish on the original polynomial.
    for (int i = 0; i < n; i++)
    {
        // Two Newton steps per root, each kept only if it lowers |f|, so polishing never moves a
        // root to a larger residual; a zero or non-finite step ends the polishing.
        for (int iter = 0; iter < 2; iter++)
        {
            const double x = roots[i];
            const double f = ((a[3] * x + a[2]) * x + a[1]) * x + a[0];
            const double df = (3.0 * a[3] * x + 2.0 * a[2]) * x + a[1];
            if (df == 0.0 || !std::isfinite(f / df))
                break;
            const double next = x - f / df;
            const double fn = ((a[3] * next + a[2]) * next + a[1]) * next + a[0];
            if (std::fabs(fn) >= std::fabs(f))
                break;
            roots[i] = next;
        }
    }
    return n;
}

// Smallest real r > 0 below 1000 where d/dr [r (c0 + c1 r + c2 r^2 + c3 r^3)] vanishes.
double correctionRadius(const double c[4])
{
    // The derivative of r (c0 + c1 r + c2 r^2 + c3 r^3) is c0 + 2 c1 r + 3 c2 r^2 + 4 c3 r^3,
    // hence a[i] = (i + 1) c[i]. For c = {1, 0, 0, -0.1} it is 1 - 0.4 r^3, whose root is r ≈
    // 1.357.
    double a[4];
    for (int i = 0; i < 4; i++)
        a[i] = c[i] != 0.0 ? (i + 1) * c[i] : 0.0;
    double roots[3];
    const int n = realPolyRoots(a, roots);
    // With no positive root below 1000 the result is 1000, and dstToSrc then applies the
    // polynomial up to that radius.
    double smallest = 1000.0;
    for (int i = 0; i < n; i++)
    {
        if (roots[i] > 0.0 && roots[i] < smallest)
            smallest = roots[i];
    }
    return smallest;
}

// m = Mx(a) . Mz(c) . My(b), the x, z, y order of the panorama optimiser.
void setRotation(double a, double b, double c, double m[3][3])
{
    double mx[3][3] = {{1.0, 0.0, 0.0}, {0.0, std::cos(a), std::sin(a)}, {0.0, -std::sin(a), std::cos(a)}};
    double my[3][3] = {{std::cos(b), 0.0, -std::sin(b)}, {0.0, 1.0, 0.0}, {std::sin(b), 0.0, std::cos(b)}};
    double mz[3][3] = {{std::cos(c), std::sin(c), 0.0}, {-std::sin(c), std::cos(c), 0.0}, {0.0, 0.0, 1.0}};
    double t[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            t[i][j] = mx[i][0] * mz[0][j] + mx[i][1] * mz[1][j] + mx[i][2] * mz[2][j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i][j] = t[i][0] * my[0][j] + t[i][1] * my[1][j] + t[i][2] * my[2][j];
}

bool isCircularFisheye(int imageType)
{
    return lensKindOfImageType(imageType) == LensKindCircularFishEye;
}

// The part of the frame a camera's picture is valid in.
struct ValidRegion
{
    int width;
    int height;
    bool circle;
    double centerX;
    double centerY;
    double squaredRadius;

    ValidRegion(const PhotoParam& p, int srcWidth, int srcHeight)
        : width(srcWidth), height(srcHeight), circle(isCircularFisheye(p.imageType)), centerX(0),
          centerY(0), squaredRadius(0)
    {
        if (!circle)
            return;
        // A given circle radius is used as it is; otherwise the circle is centred in the crop
        // rectangle, with half its longer side as radius, squared as r * r / 4.
        if (p.circleR > 0)
        {
            centerX = p.circleX;
            centerY = p.circleY;
            squaredRadius = static_cast<double>(p.circleR) * p.circleR;
        }
        else
        {
            centerX = p.cropX + p.cropWidth / 2;
            centerY = p.cropY + p.cropHeight / 2;
            const double r = std::max(p.cropWidth, p.cropHeight);
            squaredRadius = r * r * 0.25;
        }
    }

    bool inFrame(double x, double y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    bool contains(double x, double y) const
    {
        if (!inFrame(x, y))
            return false;
        if (!circle)
            return true;
        const double dx = x - centerX, dy = y - centerY;
        return dx * dx + dy * dy < squaredRadius;
    }
};

int clampIndex(int v, int hi)
{
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// Cubic convolution weights of the four taps for an offset f past the second tap. They sum to 1: f
// = 0 gives {0, 1, 0, 0}, and f = 0.5 gives {-0.125, 0.625, 0.625, -0.125}.
void cubicWeights(double f, double w[4])
{
    w[0] = -((f - 2) * f + 1) * f;
    w[1] = (f - 2) * f * f + 1;
    w[2] = ((1 - f) * f + 1) * f;
    w[3] = (f - 1) * f * f;
}

} // namespace

double wrapHalfTurn(double x, double halfTurn)
{
    // Values inside the range return unchanged; NaN fails both tests and returns as it is too.
    if (!(x < -halfTurn || x > halfTurn))
        return x;
    // fmod is exact, and so is the single correction after it; for offsets of up to two
    // turns this equals adding or subtracting one turn at a time, bit for bit.
    const double turn = 2 * halfTurn;
    const bool below = x < -halfTurn;
    // fmod keeps the sign of x, and adding 0.0 turns -0.0 into +0.0. With halfTurn 1000, 2500
    // gives 500. 1500 stays 1500, which is above 1000, so it becomes -500. -1500 gives 500.
    double r = std::fmod(x, turn) + 0.0;
    if (below && r < -halfTurn)
        r += turn;
    else if (!below && r > halfTurn)
        r -= turn;
    return r;
}

void setupLensTransform(LensTransform& t, const PhotoParam& p, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight)
{
    // Integer division: a width of 4097 gives 2048.
    t.dstHalfWidth = dstWidth / 2;
    t.dstHalfHeight = dstHeight / 2;

    // Types outside the known range are taken as rectilinear over the whole frame.
    const bool circular = isCircularFisheye(p.imageType);
    int width = srcWidth, height = srcHeight, left = 0, top = 0;
    if (circular)
    {
        width = p.cropWidth;
        height = p.cropHeight;
        left = p.cropX;
        top = p.cropY;
    }
    t.lensKind = lensKindOfImageType(p.imageType);

    t.srcCenterX = left + width / 2;
    t.srcCenterY = top + height / 2;
    t.horizontalShift = p.shiftX;
    t.verticalShift = p.shiftY;

    // Yaw is left out of the rotation; it becomes yawShift below and is applied to the column
    // before the pixel turns into a direction.
    setRotation(degToRad(-p.pitch), 0.0, degToRad(-p.roll), t.rotation);

    // Panorama pixels per radian: a width of 4096 gives about 651.9.
    t.distance = dstWidth / (2 * kPi);

    const double hfov = degToRad(p.hfov);
    // This is the focal length in source pixels, divided by distance so that it scales panorama
    // pixels. A rectilinear frame 1920 wide with hfov 90 gives 1920 / (2 tan 45°) = 960, so scaleX
    // ≈ 1.473 at distance 651.9; other lenses use width / hfov.
    if (t.lensKind == LensKindRectilinear)
        t.scaleX = width / (2 * std::tan(hfov / 2)) / t.distance;
    else
        t.scaleX = width / hfov / t.distance;
    t.scaleY = t.scaleX;

    t.shearX = p.shearX / height;
    t.shearY = p.shearY / width;
    t.halfTurn = t.distance * kPi;
    t.yawShift = p.yaw * t.distance * (-kPi) / 180.0;

    // c0 makes the four coefficients sum to 1, so the polynomial leaves radius radialNorm (rho =
    // 1) unscaled.
    t.radial[0] = 1 - (p.alpha + p.beta + p.gamma);
    t.radial[1] = p.gamma;
    t.radial[2] = p.beta;
    t.radial[3] = p.alpha;
    t.radialNorm = std::min(width, height) * 0.5;
    t.correctionRadius = correctionRadius(t.radial);
}

bool LensTransform::dstToSrc(double& x, double& y, double column, double row) const
{
    // The horizontal offset from the centre column is shifted by yaw and wrapped into one turn, so
    // any yaw lands on the same columns.
    double px = wrapHalfTurn(column - (dstHalfWidth - 0.5) + yawShift, halfTurn);
    double py = row - (dstHalfHeight - 0.5);

    // Panorama position to a direction on the unit sphere.
    double phi = px / distance;
    // For a panorama twice as wide as high, theta runs from 0 at the bottom row to pi at the top.
    // Rows beyond that range are folded over the pole onto the opposite longitude.
    double theta = kPi / 2 - py / distance;
    if (theta < 0)
    {
        theta = -theta;
        phi += kPi;
    }
    if (theta > kPi)
    {
        theta = 2 * kPi - theta;
        phi += kPi;
    }
    const double sinTheta = std::sin(theta);
    // phi = 0 with theta = pi/2 gives (0, 0, 1), the camera's optical axis before rotation.
    const double v[3] = {sinTheta * std::sin(phi), std::cos(theta), sinTheta * std::cos(phi)};

    // Into the camera frame with the transposed rotation.
    double u[3];
    // The transpose of a rotation is its inverse, so this takes panorama directions into camera
    // directions.
    for (int i = 0; i < 3; i++)
        u[i] = rotation[0][i] * v[0] + rotation[1][i] * v[1] + rotation[2][i] * v[2];

    // Equidistant projection, in panorama pixels.
    const double r = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    // The radius is proportional to the angle from +z, in distance units; on the axis r = 0 puts
    // the point at the centre instead of dividing 0 by 0.
    const double f = r == 0 ? 0.0 : std::atan2(r, u[2]) * distance / r;
    px = u[0] * f;
    py = u[1] * f;

    if (lensKind == LensKindRectilinear)
    {
        // Turns the equidistant radius into a tangent one; tan would turn negative at 90 degrees
        // and beyond, so those angles get a fixed large factor instead.
        const double rho = std::sqrt(px * px + py * py) / distance;
        double g;
        if (rho >= kPi / 2)
            g = 1.6e16;
        else if (rho == 0)
            g = 1;
        else
            g = std::tan(rho) / rho;
        px *= g;
        py *= g;
    }

    px *= scaleX;
    py *= scaleY;

    // rho is in units of radialNorm. Beyond correctionRadius the scaled radius would fold back, so
    // a factor of 1000 sends those positions far out instead.
    const double rho = std::sqrt(px * px + py * py) / radialNorm;
    const double s = rho < correctionRadius
                         ? ((radial[3] * rho + radial[2]) * rho + radial[1]) * rho + radial[0]
                         : 1000.0;
    px *= s;
    py *= s;

    py += verticalShift;
    px += horizontalShift;

    if (shearX != 0 || shearY != 0)
    {
        const double sx = px + shearX * py;
        const double sy = py + shearY * px;
        px = sx;
        py = sy;
    }

    x = srcCenterX - 0.5 + px;
    y = srcCenterY - 0.5 + py;
    return true;
}

namespace
{

// Fills the mask and hands every pixel's position (or the invalid marker) to store(row,
// column, x, y). Rows are independent, so spreading them over threads gives the same maps.
template <typename Store>
void buildReprojectMap(const PhotoParam& p, cv::Size srcSize, cv::Size dstSize, cv::Mat& mask,
                       const Store& store)
{
    LensTransform t;
    setupLensTransform(t, p, dstSize.width, dstSize.height, srcSize.width, srcSize.height);
    mask.create(dstSize, CV_8UC1);
    // The mask is zeroed first, since only shown pixels set their mask entry.
    mask.setTo(0);
    const ValidRegion region(p, srcSize.width, srcSize.height);

    cv::parallel_for_(cv::Range(0, dstSize.height), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; i++)
        {
            unsigned char* maskRow = mask.ptr<unsigned char>(i);
            for (int j = 0; j < dstSize.width; j++)
            {
                double x, y;
                t.dstToSrc(x, y, j, i);
                if (region.circle)
                {
                    if (region.contains(x, y))
                    {
                        store(i, j, x, y);
                        maskRow[j] = 255;
                    }
                    else
                        store(i, j, -1.0, -1.0);
                }
                else
                {
                    store(i, j, x, y);
                    if (region.inFrame(x, y))
                        maskRow[j] = 255;
                }
            }
        }
    });
}

} // namespace

void getReprojectMap(const PhotoParam& p, cv::Size srcSize, cv::Size dstSize, cv::Mat& map,
                     cv::Mat& mask)
{
    map.create(dstSize, CV_64FC2);
    buildReprojectMap(p, srcSize, dstSize, mask, [&map](int i, int j, double x, double y) {
        map.ptr<cv::Vec2d>(i)[j] = cv::Vec2d(x, y);
    });
}

void getReprojectMaps(const PhotoParam& p, cv::Size srcSize, cv::Size dstSize, cv::Mat& xmap,
                      cv::Mat& ymap, cv::Mat& mask)
{
    // The same values as the double-precision map converted to single precision, written
    // straight into the two maps.
    xmap.create(dstSize, CV_32FC1);
    ymap.create(dstSize, CV_32FC1);
    buildReprojectMap(p, srcSize, dstSize, mask, [&xmap, &ymap](int i, int j, double x, double y) {
        xmap.ptr<float>(i)[j] = static_cast<float>(x);
        ymap.ptr<float>(i)[j] = static_cast<float>(y);
    });
}

cv::Vec3b sampleBicubic(const cv::Mat& src, double x, double y)
{
    // x and y are non-negative, so the cast floors.
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int maxCol = src.cols - 1, maxRow = src.rows - 1;
    int cols[4], rows[4];
    for (int k = 0; k < 4; k++)
    {
        // The taps are ix - 1 to ix + 2, clamped so that edge taps repeat the border pixel.
        cols[k] = clampIndex(ix - 1 + k, maxCol);
        rows[k] = clampIndex(iy - 1 + k, maxRow);
    }
    double wx[4], wy[4];
    // The offset is measured from the second tap, so x = 10.5 gives f = 0.5.
    cubicWeights(x - cols[1], wx);
    cubicWeights(y - rows[1], wy);

    cv::Vec3b out;
    for (int ch = 0; ch < 3; ch++)
    {
        double sum = 0;
        for (int r = 0; r < 4; r++)
        {
            const unsigned char* row = src.ptr<unsigned char>(rows[r]);
            const double rowValue = row[cols[0] * 3 + ch] * wx[0] + row[cols[1] * 3 + ch] * wx[1] +
                                    row[cols[2] * 3 + ch] * wx[2] + row[cols[3] * 3 + ch] * wx[3];
            sum += rowValue * wy[r];
        }
        // The negative weights can overshoot, so the sum is rounded and saturated to 0..255.
        out[ch] = cv::saturate_cast<unsigned char>(cvRound(sum));
    }
    return out;
}

void reprojectImageCubic(const cv::Mat& src, cv::Mat& dst, cv::Mat& mask, const PhotoParam& p,
                         cv::Size dstSize)
{
    // The sampler reads three bytes per pixel; anything else would read past the rows.
    ZTVO_CHECK(src.type() == CV_8UC3, "reprojectImageCubic");
    LensTransform t;
    setupLensTransform(t, p, dstSize.width, dstSize.height, src.cols, src.rows);
    dst.create(dstSize, CV_8UC3);
    mask.create(dstSize, CV_8UC1);
    // The loop skips pixels the camera does not show, so these fills supply their 0 values.
    dst.setTo(0);
    mask.setTo(0);
    const ValidRegion region(p, src.cols, src.rows);

    cv::parallel_for_(cv::Range(0, dstSize.height), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; i++)
        {
            cv::Vec3b* dstRow = dst.ptr<cv::Vec3b>(i);
            unsigned char* maskRow = mask.ptr<unsigned char>(i);
            for (int j = 0; j < dstSize.width; j++)
            {
                double x, y;
                t.dstToSrc(x, y, j, i);
                // contains also rejects positions outside the frame, which keeps sampleBicubic's
                // coordinates non-negative.
                if (!region.contains(x, y))
                    continue;
                dstRow[j] = sampleBicubic(src, x, y);
                maskRow[j] = 255;
            }
        }
    });
}

void reprojectParallel(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map)
{
    ZTVO_CHECK(src.data && src.depth() == CV_8U, "reprojectParallel");
    const int numChannels = src.channels();
    ZTVO_CHECK(numChannels > 0 && numChannels <= 4, "reprojectParallel");
    ZTVO_CHECK(map.type() == CV_64FC2, "reprojectParallel");

    // The loop writes every pixel, the ones outside the source as 0.
    dst.create(map.rows, map.cols, src.type());
    const cv::Range rows(0, dst.rows);
    // Each channel count gets its own instantiation; the earlier check limits the count to 1..4,
    // so default handles 4.
    switch (numChannels)
    {
    case 1:
        cv::parallel_for_(rows, ZReprojectLoop<unsigned char, 1>(src, dst, map));
        break;
    case 2:
        cv::parallel_for_(rows, ZReprojectLoop<unsigned char, 2>(src, dst, map));
        break;
    case 3:
        cv::parallel_for_(rows, ZReprojectLoop<unsigned char, 3>(src, dst, map));
        break;
    default:
        cv::parallel_for_(rows, ZReprojectLoop<unsigned char, 4>(src, dst, map));
        break;
    }
}
