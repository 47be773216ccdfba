/*
 * Defines the default printer, which forwards the format and arguments to vprintf.
 */
#include "platform/base/LogCallback.h"

#include <cstdio>

int defaultLogPrintf(const char* format, va_list args)
{
    return std::vprintf(format, args);
}
