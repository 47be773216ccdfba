// Row form of the BGR32 -> YUV 4:2:0 conversions.

#include "engine/kernels/rows/ColorConvertRows.h"

#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/kernels/rows/ColorConvertRows.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace color_convert_rows
{
namespace HWY_NAMESPACE
{

#if HWY_TARGET == HWY_SCALAR

// The scalar target has no vector lanes to fill, so it claims no blocks and the caller converts
// every block row itself.
int ColorImpl(const ColorRowArgs&, int, int)
{
    return 0; // every block per block
}

#else

namespace hn = hwy::HWY_NAMESPACE;

using DU = hn::ScalableTag<uint32_t>;
using VU = hn::Vec<DU>;
using DI = hn::RebindToSigned<DU>;
using VI = hn::Vec<DI>;
using DU8 = hn::Rebind<uint8_t, DI>;
using DU16 = hn::Rebind<uint16_t, DI>;

// Channel c (0 B, 1 G, 2 R) of packed pixels.
template <int c>
HWY_INLINE VU channel(VU p)
{
    // Shifts the wanted byte to the bottom and masks it, so the fourth byte of a pixel never
    // reaches the sums.
    return hn::And(hn::ShiftRight<8 * c>(p), hn::Set(DU(), 0xffu));
}

// The per-thread kernel's fixed-point luma, saturated at 255.
HWY_INLINE VI luma(VU p)
{
    const DU du;
    // Weighted sum of B, G and R with 20 fractional bits plus a constant term. For a black pixel s
    // is 17301504, which the shift by 20 turns into 16. Even a white pixel's sum fits the unsigned
    // 32-bit lanes.
    const VU s = hn::Add(hn::Add(hn::Mul(channel<0>(p), hn::Set(du, 102760u)), hn::Mul(channel<1>(p), hn::Set(du, 528482u))),
                         hn::Add(hn::Mul(channel<2>(p), hn::Set(du, 269484u)), hn::Set(du, 17301504u)));
    return hn::BitCast(DI(), hn::Min(hn::ShiftRight<20>(s), hn::Set(du, 255u)));
}

// Clamps to [0, 255] so that the demotion to bytes further on keeps the value.
HWY_INLINE VI limitByte(VI v)
{
    const DI di;
    return hn::Min(hn::Max(v, hn::Zero(di)), hn::Set(di, 255));
}

// Luma of 2N pixels of a row into 2N bytes.
HWY_INLINE void lumaOfRow(const uint32_t* px, uint8_t* out)
{
    const DU du;
    const size_t n = hn::Lanes(du);
    // Two vectors cover the 2N pixels (N = lanes) that N blocks span in one row.
    hn::StoreU(hn::DemoteTo(DU8(), luma(hn::LoadU(du, px))), DU8(), out);
    hn::StoreU(hn::DemoteTo(DU8(), luma(hn::LoadU(du, px + n))), DU8(), out + n);
}

int ColorImpl(const ColorRowArgs& a, int by0, int by1)
{
    const DU du;
    const DI di;
    const int n = static_cast<int>(hn::Lanes(du));
    const int blocks = a.bgr32.cols / 2;
    // Rounds the block count down to whole vectors. For example, 30 columns give 15 blocks; with 8
    // lanes, done is 8, and blocks 8 to 14 are left to the caller.
    const int done = blocks / n * n;
    for (int by = by0; by < by1; ++by)
    {
        // Block row by covers source and luma rows 2by and 2by + 1.
        const uint32_t* top = a.bgr32.row<const uint32_t>(2 * by);
        const uint32_t* bottom = a.bgr32.row<const uint32_t>(2 * by + 1);
        uint8_t* y0 = a.y.row<uint8_t>(2 * by);
        uint8_t* y1 = a.y.row<uint8_t>(2 * by + 1);
        for (int bx = 0; bx < done; bx += n)
        {
            const int x = 2 * bx;
            lumaOfRow(top + x, y0 + x);
            lumaOfRow(bottom + x, y1 + x);
            // Chroma from the blocks' left column: the even pixels of both rows.
            const VU t = hn::ConcatEven(du, hn::LoadU(du, top + x + n), hn::LoadU(du, top + x));
            // ConcatEven keeps the even lanes of the 2N loaded pixels, lower vector first, so
            // there is one pixel per block, in block order.
            const VU b = hn::ConcatEven(du, hn::LoadU(du, bottom + x + n), hn::LoadU(du, bottom + x));
            // Each sum adds two pixels, so it is at most 510. That is why the chroma results shift
            // by 21 rather than 20, taking the mean. The largest total, 510 x 460324 plus round,
            // is 504249272 and stays inside int32.
            const VI sB = hn::BitCast(di, hn::Add(channel<0>(t), channel<0>(b)));
            const VI sG = hn::BitCast(di, hn::Add(channel<1>(t), channel<1>(b)));
            const VI sR = hn::BitCast(di, hn::Add(channel<2>(t), channel<2>(b)));
            const VI round = hn::Set(di, 269484032);
            const VI u = limitByte(hn::ShiftRight<21>(hn::Add(
                hn::Sub(hn::Mul(sB, hn::Set(di, 460324)), hn::Add(hn::Mul(sG, hn::Set(di, 305135)), hn::Mul(sR, hn::Set(di, 155188)))),
                round)));
            const VI v = limitByte(hn::ShiftRight<21>(hn::Add(
                hn::Sub(hn::Mul(sR, hn::Set(di, 460324)), hn::Add(hn::Mul(sG, hn::Set(di, 385875)), hn::Mul(sB, hn::Set(di, 74448)))),
                round)));
            if (a.v.data)
            {
                // Planar chroma has one byte per block, so block bx goes to column bx of chroma
                // row by.
                hn::StoreU(hn::DemoteTo(DU8(), u), DU8(), a.u.row<uint8_t>(by) + bx);
                hn::StoreU(hn::DemoteTo(DU8(), v), DU8(), a.v.row<uint8_t>(by) + bx);
            }
            else // u, v pairs: one 16-bit lane each, u in the low byte
                hn::StoreU(hn::DemoteTo(DU16(), hn::Or(u, hn::ShiftLeft<8>(v))), DU16(),
                           reinterpret_cast<uint16_t*>(a.u.row<uint8_t>(by) + 2 * bx));
        }
    }
    // The same count holds for every block row in [by0, by1).
    return done;
}

#endif

} // namespace HWY_NAMESPACE
} // namespace color_convert_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace color_convert_rows
{
HWY_EXPORT(ColorImpl);
} // namespace color_convert_rows

int colorConvertRows(const ColorRowArgs& args, int by0, int by1)
{
    // HWY_DYNAMIC_DISPATCH calls the copy compiled for the best target this processor supports.
    return HWY_DYNAMIC_DISPATCH(color_convert_rows::ColorImpl)(args, by0, by1);
}
#endif
