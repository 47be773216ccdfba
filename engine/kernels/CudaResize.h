#pragma once

// Resizing the stitched panorama for the encoders.

#include "platform/gpu/GpuMat.h"

#include <opencv2/core.hpp>

// Bilinear resize with every partial sum truncated; dst CV_8UC4 of dstSize, its fourth
// byte not written. Runs on the default stream and is finished on return.
void resize8UC4(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize);
