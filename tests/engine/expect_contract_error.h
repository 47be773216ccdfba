#pragma once

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <string>

// Runs f and expects the contract error -215 with the given condition and function.
template <class F>
void expectContractError(F&& f, const std::string& condition, const std::string& function)
{
    try
    {
        f();
        ADD_FAILURE() << "no error for " << condition;
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, condition);
        EXPECT_EQ(e.func, function);
    }
}
