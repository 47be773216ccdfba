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
unsigned char* allocatePinned(std::size_t bytes)
{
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

unsigned char* allocatePinned(std::size_t bytes)
{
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
    type = CV_MAT_TYPE(type);
    CV_Assert(rows_ >= 0 && cols_ >= 0);
    if (data && rows == rows_ && cols == cols_ && type_ == type)
        return;
    release();
    type_ = type;
    if (rows_ == 0 || cols_ == 0)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(cols_) * CV_ELEM_SIZE(type);
    unsigned char* p = allocatePinned(rowBytes * static_cast<std::size_t>(rows_));
    buffer_.reset(p, freePinned);
    rows = rows_;
    cols = cols_;
    step = rowBytes;
    data = p;
}

void HostMem::release()
{
    buffer_.reset();
    rows = cols = 0;
    step = 0;
    data = nullptr;
}

cv::Mat HostMem::createMatHeader() const
{
    if (empty())
        return cv::Mat();
    return cv::Mat(rows, cols, type_, data, step);
}

} // namespace gpu
