#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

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

bool validateLaunch(Dim2 grid, Dim2 block)
{
    const bool ok = grid.x > 0 && grid.y > 0 && block.x > 0 && block.y > 0 && block.x <= 1024 && block.y <= 1024 &&
                    static_cast<unsigned long long>(block.x) * block.y <= 1024 && grid.x <= 2147483647u &&
                    grid.y <= 65535u;
    if (!ok)
        setLastError(ErrorInvalidConfiguration);
    return ok;
}
} // namespace detail

} // namespace gpu
