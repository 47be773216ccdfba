#pragma once

// Row forms of the pyramid expansions and of the Laplacian and collapse passes built on
// them (CudaPyramid2.h): the expansion of the coarser level `src` / `next` to the finer
// level's size, rows reflected at the borders.

#include "engine/kernels/rows/BlendRows.h"

struct PyramidUpRows
{
    RowView src, dst; // dst: the finer level
    bool wrap = false; // columns wrap around instead of reflecting
};

// dst = the expansion of src, CV_16SC4 or CV_32SC4; the fourth channel is left alone.
int pyramidUp16SC4Rows(const PyramidUpRows& a, int y0, int y1);
int pyramidUp32SC4Rows(const PyramidUpRows& a, int y0, int y1);

struct LaplacianRows
{
    RowView next;   // CV_16SC4, the coarser level
    RowView image;  // CV_16SC4, the level
    RowView weight; // CV_16SC1 over image
    RowView dst;    // CV_32SC4 accumulator over image
    bool wrap = false;
    bool first = false; // the first camera assigns (0 in the fourth channel) instead of adding
};

// dst.bgr += (image - expansion of next).bgr x weight.
int accumulateLaplacianRows(const LaplacianRows& a, int y0, int y1);

struct CollapseRows
{
    RowView next;      // CV_32SC4, the coarser level
    RowView level;     // CV_32SC4
    RowView weight;    // CV_32SC1 over level; absent: normalised by shift
    RowView bytes;     // CV_8UC4 over level; absent: the result goes back to level
    RowView uncovered; // CV_8UC1 over level, bytes only: 0 in all four channels where set; may be absent
    bool wrap = false;
};

// level (or bytes, saturated) = expansion of next + normalised level.
int collapseLevelRows(const CollapseRows& a, int y0, int y1);
