#pragma once

// Pointwise integer functions of the multi-band blender, on the image types of
// CudaPyramid2.h: only B, G, R take part, the fourth channel keeps its value unless stated.
// Every function enqueues one kernel on `stream` without waiting and does not query launch
// errors; outputs are made with create.

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Stream.h"

// dst += src.
void accumulate16SC1To32SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, gpu::Stream& stream);
// dst.bgr += src.bgr x weight.
void accumulate16SC4To32SC4(const gpu::GpuMat& src, const gpu::GpuMat& weight, gpu::GpuMat& dst,
                            gpu::Stream& stream);
// dst.bgr = a.bgr + b.bgr; dst may be a or b.
void add32SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream);
// dst.bgr = a.bgr - b.bgr (low 16 bits); dst may be a or b.
void subtract16SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream);
// In place: bgr = (v + 128) >> 8.
void normalize32SC4(gpu::GpuMat& image, gpu::Stream& stream);
// In place: bgr = v / weight (1 where weight is 0, truncated), fourth channel = 0.
void normalize32SC4(gpu::GpuMat& image, const gpu::GpuMat& weight, gpu::Stream& stream);
// In place: value where mask != 0, else 0.
void scaledSet16SC1Mask32SC1(gpu::GpuMat& image, short value, const gpu::GpuMat& mask, gpu::Stream& stream);
