#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>

namespace gpu
{
namespace detail
{

// The header fields and reference-counted memory that GpuMat and HostMem share, and their
// one rule for create.
class ImageBuffer
{
public:
    int type() const { return type_; }
    int depth() const { return CV_MAT_DEPTH(type_); }
    int channels() const { return CV_MAT_CN(type_); }
    std::size_t elemSize() const { return CV_ELEM_SIZE(type_); }
    std::size_t elemSize1() const { return CV_ELEM_SIZE1(type_); }
    cv::Size size() const { return cv::Size(cols, rows); }
    bool empty() const { return data == nullptr; }

    int rows = 0;
    int cols = 0;
    std::size_t step = 0;
    unsigned char* data = nullptr;

protected:
    // Memory for rows x cols elements, `rowBytes` bytes a row; sets the row step.
    using Allocate = unsigned char* (*)(int rows, int cols, std::size_t rowBytes, std::size_t& step);
    using Free = void (*)(unsigned char*);

    ImageBuffer() = default;
    ImageBuffer(const ImageBuffer&) = default;
    ImageBuffer& operator=(const ImageBuffer&) = default;
    ImageBuffer(ImageBuffer&& other) noexcept;
    ImageBuffer& operator=(ImageBuffer&& other) noexcept;
    ~ImageBuffer() = default;

    // Keeps the memory when it already has this size and type (a view included); otherwise
    // releases it and, unless rows or cols is 0, allocates new memory.
    void create(int rows, int cols, int type, Allocate allocate, Free free);
    void release();

    int type_ = 0;
    std::shared_ptr<unsigned char> buffer_;
};

} // namespace detail
} // namespace gpu
