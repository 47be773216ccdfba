/*
 * Moves, reallocation and release of the header and counted memory that GpuMat and HostMem share.
 * create compares the request with the current header, so a matching view keeps its memory. Moves
 * leave the source empty but with its old type.
 */
#include "platform/gpu/ImageBuffer.h"

namespace gpu
{
namespace detail
{

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : rows(other.rows), cols(other.cols), step(other.step), data(other.data), type_(other.type_),
      buffer_(std::move(other.buffer_))
{
    // The source keeps type_, so it is empty but still reports its previous type().
    other.rows = other.cols = 0;
    other.step = 0;
    other.data = nullptr;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept
{
    if (this != &other)
    {
        rows = other.rows;
        cols = other.cols;
        step = other.step;
        data = other.data;
        type_ = other.type_;
        buffer_ = std::move(other.buffer_);
        other.rows = other.cols = 0;
        other.step = 0;
        other.data = nullptr;
    }
    return *this;
}

void ImageBuffer::create(int rows_, int cols_, int type, Allocate allocate, Free free)
{
    // Only the depth and channel bits are kept, so extra flag bits in `type` cannot defeat the
    // equality check below.
    type = CV_MAT_TYPE(type);
    CV_Assert(rows_ >= 0 && cols_ >= 0);
    // data must be non-null, so an empty buffer never counts as a match and always takes the
    // release path.
    if (data && rows == rows_ && cols == cols_ && type_ == type)
        return;
    release();
    type_ = type;
    // A zero size still records the type, so the result is empty() but type() is the requested
    // one.
    if (rows_ == 0 || cols_ == 0)
        return;
    std::size_t newStep = 0;
    unsigned char* p = allocate(rows_, cols_, static_cast<std::size_t>(cols_) * CV_ELEM_SIZE(type), newStep);
    // The backend's free is the deleter, so the memory goes back to its allocator when the last
    // sharing copy drops it.
    buffer_.reset(p, free);
    rows = rows_;
    cols = cols_;
    step = newStep;
    data = p;
}

void ImageBuffer::release()
{
    buffer_.reset();
    rows = cols = 0;
    step = 0;
    data = nullptr;
}

} // namespace detail
} // namespace gpu
