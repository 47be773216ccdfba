#pragma once

#include <opencv2/core.hpp>

// Input-contract check: raises cv::Exception with code -215 (cv::Error::StsAssert), the
// condition's text as written, the given function name and this file and line.
#define ZTVO_CHECK(condition, functionName)                                                    \
    do                                                                                         \
    {                                                                                          \
        if (!(condition))                                                                      \
            cv::error(cv::Error::StsAssert, #condition, functionName, __FILE__, __LINE__);     \
    } while (0)
