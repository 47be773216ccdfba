#include "engine/kernels/CudaReproject.h"

#include "platform/base/Check.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"
#include "platform/gpu/Tex2D.h"

using gpu::float4v;
using gpu::short4v;
using gpu::uchar4v;

namespace
{

// One pass of the cubic convolution (a = -1) over four taps with fixed rounding order,
// rounded half up and limited to 0..255.
GPU_DEV int cubicPass(float m0, float w1, float w2, float w3, float p0, float p1, float p2, float p3)
{
    float s = gpu::sub_rn(gpu::mul_rn(w1, p1), gpu::mul_rn(m0, p0));
    s = gpu::fma_rn(w2, p2, s);
    s = gpu::fma_rn(w3, p3, s);
    int v = gpu::d2i_rz(static_cast<double>(s) + 0.5);
    v = v > 255 ? 255 : v;
    return v < 0 ? 0 : v;
}

struct CubicWeights
{
    float m0, w1, w2, w3;
};

GPU_DEV CubicWeights cubicWeights(float t)
{
    const float tt = gpu::mul_rn(t, t);
    CubicWeights w;
    w.m0 = gpu::mul_rn(t, gpu::fma_rn(t, gpu::sub_rn(t, 2.f), 1.f));
    w.w1 = gpu::fma_rn(tt, gpu::sub_rn(t, 2.f), 1.f);
    w.w2 = gpu::mul_rn(t, gpu::fma_rn(t, gpu::sub_rn(1.f, t), 1.f));
    w.w3 = gpu::mul_rn(tt, gpu::sub_rn(t, 1.f));
    return w;
}

GPU_DEV int clampIndex(int i, int n)
{
    return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

GPU_DEV bool outside(float sx, float sy, int srcWidth, int srcHeight)
{
    return sx < 0.f || sx >= static_cast<float>(srcWidth) || sy < 0.f || sy >= static_cast<float>(srcHeight);
}

// Bicubic sample of B, G, R at (sx, sy), which lies inside the source.
GPU_DEV void bicubicSample(const gpu::Tex2D<uchar4v>& srcTexture, int srcWidth, int srcHeight, float sx, float sy,
                           int v[3])
{
    const int ix = gpu::f2i_rz(sx);
    const int iy = gpu::f2i_rz(sy);
    int c[4], r[4];
    for (int k = 0; k < 4; ++k)
    {
        c[k] = clampIndex(ix - 1 + k, srcWidth);
        r[k] = clampIndex(iy - 1 + k, srcHeight);
    }
    const CubicWeights wx = cubicWeights(gpu::sub_rn(sx, static_cast<float>(c[1])));
    const CubicWeights wy = cubicWeights(gpu::sub_rn(sy, static_cast<float>(r[1])));

    float rows[3][4];
    for (int k = 0; k < 4; ++k)
    {
        const uchar4v p0 = srcTexture.fetch(c[0], r[k]);
        const uchar4v p1 = srcTexture.fetch(c[1], r[k]);
        const uchar4v p2 = srcTexture.fetch(c[2], r[k]);
        const uchar4v p3 = srcTexture.fetch(c[3], r[k]);
        rows[0][k] = static_cast<float>(cubicPass(wx.m0, wx.w1, wx.w2, wx.w3, p0.x, p1.x, p2.x, p3.x));
        rows[1][k] = static_cast<float>(cubicPass(wx.m0, wx.w1, wx.w2, wx.w3, p0.y, p1.y, p2.y, p3.y));
        rows[2][k] = static_cast<float>(cubicPass(wx.m0, wx.w1, wx.w2, wx.w3, p0.z, p1.z, p2.z, p3.z));
    }
    for (int ch = 0; ch < 3; ++ch)
        v[ch] = cubicPass(wy.m0, wy.w1, wy.w2, wy.w3, rows[ch][0], rows[ch][1], rows[ch][2], rows[ch][3]);
}

// Inputs every reprojection kernel reads.
struct ReprojectSources
{
    gpu::Tex2D<uchar4v> srcTexture;
    gpu::Tex2D<float> xmapTexture;
    gpu::Tex2D<float> ymapTexture;
};

template <class T>
struct Pixel4;
template <>
struct Pixel4<unsigned char>
{
    using type = uchar4v;
};
template <>
struct Pixel4<short>
{
    using type = short4v;
};

template <class T>
struct reprojectCubicKernel
{
    using Pixel = typename Pixel4<T>::type;

    gpu::PtrStepSz<Pixel> dst;
    int srcWidth, srcHeight;
    ReprojectSources tex;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        if (x >= dst.cols || y >= dst.rows)
            return;
        Pixel& out = dst(y, x);
        const float sx = tex.xmapTexture.fetch(x, y);
        const float sy = tex.ymapTexture.fetch(x, y);
        if (outside(sx, sy, srcWidth, srcHeight))
        {
            out = Pixel{0, 0, 0, 0};
            return;
        }
        int v[3];
        bicubicSample(tex.srcTexture, srcWidth, srcHeight, sx, sy, v);
        out = Pixel{static_cast<T>(v[0]), static_cast<T>(v[1]), static_cast<T>(v[2]), 0};
    }
};

struct reprojectWeightedAccumulate
{
    gpu::PtrStepSz<float4v> dst;
    int srcWidth, srcHeight;
    ReprojectSources tex;
    gpu::Tex2D<float> weightTexture;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        if (x >= dst.cols || y >= dst.rows)
            return;
        const float sx = tex.xmapTexture.fetch(x, y);
        const float sy = tex.ymapTexture.fetch(x, y);
        if (outside(sx, sy, srcWidth, srcHeight))
            return;
        int v[3];
        bicubicSample(tex.srcTexture, srcWidth, srcHeight, sx, sy, v);
        const float w = weightTexture.fetch(x, y);
        float4v& acc = dst(y, x);
        float4v r = acc;
        r.x = gpu::fma_rn(w, static_cast<float>(v[0]), r.x);
        r.y = gpu::fma_rn(w, static_cast<float>(v[1]), r.y);
        r.z = gpu::fma_rn(w, static_cast<float>(v[2]), r.z);
        r.w = 0.f;
        acc = r;
    }
};

