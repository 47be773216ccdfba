// Errors of the CPU backend: refused launches (recorded per thread) and work that failed
// while running (the device's error).

#include "platform/gpu/Error.h"
#include "platform/gpu/cpu/Queue.h"

namespace gpu
{

Error getLastError()
{
    return detail::takeRecordedError();
}

Error peekAtLastError()
{
    return detail::recordedError();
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

} // namespace gpu
