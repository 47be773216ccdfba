#pragma once

// Error codes of the gpu layer. Values and texts follow the CUDA runtime, so messages are
// the same on both backends.

namespace gpu
{

using Error = int;

enum : Error
{
    Success = 0,
    ErrorInvalidValue = 1,
    ErrorMemoryAllocation = 2,
    ErrorInvalidConfiguration = 9,
    ErrorInvalidDevice = 101,
    ErrorNoDevice = 100,
    ErrorLaunchFailure = 719,
};

// Returns the calling thread's last error and resets it to Success.
Error getLastError();
// Returns the calling thread's last error without resetting it.
Error peekAtLastError();
// Records an error as the calling thread's last error (the CPU backend's launches use it).
void setLastError(Error error);
const char* getErrorString(Error error);

// Raises cv::Exception with code -217 (GpuApiCallError) and the error's text when `error`
// is not Success.
void checkError(Error error, const char* func, const char* file, int line);

// Waits for all work of the device and returns the first error it reports.
Error deviceSynchronize();

namespace detail
{
// The error recorded by setLastError on the calling thread, returned and reset, or only
// returned; each backend's getLastError adds its device's own.
Error takeRecordedError();
Error recordedError();
} // namespace detail

} // namespace gpu

#define ZTVO_GPU_CHECK(expr, functionName) ::gpu::checkError((expr), functionName, __FILE__, __LINE__)
