#pragma once

// The per-pixel arithmetic of the bicubic reprojection, written once over an arithmetic
// policy `O`: ScalarOps (float and int, the per-thread form on both backends) or a SIMD
// policy whose F, I and M are vectors and masks (the CPU backend's row form). Both forms
// therefore round in the same order: results are identical bit for bit.
//
// A policy provides F (float values), I (int values), M (float masks) and set, add, sub,
// mul, fma (one rounding), trunc, ge, lt, select, toInt (truncating), toFloat, clampI, addI.

#include "platform/gpu/GpuDefs.h"

#include <math.h>

namespace cubic
{

struct ScalarOps
{
    using F = float;
    using I = int;
    using M = bool;

    GPU_HD F set(float v) const { return v; }
    GPU_HD F add(F a, F b) const { return gpu::add_rn(a, b); }
    GPU_HD F sub(F a, F b) const { return gpu::sub_rn(a, b); }
    GPU_HD F mul(F a, F b) const { return gpu::mul_rn(a, b); }
    GPU_HD F fma(F a, F b, F c) const { return gpu::fma_rn(a, b, c); }
    GPU_HD F trunc(F v) const { return truncf(v); }
    GPU_HD M ge(F a, F b) const { return a >= b; }
    GPU_HD M lt(F a, F b) const { return a < b; }
    GPU_HD F select(M m, F a, F b) const { return m ? a : b; }
    GPU_HD I toInt(F v) const { return gpu::f2i_rz(v); }
    GPU_HD F toFloat(I v) const { return static_cast<float>(v); }
    GPU_HD I clampI(I v, int lo, int hi) const { return v < lo ? lo : (v > hi ? hi : v); }
    GPU_HD I addI(I v, int k) const { return v + k; }
};

#include "engine/kernels/CubicSampleArith.h"

// A float stored as a byte as convertTo does: nearest, ties to even, saturated, NaN 0.
GPU_HD unsigned char byteOf(float v)
{
    if (!(v == v))
        return 0;
    const float r = rintf(v);
    return r <= 0.f ? 0 : (r >= 255.f ? 255 : static_cast<unsigned char>(r));
}

// True where (sx, sy) has no source pixel; a NaN position counts as inside.
GPU_HD bool outside(float sx, float sy, int width, int height)
{
    return sx < 0.f || sx >= static_cast<float>(width) || sy < 0.f || sy >= static_cast<float>(height);
}

} // namespace cubic
