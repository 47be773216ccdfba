#pragma once

#include "platform/gpu/ImageBuffer.h"

#include <opencv2/core.hpp>

namespace gpu
{

// Page-locked host memory (aligned memory on the CPU backend), reference counted: copies
// share the buffer, and useCount() tells how many HostMem objects refer to it.
class HostMem : public detail::ImageBuffer
{
public:
    HostMem() = default;
    HostMem(int rows, int cols, int type);
    HostMem(cv::Size size, int type);

    // Allocates unless the buffer already has this size and type. Rows are continuous.
    void create(int rows, int cols, int type);
    void create(cv::Size size, int type) { create(size.height, size.width, type); }
    using ImageBuffer::release;

    // A cv::Mat over this memory; it does not keep the memory alive.
    cv::Mat createMatHeader() const;

    // Number of HostMem objects sharing this buffer; 0 when empty.
    long useCount() const { return buffer_.use_count(); }
};

namespace detail
{
// Page-locked memory of the backend for rows x cols elements of `rowBytes` bytes a row;
// rows are continuous (step = rowBytes).
unsigned char* allocatePinned(int rows, int cols, std::size_t rowBytes, std::size_t& step);
void freePinned(unsigned char* p);

// CPU backend: true when [data, data + bytes) lies inside one page-locked buffer (HostMem), which
// copies may read or write after the call that queued them has returned.
bool isPageLocked(const void* data, std::size_t bytes);
} // namespace detail

} // namespace gpu
