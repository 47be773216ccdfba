/*
 * Reduces and expands images with the separable 1-4-6-4-1 binomial kernel, with a choice of
 * horizontal border (default reflection or wrap) while rows always reflect by BORDER_DEFAULT.
 * pyrDown_ and pyrUp_ filter source rows horizontally into a RowRing, which keeps each filtered
 * row while it is still requested, then combine ring rows vertically and pass every sum through a
 * Cast functor that rounds, scales or keeps it. The entry points create dst at the requested or
 * default size and pick the instance by depth; pyramidDownTo32S keeps unscaled sums for callers
 * that divide by their own weights.
 */
#include "engine/blend/Pyramid.h"

#include "platform/base/Check.h"

// The row loops are written for the vectoriser; let it use its full cost model here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstdlib>
#include <type_traits>

namespace
{

// Element conversions of the sums: s has kernel total 256 for the reduce and 64 for the expand.
struct Shift8
{
    // Adding half the divisor makes the shift round to nearest with ties upward: 384 gives 2, 383
    // gives 1.
    int operator()(int s) const { return (s + 128) >> 8; }
};
struct Shift6
{
    // The expand's taps sum to 8 per axis, 64 in all: (1, 6, 1) at even and (4, 4) at odd
    // positions.
    int operator()(int s) const { return (s + 32) >> 6; }
};
struct NoShift
{
    // Raw sums: 256 times the weighted average for the reduce.
    int operator()(int s) const { return s; }
};
template <typename F>
struct Scale256
{
    F operator()(F s) const { return s * (F(1) / F(256)); }
};
template <typename F>
struct Scale64
{
    F operator()(F s) const { return s * (F(1) / F(64)); }
};

// A few horizontally filtered rows, each tagged with the source row it holds. A row is
// filtered once while it stays in the ring; a new one replaces a row not currently needed.
template <typename WT, int N>
class RowRing
{
public:
    // The stride rounds the row length up to a multiple of 16 elements, and the spare elements
    // leave room to move the base to a 16-byte boundary; a length of 0 still gets one stride.
    explicit RowRing(int rowLen)
        : stride_((int)cv::alignSize((size_t)std::max(rowLen, 1), 16)),
          buf_((size_t)stride_ * N + 16 / sizeof(WT) + 1)
    {
        WT* base = cv::alignPtr(buf_.data(), 16);
        for (int i = 0; i < N; i++)
        {
            rows_[i] = base + (size_t)i * stride_;
            tags_[i] = -1;
        }
    }