const gpu::Dim2 kBlock(16, 16);

gpu::Dim2 gridOver(const gpu::GpuMat& dst)
{
    return gpu::Dim2(gpu::divUp(dst.cols, 16), gpu::divUp(dst.rows, 16));
}

ReprojectSources sources(const gpu::GpuMat& src, const gpu::GpuMat& xmap, const gpu::GpuMat& ymap)
{
    return ReprojectSources{gpu::Tex2D<uchar4v>(src), gpu::Tex2D<float>(xmap), gpu::Tex2D<float>(ymap)};
}

template <class T>
void reprojectCubic(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap, const gpu::GpuMat& ymap,
                    gpu::Stream& stream, int dstType, const char* func)
{
    dst.create(xmap.rows, xmap.cols, dstType);
    reprojectCubicKernel<T> k{dst, src.cols, src.rows, sources(src, xmap, ymap)};
    gpu::launch(gridOver(dst), kBlock, stream, k);
    ZTVO_GPU_CHECK(gpu::getLastError(), func);
}

} // namespace

void cudaReproject(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap, const gpu::GpuMat& ymap,
                   gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && ymap.type() == CV_32FC1 && xmap.size() == ymap.size(), "cudaReproject");
    ZTVO_CHECK(!gpu::overlaps(src, dst), "cudaReproject");
    reprojectCubic<unsigned char>(src, dst, xmap, ymap, stream, CV_8UC4, "cudaReproject");
}

void cudaReprojectTo16S(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap,
                        const gpu::GpuMat& ymap, gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && ymap.type() == CV_32FC1 && xmap.size() == ymap.size(), "cudaReprojectTo16S");
    ZTVO_CHECK(!gpu::overlaps(src, dst), "cudaReprojectTo16S");
    reprojectCubic<short>(src, dst, xmap, ymap, stream, CV_16SC4, "cudaReprojectTo16S");
}

void cudaReprojectWeightedAccumulateTo32F(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap,
                                          const gpu::GpuMat& ymap, const gpu::GpuMat& weight, gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && ymap.type() == CV_32FC1 && weight.data && weight.type() == CV_32FC1 && xmap.size() == ymap.size() && xmap.size() == weight.size(), "cudaReprojectWeightedAccumulateTo32F");
    ZTVO_CHECK(!gpu::overlaps(src, dst), "cudaReprojectWeightedAccumulateTo32F");
    if (dst.empty() || dst.type() != CV_32FC4 || dst.size() != xmap.size())
    {
        // A new accumulator starts from zero, not from whatever the memory held.
        dst.create(xmap.rows, xmap.cols, CV_32FC4);
        dst.setTo(cv::Scalar::all(0), stream);
    }
    reprojectWeightedAccumulate k{dst, src.cols, src.rows, sources(src, xmap, ymap), gpu::Tex2D<float>(weight)};
    gpu::launch(gridOver(dst), kBlock, stream, k);
    ZTVO_GPU_CHECK(gpu::getLastError(), "cudaReprojectWeightedAccumulateTo32F");
}
