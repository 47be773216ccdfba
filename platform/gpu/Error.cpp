/*
 * Keeps a per-thread last error, which setLastError records and the detail functions read, either
 * resetting it to Success or leaving it, and turns any code other than Success into a
 * cv::Exception.
 */
#include "platform/gpu/Error.h"

#include <opencv2/core.hpp>

namespace gpu
{

namespace
{
thread_local Error lastError = Success;
}

void setLastError(Error error)
{
    lastError = error;
}

void checkError(Error error, const char* func, const char* file, int line)
{
    if (error != Success)
        cv::error(cv::Error::GpuApiCallError, getErrorString(error), func, file, line);
}

namespace detail
{
Error takeRecordedError()
{
    const Error e = lastError;
    lastError = Success;
    return e;
}

Error recordedError()
{
    return lastError;
}
} // namespace detail

} // namespace gpu
