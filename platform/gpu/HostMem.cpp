/*
 * Sizes page-locked host images through the shared ImageBuffer rule, handing it the backend's
 * pinned allocator and freer, and exposes that memory as uncounted cv::Mat headers.
 */
#include "platform/gpu/HostMem.h"
#include "platform/gpu/Error.h"

namespace gpu
{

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
    ImageBuffer::create(rows_, cols_, type, detail::allocatePinned, detail::freePinned);
}

cv::Mat HostMem::createMatHeader() const
{
    // An empty buffer gives an empty Mat rather than a header over a null pointer.
    if (empty())
        return cv::Mat();
    return cv::Mat(rows, cols, type_, data, step);
}

} // namespace gpu
