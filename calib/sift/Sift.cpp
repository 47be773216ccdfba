/*
 * Finds scale-space extrema in the red channel of a QImage and returns them as keypoints with
 * 128-value descriptors. SiftDetector copies the image into float buffers. run then builds six
 * Gaussian levels and five differences of them for each octave, and scans the three middle
 * differences for extrema. Each extremum is refined with a quadratic fit, given one or more
 * orientations from a gradient histogram, and a descriptor per orientation. Each next octave
 * starts from every second pixel of the level blurred twice as much as the octave's base. Records
 * hold original-image pixels; keyPoints copies them out, and detectKeyPoints runs the sequence
 * once per image.
 */
#include "calib/sift/Sift.h"

#include <QImage>
#include <QProgressDialog>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>

namespace libsift
{
namespace
{

struct Parameters
{
    int scalesPerOctave;
    float baseSigma;
    float contrastThreshold;
    int edgeRatio;
};

// Three scales per octave give the six Gaussians and five differences below. The contrast
// threshold is compared with differences of the raw 0..255 values.
constexpr Parameters kParams{3, 1.6f, 0.01f, 10};
// This is the blur taken to be present in the input already; run adds only what brings it up to
// baseSigma.
constexpr float kInputBlur = 0.5f;
// Scanned candidates stay at least 5 pixels from every edge, so the neighbour reads in scanLevel
// and refine stay inside the image.
constexpr int kScanMargin = 5;
constexpr int kMaxMoves = 5;
// Octaves continue while both sides exceed 12 pixels.
constexpr int kMinOctaveSide = 12;
constexpr int kGaussians = kParams.scalesPerOctave + 3;
constexpr int kDifferences = kParams.scalesPerOctave + 2;
constexpr int kHistBins = 36;
constexpr int kDescriptorSize = 128;

// Row-major float image; smaller octaves use the front of a larger buffer.
struct FloatImage
{
    int rows = 0;
    int cols = 0;
    float* data = nullptr;
    // After setSize, stride equals cols. A smaller octave therefore packs its rows at the front of
    // the larger buffer it shares.
    int stride = 0;

    float* row(int r) { return data + static_cast<size_t>(r) * stride; }
    const float* row(int r) const { return data + static_cast<size_t>(r) * stride; }
    float at(int r, int c) const { return data[static_cast<size_t>(r) * stride + c]; }
    void setSize(int r, int c)
    {
        rows = r;
        cols = c;
        stride = c;
    }
};

struct FreeDeleter
{
    // aligned_alloc memory must be released with free, which this deleter provides.
    void operator()(float* p) const { std::free(p); }
};

// Position and scale are in original-image pixels; the orientation is in radians.
struct Record
{
    float row;
    float col;
    float scale;
    float orientation;
    float descriptor[kDescriptorSize];
};

class SiftDetector
{
public:
    explicit SiftDetector(const QImage* image);
    void run();
    std::vector<std::shared_ptr<KeyPoint>> keyPoints(int imageIndex) const;

private:
    FloatImage makeImage(int rows, int cols);
    const std::vector<float>& kernel(float sigma);
    void blur(const FloatImage& src, FloatImage& dst, float sigma);
    void computeGradients(const FloatImage& g);
    void scanLevel(int h, float octaveScale);
    bool refine(int h, int& r, int& c, double offset[3]) const;
    void makeKeyPoints(float row, float col, float sigma, float octaveScale);
    void computeDescriptor(float row, float col, float sigma, float theta,
                           float* descriptor) const;

