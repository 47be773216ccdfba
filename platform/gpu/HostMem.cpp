#include "platform/gpu/HostMem.h"
#include "platform/gpu/Error.h"

#include <cstdlib>

#if defined(ZTVO_GPU_CUDA)
#  include <cuda_runtime.h>
#endif

namespace gpu
{

namespace
{

#if defined(ZTVO_GPU_CUDA)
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
#else
constexpr std::size_t kPage = 4096;

// Continuous rows: step = cols x elemSize.
unsigned char* allocatePinned(int rows, int, std::size_t rowBytes, std::size_t& step)
{
    step = rowBytes;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
    void* p = nullptr;
    if (posix_memalign(&p, kPage, bytes) != 0 || !p)
        checkError(ErrorMemoryAllocation, "gpu::HostMem::create", __FILE__, __LINE__);
    return static_cast<unsigned char*>(p);
}

void freePinned(unsigned char* p)
{
    std::free(p);
}
#endif

} // namespace

HostMem::HostMem(int rows_, int cols_, int type)
{
    create(rows_, cols_, type);
}

HostMem::HostMem(cv::Size size, int type)
{
    create(size.height, size.width, type);
}

void HostMem::create(int rows_, int cols_, int type)
{
    ImageBuffer::create(rows_, cols_, type, allocatePinned, freePinned);
}

cv::Mat HostMem::createMatHeader() const
{
    if (empty())
        return cv::Mat();
    return cv::Mat(rows, cols, type_, data, step);
}

} // namespace gpu
