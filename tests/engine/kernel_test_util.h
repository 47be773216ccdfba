#pragma once

// Helpers of the kernel tests: upload, download and checking raised errors.

#include "platform/gpu/GpuMat.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <string>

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

// Runs f and expects a cv::Exception with this code, message and function name.
inline void expectCvError(const std::function<void()>& f, int code, const std::string& err, const std::string& func)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected " << func << ": " << err;
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, code) << e.err;
        EXPECT_EQ(e.err, err);
        EXPECT_EQ(e.func, func);
    }
}

inline bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
