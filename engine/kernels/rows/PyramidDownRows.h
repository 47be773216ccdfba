#pragma once

// Row forms of the pyramid reductions (CudaPyramid2.h): each destination pixel is the
// 1 4 6 4 1 sum of the source around twice its position, rows reflected at the borders.

#include "engine/kernels/rows/BlendRows.h"

struct PyramidDownRows
{
    RowView src, dst; // dst: the next level, half of src's size rounded up
    bool wrap = false; // columns wrap around instead of reflecting
};

// dst (CV_16SC1) = the sums of src (CV_16SC1), rounded by 256.
int pyramidDown16SC1To16SC1Rows(const PyramidDownRows& a, int y0, int y1);
// dst (CV_32SC1) = the sums of src (CV_16SC1).
int pyramidDown16SC1To32SC1Rows(const PyramidDownRows& a, int y0, int y1);

struct PyramidDownScaledRows : PyramidDownRows
{
    RowView scale; // CV_32SC1 over dst
};

// dst (CV_16SC4) = the sums of src (CV_16SC4) x 256 / scale, 0 where scale is 0; the fourth
// channel is left alone.
int pyramidDown16SC4ScaledRows(const PyramidDownScaledRows& a, int y0, int y1);
