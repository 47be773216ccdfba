#pragma once

// Integer pyramid functions of the multi-band blender (its pixel arithmetic is in
// CudaPixelArith.h). Images are CV_16SC1 (alpha and weight levels, 256 = full), CV_32SC1
// (raw sums), CV_16SC4 and CV_32SC4 (image levels; only B, G, R take part, the fourth
// channel keeps its value unless stated). Every function enqueues one kernel on `stream`
// without waiting and does not query launch errors. Outputs are made with create, so an
// output that already has the right size and type (a view included) is written in place.

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Stream.h"

#include <opencv2/core.hpp>

// Reduction by the 5 x 5 kernel (1 4 6 4 1)^2 / 256. Rows reflect at the borders; columns
// wrap around when horiWrap is true, else reflect. dstSize (0, 0) means
// ((cols + 1) / 2, (rows + 1) / 2), which is also the largest size accepted. The
// destination must not share memory with the source.
void pyramidDown16SC1To16SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                             gpu::Stream& stream);
// The raw weighted sum (weights total 256), CV_32SC1.
void pyramidDown16SC1To32SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                             gpu::Stream& stream);
// Alpha-weighted reduction: B, G, R = sum x 256 / scale (truncated), all four channels 0
// where scale is 0. dst has scale's size, which must not exceed the reduced source size.
void pyramidDown16SC4To16SC4(const gpu::GpuMat& src, const gpu::GpuMat& scale, gpu::GpuMat& dst, bool horiWrap,
                             gpu::Stream& stream);

// Expansion: taps (1 6 1) on even and (4 4) on odd positions of each axis, (S + 32) >> 6.
// dstSize (0, 0) means twice the source; at most twice the source is the caller's contract.
void pyramidUp16SC4To16SC4(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                           gpu::Stream& stream);
void pyramidUp32SC4To32SC4(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                           gpu::Stream& stream);

// The Laplacian level of image (next its reduction) accumulated with its weight in one
// pass: dst.bgr += (image.bgr - expand(next).bgr) x weight, the values of
// pyramidUp16SC4To16SC4, subtract16SC4 and accumulate16SC4To32SC4 in turn. With first, dst
// is assigned instead (fourth channel 0), as if it had been cleared before.
void accumulateLaplacian16SC4To32SC4(const gpu::GpuMat& image, const gpu::GpuMat& next, const gpu::GpuMat& weight,
                                     gpu::GpuMat& dst, bool first, bool horiWrap, gpu::Stream& stream);
// One step of the collapse in one pass: level = expand(next) + level normalised as by
// normalize32SC4 (by weight unless weight is empty), the values of normalize32SC4,
// pyramidUp32SC4To32SC4 and add32SC4 in turn. The To8UC4 form stores the step's result in
// result as bytes (saturated, as convertTo does), 0 in all channels where uncovered is set,
// and leaves level unchanged.
void collapseLevel32SC4(const gpu::GpuMat& next, gpu::GpuMat& level, const gpu::GpuMat& weight, bool horiWrap,
                        gpu::Stream& stream);
void collapseLevel32SC4To8UC4(const gpu::GpuMat& next, const gpu::GpuMat& level, const gpu::GpuMat& weight,
                              const gpu::GpuMat& uncovered, gpu::GpuMat& result, bool horiWrap, gpu::Stream& stream);
