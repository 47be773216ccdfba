/*
 * Bicubic reprojection of a BGRA byte image through per-pixel float maps that give the source
 * column and row of each destination pixel. Each kernel functor has two forms: a per-thread device
 * form (operator()) and a row form (runRows) that packs its fields into ReprojectRowArgs for
 * reprojectCubicRows. Each public entry point first checks types, sizes and overlap, then creates
 * the destination and wraps source and maps in textures via sources. It then launches a 16 x 16
 * block grid over the destination and checks the last GPU error. reprojectWeightedAccumulate
 * serves three entry points through its first and toBytes flags: adding into an accumulator,
 * writing the first camera, and storing the final sum as bytes.
 */
#include "engine/kernels/CudaReproject.h"

#include "engine/kernels/CubicSample.h"
#include "engine/kernels/rows/CudaReprojectRows.h"

#include "platform/base/Check.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"
#include "platform/gpu/Tex2D.h"

using gpu::float4v;
using gpu::short4v;
using gpu::uchar4v;

namespace
{

// Reads B, G, R of a source pixel through the sampler.
struct TexFetch
{
    // Held by reference, so a TexFetch must not outlive the texture it was built from.
    const gpu::Tex2D<uchar4v>& tex;
    GPU_DEV void operator()(int c, int r, float& b, float& g, float& rd) const
    {
        // x, y, z of the pixel are B, G, R; the fourth channel is never read.
        const uchar4v p = tex.fetch(c, r);
        b = p.x;
        g = p.y;
        rd = p.z;
    }
};

GPU_DEV bool outside(float sx, float sy, int srcWidth, int srcHeight)
{
    return cubic::outside(sx, sy, srcWidth, srcHeight);
}

// Bicubic sample of B, G, R at (sx, sy), which lies inside the source.
GPU_DEV void bicubicSample(const gpu::Tex2D<uchar4v>& srcTexture, int srcWidth, int srcHeight, float sx, float sy,
                           int v[3])
{
    float out[3];
    // cubic::sample reads the neighbourhood through TexFetch and fills out with float B, G, R.
    cubic::sample(cubic::ScalarOps{}, TexFetch{srcTexture}, srcWidth, srcHeight, sx, sy, out);
    // static_cast truncates toward zero, so 29.7 becomes 29 and -0.4 becomes 0.
    for (int ch = 0; ch < 3; ++ch)
        v[ch] = static_cast<int>(out[ch]);
}

// Inputs every reprojection kernel reads.
struct ReprojectSources
{
    gpu::Tex2D<uchar4v> srcTexture;
    // Both maps are read at the destination pixel's own (x, y), so they must cover the
    // destination's size.
    gpu::Tex2D<float> xmapTexture;
    gpu::Tex2D<float> ymapTexture;
};

// Maps a channel type to its four-channel vector; only unsigned char and short are defined, so
// reprojectCubicKernel exists only for 8U and 16S output.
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

// Flattens dst and the textures' underlying images into byte pointers and byte steps. With a null
// weight, the weight fields keep whatever ReprojectRowArgs holds by default.
template <class P>
ReprojectRowArgs rowArgs(ReprojectRowArgs::Kind kind, const gpu::PtrStepSz<P>& dst, int srcWidth, int srcHeight,
                         const ReprojectSources& tex, const gpu::Tex2D<float>* weight)
{
    ReprojectRowArgs a;
    a.kind = kind;
    a.dst = reinterpret_cast<unsigned char*>(dst.data);
    a.dstStep = dst.step;
    a.dstWidth = dst.cols;
    a.src = reinterpret_cast<const unsigned char*>(tex.srcTexture.img.data);
    a.srcStep = tex.srcTexture.img.step;
    a.srcWidth = srcWidth;
    a.srcHeight = srcHeight;
    a.xmap = reinterpret_cast<const unsigned char*>(tex.xmapTexture.img.data);
    a.xmapStep = tex.xmapTexture.img.step;
    a.ymap = reinterpret_cast<const unsigned char*>(tex.ymapTexture.img.data);
    a.ymapStep = tex.ymapTexture.img.step;
    if (weight)
    {
        a.weight = reinterpret_cast<const unsigned char*>(weight->img.data);
        a.weightStep = weight->img.step;
    }
    return a;
}

template <class T>
struct reprojectCubicKernel
{
    using Pixel = typename Pixel4<T>::type;

