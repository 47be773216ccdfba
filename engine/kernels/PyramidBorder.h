#pragma once

// Border policies of the pyramid kernels, shared by their per-thread and row forms; indices
// inside the image are never changed.

#include "platform/gpu/GpuDefs.h"

namespace pyramid_border
{

GPU_HD int absOf(int v)
{
    return v < 0 ? -v : v;
}

struct BrdReflect101 // holds the last index
{
    int last;
    GPU_HD int idx(int i) const
    {
        if (i < 0)
            return absOf(i) % (last + 1);
        if (i > last)
            return absOf(last - absOf(last - i)) % (last + 1);
        return i;
    }
};
using BrdColReflect101 = BrdReflect101; // rows
using BrdRowReflect101 = BrdReflect101; // columns when horiWrap is false

struct BrdRowWrap // columns; holds the width
{
    int width;
    GPU_HD int idx(int i) const
    {
        if (i < 0)
            return i - ((i - width + 1) / width) * width;
        if (i >= width)
            return i % width;
        return i;
    }
};

// The column of i in an image `cols` wide, by the column policy.
GPU_HD int columnOf(bool wrap, int cols, int i)
{
    return wrap ? BrdRowWrap{cols}.idx(i) : BrdRowReflect101{cols - 1}.idx(i);
}

} // namespace pyramid_border
