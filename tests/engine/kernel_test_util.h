#pragma once

// Helpers of the kernel tests: upload, download, comparison and checking raised errors.

#include "platform/gpu/GpuMat.h"
#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>


inline gpu::GpuMat toGpu(const cv::Mat& m)
{
    gpu::GpuMat g;
    g.upload(m);
    return g;
}

inline cv::Mat toHost(const gpu::GpuMat& g)
{
    cv::Mat m;
    g.download(m);
    return m;
}

inline bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