    gpu::PtrStepSz<Pixel> dst;
    int srcWidth, srcHeight;
    ReprojectSources tex;

    // Row form (CPU backend).
    int rowsOfWork() const { return dst.rows; }
    void runRows(int y0, int y1) const
    {
        // The channel size alone picks the output kind: one byte means To8U, anything else To16S.
        reprojectCubicRows(rowArgs(sizeof(T) == 1 ? ReprojectRowArgs::To8U : ReprojectRowArgs::To16S, dst, srcWidth,
                                   srcHeight, tex, nullptr),
                           y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        // The grid is rounded up to whole 16 x 16 blocks, so threads past the right or bottom edge
        // return here.
        if (x >= dst.cols || y >= dst.rows)
            return;
        Pixel& out = dst(y, x);
        const float sx = tex.xmapTexture.fetch(x, y);
        const float sy = tex.ymapTexture.fetch(x, y);
        // A map entry outside the source clears all four channels rather than leaving stale data.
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

// Weighted accumulation; `first` starts from 0 instead of the accumulator's values (every
// pixel is written, as if it had been cleared), `toBytes` stores the sum as bytes into
// `bytes` and leaves the accumulator alone.
struct reprojectWeightedAccumulate
{
    // In the To8U form this may be a header with no data, sized to the result; first then keeps it
    // from being read.
    gpu::PtrStepSz<float4v> dst;
    int srcWidth, srcHeight;
    ReprojectSources tex;
    gpu::Tex2D<float> weightTexture;
    bool first = false;
    bool toBytes = false;
    gpu::PtrStep<uchar4v> bytes;

    // Row form (CPU backend).
    int rowsOfWork() const { return dst.rows; }
    void runRows(int y0, int y1) const
    {
        ReprojectRowArgs a =
            rowArgs(ReprojectRowArgs::WeightedAccumulate, dst, srcWidth, srcHeight, tex, &weightTexture);
        a.first = first;
        a.toBytes = toBytes;
        a.bytes = reinterpret_cast<unsigned char*>(bytes.data);
        a.bytesStep = bytes.step;
        reprojectCubicRows(a, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        if (x >= dst.cols || y >= dst.rows)
            return;
        const float sx = tex.xmapTexture.fetch(x, y);
        const float sy = tex.ymapTexture.fetch(x, y);
        const bool out = outside(sx, sy, srcWidth, srcHeight);
        // With first, dst is never read, so an empty or uninitialised accumulator is never read
        // from.
        float4v r = first ? float4v{0.f, 0.f, 0.f, 0.f} : dst(y, x);
        if (!out)
        {
            int v[3];
            bicubicSample(tex.srcTexture, srcWidth, srcHeight, sx, sy, v);
            const float w = weightTexture.fetch(x, y);
            // Each channel gains w x sample with a single rounding. For example, w 0.5 and sample
            // 10 add exactly 5.
            r.x = gpu::fma_rn(w, static_cast<float>(v[0]), r.x);
            r.y = gpu::fma_rn(w, static_cast<float>(v[1]), r.y);
            r.z = gpu::fma_rn(w, static_cast<float>(v[2]), r.z);
            r.w = 0.f;
        }
        // The byte form writes every pixel, covered or not, so result is fully defined; dst itself
        // is left untouched.
        if (toBytes)
            bytes(y, x) = uchar4v{cubic::byteOf(r.x), cubic::byteOf(r.y), cubic::byteOf(r.z), cubic::byteOf(r.w)};
        else if (!out || first)
            dst(y, x) = r;
    }
};

// Must match the 16 used by gridOver.
const gpu::Dim2 kBlock(16, 16);

gpu::Dim2 gridOver(const gpu::GpuMat& dst)
{
    // divUp rounds up: 50 columns need 4 blocks, that is 64 threads, and the extra 14 exit at the
    // bounds test.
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
    // The destination takes the maps' size, not the source's; an existing buffer of that size and
    // type is reused.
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
    // The kernel reads the source through a texture while writing dst, so the two must not share
    // memory.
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
    // Only a newly created accumulator is cleared; a matching one keeps its sums so cameras add up
    // across calls.
    if (dst.empty() || dst.type() != CV_32FC4 || dst.size() != xmap.size())
    {
        // A new accumulator starts from zero, not from whatever the memory held.
        dst.create(xmap.rows, xmap.cols, CV_32FC4);
        dst.setTo(cv::Scalar::all(0), stream);
    }
    reprojectWeightedAccumulate k{dst, src.cols, src.rows, sources(src, xmap, ymap), gpu::Tex2D<float>(weight), false, false, {}};
    gpu::launch(gridOver(dst), kBlock, stream, k);
    ZTVO_GPU_CHECK(gpu::getLastError(), "cudaReprojectWeightedAccumulateTo32F");
}

void cudaReprojectWeightedFirstTo32F(const gpu::GpuMat& src, gpu::GpuMat& dst, const gpu::GpuMat& xmap,
                                     const gpu::GpuMat& ymap, const gpu::GpuMat& weight, gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && ymap.type() == CV_32FC1 && weight.data && weight.type() == CV_32FC1 && xmap.size() == ymap.size() && xmap.size() == weight.size(), "cudaReprojectWeightedFirstTo32F");
    ZTVO_CHECK(!gpu::overlaps(src, dst), "cudaReprojectWeightedFirstTo32F");
    dst.create(xmap.rows, xmap.cols, CV_32FC4);
    // Aggregate order is dst, sizes, sources, weight, first, toBytes, bytes; the flags are set
    // explicitly where needed.
    reprojectWeightedAccumulate k{dst, src.cols, src.rows, sources(src, xmap, ymap), gpu::Tex2D<float>(weight), false, false, {}};
    // No clear is needed because first writes every pixel, covered ones with w x sample and the
    // rest with 0.
    k.first = true;
    gpu::launch(gridOver(dst), kBlock, stream, k);
    ZTVO_GPU_CHECK(gpu::getLastError(), "cudaReprojectWeightedFirstTo32F");
}

void cudaReprojectWeightedAccumulateTo8U(const gpu::GpuMat& src, const gpu::GpuMat& accum, const gpu::GpuMat& xmap,
                                         const gpu::GpuMat& ymap, const gpu::GpuMat& weight, gpu::GpuMat& result,
                                         gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data && ymap.type() == CV_32FC1 && weight.data && weight.type() == CV_32FC1 && xmap.size() == ymap.size() && xmap.size() == weight.size() && (accum.empty() || (accum.type() == CV_32FC4 && accum.size() == xmap.size())), "cudaReprojectWeightedAccumulateTo8U");
    ZTVO_CHECK(!gpu::overlaps(src, result) && !gpu::overlaps(accum, result), "cudaReprojectWeightedAccumulateTo8U");
    const gpu::GpuMat sum = accum;
    result.create(xmap.rows, xmap.cols, CV_8UC4);
    // Without an accumulator, in keeps no data and only its size is set, which the kernel needs
    // for its bounds test.
    gpu::PtrStepSz<float4v> in;
    if (!sum.empty())
        in = sum;
    in.rows = result.rows;
    in.cols = result.cols;
    reprojectWeightedAccumulate k{in, src.cols, src.rows, sources(src, xmap, ymap), gpu::Tex2D<float>(weight), false, false, {}};
    // An empty accum behaves as zeros through first, without allocating a cleared buffer.
    k.first = sum.empty();
    k.toBytes = true;
    // The bytes go to result while in is only read, which is why accum may be const.
    k.bytes = result;
    gpu::launch(gridOver(result), kBlock, stream, k);
    ZTVO_GPU_CHECK(gpu::getLastError(), "cudaReprojectWeightedAccumulateTo8U");
}
