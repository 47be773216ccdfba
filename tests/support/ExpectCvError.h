#pragma once

// Checks of raised OpenCV errors: the code, the message and the function name, never what().

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <string>

// Runs f and expects a cv::Exception with this code, message and function name.
template <class F>
void expectCvError(F&& f, int code, const std::string& err, const std::string& func)
{
    try
    {
        f();
        ADD_FAILURE() << "no error from " << func << ", expected: " << err;
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, code) << func << ": " << e.err;
        EXPECT_EQ(e.err, err) << func;
        EXPECT_EQ(e.func, func);
    }
}

// Runs f and expects the contract error -215 with this condition text and function name.
template <class F>
void expectContractError(F&& f, const std::string& condition, const std::string& func)
{
    expectCvError(f, cv::Error::StsAssert, condition, func);
}
