#pragma once

// Row form of the BGR32 -> YUV 4:2:0 conversions (CudaColorConvert.h) for the CPU backend:
// SIMD over the 2 x 2 blocks of a row of blocks, chosen at run time for the processor.

#include "engine/kernels/rows/BlendRows.h"

struct ColorRowArgs
{
    RowView bgr32;    // CV_8UC4, even size
    RowView y, u, v;  // planes; for NV12 `u` holds the interleaved pairs and `v` is absent
};

// Writes the blocks [0, c) of the block rows [by0, by1) exactly as the per-thread kernel
// does and returns c; the caller converts the remaining blocks per block.
int colorConvertRows(const ColorRowArgs& args, int by0, int by1);
