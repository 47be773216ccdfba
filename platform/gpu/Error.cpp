#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"
#include "platform/gpu/Queue.h"

#include <opencv2/core.hpp>

#if defined(ZTVO_GPU_CUDA)
#  include <cuda_runtime.h>
#endif

namespace gpu
{

namespace
{
thread_local Error lastError = Success;
}

#if defined(ZTVO_GPU_CUDA)

Error getLastError()
{
    const Error own = lastError;
    lastError = Success;
    const Error device = static_cast<Error>(cudaGetLastError());
    return own != Success ? own : device;
}

Error peekAtLastError()
{
    return lastError != Success ? lastError : static_cast<Error>(cudaPeekAtLastError());
}

const char* getErrorString(Error error)
{
    return cudaGetErrorString(static_cast<cudaError_t>(error));
}

Error deviceSynchronize()
{
    return static_cast<Error>(cudaDeviceSynchronize());
}

#else

Error getLastError()
{
    const Error e = lastError;
    lastError = Success;
    return e;
}

Error peekAtLastError()
{
    return lastError;
}

const char* getErrorString(Error error)
{
    switch (error)
    {
    case Success: return "no error";
    case ErrorInvalidValue: return "invalid argument";
    case ErrorMemoryAllocation: return "out of memory";
    case ErrorInvalidConfiguration: return "invalid configuration argument";
    case ErrorNoDevice: return "no CUDA-capable device is detected";
    case ErrorInvalidDevice: return "invalid device ordinal";
    case ErrorLaunchFailure: return "unspecified launch failure";
    default: return "unrecognized error code";
    }
}

Error deviceSynchronize()
{
    // A refused launch is not an execution error; work that failed while running is.
    detail::waitIdle();
    return detail::takeDeviceError();
}

#endif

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