    // This owns every buffer from makeImage until the detector is destroyed. FloatImage copies
    // only share the raw pointer.
    std::vector<std::unique_ptr<float, FreeDeleter>> buffers_;
    FloatImage input_;
    FloatImage g_[kGaussians];
    FloatImage d_[kDifferences];
    FloatImage magnitude_;
    FloatImage orientation_;
    FloatImage scratch_;
    // One flag per pixel of the current octave; refined positions are marked here so they yield
    // keypoints once.
    std::vector<uint8_t> marks_;
    // Kernels cached by sigma; kernel looks them up with a tolerance.
    std::map<float, std::vector<float>> kernels_;
    std::vector<float> rowBuffer_;
    std::vector<Record> records_;
};

SiftDetector::SiftDetector(const QImage* image)
{
    // A null or empty image gives a 0 x 0 input. run then returns at once, so no keypoints come
    // out.
    const int rows = image && !image->isNull() ? image->height() : 0;
    const int cols = image && !image->isNull() ? image->width() : 0;
    input_ = makeImage(rows, cols);
    if (rows == 0 || cols == 0)
        return;
    // The 32-bit formats are read straight from scanlines. Every other format goes through
    // pixel(), which converts per call.
    const bool direct = image->format() == QImage::Format_RGB32 ||
                        image->format() == QImage::Format_ARGB32;
    for (int y = 0; y < rows; ++y)
    {
        float* out = input_.row(y);
        if (direct)
        {
            const QRgb* line = reinterpret_cast<const QRgb*>(image->constScanLine(y));
            for (int x = 0; x < cols; ++x)
                out[x] = static_cast<float>(qRed(line[x]));
        }
        else
        {
            for (int x = 0; x < cols; ++x)
                out[x] = static_cast<float>(qRed(image->pixel(x, y)));
        }
    }
}

// The size is clamped to at least 1 x 1, so even an empty image gets a buffer.
FloatImage SiftDetector::makeImage(int rows, int cols)
{
    FloatImage image;
    image.setSize(rows, cols);
    // 32-byte aligned rows of the whole image, rounded up to whole 32-byte blocks.
    size_t bytes = static_cast<size_t>(std::max(rows, 1)) * std::max(cols, 1) * sizeof(float);
    // aligned_alloc needs a size that is a multiple of the alignment. A 13 x 13 image, for
    // example, needs 676 bytes and gets 704.
    bytes = (bytes + 31) / 32 * 32;
    float* p = static_cast<float*>(std::aligned_alloc(32, bytes));
    if (!p)
        throw std::bad_alloc();
    buffers_.emplace_back(p);
    image.data = p;
    return image;
}

const std::vector<float>& SiftDetector::kernel(float sigma)
{
    // Keys are floats, so an exact map lookup would miss sigmas that differ by rounding; the
    // linear scan accepts any key within 0.001.
    for (const auto& entry : kernels_)
        if (std::fabs(entry.first - sigma) < 0.001f)
            return entry.second;
    // The size is odd and at least 3. For example, sigma 1.6 gives int(13.8) = 13 taps, so m = 6.
    int size = std::max(static_cast<int>(8 * sigma + 1), 3);
    if (size % 2 == 0)
        ++size;
    const int m = size / 2;
    std::vector<float> weights(size);
    float sum = 0;
    for (int h = -m; h <= m; ++h)
    {
        weights[h + m] = std::exp(-static_cast<float>(h * h) / (2 * sigma * sigma));
        sum += weights[h + m];
    }
    // Normalising to a sum of 1 keeps flat areas at their value.
    for (float& w : weights)
        w /= sum;
    return kernels_.emplace(sigma, std::move(weights)).first->second;
}

// Separable blur with clamp-to-edge borders; src and dst may be the same image.
void SiftDetector::blur(const FloatImage& src, FloatImage& dst, float sigma)
{
    const std::vector<float>& w = kernel(sigma);
    const int size = static_cast<int>(w.size());
    const int m = size / 2;
    const int rows = src.rows;
    const int cols = src.cols;
    // The horizontal pass goes to scratch_ and the vertical pass reads only scratch_, so dst may
    // be src, as the first blur in run uses.
    scratch_.setSize(rows, cols);
    rowBuffer_.resize(static_cast<size_t>(cols) + 2 * m);
    float* buf = rowBuffer_.data();

    for (int r = 0; r < rows; ++r)
    {
        const float* in = src.row(r);
        // The row is padded by m copies of its end values on each side, which gives the
        // clamp-to-edge border without per-tap bounds checks.
        std::fill(buf, buf + m, in[0]);
        std::copy(in, in + cols, buf + m);
        std::fill(buf + m + cols, buf + 2 * m + cols, in[cols - 1]);
        float* out = scratch_.row(r);
        std::fill(out, out + cols, 0.0f);
        for (int h = 0; h < size; ++h)
        {
            const float wh = w[h];
            const float* b = buf + h;
            for (int c = 0; c < cols; ++c)
                out[c] += wh * b[c];
        }
    }

    dst.setSize(rows, cols);
    for (int r = 0; r < rows; ++r)
    {
        float* out = dst.row(r);
        std::fill(out, out + cols, 0.0f);
        for (int h = 0; h < size; ++h)
        {
            // Vertically the border is handled by clamping the source row index instead of
            // padding.
            const int sr = std::clamp(r + h - m, 0, rows - 1);
            const float wh = w[h];
            const float* in = scratch_.row(sr);
            for (int c = 0; c < cols; ++c)
                out[c] += wh * in[c];
        }
    }
}

// Gradients use central differences. Edge pixels use a one-sided difference doubled to match the
// central scale. dy is the row above minus the row below, so angles count with rows upward.
void SiftDetector::computeGradients(const FloatImage& g)
{
    const int rows = g.rows;
    const int cols = g.cols;
    magnitude_.setSize(rows, cols);
    orientation_.setSize(rows, cols);
    for (int r = 0; r < rows; ++r)
    {
        const float* cur = g.row(r);
        // run only calls this with more than 12 rows, so the null neighbour pointer is never read:
        // row 0 reads only down, and the last row reads only up.
        const float* up = r > 0 ? g.row(r - 1) : nullptr;
        const float* down = r + 1 < rows ? g.row(r + 1) : nullptr;
        float* mag = magnitude_.row(r);
        float* ori = orientation_.row(r);
        for (int c = 0; c < cols; ++c)
        {
            float dx;
            if (c == 0)
                dx = 2 * (cur[1] - cur[0]);
            else if (c == cols - 1)
                dx = 2 * (cur[c] - cur[c - 1]);
            else
                dx = cur[c + 1] - cur[c - 1];
            float dy;
            if (r == 0)
                dy = 2 * (cur[c] - down[c]);
            else if (r == rows - 1)
                dy = 2 * (up[c] - cur[c]);
            else
                dy = up[c] - down[c];
            mag[c] = std::sqrt(dx * dx + dy * dy);
            ori[c] = std::atan2(dy, dx);
        }
    }
}

void SiftDetector::run()
{
    // Images of 12 pixels or less on either side produce no keypoints.
    if (input_.rows <= kMinOctaveSide || input_.cols <= kMinOctaveSide)
        return;
    const int rows0 = input_.rows;
    const int cols0 = input_.cols;
    for (int j = 0; j < kGaussians; ++j)
        g_[j] = j == 0 ? input_ : makeImage(rows0, cols0);
    for (int j = 0; j < kDifferences; ++j)
        d_[j] = makeImage(rows0, cols0);
    magnitude_ = makeImage(rows0, cols0);
    orientation_ = makeImage(rows0, cols0);
    scratch_ = makeImage(rows0, cols0);
    // marks_ is sized for the first, largest octave; later octaves use its front.
    marks_.resize(static_cast<size_t>(rows0) * cols0);

    const float baseSigma = kParams.baseSigma;
    if (baseSigma > kInputBlur)
        blur(g_[0], g_[0], std::sqrt(baseSigma * baseSigma - kInputBlur * kInputBlur));

    // k = 2^(1/3) ≈ 1.26, so three steps double sigma.
    const float k = std::pow(2.0f, 1.0f / kParams.scalesPerOctave);
    float octaveScale = 1;
    // A 100 x 80 input runs octaves of 100 x 80, 50 x 40 and 25 x 20, then stops at 12 x 10.
    while (g_[0].rows > kMinOctaveSide && g_[0].cols > kMinOctaveSide)
    {
        const int rows = g_[0].rows;
        const int cols = g_[0].cols;
        float sigma = baseSigma;
        for (int j = 1; j < kGaussians; ++j)
        {
            // Variances add, so blurring level sigma by sqrt(k² − 1)·sigma gives k·sigma.
            blur(g_[j - 1], g_[j], std::sqrt(k * k - 1) * sigma);
            sigma *= k;
            FloatImage& d = d_[j - 1];
            d.setSize(rows, cols);
            for (int r = 0; r < rows; ++r)
            {
                const float* a = g_[j - 1].row(r);
                const float* b = g_[j].row(r);
                float* out = d.row(r);
                for (int c = 0; c < cols; ++c)
                    out[c] = a[c] - b[c];
            }
        }
        std::fill(marks_.begin(), marks_.begin() + static_cast<size_t>(rows) * cols, 0);
        // Levels 1 to 3 each have a difference image above and below for the 3 x 3 x 3 test.
        // Gradients of g_[h] feed the orientation and descriptor of that level's keypoints.
        for (int h = 1; h <= kParams.scalesPerOctave; ++h)
        {
            computeGradients(g_[h]);
            scanLevel(h, octaveScale);
        }
        const FloatImage& src = g_[kParams.scalesPerOctave];
        FloatImage& base = g_[0];
        // Halving drops an odd last row or column: 25 becomes 12.
        base.setSize(rows / 2, cols / 2);
        for (int r = 0; r < base.rows; ++r)
        {
            const float* in = src.row(2 * r);
            float* out = base.row(r);
            for (int c = 0; c < base.cols; ++c)
                out[c] = in[2 * c];
        }
        // octaveScale is how many original pixels one pixel of the next octave spans.
        octaveScale *= 2;
    }
}

void SiftDetector::scanLevel(int h, float octaveScale)
{
    const FloatImage& d = d_[h];
    const int rows = d.rows;
    const int cols = d.cols;
    // This prefilter at 80% of the threshold is cheaper than the refined test; the interpolated
    // value must still pass the full threshold in refine.
    const float candidate = 0.8f * kParams.contrastThreshold;
    const float edge = static_cast<float>(kParams.edgeRatio);
    for (int r = kScanMargin; r <= rows - kScanMargin - 1; ++r)
    {
        const float* line = d.row(r);
        for (int c = kScanMargin; c <= cols - kScanMargin - 1; ++c)
        {
            const float v = line[c];
            if (!(std::fabs(v) > candidate))
                continue;
            bool extremum = true;
            // The 27 values include v itself. The comparisons are strict, so v and equal
            // neighbours do not reject it.
            for (int l = h - 1; l <= h + 1 && extremum; ++l)
                for (int dr = -1; dr <= 1 && extremum; ++dr)
                {
                    const float* n = d_[l].row(r + dr) + c;
                    for (int dc = -1; dc <= 1; ++dc)
                        if (v > 0 ? n[dc] > v : n[dc] < v)
                        {
                            extremum = false;
                            break;
                        }
                }
            if (!extremum)
                continue;

            const float drr = d.at(r - 1, c) - 2 * v + d.at(r + 1, c);
            const float dcc = d.at(r, c - 1) - 2 * v + d.at(r, c + 1);
            const float drc = (d.at(r + 1, c + 1) - d.at(r + 1, c - 1) - d.at(r - 1, c + 1) +
                               d.at(r - 1, c - 1)) /
                              4;
            // This keeps trace²/det below (e+1)²/e, which is 12.1 for a ratio of 10, without
            // dividing. A negative determinant makes the left side negative, so such saddle points
            // fail.
            if (!((drr * dcc - drc * drc) * (edge + 1) * (edge + 1) >
                  (drr + dcc) * (drr + dcc) * edge))
                continue;

            int fr = r;
            int fc = c;
            double offset[3];
            if (!refine(h, fr, fc, offset))
                continue;
            // The mark is indexed by the refined pixel. A second extremum in the same octave that
            // refines to the same pixel is skipped, whatever its level.
            uint8_t& mark = marks_[static_cast<size_t>(fr) * cols + fc];
            if (mark)
                continue;
            mark = 1;
            const float row = static_cast<float>(fr + offset[1]);
            const float col = static_cast<float>(fc + offset[2]);
            // Sigma is relative to the octave. For example, h = 1 with no scale offset gives 1.6 ·
            // 2^(1/3) ≈ 2.02.
            const float sigma = kParams.baseSigma *
                                std::pow(2.0f, static_cast<float>((h + offset[0]) /
                                                                  kParams.scalesPerOctave));
            makeKeyPoints(row, col, sigma, octaveScale);
        }
    }
}

// Fits a quadratic around (h, r, c), moving the position by one pixel while the offset
// says so; true when the fitted extremum is close and strong enough.
bool SiftDetector::refine(int h, int& r, int& c, double offset[3]) const
{
    const FloatImage& below = d_[h - 1];
    const FloatImage& d = d_[h];
    const FloatImage& above = d_[h + 1];
    const int rows = d.rows;
    const int cols = d.cols;
    double g[3] = {0, 0, 0};
    for (int moves = 0;; ++moves)
    {
        const double v = d.at(r, c);
        g[0] = (above.at(r, c) - below.at(r, c)) / 2.0;
        g[1] = (d.at(r + 1, c) - d.at(r - 1, c)) / 2.0;
        g[2] = (d.at(r, c + 1) - d.at(r, c - 1)) / 2.0;
        const double dss = below.at(r, c) - 2 * v + above.at(r, c);
        const double drr = d.at(r - 1, c) - 2 * v + d.at(r + 1, c);
        const double dcc = d.at(r, c - 1) - 2 * v + d.at(r, c + 1);
        const double dsr = ((above.at(r + 1, c) - above.at(r - 1, c)) -
                            (below.at(r + 1, c) - below.at(r - 1, c))) /
                           4.0;
        const double dsc = ((above.at(r, c + 1) - above.at(r, c - 1)) -
                            (below.at(r, c + 1) - below.at(r, c - 1))) /
                           4.0;
        const double drc = (d.at(r + 1, c + 1) - d.at(r + 1, c - 1) - d.at(r - 1, c + 1) +
                            d.at(r - 1, c - 1)) /
                           4.0;
        // The augmented system solves H · offset = −g, with offsets ordered as scale, row, column.
        double a[3][4] = {{dss, dsr, dsc, -g[0]}, {dsr, drr, drc, -g[1]}, {dsc, drc, dcc, -g[2]}};
        // Gaussian elimination with partial pivoting, then back substitution.
        bool singular = false;
        for (int col = 0; col < 3 && !singular; ++col)
        {
            int pivot = col;
            for (int i = col + 1; i < 3; ++i)
                if (std::fabs(a[i][col]) > std::fabs(a[pivot][col]))
                    pivot = i;
            // Only an exact zero pivot counts as singular.
            if (a[pivot][col] == 0)
            {
                singular = true;
                break;
            }
            if (pivot != col)
                for (int j = 0; j < 4; ++j)
                    std::swap(a[pivot][j], a[col][j]);
            for (int i = col + 1; i < 3; ++i)
            {
                const double f = a[i][col] / a[col][col];
                for (int j = col; j < 4; ++j)
                    a[i][j] -= f * a[col][j];
            }
        }
        if (singular)
        {
            // With NaN offsets every comparison below is false: nothing moves, the loop ends, and
            // the final check returns false.
            offset[0] = offset[1] = offset[2] = NAN;
        }
        else
        {
            for (int i = 2; i >= 0; --i)
            {
                double s = a[i][3];
                for (int j = i + 1; j < 3; ++j)
                    s -= a[i][j] * offset[j];
                offset[i] = s / a[i][i];
            }
        }
        // After five moves the sixth fit is kept as it stands, even if it points further.
        if (moves == kMaxMoves)
            break;
        bool moved = false;
        // The bounds keep r ± 1 and c ± 1 inside the image after a move. An offset past 0.6 means
        // the extremum lies nearer the next pixel.
        if (offset[1] > 0.6 && r < rows - 3)
        {
            ++r;
            moved = true;
        }
        else if (offset[1] < -0.6 && r > 3)
        {
            --r;
            moved = true;
        }
        if (offset[2] > 0.6 && c < cols - 3)
        {
            ++c;
            moved = true;
        }
        else if (offset[2] < -0.6 && c > 3)
        {
            --c;
            moved = true;
        }
        if (!moved)
            break;
    }
    // The extremum's value comes from a first-order step using the gradient at the final position.
    const double value =
        d.at(r, c) + 0.5 * (g[0] * offset[0] + g[1] * offset[1] + g[2] * offset[2]);
    return std::fabs(offset[0]) <= 1.5 && std::fabs(offset[1]) <= 1.5 &&
           std::fabs(offset[2]) <= 1.5 && std::fabs(value) >= kParams.contrastThreshold;
}

void SiftDetector::makeKeyPoints(float row, float col, float sigma, float octaveScale)
{
    const int rows = magnitude_.rows;
    const int cols = magnitude_.cols;
    // The window radius grows with sigma: sigma 2.02 gives 9 pixels.
    const int radius = static_cast<int>(4.5f * sigma);
    const int ir = static_cast<int>(row + 0.5f);
    const int ic = static_cast<int>(col + 0.5f);
    const float limit = static_cast<float>(radius * radius) + 0.5f;
    const float expDenominator = 4.5f * sigma * sigma;
    float hist[kHistBins] = {};
    for (int y = std::max(ir - radius, 0); y <= std::min(ir + radius, rows - 3); ++y)
    {
        const float* mag = magnitude_.row(y);
        const float* ori = orientation_.row(y);
        for (int x = std::max(ic - radius, 0); x <= std::min(ic + radius, cols - 3); ++x)
        {
            if (!(mag[x] > 0))
                continue;
            const float dy = y - row;
            const float dx = x - col;
            const float d2 = dy * dy + dx * dx;
            if (!(d2 < limit))
                continue;
            // atan2 in [−pi, pi] maps onto 36 bins. For example, an angle of 0 gives 18.00573, so
            // bin 18; values out of range fall back to the end bins.
            int bin = static_cast<int>(ori[x] * 5.729578f + 18.00573f);
            if (bin == kHistBins)
                bin = kHistBins - 1;
            else if (bin > kHistBins || bin < 0)
                bin = 0;
            hist[bin] += mag[x] * std::exp(-d2 / expDenominator);
        }
    }
    // Six passes of a circular three-bin mean; the first and last bins are neighbours.
    for (int pass = 0; pass < 6; ++pass)
    {
        float smoothed[kHistBins];
        for (int l = 0; l < kHistBins; ++l)
            smoothed[l] = (hist[(l + kHistBins - 1) % kHistBins] + hist[l] +
                           hist[(l + 1) % kHistBins]) /
                          3;
        std::copy(smoothed, smoothed + kHistBins, hist);
    }
    // Every local peak of at least 80% of the highest gives its own record, so one position can
    // yield several orientations. An all-zero histogram yields none.
    const float threshold = 0.8f * *std::max_element(hist, hist + kHistBins);
    for (int l = 0; l < kHistBins; ++l)
    {
        const float prev = hist[(l + kHistBins - 1) % kHistBins];
        const float cur = hist[l];
        const float next = hist[(l + 1) % kHistBins];
        if (!(cur > prev && cur > next && cur >= threshold))
            continue;
        // This is the vertex of the parabola through the three bins; for a strict peak it lies
        // within ±0.5 of bin l.
        const float delta = 0.5f * (prev - next) / (prev - 2 * cur + next);
        // For example, l = 18 with delta 0 gives about 0.0873 radians.
        const float theta = (l + delta) * 0.17453294f - 3.0543263f;
        Record record;
        // The descriptor is computed in octave pixels, but the stored position and scale are
        // multiplied by octaveScale.
        record.row = row * octaveScale;
        record.col = col * octaveScale;
        record.scale = sigma * octaveScale;
        record.orientation = theta;
        computeDescriptor(row, col, sigma, theta, record.descriptor);
        records_.push_back(record);
    }
}

int floorToInt(float x)
{
    // This rounds down for the values above −1 that computeDescriptor passes: −0.5 gives −1 and
    // 2.7 gives 2.
    return x >= 0 ? static_cast<int>(x) : static_cast<int>(x - 1);
}

void SiftDetector::computeDescriptor(float row, float col, float sigma, float theta,
                                     float* descriptor) const
{
    std::fill(descriptor, descriptor + kDescriptorSize, 0.0f);
    const int rows = magnitude_.rows;
    const int cols = magnitude_.cols;
    // Each of the 4 x 4 cells spans 3·sigma octave pixels.
    const float spacing = 3 * sigma;
    const int half = static_cast<int>(10.606603f * sigma + 0.5f);
    const int ir = static_cast<int>(row + 0.5f);
    const int ic = static_cast<int>(col + 0.5f);
    // These sub-pixel parts of the position, in cell units, are subtracted so the grid is centred
    // on the true position, not on the rounded pixel.
    const float fr = (row - ir) / spacing;
    const float fc = (col - ic) / spacing;
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    for (int i = -half; i <= half; ++i)
    {
        const int y = ir + i;
        if (y < 0 || y >= rows)
            continue;
        const float* mag = magnitude_.row(y);
        const float* ori = orientation_.row(y);
        for (int j = -half; j <= half; ++j)
        {
            const int x = ic + j;
            if (x < 0 || x >= cols)
                continue;
            // The pixel offset is rotated by −theta into the keypoint's frame and scaled to cells.
            const float rpos = (c * i + s * j) / spacing - fr;
            const float cpos = (-s * i + c * j) / spacing - fc;
            // The 1.5 shift puts cell centres at 0 to 3. Samples in (−1, 4) can still spread into
            // an edge cell.
            const float rx = rpos + 1.5f;
            const float cx = cpos + 1.5f;
            if (!(rx > -0.9999f && rx < 3.9999f && cx > -0.9999f && cx < 3.9999f))
                continue;
            // A Gaussian weight in cell units, exp(−(r² + c²)/8).
            const float weight = mag[x] * std::exp(-0.125f * (rpos * rpos + cpos * cpos));
            float o = ori[x] - theta;
            while (o < 0)
                o += 6.2831855f;
            while (o >= 6.2831855f)
                o -= 6.2831855f;
            // The orientation relative to theta, in [0, 2pi), maps to [0, 8) orientation bins.
            const float ob = o * 1.2732395f;
            const int r0 = floorToInt(rx);
            const int c0 = floorToInt(cx);
            const int b0 = floorToInt(ob);
            const float frac[3] = {rx - r0, cx - c0, ob - b0};
            // Trilinear spread over two rows, two columns and two orientation bins. Row and column
            // cells outside 0..3 are skipped; orientation wraps with % 8.
            for (int dr = 0; dr <= 1; ++dr)
            {
                const int rb = r0 + dr;
                if (rb < 0 || rb > 3)
                    continue;
                const float wr = dr ? frac[0] : 1 - frac[0];
                for (int dc = 0; dc <= 1; ++dc)
                {
                    const int cb = c0 + dc;
                    if (cb < 0 || cb > 3)
                        continue;
                    const float wrc = weight * wr * (dc ? frac[1] : 1 - frac[1]);
                    float* cell = descriptor + rb * 32 + cb * 8;
                    cell[b0 % 8] += wrc * (1 - frac[2]);
                    cell[(b0 + 1) % 8] += wrc * frac[2];
                }
            }
        }
    }
    float sum = 0;
    for (int i = 0; i < kDescriptorSize; ++i)
        sum += descriptor[i] * descriptor[i];
    // Values are clipped at 0.2 of the vector's norm, then renormalised to unit length. An
    // all-zero descriptor stays zero.
    const float clamp = 0.2f * std::sqrt(sum);
    float clampedSum = 0;
    for (int i = 0; i < kDescriptorSize; ++i)
    {
        descriptor[i] = std::min(descriptor[i], clamp);
        clampedSum += descriptor[i] * descriptor[i];
    }
    if (clampedSum > 0)
    {
        const float norm = 1 / std::sqrt(clampedSum);
        for (int i = 0; i < kDescriptorSize; ++i)
            descriptor[i] *= norm;
    }
}

std::vector<std::shared_ptr<KeyPoint>> SiftDetector::keyPoints(int imageIndex) const
{
    std::vector<std::shared_ptr<KeyPoint>> result;
    result.reserve(records_.size());
    // Records are returned in reverse order of detection.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
    {
        auto kp = std::make_shared<KeyPoint>();
        kp->x = it->col;
        kp->y = it->row;
        kp->scale = it->scale;
        kp->orientation = it->orientation;
        kp->imageIndex = imageIndex;
        kp->posX = it->col;
        kp->posY = it->row;
        std::copy(it->descriptor, it->descriptor + kDescriptorSize, kp->descriptor.begin());
        result.push_back(std::move(kp));
    }
    return result;
}

} // namespace

std::vector<std::shared_ptr<KeyPoint>> detectKeyPoints(int imageIndex, const QImage* image,
                                                       int progressValue,
                                                       QProgressDialog* dialog)
{
    // Progress is reported before detection, so the dialog shows this image's value while it is
    // processed.
    if (dialog)
        dialog->setValue(progressValue);
    SiftDetector detector(image);
    detector.run();
    return detector.keyPoints(imageIndex);
}

} // namespace libsift
