#pragma once

// Row forms of the multi-band blender's integer kernels (CudaPyramid2.h, CudaPixelArith.h)
// for the CPU backend: SIMD over the pixels of a row, chosen at run time for the processor.
// Each function writes columns [0, c) of rows [y0, y1) exactly as the per-thread kernel
// does and returns c; the caller writes the remaining columns with the per-pixel form.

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

struct BlendRowArgs
{
    enum Kind
    {
        // Reductions: src -> dst; Down16SC4Scaled divides by `weight` (CV_32SC1).
        Down16SC1To16SC1,
        Down16SC1To32SC1,
        Down16SC4Scaled,
        // Expansions of src (the coarser level) to dst's size.
        Up16SC4,
        Up32SC4,
        Laplacian, // image, weight (CV_16SC1), dst accumulator, first
        Collapse,  // dst level (read from `image` when toBytes, dst then holds the bytes),
                   // weight (CV_32SC1, absent: by shift), mask (uncovered, CV_8UC1, may be absent)
        // Pointwise, over dst's size.
        Accumulate16SC1, // dst += src
        Accumulate16SC4, // dst += src x weight (CV_16SC1)
        Add32SC4,        // dst = src + image
        Subtract16SC4,   // dst = src - image
        Normalize32SC4,  // dst by shift, or by weight (CV_32SC1) when present
        ScaledSet16SC1   // dst = value where mask (CV_32SC1) != 0
    };
    Kind kind = Down16SC1To16SC1;
    RowView src, dst, image, weight, mask;
    bool wrap = false;
    bool first = false;
    bool toBytes = false;
    short value = 0;
};

// The reductions.
int pyramidDownRows(const BlendRowArgs& args, int y0, int y1);
// The expansion family (Up16SC4 .. Collapse).
int pyramidExpandRows(const BlendRowArgs& args, int y0, int y1);
// The pointwise kernels.
int pixelArithRows(const BlendRowArgs& args, int y0, int y1);

// The rest of a row form: pixel(y, x) for the columns [done, cols) of rows [y0, y1).
template <class Pixel>
void finishRows(int done, int cols, int y0, int y1, const Pixel& pixel)
{
    for (int y = y0; y < y1; ++y)
        for (int x = done; x < cols; ++x)
            pixel(y, x);
}