    // Fills out[i] with the filtered source row ys[i], filtering rows that are missing.
    template <typename Filter>
    void fetch(const int (&ys)[N], const WT* (&out)[N], Filter&& filter)
    {
        // First pass: slots already holding a requested row are marked used, so no miss in this
        // call evicts them.
        bool used[N] = {};
        int slotOf[N];
        for (int i = 0; i < N; i++)
        {
            slotOf[i] = -1;
            for (int s = 0; s < N; s++)
                if (tags_[s] == ys[i])
                {
                    slotOf[i] = s;
                    used[s] = true;
                    break;
                }
        }
        for (int i = 0; i < N; i++)
        {
            if (slotOf[i] >= 0)
                continue;
            // the same row may be asked for twice in one call
            for (int j = 0; j < i; j++)
                if (ys[j] == ys[i])
                    slotOf[i] = slotOf[j];
            if (slotOf[i] >= 0)
                continue;
            // A free slot always exists: the used slots are the hits plus the distinct misses
            // placed so far, fewer than N while a miss is unplaced.
            int s = 0;
            while (used[s])
                s++;
            used[s] = true;
            slotOf[i] = s;
            tags_[s] = ys[i];
            filter(ys[i], rows_[s]);
        }
        for (int i = 0; i < N; i++)
            out[i] = rows_[slotOf[i]];
    }

private:
    int stride_;
    cv::AutoBuffer<WT> buf_;
    WT* rows_[N];
    int tags_[N];
};

// Reduce: dst(Y, X) = cast(sum of w(i) w(j) src(Bv(2Y + i), Bh(2X + j))), w = (1, 4, 6, 4, 1).
template <typename T, typename WT, typename DT, typename Cast>
void pyrDown_(const cv::Mat& src, cv::Mat& dst, int horiBorderType)
{
    const cv::Size ssize = src.size();
    const cv::Size dsize = dst.size();
    // dst may differ from half the source by up to 2 on each doubled side: a 7-wide source allows
    // widths 3 and 4, the default being 4.
    ZTVO_CHECK(std::abs(dsize.width*2 - ssize.width) <= 2 && std::abs(dsize.height*2 - ssize.height) <= 2, "pyrDown_");
    if (dst.empty())
        return;
    ZTVO_CHECK(!src.empty(), "pyrDown_");

    const int cn = src.channels();
    const int sw = ssize.width, sh = ssize.height, dw = dsize.width, dh = dsize.height;
    const int rowLen = dw * cn;

    // Columns X in [xBeg, xEnd) read 2X - 2 .. 2X + 2 directly; the others use a table.
    const int xBeg = std::min(1, dw);
    // X is direct when 2X - 2 >= 0 and 2X + 2 <= sw - 1. Example: sw = 10, dw = 5 makes X = 1..3
    // direct and X = 0 and 4 tabled; max keeps the range empty for narrow sources.
    const int xEnd = std::max(xBeg, std::min(dw, sw >= 3 ? (sw - 3) / 2 + 1 : 1));
    const int numBorder = dw - (xEnd - xBeg);
    cv::AutoBuffer<int> tabBuf((size_t)std::max(numBorder, 1) * 5);
    int* tab = tabBuf.data();
    {
        int n = 0;
        for (int X = 0; X < dw; X++)
        {
            if (X >= xBeg && X < xEnd)
                continue;
            // Five source offsets, premultiplied by cn, per border column: left ones first, then
            // right ones, the order filterRow walks them. With wrap and sw = 10, X = 0 reads
            // columns 8, 9, 0, 1, 2.
            for (int j = 0; j < 5; j++)
                tab[n * 5 + j] = cv::borderInterpolate(2 * X + j - 2, sw, horiBorderType) * cn;
            n++;
        }
    }

    auto filterRow = [&](int y, WT* __restrict h) {
        const T* __restrict s = src.ptr<T>(y);
        const int* t = tab;
        for (int X = 0; X < xBeg; X++, t += 5)
            for (int k = 0; k < cn; k++)
                h[X * cn + k] = WT(s[t[0] + k]) + WT(s[t[4] + k]) + WT(4) * (WT(s[t[1] + k]) + WT(s[t[3] + k])) +
                                WT(6) * WT(s[t[2] + k]);
        // The 1- and 3-channel loops give the vectoriser constant strides; the general loop covers
        // other counts.
        if (cn == 1)
        {
            for (int X = xBeg; X < xEnd; X++)
            {
                const T* p = s + 2 * X;
                h[X] = WT(p[-2]) + WT(p[2]) + WT(4) * (WT(p[-1]) + WT(p[1])) + WT(6) * WT(p[0]);
            }
        }
        else if (cn == 3)
        {
            for (int X = xBeg; X < xEnd; X++)
            {
                const T* p = s + 6 * X;
                WT* q = h + 3 * X;
                for (int k = 0; k < 3; k++)
                    q[k] = WT(p[k - 6]) + WT(p[k + 6]) + WT(4) * (WT(p[k - 3]) + WT(p[k + 3])) + WT(6) * WT(p[k]);
            }
        }
        else
        {
            for (int X = xBeg; X < xEnd; X++)
            {
                const T* p = s + 2 * X * cn;
                for (int k = 0; k < cn; k++)
                    h[X * cn + k] = WT(p[k - 2 * cn]) + WT(p[k + 2 * cn]) + WT(4) * (WT(p[k - cn]) + WT(p[k + cn])) +
                                    WT(6) * WT(p[k]);
            }
        }
        for (int X = xEnd; X < dw; X++, t += 5)
            for (int k = 0; k < cn; k++)
                h[X * cn + k] = WT(s[t[0] + k]) + WT(s[t[4] + k]) + WT(4) * (WT(s[t[1] + k]) + WT(s[t[3] + k])) +
                                WT(6) * WT(s[t[2] + k]);
    };

    // Five rows suffice: consecutive output rows share three source rows, so each new one filters
    // two.
    RowRing<WT, 5> ring(rowLen);
    const Cast cast;
    for (int Y = 0; Y < dh; Y++)
    {
        int ys[5];
        for (int i = 0; i < 5; i++)
            ys[i] = cv::borderInterpolate(2 * Y + i - 2, sh, cv::BORDER_DEFAULT);
        const WT* r[5];
        ring.fetch(ys, r, filterRow);
        const WT* __restrict r0 = r[0];
        const WT* __restrict r1 = r[1];
        const WT* __restrict r2 = r[2];
        const WT* __restrict r3 = r[3];
        const WT* __restrict r4 = r[4];
        DT* __restrict d = dst.ptr<DT>(Y);
        for (int i = 0; i < rowLen; i++)
            d[i] = DT(cast(r0[i] + r4[i] + WT(4) * (r1[i] + r3[i]) + WT(6) * r2[i]));
    }
}

// Expand: horizontal pass h(2x) = r(x-1) + 6 r(x) + r(x+1), h(2x+1) = 4 (r(x) + r(x+1)), then
// the same taps vertically; only the first dsize.width columns are stored.
template <typename T, typename WT, typename Cast>
void pyrUp_(const cv::Mat& src, cv::Mat& dst, int horiBorderType)
{
    const cv::Size ssize = src.size();
    const cv::Size dsize = dst.size();
    // Each side of dst is twice the source or, when odd, one less or one more: a 4-wide source
    // allows 7, 8 or 9.
    ZTVO_CHECK(std::abs(dsize.width - ssize.width*2) == dsize.width % 2 && std::abs(dsize.height - ssize.height*2) == dsize.height % 2, "pyrUp_");
    if (dst.empty())
        return;
    ZTVO_CHECK(!src.empty(), "pyrUp_");

    const int cn = src.channels();
    const int sw = ssize.width, sh = ssize.height, dw = dsize.width, dh = dsize.height;
    const int rowLen = dw * cn;
    // the horizontal pass makes 2 sw columns, plus a repeated one for an odd wider destination
    const int hCols = std::max(dw, 2 * sw);
    // The neighbours beyond each end under the chosen border: with wrap, column sw - 1 on the left
    // and 0 on the right.
    const int xl0 = cv::borderInterpolate(-1, sw, horiBorderType);
    const int xrN = cv::borderInterpolate(sw, sw, horiBorderType);

    auto filterRow = [&](int y, WT* __restrict h) {
        const T* __restrict s = src.ptr<T>(y);
        for (int x = 0; x < sw; x++)
        {
            const int xl = (x == 0 ? xl0 : x - 1) * cn;
            const int xr = (x == sw - 1 ? xrN : x + 1) * cn;
            const int xc = x * cn;
            WT* q = h + 2 * xc;
            for (int k = 0; k < cn; k++)
            {
                const WT c = WT(s[xc + k]), rr = WT(s[xr + k]);
                q[k] = WT(s[xl + k]) + WT(6) * c + rr;
                q[cn + k] = WT(4) * (c + rr);
            }
        }
        // For dw = 2 sw + 1 the extra column repeats the last computed one.
        for (int x = 2 * sw; x < hCols; x++)
            for (int k = 0; k < cn; k++)
                h[x * cn + k] = h[(2 * sw - 1) * cn + k];
    };

    RowRing<WT, 3> ring(hCols * cn);
    const Cast cast;
    for (int y = 0; y < sh; y++)
    {
        int ys[3] = {cv::borderInterpolate(y - 1, sh, cv::BORDER_DEFAULT), y,
                     cv::borderInterpolate(y + 1, sh, cv::BORDER_DEFAULT)};
        const WT* r[3];
        ring.fetch(ys, r, filterRow);
        const WT* __restrict a = r[0];
        const WT* __restrict b = r[1];
        const WT* __restrict c = r[2];
        T* __restrict d0 = dst.ptr<T>(2 * y);
        // Only rowLen = dw x cn values are stored, so the last computed column is dropped when dw
        // = 2 sw - 1.
        for (int i = 0; i < rowLen; i++)
            d0[i] = T(cast(a[i] + WT(6) * b[i] + c[i]));
        // When dh = 2 sh - 1 the last odd row is skipped.
        if (2 * y + 1 < dh)
        {
            T* __restrict d1 = dst.ptr<T>(2 * y + 1);
            for (int i = 0; i < rowLen; i++)
                d1[i] = T(cast(WT(4) * (b[i] + c[i])));
        }
    }
    // When dh = 2 sh + 1 the single extra row copies row 2 sh - 1.
    for (int y = 2 * sh; y < dh; y++)
        dst.row(2 * sh - 1).copyTo(dst.row(y));
}

cv::Size reducedSize(const cv::Mat& src, const cv::Size& dsize)
{
    // The default halves each side rounded up: 7 x 5 gives 4 x 3.
    return dsize == cv::Size() ? cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2) : dsize;
}

} // namespace

