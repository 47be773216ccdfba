// Row form of the bicubic reprojection: CubicSample.h's arithmetic instantiated with
// Highway vectors, one lane per destination pixel, compiled for every x86-64 (or ARM)
// target and dispatched at run time. Targets without a fused multiply-add would round the
// explicit fma twice, so they run the per-pixel form instead; so do row tails shorter
// than a vector and sources whose pixel offsets do not fit 32-bit lane indices.

#include "engine/kernels/rows/CudaReprojectRows.h"

#include "engine/kernels/CubicSample.h"

#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/kernels/rows/CudaReprojectRows.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef ZTVO_REPROJECT_ROWS_SCALAR
#define ZTVO_REPROJECT_ROWS_SCALAR
namespace
{

// The guard keeps the per-target re-inclusions of this file from redefining this code, so it is
// defined once, outside the per-target namespaces. The fetch reads the B, G and R bytes of the
// 4-byte source pixel at column c, row r as floats and skips the fourth byte.
struct PixelFetch
{
    const unsigned char* src;
    std::size_t step;
    void operator()(int c, int r, float& b, float& g, float& rd) const
    {
        const unsigned char* p = src + static_cast<std::size_t>(r) * step + 4 * static_cast<std::size_t>(c);
        b = p[0];
        g = p[1];
        rd = p[2];
    }
};

template <class T>
T* rowPtr(const unsigned char* base, std::size_t step, int y)
{
    // Row y starts y x step bytes after base. The const is cast away so that the same helper also
    // serves the destination rows.
    return reinterpret_cast<T*>(const_cast<unsigned char*>(base) + static_cast<std::size_t>(y) * step);
}

// The per-pixel form for destination pixels [x0, x1) of row y.
void scalarPixels(const ReprojectRowArgs& a, int y, int x0, int x1)
{
    const float* xr = rowPtr<float>(a.xmap, a.xmapStep, y);
    const float* yr = rowPtr<float>(a.ymap, a.ymapStep, y);
    const PixelFetch fetch{a.src, a.srcStep};
    const cubic::ScalarOps o;
    for (int x = x0; x < x1; ++x)
    {
        const float sx = xr[x], sy = yr[x];
        // An outside sample skips the fetch and leaves v at 0, so To8U and To16S write zeros
        // there, fourth channel included.
        const bool out = cubic::outside(sx, sy, a.srcWidth, a.srcHeight);
        float v[3] = {0.f, 0.f, 0.f};
        if (!out)
            cubic::sample(o, fetch, a.srcWidth, a.srcHeight, sx, sy, v);
        switch (a.kind)
        {
        case ReprojectRowArgs::To8U:
        {
            unsigned char* d = rowPtr<unsigned char>(a.dst, a.dstStep, y) + 4 * x;
            // The float-to-integer casts truncate toward zero, as the vector form's ConvertTo
            // does.
            d[0] = static_cast<unsigned char>(v[0]);
            d[1] = static_cast<unsigned char>(v[1]);
            d[2] = static_cast<unsigned char>(v[2]);
            d[3] = 0;
            break;
        }
        case ReprojectRowArgs::To16S:
        {
            short* d = rowPtr<short>(a.dst, a.dstStep, y) + 4 * x;
            d[0] = static_cast<short>(v[0]);
            d[1] = static_cast<short>(v[1]);
            d[2] = static_cast<short>(v[2]);
            d[3] = 0;
            break;
        }
        case ReprojectRowArgs::WeightedAccumulate:
        {
            float* d = rowPtr<float>(a.dst, a.dstStep, y) + 4 * x;
            // r starts at 0 on the first pass and at dst's four floats otherwise. An outside pixel
            // adds nothing and keeps dst's fourth value.
            float r[4] = {0.f, 0.f, 0.f, 0.f};
            if (!a.first)
                std::memcpy(r, d, sizeof r);
            if (!out)
            {
                const float w = rowPtr<float>(a.weight, a.weightStep, y)[x];
                r[0] = o.fma(w, v[0], r[0]);
                r[1] = o.fma(w, v[1], r[1]);
                r[2] = o.fma(w, v[2], r[2]);
                r[3] = 0.f;
            }
            // With toBytes, the sum goes only to bytes and dst keeps its contents. Otherwise dst
            // is written where a sample was added or on the first pass, so an outside pixel on a
            // later pass keeps its old value.
            if (a.toBytes)
            {
                unsigned char* b = rowPtr<unsigned char>(a.bytes, a.bytesStep, y) + 4 * x;
                for (int c = 0; c < 4; ++c)
                    b[c] = cubic::byteOf(r[c]);
            }
            else if (!out || a.first)
                std::memcpy(d, r, sizeof r);
            break;
        }
        }
    }
}

} // namespace
#endif

