// Row forms of the multi-band blender's pointwise kernels.

#include "engine/kernels/rows/PixelArithRows.h"

#include <hwy/aligned_allocator.h>

#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/kernels/rows/PixelArithRows.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace pixel_arith_rows
{
namespace HWY_NAMESPACE
{

#if HWY_TARGET == HWY_SCALAR

// Every pixel per pixel.
int Accumulate16SC1Impl(const AccumulateRows&, int, int) { return 0; }
// A return of 0 means no column was done, so the caller processes every column itself.
int Accumulate16SC4Impl(const WeightedAccumulateRows&, int, int) { return 0; }
int Add32SC4Impl(const BinaryRows&, int, int) { return 0; }
int Subtract16SC4Impl(const BinaryRows&, int, int) { return 0; }
int Normalize32SC4Impl(const NormalizeRows&, int, int) { return 0; }
int Normalize32SC4ByWeightImpl(const NormalizeByWeightRows&, int, int) { return 0; }
int ScaledSet16SC1Impl(const ScaledSetRows&, int, int) { return 0; }

#else

#include "engine/kernels/rows/BlendRowsArith.h"

// Rows [y0, y1): body(y, x) for every N columns of `cols`; returns the columns done (none
// on targets with fewer than four int32 lanes).
template <class Body>
int eachVector(int cols, int y0, int y1, const Body& body)
{
    // The four-channel kernels split a vector into four-lane pixels, so with fewer than four int32
    // lanes no whole pixel fits; such targets do nothing and return 0.
    const int n = static_cast<int>(hn::Lanes(DI()));
    if (n < 4)
        return 0;
    // Columns [done, cols) are left to the caller. For example, 30 columns with 8 lanes give done
    // 24.
    const int done = cols / n * n;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < done; x += n)
            body(y, x);
    return done;
}

// Pixels a vector of four-channel pixels holds.
HWY_INLINE int pixelsPerVector()
{
    return static_cast<int>(hn::Lanes(DI())) / 4;
}

int Accumulate16SC1Impl(const AccumulateRows& a, int y0, int y1)
{
    // Each call adds N int16 source values to the N int32 destination values at the same columns.
    return eachVector(a.dst.cols, y0, y1, [&](int y, int x) {
        int32_t* d = rowOf<int32_t>(a.dst, y) + x;
        store(hn::Add(load(d), load(rowOf<const int16_t>(a.src, y) + x)), d);
    });
}

int Accumulate16SC4Impl(const WeightedAccumulateRows& a, int y0, int y1)
{
    const int p = pixelsPerVector();
    const MI fourth = fourthChannel();
    const Spread spread;
    return eachVector(a.dst.cols, y0, y1, [&](int y, int x) {
        // One weight per pixel for N pixels; spread(weight, k) supplies the lanes paired with the
        // k-th group of p pixels.
        const VI weight = load(rowOf<const int16_t>(a.weight, y) + x);
        const int16_t* s = rowOf<const int16_t>(a.src, y);
        int32_t* d = rowOf<int32_t>(a.dst, y);
        for (int k = 0; k < 4; ++k)
        {
            // Here x counts pixels, N per call, handled as four vectors of p = N / 4 pixels each.
            // With 8 lanes p is 2, and k = 0..3 covers pixels x to x + 1, x + 2 to x + 3, and so
            // on; px is the element offset of the group.
            const int px = 4 * (x + k * p);
            // The product in the fourth channel is zeroed, so the addition leaves dst's fourth
            // channel unchanged.
            const VI l = hn::IfThenZeroElse(fourth, hn::Mul(load(s + px), spread(weight, k)));
            store(hn::Add(load(d + px), l), d + px);
        }
    });
}

// dst = op(a, b) in T lanes; dst's fourth channel keeps its value.
template <class T, class Op>
int binaryRows(const BinaryRows& r, int y0, int y1, const Op& op)
{
    const int p = pixelsPerVector();
    const MI fourth = fourthChannel();
    return eachVector(r.dst.cols, y0, y1, [&](int y, int x) {
        for (int k = 0; k < 4; ++k)
        {
            const int px = 4 * (x + k * p);
            T* d = rowOf<T>(r.dst, y) + px;
            const VI s = op(load(rowOf<const T>(r.a, y) + px), load(rowOf<const T>(r.b, y) + px));
            // Where fourth is set, dst's loaded value is stored back, so a and b never reach that
            // channel.
            store(hn::IfThenElse(fourth, load(d), s), d);
        }
    });
}

int Add32SC4Impl(const BinaryRows& r, int y0, int y1)
{
    return binaryRows<int32_t>(r, y0, y1, [](VI a, VI b) { return hn::Add(a, b); });
}

int Subtract16SC4Impl(const BinaryRows& r, int y0, int y1)
{
    return binaryRows<int16_t>(r, y0, y1, [](VI a, VI b) { return hn::Sub(a, b); });
}

int Normalize32SC4Impl(const NormalizeRows& a, int y0, int y1)
{
    const int p = pixelsPerVector();
    const MI fourth = fourthChannel();
    return eachVector(a.image.cols, y0, y1, [&](int y, int x) {
        int32_t* d = rowOf<int32_t>(a.image, y);
        for (int k = 0; k < 4; ++k)
        {
            const int px = 4 * (x + k * p);
            const VI v = load(d + px);
            store(hn::IfThenElse(fourth, v, normalizeByShift(v)), d + px);
        }
    });
}

int Normalize32SC4ByWeightImpl(const NormalizeByWeightRows& a, int y0, int y1)
{
    const int p = pixelsPerVector();
    const MI fourth = fourthChannel();
    const Spread spread;
    return eachVector(a.image.cols, y0, y1, [&](int y, int x) {
        int32_t* d = rowOf<int32_t>(a.image, y);
        // The divisor is formed once per pixel, before it is spread over the channels.
        const VI weight = divisor(load(rowOf<const int32_t>(a.weight, y) + x));
        for (int k = 0; k < 4; ++k)
        {
            const int px = 4 * (x + k * p);
            // Unlike normalize32SC4Rows, this kernel writes the fourth channel as 0.
            store(hn::IfThenZeroElse(fourth, normalizeByWeight(load(d + px), spread(weight, k))), d + px);
        }
    });
}

int ScaledSet16SC1Impl(const ScaledSetRows& a, int y0, int y1)
{
    const DI di;
    return eachVector(a.image.cols, y0, y1, [&](int y, int x) {
        // Any nonzero mask value, negative ones included, selects a.value.
        const MI set = hn::Ne(load(rowOf<const int32_t>(a.mask, y) + x), hn::Zero(di));
        store(hn::IfThenElseZero(set, hn::Set(di, a.value)), rowOf<int16_t>(a.image, y) + x);
    });
}

#endif

} // namespace HWY_NAMESPACE
} // namespace pixel_arith_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_arith_rows
{
HWY_EXPORT(Accumulate16SC1Impl);
HWY_EXPORT(Accumulate16SC4Impl);
HWY_EXPORT(Add32SC4Impl);
HWY_EXPORT(Subtract16SC4Impl);
HWY_EXPORT(Normalize32SC4Impl);
HWY_EXPORT(Normalize32SC4ByWeightImpl);
HWY_EXPORT(ScaledSet16SC1Impl);
} // namespace pixel_arith_rows

int accumulate16SC1To32SC1Rows(const AccumulateRows& a, int y0, int y1)
{
    // Each of the seven wrappers returns the columns done; the caller handles the rest of every
    // row in [y0, y1).
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::Accumulate16SC1Impl)(a, y0, y1);
}

int accumulate16SC4To32SC4Rows(const WeightedAccumulateRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::Accumulate16SC4Impl)(a, y0, y1);
}

int add32SC4Rows(const BinaryRows& r, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::Add32SC4Impl)(r, y0, y1);
}

int subtract16SC4Rows(const BinaryRows& r, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::Subtract16SC4Impl)(r, y0, y1);
}

int normalize32SC4Rows(const NormalizeRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::Normalize32SC4Impl)(a, y0, y1);
}

int normalize32SC4ByWeightRows(const NormalizeByWeightRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::Normalize32SC4ByWeightImpl)(a, y0, y1);
}

int scaledSet16SC1Mask32SC1Rows(const ScaledSetRows& a, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::ScaledSet16SC1Impl)(a, y0, y1);
}
#endif
