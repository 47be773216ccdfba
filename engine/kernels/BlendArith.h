#pragma once

// Per-pixel integer arithmetic shared by the pyramid and pixel-arithmetic kernels of the
// multi-band blender, on both backends: 32-bit sums wrap as on a device, and the two
// normalisations of an accumulated level.

#include "platform/gpu/GpuDefs.h"

namespace blend_arith
{

GPU_HD int wrapAdd(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

GPU_HD int wrapSub(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

// Weights that total 256: (v + 128) >> 8.
GPU_HD int normalizeByShift(int v)
{
    return wrapAdd(v, 128) >> 8;
}

// v divided by the summed weight d (the caller passes 1 where the sum is 0).
GPU_HD int normalizeByWeight(int v, int d)
{
    // The one quotient that does not fit in 32 bits wraps, as on the device.
    if (d < 0)
        return d == -1 ? wrapSub(0, v) : v / d;
    // Nearest, halves up: with d = 256 this is the (v + 128) >> 8 of the unweighted form.
    // Truncation would pull every band toward zero, and the collapse spreads the coarse
    // levels' share of that over wide areas.
    const int n = wrapAdd(v, d >> 1);
    const int q = n / d;
    return q * d > n ? q - 1 : q;
}

} // namespace blend_arith