void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int horiBorderType)
{
    ZTVO_CHECK(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidDownTo32S");
    const cv::Mat s = src; // keeps the source alive should dst be the same matrix
    // dst is created before the depth and size checks, so either error is raised after dst was
    // reallocated.
    dst.create(reducedSize(s, dsize), CV_MAKETYPE(CV_32S, s.channels()));
    switch (s.depth())
    {
    case CV_8U:
        // Unscaled sums of 8-bit and 16-bit sources, at most 256 times their range, fit in int.
        pyrDown_<uchar, int, int, NoShift>(s, dst, horiBorderType);
        break;
    case CV_16U:
        pyrDown_<ushort, int, int, NoShift>(s, dst, horiBorderType);
        break;
    case CV_16S:
        pyrDown_<short, int, int, NoShift>(s, dst, horiBorderType);
        break;
    default:
        cv::error(cv::Error::StsUnsupportedFormat, "", "pyramidDownTo32S", __FILE__, __LINE__);
    }
}

void pyramidDown(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int horiBorderType)
{
    ZTVO_CHECK(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidDown");
    const cv::Mat s = src;
    // Unlike pyramidDownTo32S, the result keeps the source type: integer sums are rounded by
    // Shift8, floating ones scaled.
    dst.create(reducedSize(s, dsize), s.type());
    switch (s.depth())
    {
    case CV_8U:
        pyrDown_<uchar, int, uchar, Shift8>(s, dst, horiBorderType);
        break;
    case CV_16U:
        pyrDown_<ushort, int, ushort, Shift8>(s, dst, horiBorderType);
        break;
    case CV_16S:
        pyrDown_<short, int, short, Shift8>(s, dst, horiBorderType);
        break;
    case CV_32S:
        pyrDown_<int, int, int, Shift8>(s, dst, horiBorderType);
        break;
    case CV_32F:
        pyrDown_<float, float, float, Scale256<float>>(s, dst, horiBorderType);
        break;
    case CV_64F:
        pyrDown_<double, double, double, Scale256<double>>(s, dst, horiBorderType);
        break;
    default:
        cv::error(cv::Error::StsUnsupportedFormat, "", "pyramidDown", __FILE__, __LINE__);
    }
}

void pyramidUp(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int horiBorderType)
{
    ZTVO_CHECK(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidUp");
    const cv::Mat s = src;
    // The default doubles both sides; a given dsize must pass pyrUp_'s size check.
    dst.create(dsize == cv::Size() ? cv::Size(s.cols * 2, s.rows * 2) : dsize, s.type());
    switch (s.depth())
    {
    case CV_8U:
        pyrUp_<uchar, int, Shift6>(s, dst, horiBorderType);
        break;
    case CV_16U:
        pyrUp_<ushort, int, Shift6>(s, dst, horiBorderType);
        break;
    case CV_16S:
        pyrUp_<short, int, Shift6>(s, dst, horiBorderType);
        break;
    case CV_32S:
        pyrUp_<int, int, Shift6>(s, dst, horiBorderType);
        break;
    case CV_32F:
        pyrUp_<float, float, Scale64<float>>(s, dst, horiBorderType);
        break;
    case CV_64F:
        pyrUp_<double, double, Scale64<double>>(s, dst, horiBorderType);
        break;
    default:
        cv::error(cv::Error::StsUnsupportedFormat, "", "pyramidUp", __FILE__, __LINE__);
    }
}
