#pragma once

// Conversion of the stitched panorama for the encoders: BGR32 (CV_8UC4, the fourth byte
// unread) to YUV420P or NV12, BT.601 limited range in fixed point. The conversions need
// even rows and cols; their chroma comes from the left column of each 2 x 2 block.

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Stream.h"

// y: rows x cols, u and v: rows/2 x cols/2, all CV_8UC1.
void cvtBGR32ToYUV420P(const gpu::GpuMat& bgr32, gpu::GpuMat& y, gpu::GpuMat& u, gpu::GpuMat& v,
                       gpu::Stream& stream);
// y: rows x cols, uv: rows/2 x cols bytes (U at even, V at odd positions), CV_8UC1.
// With the null stream both conversions are finished on return and report device errors;
// with another stream they are only enqueued.
void cvtBGR32ToNV12(const gpu::GpuMat& bgr32, gpu::GpuMat& y, gpu::GpuMat& uv, gpu::Stream& stream);
