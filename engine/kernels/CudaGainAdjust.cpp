#include "engine/kernels/CudaGainAdjust.h"

#include "platform/base/Check.h"
#include "platform/gpu/Constant.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

namespace
{

GPU_CONSTANT unsigned char cudaLUT[256];

struct transformKernel8UC4
{
    const unsigned char* srcData;
    int srcRows, srcCols;
    std::size_t srcStep;
    unsigned char* dstData;
    int dstRows, dstCols;
    std::size_t dstStep;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.block.x * t.blockDim.x + t.thread.x;
        const int y = t.block.y * t.blockDim.y + t.thread.y;
        if (x >= srcCols || y >= srcRows)
            return;
        // Read the whole pixel before writing: src and dst may be one image.
        const gpu::uchar4v p = reinterpret_cast<const gpu::uchar4v*>(srcData + static_cast<std::size_t>(y) * srcStep)[x];
        reinterpret_cast<gpu::uchar4v*>(dstData + static_cast<std::size_t>(y) * dstStep)[x] =
            gpu::uchar4v{cudaLUT[p.x], cudaLUT[p.y], cudaLUT[p.z], 0};
    }
};

} // namespace

void cudaTransform(const gpu::GpuMat& src, gpu::GpuMat& dst, const std::vector<unsigned char>& lut)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && lut.size() == 256, "cudaTransform");
    // Keep the source alive and in place even when dst is the same object and is recreated.
    const gpu::GpuMat in = src;
    dst.create(in.rows, in.cols, CV_8UC4);
    ZTVO_GPU_CHECK(gpu::copyToSymbol(cudaLUT, lut.data(), 256), "cudaTransform");
    transformKernel8UC4 k{in.data, in.rows, in.cols, in.step, dst.data, dst.rows, dst.cols, dst.step};
    gpu::launch(gpu::Dim2(gpu::divUp(in.cols, 16), gpu::divUp(in.rows, 16)), gpu::Dim2(16, 16), gpu::Stream::Null(), k);
    ZTVO_GPU_CHECK(gpu::getLastError(), "cudaTransform");
}
