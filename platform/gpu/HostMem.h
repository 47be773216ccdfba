#pragma once

#include <opencv2/core.hpp>

#include <memory>

namespace gpu
{

// Page-locked host memory (aligned memory on the CPU backend), reference counted: copies
// share the buffer, and useCount() tells how many HostMem objects refer to it.
class HostMem
{
public:
    HostMem() = default;
    HostMem(int rows, int cols, int type);
    HostMem(cv::Size size, int type);

    // Allocates unless the buffer already has this size and type. Rows are continuous.
    void create(int rows, int cols, int type);
    void create(cv::Size size, int type) { create(size.height, size.width, type); }
    void release();

    // A cv::Mat over this memory; it does not keep the memory alive.
    cv::Mat createMatHeader() const;

    // Number of HostMem objects sharing this buffer; 0 when empty.
    long useCount() const { return buffer_.use_count(); }

    int type() const { return type_; }
    int channels() const { return CV_MAT_CN(type_); }
    std::size_t elemSize() const { return CV_ELEM_SIZE(type_); }
    cv::Size size() const { return cv::Size(cols, rows); }
    bool empty() const { return data == nullptr; }

    int rows = 0;
    int cols = 0;
    std::size_t step = 0;
    unsigned char* data = nullptr;

private:
    int type_ = 0;
    std::shared_ptr<unsigned char> buffer_;
};

namespace detail
{
// True when [data, data + bytes) lies inside one page-locked buffer (HostMem), which
// copies may read or write after the call that queued them has returned.
bool isPageLocked(const void* data, std::size_t bytes);
} // namespace detail

} // namespace gpu
