#pragma once

// What the row forms of the multi-band blender's integer kernels share (PyramidDownRows.h,
// PyramidExpandRows.h, PixelArithRows.h): the view of an image they take and the per-pixel
// finish. A row form is SIMD over the pixels of a row, chosen at run time for the
// processor; it writes columns [0, c) of rows [y0, y1) exactly as the per-thread kernel
// does and returns c, and the caller writes the remaining columns with the per-pixel form.

#include "platform/gpu/GpuDefs.h"

#include <cstddef>
#include <type_traits>

struct RowView
{
    unsigned char* data = nullptr; // null: absent
    std::size_t step = 0;
    int cols = 0, rows = 0;

    template <class T>
    T* row(int y) const
    {
        return reinterpret_cast<T*>(data + static_cast<std::size_t>(y) * step);
    }
};

// A kernel's view of an image for its row form.
template <class T>
RowView viewOf(const gpu::PtrStep<T>& p, int cols, int rows)
{
    RowView v;
    v.data = reinterpret_cast<unsigned char*>(const_cast<std::remove_const_t<T>*>(p.data));
    v.step = p.step;
    v.cols = cols;
    v.rows = rows;
    return v;
}
template <class T>
RowView viewOf(const gpu::PtrStepSz<T>& p)
{
    return viewOf(p, p.cols, p.rows);
}

// The rest of a row form: pixel(y, x) for the columns [done, cols) of rows [y0, y1).
template <class Pixel>
void finishRows(int done, int cols, int y0, int y1, const Pixel& pixel)
{
    for (int y = y0; y < y1; ++y)
        for (int x = done; x < cols; ++x)
            pixel(y, x);
}
