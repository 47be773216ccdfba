// Errors of the CUDA runtime, after those the layer records itself.

#include "platform/gpu/Error.h"

#include <cuda_runtime.h>

namespace gpu
{

Error getLastError()
{
    const Error own = detail::takeRecordedError();
    const Error device = static_cast<Error>(cudaGetLastError());
    return own != Success ? own : device;
}

Error peekAtLastError()
{
    const Error own = detail::recordedError();
    return own != Success ? own : static_cast<Error>(cudaPeekAtLastError());
}

const char* getErrorString(Error error)
{
    return cudaGetErrorString(static_cast<cudaError_t>(error));
}

Error deviceSynchronize()
{
    return static_cast<Error>(cudaDeviceSynchronize());
}

} // namespace gpu
