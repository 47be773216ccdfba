// Gain table per camera: one launch per call; the 256-entry table travels in the kernel's
// parameters, so calls on different streams or threads never share it.

#include "engine/kernels/CudaGainAdjust.h"

#include "platform/base/Check.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

#include <cstring>

namespace
{

struct GainTable
{
    unsigned char v[256];
};

struct transformKernel8UC4
{
    gpu::PtrStepSz<const gpu::uchar4v> src;
    gpu::PtrStep<gpu::uchar4v> dst;
    GainTable lut;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        if (x >= src.cols || y >= src.rows)
            return;
        // Read the whole pixel before writing: src and dst may be one image.
        const gpu::uchar4v p = src(y, x);
        dst(y, x) = gpu::uchar4v{lut.v[p.x], lut.v[p.y], lut.v[p.z], 0};
    }
};

} // namespace

void cudaTransform(const gpu::GpuMat& src, gpu::GpuMat& dst, const std::vector<unsigned char>& lut,
                   gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && lut.size() == 256, "cudaTransform");
    // Keep the source alive and in place even when dst is the same object and is recreated.
    const gpu::GpuMat in = src;
    dst.create(in.rows, in.cols, CV_8UC4);
    transformKernel8UC4 k{in, dst, {}};
    std::memcpy(k.lut.v, lut.data(), sizeof k.lut.v);
    gpu::launch(gpu::Dim2(gpu::divUp(in.cols, 16), gpu::divUp(in.rows, 16)), gpu::Dim2(16, 16), stream, k);
    ZTVO_GPU_CHECK(gpu::getLastError(), "cudaTransform");
}
