// The templates of CubicSample.h. No include guard on purpose: CubicSample.h includes it
// inside namespace cubic, and each SIMD row form once per target inside its own namespace,
// so that every target compiles the same arithmetic with its own instruction set.

#include "platform/gpu/GpuDefs.h"

// s + 0.5 truncated, limited to 0..255, as a whole float: the same result as rounding
// through double (trunc(double(s) + 0.5)) for every float s, NaN giving 0, with single
// precision operations only. s - trunc(s) is exact, so the half is tested without error.
template <class O>
GPU_HD typename O::F roundToByte(const O& o, typename O::F s)
{
    using F = typename O::F;
    const F t = o.trunc(s);
    F v = o.add(t, o.select(o.ge(o.sub(s, t), o.set(0.5f)), o.set(1.f), o.set(0.f)));
    v = o.select(o.ge(s, o.set(0.5f)), v, o.set(0.f)); // negative and NaN give 0
    return o.select(o.lt(v, o.set(255.f)), v, o.set(255.f));
}

// Weights of the cubic convolution (a = -1) at fraction t; tap 0 has weight -m0.
template <class O>
struct Weights
{
    typename O::F m0, w1, w2, w3;
};

template <class O>
GPU_HD Weights<O> weightsAt(const O& o, typename O::F t)
{
    const typename O::F tt = o.mul(t, t);
    Weights<O> w;
    w.m0 = o.mul(t, o.fma(t, o.sub(t, o.set(2.f)), o.set(1.f)));
    w.w1 = o.fma(tt, o.sub(t, o.set(2.f)), o.set(1.f));
    w.w2 = o.mul(t, o.fma(t, o.sub(o.set(1.f), t), o.set(1.f)));
    w.w3 = o.mul(tt, o.sub(t, o.set(1.f)));
    return w;
}

// One pass over four taps, rounded to a byte value.
template <class O>
GPU_HD typename O::F pass(const O& o, const Weights<O>& w, typename O::F p0, typename O::F p1, typename O::F p2,
                          typename O::F p3)
{
    typename O::F s = o.sub(o.mul(w.w1, p1), o.mul(w.m0, p0));
    s = o.fma(w.w2, p2, s);
    s = o.fma(w.w3, p3, s);
    return roundToByte(o, s);
}

// The four taps c[0..3] of row r: B, G, R of each into p[j]. A fetch with a row(c, r, p) of
// its own reads them together; otherwise they are read one by one.
template <class Fetch, class I, class F>
GPU_HD auto fetchTaps(const Fetch& fetch, const I* c, I r, F (*p)[3], int) -> decltype(fetch.row(c, r, p), void())
{
    fetch.row(c, r, p);
}
template <class Fetch, class I, class F>
GPU_HD void fetchTaps(const Fetch& fetch, const I* c, I r, F (*p)[3], long)
{
    for (int j = 0; j < 4; ++j)
        fetch(c[j], r, p[j][0], p[j][1], p[j][2]);
}

// Bicubic sample of B, G, R at (sx, sy) of a width x height source; fetch(column, row,
// b, g, r) reads the three channels of a pixel whose indices are already clamped.
template <class O, class Fetch>
GPU_HD void sample(const O& o, const Fetch& fetch, int width, int height, typename O::F sx, typename O::F sy,
                   typename O::F out[3])
{
    using F = typename O::F;
    using I = typename O::I;
    const I ix = o.toInt(sx);
    const I iy = o.toInt(sy);
    I c[4], r[4];
    for (int k = 0; k < 4; ++k)
    {
        c[k] = o.clampI(o.addI(ix, k - 1), 0, width - 1);
        r[k] = o.clampI(o.addI(iy, k - 1), 0, height - 1);
    }
    const Weights<O> wx = weightsAt(o, o.sub(sx, o.toFloat(c[1])));
    const Weights<O> wy = weightsAt(o, o.sub(sy, o.toFloat(r[1])));

    F rows[3][4];
    for (int k = 0; k < 4; ++k)
    {
        F p[4][3];
        fetchTaps(fetch, c, r[k], p, 0);
        for (int ch = 0; ch < 3; ++ch)
            rows[ch][k] = pass(o, wx, p[0][ch], p[1][ch], p[2][ch], p[3][ch]);
    }
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = pass(o, wy, rows[ch][0], rows[ch][1], rows[ch][2], rows[ch][3]);
}