HWY_BEFORE_NAMESPACE();
namespace reproject_rows
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_NATIVE_FMA

// This target's copy of the shared arithmetic.
namespace arith
{
#include "engine/kernels/CubicSampleArith.h"
} // namespace arith

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;

// The vector counterpart of the operations the shared arithmetic calls. fma maps to MulAdd, which
// is a single fused operation on the targets that compile this branch.
struct VecOps
{
    using F = hn::Vec<DF>;
    using I = hn::Vec<DI>;
    using M = hn::Mask<DF>;
    DF df;
    DI di;

    HWY_INLINE F set(float v) const { return hn::Set(df, v); }
    HWY_INLINE F add(F a, F b) const { return hn::Add(a, b); }
    HWY_INLINE F sub(F a, F b) const { return hn::Sub(a, b); }
    HWY_INLINE F mul(F a, F b) const { return hn::Mul(a, b); }
    HWY_INLINE F fma(F a, F b, F c) const { return hn::MulAdd(a, b, c); }
    HWY_INLINE F trunc(F v) const { return hn::Trunc(v); }
    HWY_INLINE M ge(F a, F b) const { return hn::Ge(a, b); }
    HWY_INLINE M lt(F a, F b) const { return hn::Lt(a, b); }
    HWY_INLINE F select(M m, F a, F b) const { return hn::IfThenElse(m, a, b); }
    HWY_INLINE I toInt(F v) const { return hn::ConvertTo(di, v); }
    HWY_INLINE F toFloat(I v) const { return hn::ConvertTo(df, v); }
    HWY_INLINE I clampI(I v, int lo, int hi) const { return hn::Min(hn::Max(v, hn::Set(di, lo)), hn::Set(di, hi)); }
    HWY_INLINE I addI(I v, int k) const { return hn::Add(v, hn::Set(di, k)); }
};

// Gathers the 32-bit pixels at the clamped taps and splits B, G, R.
struct GatherFetch
{
    const int32_t* src;
    int pitch; // in pixels
    DI di;
    DF df;
    HWY_INLINE void operator()(VecOps::I c, VecOps::I r, VecOps::F& b, VecOps::F& g, VecOps::F& rd) const
    {
        // The pixel index r x pitch + c is computed in 32-bit lanes; RowsImpl takes this path only
        // when every such index stays below 2^31.
        const VecOps::I idx = hn::Add(hn::Mul(r, hn::Set(di, pitch)), c);
        const VecOps::I p = hn::GatherIndex(di, src, idx);
        const VecOps::I byte = hn::Set(di, 0xFF);
        b = hn::ConvertTo(df, hn::And(p, byte));
        g = hn::ConvertTo(df, hn::And(hn::ShiftRight<8>(p), byte));
        rd = hn::ConvertTo(df, hn::And(hn::ShiftRight<16>(p), byte));
    }

    HWY_INLINE void split(VecOps::I p, VecOps::F* out) const
    {
        const VecOps::I byte = hn::Set(di, 0xFF);
        out[0] = hn::ConvertTo(df, hn::And(p, byte));
        out[1] = hn::ConvertTo(df, hn::And(hn::ShiftRight<8>(p), byte));
        out[2] = hn::ConvertTo(df, hn::And(hn::ShiftRight<16>(p), byte));
    }

    // The four taps of row r. Where no tap of the vector is clamped, taps 0, 1 and 2, 3 are
    // neighbours in memory and are read as pairs: half as many gathered elements.
    HWY_INLINE void row(const VecOps::I* c, VecOps::I r, VecOps::F (*p)[3]) const
    {
        const VecOps::I one = hn::Set(di, 1);
        const VecOps::I base = hn::Mul(r, hn::Set(di, pitch));
        // The pair path needs c1 = c0 + 1 and c3 = c2 + 1 in every lane. One clamped lane sends
        // the whole vector to four separate gathers.
        if (!hn::AllTrue(di, hn::And(hn::Eq(hn::Sub(c[1], c[0]), one), hn::Eq(hn::Sub(c[3], c[2]), one))))
        {
            for (int j = 0; j < 4; ++j)
                (*this)(c[j], r, p[j][0], p[j][1], p[j][2]);
            return;
        }
        const hn::Repartition<int64_t, DI> d64;
        const hn::Half<DI> dh;
        const auto* bytes = reinterpret_cast<const int64_t*>(src);
        for (int j = 0; j < 4; j += 2)
        {
            // Byte offsets of the pair's first pixel, as 64-bit lanes for each half.
            const VecOps::I index = hn::Add(base, c[j]);
            // Each half of the pixel indices widens to 64-bit lanes and is multiplied by 4 to give
            // byte offsets, so one 64-bit gather fetches two neighbouring pixels per lane.
            const auto lo = hn::GatherOffset(d64, bytes, hn::ShiftLeft<2>(hn::PromoteTo(d64, hn::LowerHalf(dh, index))));
            const auto hi = hn::GatherOffset(d64, bytes, hn::ShiftLeft<2>(hn::PromoteTo(d64, hn::UpperHalf(dh, index))));
            // Viewed as 32-bit lanes in memory order, the even lanes hold each pair's first pixel
            // (tap j) and the odd lanes its second (tap j + 1).
            split(hn::ConcatEven(di, hn::BitCast(di, hi), hn::BitCast(di, lo)), p[j]);
            split(hn::ConcatOdd(di, hn::BitCast(di, hi), hn::BitCast(di, lo)), p[j + 1]);
        }
    }
};

