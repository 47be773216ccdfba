#pragma once

// Row forms of the multi-band blender's pointwise kernels (CudaPixelArith.h), over dst's
// (or image's) columns and rows.

#include "engine/kernels/rows/BlendRows.h"

struct AccumulateRows
{
    RowView src, dst;
};

// dst (CV_32SC1) += src (CV_16SC1).
int accumulate16SC1To32SC1Rows(const AccumulateRows& a, int y0, int y1);

struct WeightedAccumulateRows : AccumulateRows
{
    RowView weight; // CV_16SC1
};

// dst.bgr (CV_32SC4) += src.bgr (CV_16SC4) x weight.
int accumulate16SC4To32SC4Rows(const WeightedAccumulateRows& a, int y0, int y1);

struct BinaryRows
{
    RowView a, b, dst;
};

// dst.bgr = a.bgr + b.bgr (CV_32SC4) or a.bgr - b.bgr (CV_16SC4); dst's fourth channel is left alone.
int add32SC4Rows(const BinaryRows& r, int y0, int y1);
int subtract16SC4Rows(const BinaryRows& r, int y0, int y1);

struct NormalizeRows
{
    RowView image; // CV_32SC4
};

// image.bgr normalised by shift; the fourth channel is left alone.
int normalize32SC4Rows(const NormalizeRows& a, int y0, int y1);

struct NormalizeByWeightRows : NormalizeRows
{
    RowView weight; // CV_32SC1
};

// image normalised by weight (1 where it is 0), 0 in the fourth channel.
int normalize32SC4ByWeightRows(const NormalizeByWeightRows& a, int y0, int y1);

struct ScaledSetRows
{
    RowView image; // CV_16SC1
    RowView mask;  // CV_32SC1
    short value = 0;
};

// image = value where mask != 0, else 0.
int scaledSet16SC1Mask32SC1Rows(const ScaledSetRows& a, int y0, int y1);
