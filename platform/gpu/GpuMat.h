#pragma once

#include "platform/gpu/GpuDefs.h"
#include "platform/gpu/ImageBuffer.h"
#include "platform/gpu/Stream.h"

#include <opencv2/core.hpp>

#include <memory>

namespace gpu
{

// A 2-D image in device memory (host memory on the CPU backend), reference counted like
// cv::Mat. Engine code never touches its elements on the host: copy it to a cv::Mat first.
class GpuMat : public detail::ImageBuffer
{
public:
    GpuMat() = default;
    GpuMat(int rows, int cols, int type);
    GpuMat(cv::Size size, int type);
    // A header over memory the caller owns; nothing is freed by the GpuMat.
    GpuMat(int rows, int cols, int type, void* data, std::size_t step = cv::Mat::AUTO_STEP);
    GpuMat(cv::Size size, int type, void* data, std::size_t step = cv::Mat::AUTO_STEP);
    // A view of a rectangle of m, sharing its memory.
    GpuMat(const GpuMat& m, cv::Rect roi);

    GpuMat(const GpuMat&) = default;
    GpuMat(GpuMat&& other) noexcept;
    GpuMat& operator=(const GpuMat&) = default;
    GpuMat& operator=(GpuMat&& other) noexcept;

    // Allocates unless the image already has this size and type (views included).
    // Rows > 1 and cols > 1 give a pitched buffer, otherwise step = cols x elemSize.
    void create(int rows, int cols, int type);
    void create(cv::Size size, int type) { create(size.height, size.width, type); }
    void release();

    void upload(cv::InputArray arr);
    void upload(cv::InputArray arr, Stream& stream);
    void download(cv::OutputArray dst) const;
    void download(cv::OutputArray dst, Stream& stream) const;

    void copyTo(GpuMat& dst) const;
    void copyTo(GpuMat& dst, Stream& stream) const;
    // Copies the pixels where mask (CV_8UC1 of this size) is not zero.
    void copyTo(GpuMat& dst, const GpuMat& mask) const;
    void copyTo(GpuMat& dst, const GpuMat& mask, Stream& stream) const;
    GpuMat clone() const;

    GpuMat& setTo(cv::Scalar value);
    GpuMat& setTo(cv::Scalar value, Stream& stream);
    GpuMat& setTo(cv::Scalar value, const GpuMat& mask);
    GpuMat& setTo(cv::Scalar value, const GpuMat& mask, Stream& stream);

    // Element conversion as cv::Mat::convertTo: value x alpha + beta, rounded and saturated.
    void convertTo(GpuMat& dst, int rtype) const;
    void convertTo(GpuMat& dst, int rtype, Stream& stream) const;
    void convertTo(GpuMat& dst, int rtype, double alpha, double beta = 0.0) const;
    void convertTo(GpuMat& dst, int rtype, double alpha, double beta, Stream& stream) const;

    GpuMat operator()(cv::Rect roi) const { return GpuMat(*this, roi); }

    bool isContinuous() const { return rows <= 1 || step == cols * elemSize(); }
    // True when the memory is owned (counted) rather than a header over user memory.
    bool ownsMemory() const { return static_cast<bool>(buffer_); }

    template <class T = unsigned char>
    T* ptr(int y = 0) { return reinterpret_cast<T*>(data + static_cast<std::size_t>(y) * step); }
    template <class T = unsigned char>
    const T* ptr(int y = 0) const { return reinterpret_cast<const T*>(data + static_cast<std::size_t>(y) * step); }

    template <class T>
    operator PtrStepSz<T>() const
    {
        PtrStepSz<T> p;
        p.data = reinterpret_cast<T*>(data);
        p.step = step;
        p.rows = rows;
        p.cols = cols;
        return p;
    }
    template <class T>
    operator PtrStep<T>() const
    {
        PtrStep<T> p;
        p.data = reinterpret_cast<T*>(data);
        p.step = step;
        return p;
    }

    // First and one past the last byte of the whole allocation (of the parent for a view).
    const unsigned char* datastart = nullptr;
    const unsigned char* dataend = nullptr;
};

// True when both images are non-empty and the byte ranges of their pixels overlap.
bool overlaps(const GpuMat& a, const GpuMat& b);

namespace detail
{
// Device memory of the backend for rows x cols elements of `rowBytes` bytes a row: rows > 1
// and cols > 1 give a pitched buffer, otherwise step = rowBytes.
unsigned char* allocateDevice(int rows, int cols, std::size_t rowBytes, std::size_t& step);
void freeDevice(unsigned char* p);
} // namespace detail

} // namespace gpu