// The weighted form's pixels [x, x + lanes) of row y: the sum with weight w of samples
// b, g, r where `out` is false, from 0 or from dst's values, stored to dst or as bytes.
HWY_INLINE void weightedStore(const ReprojectRowArgs& a, int y, int x, VecOps::F b, VecOps::F g, VecOps::F r,
                              VecOps::M out, VecOps::F w)
{
    const DF df{};
    const DI di{};
    const VecOps::F zero = hn::Zero(df);
    float* d = rowPtr<float>(a.dst, a.dstStep, y) + 4 * x;
    VecOps::F c0 = zero, c1 = zero, c2 = zero, c3 = zero;
    if (!a.first)
        hn::LoadInterleaved4(df, d, c0, c1, c2, c3);
    // Outside lanes keep the loaded value (0 on the first pass), so storing the whole vector
    // leaves them as the per-pixel form does.
    c0 = hn::IfThenElse(out, c0, hn::MulAdd(w, b, c0));
    c1 = hn::IfThenElse(out, c1, hn::MulAdd(w, g, c1));
    c2 = hn::IfThenElse(out, c2, hn::MulAdd(w, r, c2));
    // c3 becomes 0 where a sample was added and keeps its old value elsewhere.
    c3 = hn::IfThenElse(out, c3, zero);
    if (!a.toBytes)
    {
        hn::StoreInterleaved4(c0, c1, c2, c3, df, d);
        return;
    }
    // Nearest, ties to even; NaN and values below 0 give 0, values above 255 give 255.
    const VecOps::I lo = hn::Zero(di), hi = hn::Set(di, 255);
    auto byte = [&](VecOps::F c) {
        const VecOps::I i = hn::Min(hn::Max(hn::NearestInt(c), lo), hi);
        // NaN lanes are forced to 0 after the conversion and clamp, whatever NearestInt gives for
        // them.
        return hn::IfThenZeroElse(hn::RebindMask(di, hn::IsNaN(c)), i);
    };
    // Packs the four bytes into one 32-bit word per pixel, with c0 in the low byte, and stores N
    // words starting at column x.
    VecOps::I word = byte(c0);
    word = hn::Or(word, hn::ShiftLeft<8>(byte(c1)));
    word = hn::Or(word, hn::ShiftLeft<16>(byte(c2)));
    word = hn::Or(word, hn::ShiftLeft<24>(byte(c3)));
    hn::StoreU(word, di, rowPtr<int32_t>(a.bytes, a.bytesStep, y) + x);
}

