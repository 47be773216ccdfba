#pragma once

#include "platform/gpu/GpuMat.h"

#include <vector>

// Passes B, G and R of a CV_8UC4 image through one 256-entry table; the fourth byte
// becomes 0. dst is created as CV_8UC4 of src's size and may be src itself. Runs on the
// default stream; the table lives in constant memory shared by the whole process, so
// calls come from one host thread at a time.
void cudaTransform(const gpu::GpuMat& src, gpu::GpuMat& dst, const std::vector<unsigned char>& lut);
