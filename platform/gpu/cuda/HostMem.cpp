// Page-locked host memory of the CUDA runtime.

#include "platform/gpu/HostMem.h"
#include "platform/gpu/Error.h"

#include <cuda_runtime.h>

namespace gpu
{
namespace detail
{

// Continuous rows: step = cols x elemSize.
unsigned char* allocatePinned(int rows, int, std::size_t rowBytes, std::size_t& step)
{
    step = rowBytes;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
    void* p = nullptr;
    ZTVO_GPU_CHECK(static_cast<Error>(cudaHostAlloc(&p, bytes, cudaHostAllocDefault)), "gpu::HostMem::create");
    return static_cast<unsigned char*>(p);
}

void freePinned(unsigned char* p)
{
    cudaFreeHost(p);
}

} // namespace detail
} // namespace gpu
