#pragma once

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Stream.h"

#include <vector>

// Passes B, G and R of a CV_8UC4 image through one 256-entry table; the fourth byte
// becomes 0. dst is created as CV_8UC4 of src's size and may be src itself. Enqueued on
// `stream` without waiting; the table is copied into the launch, so the caller's vector may
// change as soon as the call returns and calls on other streams or threads are independent.
void cudaTransform(const gpu::GpuMat& src, gpu::GpuMat& dst, const std::vector<unsigned char>& lut,
                   gpu::Stream& stream);
