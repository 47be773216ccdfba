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
