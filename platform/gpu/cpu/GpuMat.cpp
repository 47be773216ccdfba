// Device memory and copies of the CPU backend: host memory, copies queued on the stream.

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/HostMem.h"
#include "platform/gpu/cpu/Queue.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gpu
{

namespace
{

std::size_t rowBytes(const GpuMat& m)
{
    return static_cast<std::size_t>(m.cols) * m.elemSize();
}

// Rows per piece of a copy or fill spread over the pool: about 256 KiB.
std::size_t rowsPerPiece(std::size_t rowBytes)
{
    const std::size_t rows = (256u << 10) / (rowBytes == 0 ? 1 : rowBytes);
    return rows == 0 ? 1 : rows;
}

// Runs op(firstRow, endRow) over the rows of an image of `rows` rows of `rowBytes` bytes.
template <class Op>
void byRows(int rows, std::size_t rowBytes, const Op& op)
{
    detail::parallelRanges(static_cast<std::size_t>(rows), rowsPerPiece(rowBytes),
                           [&](std::size_t a, std::size_t b) { op(static_cast<int>(a), static_cast<int>(b)); });
}

// A 2-D copy queued on the stream. Host memory that is not page-locked is copied before
// the call returns (behind the stream's earlier work), as a device copies pageable memory.
void copy2D(unsigned char* dst, std::size_t dstStep, const unsigned char* src, std::size_t srcStep,
            std::size_t width, int rows, Stream& stream, bool waitForIt)
{
    if (rows <= 0 || width == 0)
        return;
    auto work = [=] {
        byRows(rows, width, [&](int a, int b) {
            for (int y = a; y < b; ++y)
                std::memcpy(dst + static_cast<std::size_t>(y) * dstStep, src + static_cast<std::size_t>(y) * srcStep,
                            width);
        });
    };
    if (!waitForIt)
    {
        detail::enqueue(stream, work);
        return;
    }
    bool done = false;
    std::mutex m;
    std::condition_variable cv;
    detail::enqueue(stream, [&, work] {
        work();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

std::size_t hostBytes(const cv::Mat& m)
{
    return m.rows == 0 ? 0 : static_cast<std::size_t>(m.rows - 1) * m.step[0] + m.cols * m.elemSize();
}

} // namespace

namespace detail
{

constexpr std::size_t kPitch = 512;

// Rows > 1 and cols > 1 give a pitched buffer, otherwise step = cols x elemSize.
unsigned char* allocateDevice(int rows, int cols, std::size_t widthBytes, std::size_t& step)
{
    step = rows > 1 && cols > 1 ? (widthBytes + kPitch - 1) / kPitch * kPitch : widthBytes;
    void* p = nullptr;
    const std::size_t bytes = step * static_cast<std::size_t>(rows);
    if (posix_memalign(&p, 256, bytes) != 0 || !p)
        checkError(ErrorMemoryAllocation, "gpu::GpuMat::create", __FILE__, __LINE__);
    // Device memory is never cleared; make reads of unwritten pixels visible.
    std::memset(p, 0xCD, bytes);
    return static_cast<unsigned char*>(p);
}

void freeDevice(unsigned char* p)
{
    // Freeing device memory waits for the device, as queued work may still use it.
    if (!detail::onDeviceThread())
        detail::waitIdle();
    std::free(p);
}

} // namespace detail

void GpuMat::upload(cv::InputArray arr, Stream& stream)
{
    const cv::Mat src = arr.getMat();
    create(src.rows, src.cols, src.type());
    if (empty())
        return;
    const bool async = !stream.isNull() && detail::isPageLocked(src.data, hostBytes(src));
    copy2D(data, step, src.data, src.step, rowBytes(*this), rows, stream, !async);
}

void GpuMat::download(cv::OutputArray dstArr, Stream& stream) const
{
    const GpuMat src = *this;
    if (src.empty())
    {
        dstArr.release();
        return;
    }
    dstArr.create(src.rows, src.cols, src.type());
    cv::Mat dst = dstArr.getMat();
    const bool async = !stream.isNull() && detail::isPageLocked(dst.data, hostBytes(dst));
    copy2D(dst.data, dst.step, src.data, src.step, rowBytes(src), src.rows, stream, !async);
}

void GpuMat::copyTo(GpuMat& dst, Stream& stream) const
{
    const GpuMat src = *this;
    dst.create(src.rows, src.cols, src.type());
    if (!src.empty() && dst.data != src.data)
        copy2D(dst.data, dst.step, src.data, src.step, rowBytes(src), src.rows, stream, false);
}

} // namespace gpu
