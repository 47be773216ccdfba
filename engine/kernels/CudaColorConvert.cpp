/*
 * Converts a BGR32 device image to YUV 4:2:0, planar or NV12, with one GPU thread per 2 x 2 pixel
 * block, each writing four luma bytes and one chroma pair. The kernel object also has a row form,
 * runRows, for block rows by0..by1, whose leftover blocks go through block(). The public entry
 * points check the input, create the outputs and hand the kernel to run, which launches on the
 * null stream and waits, or only enqueues on another stream.
 */
#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/rows/ColorConvertRows.h"

#include "platform/base/Check.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

using gpu::uchar4v;

namespace
{

// BT.601 limited range, coefficients in units of 2^-20, offsets with one half for rounding.
GPU_HD unsigned char lumaOf(const uchar4v& p)
{
    // 17301504 is 16.5 x 2^20, the luma offset 16 plus the rounding half; 268435455 is 256 x 2^20
    // - 1, the largest sum whose >> 20 fits in a byte.
    const unsigned s = 102760u * p.x + 528482u * p.y + 269484u * p.z + 17301504u;
    return s > 268435455u ? static_cast<unsigned char>(255) : static_cast<unsigned char>(s >> 20);
}

GPU_HD unsigned char limitByte(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One 2 x 2 block: four Y values and one U, V pair from the block's left column.
GPU_HD void cvtBGRToYUV2x2Block(const uchar4v* row0, const uchar4v* row1, unsigned char* yRow0,
                                 unsigned char* yRow1, unsigned char* u, unsigned char* v)
{
    const uchar4v a = row0[0], b = row0[1], c = row1[0], d = row1[1];
    yRow0[0] = lumaOf(a);
    yRow0[1] = lumaOf(b);
    yRow1[0] = lumaOf(c);
    yRow1[1] = lumaOf(d);
    // Chroma sums the two left pixels, so >> 21 rather than >> 20 also halves the sum; 269484032
    // is 128.5 x 2^21, the offset 128 plus the rounding half.
    const int sB = a.x + c.x, sG = a.y + c.y, sR = a.z + c.z;
    *u = limitByte((460324 * sB - 305135 * sG - 155188 * sR + 269484032) >> 21);
    *v = limitByte((460324 * sR - 385875 * sG - 74448 * sB + 269484032) >> 21);
}

// Both layouts: planar u and v, or (NV12) the u, v pairs interleaved in `u` with `v` unused.
struct cvtBGR32ToYUV420Kernel
{
    gpu::PtrStepSz<const uchar4v> bgr32;
    gpu::PtrStep<unsigned char> y;
    gpu::PtrStep<unsigned char> u;
    gpu::PtrStep<unsigned char> v;
    bool interleaved;

    // Work is counted in block rows, half the image rows.
    int rowsOfWork() const { return bgr32.rows / 2; }
    void runRows(int by0, int by1) const
    {
        ColorRowArgs a;
        a.bgr32 = viewOf(bgr32);
        a.y = viewOf(y, bgr32.cols, bgr32.rows);
        if (interleaved)
            a.u = viewOf(u, bgr32.cols, bgr32.rows / 2);
        else
        {
            a.u = viewOf(u, bgr32.cols / 2, bgr32.rows / 2);
            a.v = viewOf(v, bgr32.cols / 2, bgr32.rows / 2);
        }
        finishRows(colorConvertRows(a, by0, by1), bgr32.cols / 2, by0, by1, [&](int by, int bx) { block(bx, by); });
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int bx = t.globalX();
        const int by = t.globalY();
        // The grid is rounded up to whole 16 x 16 groups: 1080 rows give 540 block rows and 34
        // groups, leaving 4 rows of threads idle.
        if (2 * bx >= bgr32.cols || 2 * by >= bgr32.rows)
            return;
        block(bx, by);
    }

    GPU_HD void block(int bx, int by) const
    {
        // Interleaved, block bx owns bytes 2bx (U) and 2bx + 1 (V).
        unsigned char* uOut = interleaved ? u.ptr(by) + 2 * bx : u.ptr(by) + bx;
        unsigned char* vOut = interleaved ? uOut + 1 : v.ptr(by) + bx;
        cvtBGRToYUV2x2Block(bgr32.ptr(2 * by) + 2 * bx, bgr32.ptr(2 * by + 1) + 2 * bx, y.ptr(2 * by) + 2 * bx,
                            y.ptr(2 * by + 1) + 2 * bx, uOut, vOut);
    }
};

gpu::Dim2 gridOfBlocks(const gpu::GpuMat& bgr32)
{
    return gpu::Dim2(gpu::divUp(bgr32.cols / 2, 16), gpu::divUp(bgr32.rows / 2, 16));
}

// The null stream waits for the device and reports its errors; other streams only enqueue.
template <class K>
void run(const gpu::GpuMat& bgr32, gpu::Stream& stream, const K& kernel, const char* func)
{
    if (stream.isNull())
    {
        gpu::launch(gridOfBlocks(bgr32), gpu::Dim2(16, 16), gpu::Stream::Null(), kernel);
        ZTVO_GPU_CHECK(gpu::deviceSynchronize(), func);
    }
    else
        gpu::launch(gridOfBlocks(bgr32), gpu::Dim2(16, 16), stream, kernel);
}

} // namespace

void cvtBGR32ToYUV420P(const gpu::GpuMat& bgr32, gpu::GpuMat& y, gpu::GpuMat& u, gpu::GpuMat& v,
                       gpu::Stream& stream)
{
    ZTVO_CHECK(bgr32.data && bgr32.type() == CV_8UC4 && ((bgr32.rows & 1) == 0) && ((bgr32.cols & 1) == 0), "cvtBGR32ToYUV420P");
    // A header copy keeps the source valid if an output is the same object and create replaces its
    // buffer.
    const gpu::GpuMat in = bgr32;
    y.create(in.rows, in.cols, CV_8UC1);
    u.create(in.rows / 2, in.cols / 2, CV_8UC1);
    v.create(in.rows / 2, in.cols / 2, CV_8UC1);
    run(in, stream, cvtBGR32ToYUV420Kernel{in, y, u, v, false}, "cvtBGR32ToYUV420P");
}

void cvtBGR32ToNV12(const gpu::GpuMat& bgr32, gpu::GpuMat& y, gpu::GpuMat& uv, gpu::Stream& stream)
{
    ZTVO_CHECK(bgr32.data && bgr32.type() == CV_8UC4 && ((bgr32.rows & 1) == 0) && ((bgr32.cols & 1) == 0), "cvtBGR32ToNV12");
    const gpu::GpuMat in = bgr32;
    y.create(in.rows, in.cols, CV_8UC1);
    uv.create(in.rows / 2, in.cols, CV_8UC1);
    // uv is passed twice; in the interleaved form the v view is never read.
    run(in, stream, cvtBGR32ToYUV420Kernel{in, y, uv, uv, true}, "cvtBGR32ToNV12");
}
