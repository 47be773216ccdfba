#pragma once

#include "platform/gpu/GpuDefs.h"
#include "platform/gpu/GpuMat.h"

#include <math.h>

namespace gpu
{

// Read-only sampler over pitched memory: point sampling, clamp addressing on both axes,
// coordinates in pixels. Built per call from the image it reads.
template <class T>
struct Tex2D
{
    PtrStepSz<const T> img;

    Tex2D() = default;
    explicit Tex2D(const GpuMat& m) : img(m) {}

    GPU_HD T fetch(int x, int y) const
    {
        x = x < 0 ? 0 : (x >= img.cols ? img.cols - 1 : x);
        y = y < 0 ? 0 : (y >= img.rows ? img.rows - 1 : y);
        return img(y, x);
    }
    // The element that holds position (x, y); element (i, j) covers [i, i+1) x [j, j+1).
    GPU_HD T operator()(float x, float y) const { return fetch(f2i_rz(floorf(x)), f2i_rz(floorf(y))); }
};

} // namespace gpu