void RowsImpl(const ReprojectRowArgs& a, int y0, int y1)
{
    const VecOps o{};
    const DF df{};
    const DI di{};
    const int n = static_cast<int>(hn::Lanes(df));
    // Gathers need the row step in whole 4-byte pixels and every pixel index, at most step/4 x
    // height, below 2^31. If either fails, vecEnd is 0 and the whole row goes per pixel.
    const bool gatherable = a.srcStep % 4 == 0 &&
        static_cast<unsigned long long>(a.srcStep / 4) * static_cast<unsigned long long>(a.srcHeight) < (1ull << 31);
    // For example, dstWidth 100 with 8 lanes gives vecEnd 96: pixels 0 to 95 go by vector and 96
    // to 99 through scalarPixels.
    const int vecEnd = gatherable ? a.dstWidth / n * n : 0;
    const GatherFetch fetch{reinterpret_cast<const int32_t*>(a.src), static_cast<int>(a.srcStep / 4), di, df};
    const VecOps::F zero = hn::Zero(df);
    const VecOps::F width = hn::Set(df, static_cast<float>(a.srcWidth));
    const VecOps::F height = hn::Set(df, static_cast<float>(a.srcHeight));
    for (int y = y0; y < y1; ++y)
    {
        const float* xr = rowPtr<float>(a.xmap, a.xmapStep, y);
        const float* yr = rowPtr<float>(a.ymap, a.ymapStep, y);
        for (int x = 0; x < vecEnd; x += n)
        {
            const VecOps::F sx = hn::LoadU(df, xr + x);
            const VecOps::F sy = hn::LoadU(df, yr + x);
            const VecOps::M out =
                hn::Or(hn::Or(hn::Lt(sx, zero), hn::Ge(sx, width)), hn::Or(hn::Lt(sy, zero), hn::Ge(sy, height)));
            // When every lane is outside, no sample is taken and the output is written directly.
            if (hn::AllTrue(df, out))
            {
                if (a.kind == ReprojectRowArgs::WeightedAccumulate)
                {
                    // A later pass into dst has nothing to add and leaves dst as it is; the first
                    // pass, or a byte output, still has to be written.
                    if (a.first || a.toBytes)
                        weightedStore(a, y, x, zero, zero, zero, out, zero);
                    continue;
                }
                if (a.kind == ReprojectRowArgs::To8U)
                    std::memset(rowPtr<unsigned char>(a.dst, a.dstStep, y) + 4 * x, 0, 4 * static_cast<std::size_t>(n));
                else
                    std::memset(rowPtr<unsigned char>(a.dst, a.dstStep, y) + 8 * x, 0, 8 * static_cast<std::size_t>(n));
                continue;
            }
            VecOps::F v[3];
            arith::sample(o, fetch, a.srcWidth, a.srcHeight, sx, sy, v);
            const hn::Mask<DI> outI = hn::RebindMask(di, out);
            switch (a.kind)
            {
            case ReprojectRowArgs::To8U:
            {
                VecOps::I word = hn::ConvertTo(di, v[0]);
                word = hn::Or(word, hn::ShiftLeft<8>(hn::ConvertTo(di, v[1])));
                word = hn::Or(word, hn::ShiftLeft<16>(hn::ConvertTo(di, v[2])));
                // B, G and R are truncated and shifted to bytes 0, 1 and 2 of each pixel's word;
                // outside lanes become 0.
                word = hn::IfThenZeroElse(outI, word);
                hn::StoreU(word, di, rowPtr<int32_t>(a.dst, a.dstStep, y) + x);
                break;
            }
            case ReprojectRowArgs::To16S:
            {
                VecOps::I lo = hn::Or(hn::ConvertTo(di, v[0]), hn::ShiftLeft<16>(hn::ConvertTo(di, v[1])));
                VecOps::I hi = hn::ConvertTo(di, v[2]);
                lo = hn::IfThenZeroElse(outI, lo);
                hi = hn::IfThenZeroElse(outI, hi);
                // StoreInterleaved2 writes lo then hi for each lane, so each 8-byte pixel gets B
                // and G in its first word and R in its second.
                hn::StoreInterleaved2(lo, hi, di, rowPtr<int32_t>(a.dst, a.dstStep, y) + 2 * x);
                break;
            }
            case ReprojectRowArgs::WeightedAccumulate:
            {
                const VecOps::F w = hn::LoadU(df, rowPtr<float>(a.weight, a.weightStep, y) + x);
                weightedStore(a, y, x, v[0], v[1], v[2], out, w);
                break;
            }
            }
        }
        // Handles the rest of the row, or the whole row when vecEnd is 0.
        scalarPixels(a, y, vecEnd, a.dstWidth);
    }
}

void RoundImpl(const float* in, float* out, std::size_t count)
{
    const VecOps o{};
    const DF df{};
    const std::size_t n = hn::Lanes(df);
    std::size_t i = 0;
    // Full vectors first, then a scalar tail using the per-pixel roundToByte.
    for (; i + n <= count; i += n)
        hn::StoreU(arith::roundToByte(o, hn::LoadU(df, in + i)), df, out + i);
    for (; i < count; ++i)
        out[i] = cubic::roundToByte(cubic::ScalarOps{}, in[i]);
}

#else

void RowsImpl(const ReprojectRowArgs& a, int y0, int y1)
{
    // Without native FMA, every pixel of every row goes through the per-pixel form.
    for (int y = y0; y < y1; ++y)
        scalarPixels(a, y, 0, a.dstWidth);
}

void RoundImpl(const float* in, float* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = cubic::roundToByte(cubic::ScalarOps{}, in[i]);
}

#endif

} // namespace HWY_NAMESPACE
} // namespace reproject_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace reproject_rows
{
HWY_EXPORT(RowsImpl);
HWY_EXPORT(RoundImpl);
} // namespace reproject_rows

void reprojectCubicRows(const ReprojectRowArgs& args, int y0, int y1)
{
    // HWY_DYNAMIC_DISPATCH calls the copy compiled for the best target this processor supports.
    HWY_DYNAMIC_DISPATCH(reproject_rows::RowsImpl)(args, y0, y1);
}

void roundToByteRows(const float* in, float* out, std::size_t n)
{
    HWY_DYNAMIC_DISPATCH(reproject_rows::RoundImpl)(in, out, n);
}
#endif
