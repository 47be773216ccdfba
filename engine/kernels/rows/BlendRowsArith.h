// Shared pieces of the multi-band kernels' SIMD row forms (rows/*Rows.cpp). No include guard
// on purpose: each row form includes it once per target inside its target's namespace,
// after hwy/highway.h, on targets with at least four int32 lanes.
//
// Pixels of CV_xxC4 images are four int32 lanes (16-bit values promoted on load, truncated
// to their low 16 bits on store); the fourth channel's lanes are left to the caller.
//
// Divisions go through double: numerator and divisor are 32-bit integers, exact as doubles,
// and a quotient n / d that is not a whole number lies at least 1 / |d| from one, while the
// error of the rounded double quotient is at most |n / d| 2^-53 < 1 / |d| (|n| < 2^53); a
// whole quotient is exact. Truncating or rounding down the double quotient therefore gives
// the integer quotient's values.

namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<int32_t>;
using VI = hn::Vec<DI>;
using MI = hn::Mask<DI>;
using DU = hn::RebindToUnsigned<DI>;
using DS16 = hn::Rebind<int16_t, DI>;
using DU16 = hn::Rebind<uint16_t, DI>;
using DU8 = hn::Rebind<uint8_t, DI>;
using D64 = hn::Repartition<uint64_t, DI>;
using DH = hn::Half<DI>;
using DD = hn::Rebind<double, DH>;
using Idx = decltype(hn::IndicesFromVec(DI(), hn::Zero(DI())));

HWY_INLINE VI load(const int32_t* p)
{
    return hn::LoadU(DI(), p);
}
HWY_INLINE VI load(const int16_t* p)
{
    return hn::PromoteTo(DI(), hn::LoadU(DS16(), p));
}
HWY_INLINE void store(VI v, int32_t* p)
{
    hn::StoreU(v, DI(), p);
}
// Low 16 bits of every lane.
HWY_INLINE void store(VI v, int16_t* p)
{
    hn::StoreU(hn::BitCast(DS16(), hn::TruncateTo(DU16(), hn::BitCast(DU(), v))), DS16(), p);
}
HWY_INLINE VI shl(VI v, int k)
{
    return hn::ShiftLeftSame(v, k);
}
// 1 4 6 4 1 and 1 6 1 taps, summed with shifts.
HWY_INLINE VI taps14641(VI a, VI b, VI c, VI d, VI e)
{
    return hn::Add(hn::Add(hn::Add(a, e), shl(hn::Add(b, d), 2)), hn::Add(shl(c, 2), shl(c, 1)));
}
HWY_INLINE VI taps161(VI a, VI b, VI c)
{
    return hn::Add(hn::Add(a, c), hn::Add(shl(b, 2), shl(b, 1)));
}

// The lanes of the fourth channel of four-channel pixels.
HWY_INLINE MI fourthChannel()
{
    const DI di;
    return hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Set(di, 3));
}

// Per-pixel values of four-channel pixels: a vector holds N pixels' values, and quarter k
// spreads values k P .. k P + P - 1 (P = N / 4 pixels a vector) over their pixels' lanes.
struct Spread
{
    Idx idx[4];
    Spread()
    {
        const DI di;
        const int p = static_cast<int>(hn::Lanes(di) / 4);
        const VI base = hn::ShiftRight<2>(hn::Iota(di, 0));
        for (int k = 0; k < 4; ++k)
            idx[k] = hn::IndicesFromVec(di, hn::Add(base, hn::Set(di, k * p)));
    }
    HWY_INLINE VI operator()(VI perPixel, int k) const { return hn::TableLookupLanes(perPixel, idx[k]); }
};

// n / d for every lane (d != 0), truncated, or rounded down where floorPositive and d > 0.
HWY_INLINE VI divide(VI n, VI d, bool floorPositive)
{
    const DI di;
    const DH dh;
    const DD dd;
    auto part = [&](hn::Vec<DH> nh, hn::Vec<DH> dv) {
        const hn::Vec<DD> den = hn::PromoteTo(dd, dv);
        hn::Vec<DD> q = hn::Div(hn::PromoteTo(dd, nh), den);
        if (floorPositive)
            q = hn::IfThenElse(hn::Gt(den, hn::Zero(dd)), hn::Floor(q), q);
        return hn::DemoteTo(dh, q);
    };
    return hn::Combine(di, part(hn::UpperHalf(dh, n), hn::UpperHalf(dh, d)), part(hn::LowerHalf(n), hn::LowerHalf(d)));
}

// blend_arith::normalizeByShift.
HWY_INLINE VI normalizeByShift(VI v)
{
    return hn::ShiftRight<8>(hn::Add(v, hn::Set(DI(), 128)));
}

// blend_arith::normalizeByWeight with d != 0. The weights of a fully covered level, 256 (and 1
// where nothing is), divide by a shift: floor((v + 128) / 256) is (v + 128) >> 8.
HWY_INLINE VI normalizeByWeight(VI v, VI d)
{
    const DI di;
    const MI one = hn::Eq(d, hn::Set(di, 1));
    if (hn::AllTrue(di, hn::Or(one, hn::Eq(d, hn::Set(di, 256)))))
        return hn::IfThenElse(one, v, normalizeByShift(v));
    const MI positive = hn::Gt(d, hn::Zero(di));
    const VI n = hn::IfThenElse(positive, hn::Add(v, hn::ShiftRight<1>(d)), v);
    const VI q = divide(n, d, true);
    return hn::IfThenElse(hn::Eq(d, hn::Set(di, -1)), hn::Neg(v), q);
}

// The weight divisor of a normalisation: 1 where the weight is 0.
HWY_INLINE VI divisor(VI w)
{
    const DI di;
    return hn::IfThenElse(hn::Eq(w, hn::Zero(di)), hn::Set(di, 1), w);
}

template <class T>
T* rowOf(const RowView& v, int y)
{
    return v.row<T>(y);
}
