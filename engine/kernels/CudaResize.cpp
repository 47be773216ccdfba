/*
 * Bilinear resizing of BGRA byte images. resize8UC4 derives the source step per destination pixel
 * as source size over destination size and launches resizeKernel on the default stream. It then
 * waits for the device before returning. The kernel blends the four neighbouring taps of B, G, R
 * with float weights, truncating each partial sum on the way.
 */
#include "engine/kernels/CudaResize.h"

#include "platform/base/Check.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

using gpu::uchar4v;

namespace
{

struct resizeKernel
{
    gpu::PtrStepSz<const uchar4v> src;
    gpu::PtrStepSz<uchar4v> dst;
    float scaleX, scaleY;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        if (x >= dst.cols || y >= dst.rows)
            return;
        // There is no half-pixel offset: destination x maps to x x scale, so halving 96 columns
        // sends x 5 to source 10.0, giving fx 0 and only the p00 tap.
        const float sx = gpu::mul_rn(static_cast<float>(x), scaleX);
        const float sy = gpu::mul_rn(static_cast<float>(y), scaleY);
        // sx and sy are never negative, so truncation is the floor here.
        const int x0 = gpu::f2i_rz(sx);
        const int y0 = gpu::f2i_rz(sy);
        const float fx = gpu::sub_rn(sx, static_cast<float>(x0));
        const float fy = gpu::sub_rn(sy, static_cast<float>(y0));
        // The right and bottom neighbours are clamped to the last column and row, so at the edge
        // x1 equals x0 and the two taps coincide.
        const int x1 = x0 + 1 < src.cols - 1 ? x0 + 1 : src.cols - 1;
        const int y1 = y0 + 1 < src.rows - 1 ? y0 + 1 : src.rows - 1;
        const float w00 = gpu::mul_rn(gpu::sub_rn(1.f, fx), gpu::sub_rn(1.f, fy));
        const float w01 = gpu::mul_rn(fx, gpu::sub_rn(1.f, fy));
        const float w10 = gpu::mul_rn(gpu::sub_rn(1.f, fx), fy);
        const float w11 = gpu::mul_rn(fx, fy);
        // The bytes of the four taps and of the output pixel, channel by channel.
        const unsigned char* p00 = reinterpret_cast<const unsigned char*>(&src(y0, x0));
        const unsigned char* p01 = reinterpret_cast<const unsigned char*>(&src(y0, x1));
        const unsigned char* p10 = reinterpret_cast<const unsigned char*>(&src(y1, x0));
        const unsigned char* p11 = reinterpret_cast<const unsigned char*>(&src(y1, x1));
        unsigned char* out = reinterpret_cast<unsigned char*>(&dst(y, x));
        // Only channels 0 to 2 are computed.
        for (int c = 0; c < 3; ++c)
        {
            // Each partial sum is truncated before the next term: never rounded up.
            int a = gpu::f2i_rz(gpu::mul_rn(static_cast<float>(p00[c]), w00));
            a = gpu::f2i_rz(gpu::fma_rn(w01, static_cast<float>(p01[c]), static_cast<float>(a)));
            a = gpu::f2i_rz(gpu::fma_rn(w10, static_cast<float>(p10[c]), static_cast<float>(a)));
            a = gpu::f2i_rz(gpu::fma_rn(w11, static_cast<float>(p11[c]), static_cast<float>(a)));
            out[c] = static_cast<unsigned char>(a);
        }
    }
};

} // namespace

void resize8UC4(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && dstSize.width > 0 && dstSize.height > 0, "resize8UC4");
    const gpu::GpuMat in = src;
    dst.create(dstSize, CV_8UC4);
    // The ratio of input to output size; 96 columns to 48 give 2.0.
    const float scaleX = static_cast<float>(in.cols) / static_cast<float>(dst.cols);
    const float scaleY = static_cast<float>(in.rows) / static_cast<float>(dst.rows);
    gpu::launch(gpu::Dim2(gpu::divUp(dst.cols, 16), gpu::divUp(dst.rows, 16)), gpu::Dim2(16, 16), gpu::Stream::Null(),
                resizeKernel{in, dst, scaleX, scaleY});
    // Synchronising the whole device makes the call blocking and reports errors from the kernel's
    // execution, not just its launch.
    ZTVO_GPU_CHECK(gpu::deviceSynchronize(), "resize8UC4");
}
