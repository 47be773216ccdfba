// Row form of the multi-band blender's pointwise kernels.

#include "engine/kernels/rows/BlendRows.h"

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

int PixelImpl(const BlendRowArgs&, int, int)
{
    return 0; // every pixel per pixel
}

#else

#include "engine/kernels/rows/BlendRowsArith.h"

// Rows [y0, y1): body(y, x) for every N columns of `cols`; returns the columns done.
template <class Body>
int eachVector(int cols, int y0, int y1, const Body& body)
{
    const int n = static_cast<int>(hn::Lanes(DI()));
    const int done = cols / n * n;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < done; x += n)
            body(y, x);
    return done;
}

int PixelImpl(const BlendRowArgs& a, int y0, int y1)
{
    const DI di;
    const int n = static_cast<int>(hn::Lanes(di));
    if (n < 4)
        return 0;
    const int p = n / 4;
    const MI fourth = fourthChannel();
    const Spread spread;
    const int cols = a.dst.cols;
    switch (a.kind)
    {
    case BlendRowArgs::Accumulate16SC1:
        return eachVector(cols, y0, y1, [&](int y, int x) {
            int32_t* d = rowOf<int32_t>(a.dst, y) + x;
            store(hn::Add(load(d), load(rowOf<const int16_t>(a.src, y) + x)), d);
        });
    case BlendRowArgs::Accumulate16SC4:
        return eachVector(cols, y0, y1, [&](int y, int x) {
            const VI weight = load(rowOf<const int16_t>(a.weight, y) + x);
            const int16_t* s = rowOf<const int16_t>(a.src, y);
            int32_t* d = rowOf<int32_t>(a.dst, y);
            for (int k = 0; k < 4; ++k)
            {
                const int px = 4 * (x + k * p);
                const VI l = hn::IfThenZeroElse(fourth, hn::Mul(load(s + px), spread(weight, k)));
                store(hn::Add(load(d + px), l), d + px);
            }
        });
    case BlendRowArgs::Add32SC4:
    case BlendRowArgs::Subtract16SC4:
    {
        const bool add = a.kind == BlendRowArgs::Add32SC4;
        return eachVector(cols, y0, y1, [&](int y, int x) {
            for (int k = 0; k < 4; ++k)
            {
                const int px = 4 * (x + k * p);
                if (add)
                {
                    int32_t* d = rowOf<int32_t>(a.dst, y) + px;
                    const VI s = hn::Add(load(rowOf<const int32_t>(a.src, y) + px), load(rowOf<const int32_t>(a.image, y) + px));
                    store(hn::IfThenElse(fourth, load(d), s), d);
                }
                else
                {
                    int16_t* d = rowOf<int16_t>(a.dst, y) + px;
                    const VI s = hn::Sub(load(rowOf<const int16_t>(a.src, y) + px), load(rowOf<const int16_t>(a.image, y) + px));
                    store(hn::IfThenElse(fourth, load(d), s), d);
                }
            }
        });
    }
    case BlendRowArgs::Normalize32SC4:
    {
        const bool byWeight = a.weight.data != nullptr;
        return eachVector(cols, y0, y1, [&](int y, int x) {
            int32_t* d = rowOf<int32_t>(a.dst, y);
            const VI weight = byWeight ? divisor(load(rowOf<const int32_t>(a.weight, y) + x)) : hn::Zero(di);
            for (int k = 0; k < 4; ++k)
            {
                const int px = 4 * (x + k * p);
                const VI v = load(d + px);
                store(byWeight ? hn::IfThenZeroElse(fourth, normalizeByWeight(v, spread(weight, k)))
                               : hn::IfThenElse(fourth, v, normalizeByShift(v)),
                      d + px);
            }
        });
    }
    case BlendRowArgs::ScaledSet16SC1:
        return eachVector(cols, y0, y1, [&](int y, int x) {
            const MI set = hn::Ne(load(rowOf<const int32_t>(a.mask, y) + x), hn::Zero(di));
            store(hn::IfThenElseZero(set, hn::Set(di, a.value)), rowOf<int16_t>(a.dst, y) + x);
        });
    default:
        return 0;
    }
}

#endif

} // namespace HWY_NAMESPACE
} // namespace pixel_arith_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_arith_rows
{
HWY_EXPORT(PixelImpl);
} // namespace pixel_arith_rows

int pixelArithRows(const BlendRowArgs& args, int y0, int y1)
{
    return HWY_DYNAMIC_DISPATCH(pixel_arith_rows::PixelImpl)(args, y0, y1);
}
#endif
