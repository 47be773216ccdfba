#pragma once

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Stream.h"

// Bicubic resampling of a CV_8UC4 image through per-pixel lookup maps (CV_32FC1, source
// column and row of every destination pixel). Destination pixels whose map entry lies
// outside the source get 0 (8U, 16S) or are left alone (weighted form). The destination
// must not share memory with the source.

// dst: CV_8UC4 of the maps' size, (B, G, R, 0).
void cudaReproject(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap, const gpu::GpuMat& ymap,
                   gpu::Stream& stream);

// dst: CV_16SC4 of the maps' size, (B, G, R, 0) with values 0..255.
void cudaReprojectTo16S(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap,
                        const gpu::GpuMat& ymap, gpu::Stream& stream);

// dst: CV_32FC4 accumulator of the maps' size; each covered pixel's B, G, R gain
// weight x sample (one rounding) and its fourth channel becomes 0. An accumulator of
// another size or type is created and zeroed first.
void cudaReprojectWeightedAccumulateTo32F(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap,
                                          const gpu::GpuMat& ymap, const gpu::GpuMat& weight, gpu::Stream& stream);

// The first camera of a weighted sum: the same values as cudaReprojectWeightedAccumulateTo32F
// into an accumulator cleared to 0, without the separate clear (dst is created CV_32FC4 of
// the maps' size and every pixel written).
void cudaReprojectWeightedFirstTo32F(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap,
                                     const gpu::GpuMat& ymap, const gpu::GpuMat& weight, gpu::Stream& stream);

// The last camera of a weighted sum: result (CV_8UC4 of the maps' size) = accum with this
// camera accumulated, stored as convertTo stores it (nearest, ties to even, saturated);
// accum is not changed. An empty accum stands for a cleared one (a single camera).
void cudaReprojectWeightedAccumulateTo8U(const gpu::GpuMat& src, const gpu::GpuMat& accum, const gpu::GpuMat& xmap,
                                         const gpu::GpuMat& ymap, const gpu::GpuMat& weight, gpu::GpuMat& result,
                                         gpu::Stream& stream);
