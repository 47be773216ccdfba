// Device memory and copies of the CUDA backend.

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Error.h"

#include <cuda_runtime.h>

namespace gpu
{

namespace
{

// Bytes of data in one row, without padding. For example, 640 columns of a 3-byte element give
// 1920.
std::size_t rowBytes(const GpuMat& m)
{
    return static_cast<std::size_t>(m.cols) * m.elemSize();
}

// Copies rows of width bytes between buffers whose rows start dstStep and srcStep bytes apart. The
// steps may exceed width when a buffer is pitched.
void copy2D(void* dst, std::size_t dstStep, const void* src, std::size_t srcStep, std::size_t width, int rows,
            cudaMemcpyKind kind, Stream* stream, const char* func)
{
    cudaError_t e;
    // A null pointer or the null stream gets the synchronous copy. Any other stream gets a queued
    // copy, and the caller must synchronise before using the result.
    if (stream && !stream->isNull())
        e = cudaMemcpy2DAsync(dst, dstStep, src, srcStep, width, static_cast<std::size_t>(rows), kind,
                              static_cast<cudaStream_t>(stream->handle()));
    else
        e = cudaMemcpy2D(dst, dstStep, src, srcStep, width, static_cast<std::size_t>(rows), kind);
    ZTVO_GPU_CHECK(static_cast<Error>(e), func);
}

} // namespace

namespace detail
{

// Rows > 1 and cols > 1 give a pitched buffer, otherwise step = cols x elemSize.
unsigned char* allocateDevice(int rows, int cols, std::size_t widthBytes, std::size_t& step)
{
    void* p = nullptr;
    cudaError_t e;
    // For 480 rows of 1920 bytes the runtime chooses an aligned step of at least 1920. A single
    // row or column is allocated unpadded, with step equal to the row width.
    if (rows > 1 && cols > 1)
        e = cudaMallocPitch(&p, &step, widthBytes, static_cast<std::size_t>(rows));
    else
    {
        step = widthBytes;
        e = cudaMalloc(&p, widthBytes * static_cast<std::size_t>(rows));
    }
    ZTVO_GPU_CHECK(static_cast<Error>(e), "gpu::GpuMat::create");
    return static_cast<unsigned char*>(p);
}

void freeDevice(unsigned char* p)
{
    cudaFree(p);
}

} // namespace detail

void GpuMat::upload(cv::InputArray arr, Stream& stream)
{
    const cv::Mat src = arr.getMat();
    // create gives this matrix the source's size and type first. An empty source leaves nothing to
    // copy.
    create(src.rows, src.cols, src.type());
    if (!empty())
        copy2D(data, step, src.data, src.step, rowBytes(*this), rows, cudaMemcpyHostToDevice, &stream,
               "gpu::GpuMat::upload");
}

void GpuMat::download(cv::OutputArray dstArr, Stream& stream) const
{
    // The header is copied before dst is created, so the copy uses the source's size and data as
    // they were, even when dst aliases this matrix.
    const GpuMat src = *this;
    dstArr.create(src.rows, src.cols, src.type());
    cv::Mat dst = dstArr.getMat();
    if (!src.empty())
        copy2D(dst.data, dst.step, src.data, src.step, rowBytes(src), src.rows, cudaMemcpyDeviceToHost, &stream,
               "gpu::GpuMat::download");
}

void GpuMat::copyTo(GpuMat& dst, Stream& stream) const
{
    const GpuMat src = *this;
    dst.create(src.rows, src.cols, src.type());
    // When dst already holds the source's data, for instance when dst is this matrix, nothing is
    // copied.
    if (!src.empty() && dst.data != src.data)
        copy2D(dst.data, dst.step, src.data, src.step, rowBytes(src), src.rows, cudaMemcpyDeviceToDevice, &stream,
               "gpu::GpuMat::copyTo");
}

} // namespace gpu
