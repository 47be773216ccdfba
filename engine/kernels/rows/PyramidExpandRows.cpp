// Row form of the pyramid expansions (and the Laplacian and collapse passes built on them):
// the vertical taps of a destination row at every source column, each stored twice, so that
// the horizontal (1 6 1) / (4 4) taps are loads at pixel offsets -2, 0 and 2 with the even and
// odd columns' weights chosen by lane. Integer sums wrap to the same value in any order.

#include "engine/kernels/rows/PyramidExpandRows.h"
#include "engine/kernels/PyramidBorder.h"

#include <hwy/aligned_allocator.h>

#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/kernels/rows/PyramidExpandRows.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pyramid_expand_rows
{
namespace HWY_NAMESPACE
{

#if HWY_TARGET == HWY_SCALAR

// Every pixel per pixel.
int Up16SC4Impl(const PyramidUpRows&, int, int) { return 0; }
int Up32SC4Impl(const PyramidUpRows&, int, int) { return 0; }
int LaplacianImpl(const LaplacianRows&, int, int) { return 0; }
int CollapseImpl(const CollapseRows&, int, int) { return 0; }

#else

#include "engine/kernels/rows/BlendRowsArith.h"

using pyramid_border::BrdReflect101;
using pyramid_border::columnOf;

// The vertical taps of the expansion for destination row y at source columns [c0, c1) (and
// at the border columns beyond the first and the last, when the range reaches them), each
// written twice: D[x + 2] = V(floor(x / 2)) for x in [-2, 2 src.cols + 2) (four values each).
template <class T>
void expandVertical(const RowView& src, bool wrap, int y, int c0, int c1, int32_t* D)
{
    const BrdReflect101 rb{src.rows - 1};
    const bool even = (y & 1) == 0;
    const T* ra = rowOf<const T>(src, rb.idx(even ? y / 2 - 1 : (y - 1) / 2));
    const T* rb0 = rowOf<const T>(src, rb.idx(even ? y / 2 : (y + 1) / 2));
    const T* rc = even ? rowOf<const T>(src, rb.idx(y / 2 + 1)) : nullptr;
    const int sc = src.cols;
    const D64 d64;
    const int p = static_cast<int>(hn::Lanes(DI())) / 4;
    int c = c0;
    for (; c + p <= c1; c += p)
    {
        const VI va = load(ra + 4 * c), vb = load(rb0 + 4 * c);
        const VI v = even ? taps161(va, vb, load(rc + 4 * c)) : shl(hn::Add(va, vb), 2);
        const hn::Vec<D64> w = hn::BitCast(d64, v);
        hn::StoreInterleaved2(hn::InterleaveLower(d64, w, w), hn::InterleaveUpper(d64, w, w), d64,
                              reinterpret_cast<uint64_t*>(D + 4 * (2 * c + 2)));
    }
    // V at source column col into D's columns x and x + 1.
    const auto column = [&](int col, int x) {
        for (int ch = 0; ch < 4; ++ch)
        {
            const uint32_t a = static_cast<uint32_t>(ra[4 * col + ch]), b = static_cast<uint32_t>(rb0[4 * col + ch]);
            const uint32_t v = even ? a + 6u * b + static_cast<uint32_t>(rc[4 * col + ch]) : 4u * a + 4u * b;
            D[4 * (x + 2) + ch] = D[4 * (x + 3) + ch] = static_cast<int32_t>(v);
        }
    };
    for (; c < c1; ++c)
        column(c, 2 * c);
    if (c0 == 0)
        column(columnOf(wrap, sc, -1), -2);
    if (c1 == sc)
        column(columnOf(wrap, sc, sc), 2 * sc);
}

// Rows [y0, y1) of an expansion to `cols` columns: storeAt(y, x, sum) for every N columns in
// the range span(y, x0, x1) leaves of [0, done), sum(px, k) giving the expansion sums (total
// weight 64) of the P pixels from px (quarter k of the N); outside(y, x0, x1) is called for
// the columns outside the range.
template <class T, class Store, class Span, class Outside>
int expandRows(const RowView& src, bool wrap, int cols, int y0, int y1, const Store& storeAt, const Span& span,
               const Outside& outside)
{
    const DI di;
    const int n = static_cast<int>(hn::Lanes(di));
    const int p = n / 4;
    const int sc = src.cols;
    const std::size_t len = 4 * (2 * static_cast<std::size_t>(sc) + 4 + p);
    hwy::AlignedFreeUniquePtr<int32_t[]> D = hwy::AllocateAligned<int32_t>(len);
    // Lanes of even destination columns, by quarter (x is a multiple of N, so even).
    MI even[4];
    for (int k = 0; k < 4; ++k)
        even[k] = hn::Eq(hn::And(hn::Add(hn::ShiftRight<2>(hn::Iota(di, 0)), hn::Set(di, k * p)), hn::Set(di, 1)),
                         hn::Zero(di));
    const int done = cols / n * n;
    for (int y = y0; y < y1; ++y)
    {
        int x0 = 0, x1 = done;
        span(y, x0, x1);
        if (x0 >= x1)
        {
            outside(y, 0, done);
            continue;
        }
        // Outputs [x0, x1) read V at source columns x0 / 2 - 1 .. x1 / 2.
        expandVertical<T>(src, wrap, y, x0 / 2 - 1 < 0 ? 0 : x0 / 2 - 1, x1 / 2 + 1 > sc ? sc : x1 / 2 + 1, D.get());
        outside(y, 0, x0);
        outside(y, x1, done);
        for (int x = x0; x < x1; x += n)
            storeAt(y, x, [&](int px, int k) {
                const int32_t* d = D.get() + 4 * px;
                const VI l = load(d), m = load(d + 8), r = load(d + 16);
                return hn::IfThenElse(even[k], taps161(l, m, r), shl(hn::Add(m, r), 2));
            });
    }
    return done;
}

template <class T, class Store>
int expandRows(const RowView& src, bool wrap, int cols, int y0, int y1, const Store& storeAt)
{
    return expandRows<T>(src, wrap, cols, y0, y1, storeAt, [](int, int&, int&) {}, [](int, int, int) {});
}

HWY_INLINE VI expanded(VI s)
{
    return hn::ShiftRight<6>(hn::Add(s, hn::Set(DI(), 32)));
}

// A plain expansion into T values; the fourth channel keeps its value.
template <class T>
int expandTo(const PyramidUpRows& a, int y0, int y1)
{
    if (hn::Lanes(DI()) < 4)
        return 0;
    const int p = static_cast<int>(hn::Lanes(DI())) / 4;
    const MI fourth = fourthChannel();
    return expandRows<T>(a.src, a.wrap, a.dst.cols, y0, y1, [&](int y, int x, const auto& sum) {
        T* out = rowOf<T>(a.dst, y);
        for (int k = 0; k < 4; ++k)
        {
            const int px = x + k * p;
            store(hn::IfThenElse(fourth, load(out + 4 * px), expanded(sum(px, k))), out + 4 * px);
        }
    });
}

// N int32 lanes, P = N / 4 four-channel pixels a vector, the lanes of their fourth channel
// and the spread of per-pixel values over their lanes.
struct FourLanes
{
    int n, p;
    MI fourth;
    Spread spread;
    FourLanes() : n(static_cast<int>(hn::Lanes(DI()))), p(n / 4), fourth(fourthChannel()) {}
};

int Up16SC4Impl(const PyramidUpRows& a, int y0, int y1)
{
    return expandTo<int16_t>(a, y0, y1);
}

int Up32SC4Impl(const PyramidUpRows& a, int y0, int y1)
{
    return expandTo<int32_t>(a, y0, y1);
}

int LaplacianImpl(const LaplacianRows& a, int y0, int y1)
{
    const DI di;
    const FourLanes lanes;
    if (lanes.n < 4)
        return 0;
    // A weight of 0 adds nothing: outside the columns where a camera has weight, and at
    // pixels without weight, the accumulator keeps its values (the first camera's pass
    // stores zeros there), so most of a camera's level is neither read nor written.
    const auto none = [&](int y, int x) {
        return hn::AllTrue(di, hn::Eq(load(rowOf<const int16_t>(a.weight, y) + x), hn::Zero(di)));
    };
    const auto zeros = [&](int y, int x0, int x1) {
        if (a.first && x1 > x0)
            std::memset(rowOf<int32_t>(a.dst, y) + 4 * x0, 0, 16 * static_cast<std::size_t>(x1 - x0));
    };
    return expandRows<int16_t>(a.next, a.wrap, a.dst.cols, y0, y1, [&](int y, int x, const auto& sum) {
        const int16_t* image = rowOf<const int16_t>(a.image, y);
        int32_t* out = rowOf<int32_t>(a.dst, y);
        const VI weight = load(rowOf<const int16_t>(a.weight, y) + x);
        if (hn::AllTrue(di, hn::Eq(weight, hn::Zero(di))))
        {
            zeros(y, x, x + lanes.n);
            return;
        }
        for (int k = 0; k < 4; ++k)
        {
            const int px = x + k * lanes.p;
            // The 16-bit difference of the image and its 16-bit expansion.
            const VI diff = hn::ShiftRight<16>(shl(hn::Sub(load(image + 4 * px), expanded(sum(px, k))), 16));
            const VI l = hn::IfThenZeroElse(lanes.fourth, hn::Mul(diff, lanes.spread(weight, k)));
            store(a.first ? l : hn::Add(load(out + 4 * px), l), out + 4 * px);
        }
    }, [&](int y, int& x0, int& x1) {
        while (x0 < x1 && none(y, x0))
            x0 += lanes.n;
        while (x1 > x0 && none(y, x1 - lanes.n))
            x1 -= lanes.n;
    }, zeros);
}

int CollapseImpl(const CollapseRows& a, int y0, int y1)
{
    const DI di;
    const FourLanes lanes;
    if (lanes.n < 4)
        return 0;
    const bool byWeight = a.weight.data != nullptr, toBytes = a.bytes.data != nullptr;
    const bool masked = toBytes && a.uncovered.data != nullptr;
    const RowView& level = a.level;
    return expandRows<int32_t>(a.next, a.wrap, level.cols, y0, y1, [&](int y, int x, const auto& sum) {
        int32_t* lv = rowOf<int32_t>(level, y);
        const VI weight = byWeight ? divisor(load(rowOf<const int32_t>(a.weight, y) + x)) : hn::Zero(di);
        const VI uncovered =
            masked ? hn::PromoteTo(di, hn::LoadU(DU8(), rowOf<const uint8_t>(a.uncovered, y) + x)) : hn::Zero(di);
        for (int k = 0; k < 4; ++k)
        {
            const int px = x + k * lanes.p;
            VI v = load(lv + 4 * px);
            v = byWeight ? hn::IfThenZeroElse(lanes.fourth, normalizeByWeight(v, lanes.spread(weight, k)))
                         : hn::IfThenElse(lanes.fourth, v, normalizeByShift(v));
            v = hn::IfThenElse(lanes.fourth, v, hn::Add(expanded(sum(px, k)), v));
            if (!toBytes)
            {
                store(v, lv + 4 * px);
                continue;
            }
            if (masked)
                v = hn::IfThenZeroElse(hn::Ne(lanes.spread(uncovered, k), hn::Zero(di)), v);
            // Saturated here: Highway 1.0.3's DemoteTo to bytes is wrong for some values
            // beyond 0..255 on AVX-512.
            v = hn::Min(hn::Max(v, hn::Zero(di)), hn::Set(di, 255));
            hn::StoreU(hn::DemoteTo(DU8(), v), DU8(), rowOf<uint8_t>(a.bytes, y) + 4 * px);
        }
    });
}

#endif

} // namespace HWY_NAMESPACE
} // namespace pyramid_expand_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pyramid_expand_rows
{
HWY_EXPORT(Up16SC4Impl);
HWY_EXPORT(Up32SC4Impl);
HWY_EXPORT(LaplacianImpl);
HWY_EXPORT(CollapseImpl);
} // namespace pyramid_expand_rows

int pyramidUp16SC4Rows(const PyramidUpRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_expand_rows::Up16SC4Impl)(a, y0, y1);
}

int pyramidUp32SC4Rows(const PyramidUpRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_expand_rows::Up32SC4Impl)(a, y0, y1);
}

int accumulateLaplacianRows(const LaplacianRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_expand_rows::LaplacianImpl)(a, y0, y1);
}

int collapseLevelRows(const CollapseRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_expand_rows::CollapseImpl)(a, y0, y1);
}
#endif
