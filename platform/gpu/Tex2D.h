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
    const unsigned char* data = nullptr;
    std::size_t step = 0;
    int cols = 0;
    int rows = 0;

    Tex2D() = default;
    explicit Tex2D(const GpuMat& m) : data(m.data), step(m.step), cols(m.cols), rows(m.rows) {}

    GPU_HD T fetch(int x, int y) const
    {
        x = x < 0 ? 0 : (x >= cols ? cols - 1 : x);
        y = y < 0 ? 0 : (y >= rows ? rows - 1 : y);
        return reinterpret_cast<const T*>(data + static_cast<std::size_t>(y) * step)[x];
    }
    // The element that holds position (x, y); element (i, j) covers [i, i+1) x [j, j+1).
    GPU_HD T operator()(float x, float y) const { return fetch(f2i_rz(floorf(x)), f2i_rz(floorf(y))); }
};

} // namespace gpu
