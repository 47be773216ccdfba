// Row form of the pyramid reductions: the vertical 1 4 6 4 1 sums of a destination row go
// to two buffers, one for the even and one for the odd source columns (read with
// deinterleaving loads), so that the horizontal taps are plain loads at pixel offsets.

#include "engine/kernels/rows/PyramidDownRows.h"
#include "engine/kernels/PyramidBorder.h"

#include <hwy/aligned_allocator.h>

#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/kernels/rows/PyramidDownRows.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pyramid_down_rows
{
namespace HWY_NAMESPACE
{

#if HWY_TARGET == HWY_SCALAR

// Every pixel per pixel.
int Down16SC1To16SC1Impl(const PyramidDownRows&, int, int) { return 0; }
int Down16SC1To32SC1Impl(const PyramidDownRows&, int, int) { return 0; }
int Down16SC4ScaledImpl(const PyramidDownScaledRows&, int, int) { return 0; }

#else

#include "engine/kernels/rows/BlendRowsArith.h"

using pyramid_border::BrdReflect101;
using pyramid_border::columnOf;

// Vertical 1 4 6 4 1 sums of destination row y: E[j] = V(2j - 2), O[j] = V(2j - 1) for
// j in [j0, j1) (C values each), V(c) being the sum at source column c.
template <int C>
void downVertical(const RowView& src, bool wrap, int y, int j0, int j1, int32_t* E, int32_t* O)
{
    const BrdReflect101 rb{src.rows - 1};
    const int16_t* r[5];
    for (int k = 0; k < 5; ++k)
        r[k] = rowOf<const int16_t>(src, rb.idx(2 * y - 2 + k));
    const int sc = src.cols;
    const int units = static_cast<int>(hn::Lanes(DI())) / C; // column pairs a vector
    const DS16 d16;
    const hn::Repartition<uint64_t, DS16> d64;
    auto column = [&](int col, int32_t* out) {
        const int c = col < 0 || col >= sc ? columnOf(wrap, sc, col) : col;
        for (int ch = 0; ch < C; ++ch)
        {
            const auto at = [&](int k) { return static_cast<uint32_t>(r[k][C * c + ch]); };
            out[ch] = static_cast<int32_t>(at(0) + 4u * at(1) + 6u * at(2) + 4u * at(3) + at(4));
        }
    };
    int j = j0;
    if (j == 0)
    {
        column(-2, E);
        column(-1, O);
        j = 1;
    }
    for (; 2 * j - 2 + 2 * units <= sc && j + units <= j1; j += units)
    {
        VI ev[5], od[5];
        for (int k = 0; k < 5; ++k)
        {
            const int16_t* p = r[k] + C * (2 * j - 2);
            if (C == 1)
            {
                hn::Vec<DS16> e, o;
                hn::LoadInterleaved2(d16, p, e, o);
                ev[k] = hn::PromoteTo(DI(), e);
                od[k] = hn::PromoteTo(DI(), o);
            }
            else
            {
                hn::Vec<decltype(d64)> e, o;
                hn::LoadInterleaved2(d64, reinterpret_cast<const uint64_t*>(p), e, o);
                ev[k] = hn::PromoteTo(DI(), hn::BitCast(d16, e));
                od[k] = hn::PromoteTo(DI(), hn::BitCast(d16, o));
            }
        }
        store(taps14641(ev[0], ev[1], ev[2], ev[3], ev[4]), E + C * j);
        store(taps14641(od[0], od[1], od[2], od[3], od[4]), O + C * j);
    }
    for (; j < j1; ++j)
    {
        column(2 * j - 2, E + C * j);
        column(2 * j - 1, O + C * j);
    }
}

// Rows [y0, y1) of a reduction: storeAt(y, x, sum) for every N columns in the range
// span(y, x0, x1) gives ([0, done) at most), sum(px) giving the 1 4 6 4 1 sums of the
// outputs from px; outside the range outside(y, x0, x1) is called instead, with the
// columns left.
template <int C, class Store, class Span, class Outside>
int downRows(const PyramidDownRows& a, int y0, int y1, const Store& storeAt, const Span& span, const Outside& outside)
{
    if (hn::Lanes(DI()) < 4)
        return 0;
    const int dc = a.dst.cols;
    const int n = static_cast<int>(hn::Lanes(DI()));
    const int units = n / C;
    const std::size_t len = static_cast<std::size_t>(C) * (dc + 2 + units);
    hwy::AlignedFreeUniquePtr<int32_t[]> E = hwy::AllocateAligned<int32_t>(len), O = hwy::AllocateAligned<int32_t>(len);
    const int done = dc / n * n;
    for (int y = y0; y < y1; ++y)
    {
        int x0 = 0, x1 = done;
        span(y, x0, x1);
        if (x0 >= x1)
        {
            outside(y, 0, done);
            continue;
        }
        downVertical<C>(a.src, a.wrap, y, x0, x1 + 2, E.get(), O.get());
        outside(y, 0, x0);
        outside(y, x1, done);
        for (int x = x0; x < x1; x += n)
            storeAt(y, x, [&](int px) {
                const int32_t* e = E.get() + C * px;
                const int32_t* o = O.get() + C * px;
                return taps14641(load(e), load(o), load(e + C), load(o + C), load(e + 2 * C));
            });
    }
    return done;
}

template <int C, class Store>
int downRows(const PyramidDownRows& a, int y0, int y1, const Store& storeAt)
{
    return downRows<C>(a, y0, y1, storeAt, [](int, int&, int&) {}, [](int, int, int) {});
}

int Down16SC1To16SC1Impl(const PyramidDownRows& a, int y0, int y1)
{
    const DI di;
    return downRows<1>(a, y0, y1, [&](int y, int x, const auto& sum) {
        store(hn::ShiftRight<8>(hn::Add(sum(x), hn::Set(di, 128))), rowOf<int16_t>(a.dst, y) + x);
    });
}

int Down16SC1To32SC1Impl(const PyramidDownRows& a, int y0, int y1)
{
    return downRows<1>(a, y0, y1, [&](int y, int x, const auto& sum) { store(sum(x), rowOf<int32_t>(a.dst, y) + x); });
}

int Down16SC4ScaledImpl(const PyramidDownScaledRows& a, int y0, int y1)
{
    const DI di;
    const int n = static_cast<int>(hn::Lanes(di));
    if (n < 4)
        return 0;
    const Spread spread;
    const MI fourth = fourthChannel();
    const int p = n / 4;
    return downRows<4>(a, y0, y1, [&](int y, int x, const auto& sum) {
        const VI scale = load(rowOf<const int32_t>(a.scale, y) + x);
        int16_t* out = rowOf<int16_t>(a.dst, y);
        for (int k = 0; k < 4; ++k)
        {
            const int px = x + k * p;
            const VI s = spread(scale, k);
            const MI none = hn::Eq(s, hn::Zero(di));
            const VI num = shl(sum(px), 8);
            VI q;
            // A full alpha sums to 65536: num / 65536 truncated is a shift of num, 65535
            // added when it is negative.
            if (hn::AllTrue(di, hn::Or(none, hn::Eq(s, hn::Set(di, 65536)))))
                q = hn::ShiftRight<16>(hn::Add(num, hn::And(hn::ShiftRight<31>(num), hn::Set(di, 65535))));
            else // the one quotient beyond 32 bits wraps, as on the device
                q = hn::IfThenElse(hn::Eq(s, hn::Set(di, -1)), hn::Neg(num),
                                   divide(num, hn::IfThenElse(none, hn::Set(di, 1), s), false));
            q = hn::IfThenElse(fourth, load(out + 4 * px), q);
            store(hn::IfThenZeroElse(none, q), out + 4 * px);
        }
    }, [&](int y, int& x0, int& x1) {
        // Only the columns where the camera has alpha: outside them every output is 0.
        const int32_t* scale = rowOf<const int32_t>(a.scale, y);
        const auto some = [&](int x) { return !hn::AllTrue(di, hn::Eq(load(scale + x), hn::Zero(di))); };
        while (x0 < x1 && !some(x0))
            x0 += n;
        while (x1 > x0 && !some(x1 - n))
            x1 -= n;
    }, [&](int y, int x0, int x1) {
        if (x1 > x0)
            std::memset(rowOf<int16_t>(a.dst, y) + 4 * x0, 0, 8 * static_cast<std::size_t>(x1 - x0));
    });
}

#endif

} // namespace HWY_NAMESPACE
} // namespace pyramid_down_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pyramid_down_rows
{
HWY_EXPORT(Down16SC1To16SC1Impl);
HWY_EXPORT(Down16SC1To32SC1Impl);
HWY_EXPORT(Down16SC4ScaledImpl);
} // namespace pyramid_down_rows

int pyramidDown16SC1To16SC1Rows(const PyramidDownRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_down_rows::Down16SC1To16SC1Impl)(a, y0, y1);
}

int pyramidDown16SC1To32SC1Rows(const PyramidDownRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_down_rows::Down16SC1To32SC1Impl)(a, y0, y1);
}

int pyramidDown16SC4ScaledRows(const PyramidDownScaledRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pyramid_down_rows::Down16SC4ScaledImpl)(a, y0, y1);
}
#endif
