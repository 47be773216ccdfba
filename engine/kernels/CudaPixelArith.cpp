// Pointwise integer kernels of the pyramid blender.

#include "engine/kernels/CudaPixelArith.h"

#include "engine/kernels/BlendArith.h"
#include "engine/kernels/rows/PixelArithRows.h"

#include "platform/base/Check.h"
#include "platform/gpu/Launch.h"


using gpu::int4v;
using gpu::short4v;

namespace
{

using blend_arith::wrapAdd;

// A pointwise kernel over rows x cols: Op::pixel(y, x) for one pixel, a thread each; its
// row form (CPU backend) runs Op::simdRows(cols, rows, y0, y1), the SIMD rows, then the
// pixels they leave, per pixel.
template <class Op>
struct PointwiseKernel
{
    Op op;
    int rows, cols;

    int rowsOfWork() const { return rows; }
    int colsOfWork() const { return cols; }
    void runRows(int y0, int y1) const
    {
        finishRows(op.simdRows(cols, rows, y0, y1), cols, y0, y1, [&](int y, int x) { op.pixel(y, x); });
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX();
        const int y = t.globalY();
        // The grid is rounded up to whole 32 x 8 groups, so threads past the edge do nothing.
        if (x < cols && y < rows)
            op.pixel(y, x);
    }
};

struct Accumulate16SC1To32SC1
{
    gpu::PtrStep<const short> src;
    gpu::PtrStep<int> dst;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        return accumulate16SC1To32SC1Rows({viewOf(src, cols, rows), viewOf(dst, cols, rows)}, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        int& d = dst(y, x);
        // Added through unsigned, so a 32-bit overflow wraps identically on both backends instead
        // of being a signed overflow, which C++ leaves undefined.
        d = wrapAdd(d, src(y, x));
    }
};

struct Accumulate16SC4To32SC4
{
    gpu::PtrStep<const short4v> src;
    gpu::PtrStep<const short> weight;
    gpu::PtrStep<int4v> dst;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        WeightedAccumulateRows a;
        a.src = viewOf(src, cols, rows);
        a.dst = viewOf(dst, cols, rows);
        a.weight = viewOf(weight, cols, rows);
        return accumulate16SC4To32SC4Rows(a, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        const short4v s = src(y, x);
        // A short times a short weight fits in int, at most 32768 x 32768 = 2^30, so only the
        // running sum can wrap; d.w is not touched.
        const int w = weight(y, x);
        int4v& d = dst(y, x);
        d.x = wrapAdd(d.x, s.x * w);
        d.y = wrapAdd(d.y, s.y * w);
        d.z = wrapAdd(d.z, s.z * w);
    }
};

struct Add32SC4
{
    gpu::PtrStep<const int4v> a;
    gpu::PtrStep<const int4v> b;
    gpu::PtrStep<int4v> dst;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        return add32SC4Rows({viewOf(a, cols, rows), viewOf(b, cols, rows), viewOf(dst, cols, rows)}, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        const int4v va = a(y, x);
        const int4v vb = b(y, x);
        int4v& d = dst(y, x);
        d.x = wrapAdd(va.x, vb.x);
        d.y = wrapAdd(va.y, vb.y);
        d.z = wrapAdd(va.z, vb.z);
    }
};

struct Subtract16SC4
{
    gpu::PtrStep<const short4v> a;
    gpu::PtrStep<const short4v> b;
    gpu::PtrStep<short4v> dst;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        return subtract16SC4Rows({viewOf(a, cols, rows), viewOf(b, cols, rows), viewOf(dst, cols, rows)}, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        const short4v va = a(y, x);
        const short4v vb = b(y, x);
        short4v& d = dst(y, x);
        // The int difference of two shorts can leave short range, e.g. 30000 - (-30000) = 60000,
        // and is then narrowed by the cast.
        d.x = static_cast<short>(va.x - vb.x);
        d.y = static_cast<short>(va.y - vb.y);
        d.z = static_cast<short>(va.z - vb.z);
    }
};

struct Normalize32SC4
{
    gpu::PtrStep<int4v> image;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        return normalize32SC4Rows({viewOf(image, cols, rows)}, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        int4v& v = image(y, x);
        // For weights totalling 256, halves round up: 25727 gives 100, 25728 gives 101.
        v.x = blend_arith::normalizeByShift(v.x);
        v.y = blend_arith::normalizeByShift(v.y);
        v.z = blend_arith::normalizeByShift(v.z);
    }
};

struct Normalize32SC4ByWeight
{
    gpu::PtrStep<int4v> image;
    gpu::PtrStep<const int> weight;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        NormalizeByWeightRows a;
        a.image = viewOf(image, cols, rows);
        a.weight = viewOf(weight, cols, rows);
        return normalize32SC4ByWeightRows(a, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        int d = weight(y, x);
        // A pixel with no accumulated weight is divided by 1, so its sums pass through unchanged.
        d = d == 0 ? 1 : d;
        int4v& v = image(y, x);
        // Nearest, halves up, also for negatives: (-1001, 3) gives n = -1000, truncation yields
        // -333, and -999 > -1000 corrects it to -334, the nearest to -333.67.
        v.x = blend_arith::normalizeByWeight(v.x, d);
        v.y = blend_arith::normalizeByWeight(v.y, d);
        v.z = blend_arith::normalizeByWeight(v.z, d);
        // The fourth channel is zeroed in the normalised result.
        v.w = 0;
    }
};

struct ScaledSet16SC1Mask32SC1
{
    gpu::PtrStep<short> image;
    short value;
    gpu::PtrStep<const int> mask;

    int simdRows(int cols, int rows, int y0, int y1) const
    {
        ScaledSetRows a;
        a.image = viewOf(image, cols, rows);
        a.mask = viewOf(mask, cols, rows);
        a.value = value;
        return scaledSet16SC1Mask32SC1Rows(a, y0, y1);
    }

    GPU_HD void pixel(int y, int x) const
    {
        // Every pixel is written, 0 where the mask is zero, so image needs no clearing beforehand.
        image(y, x) = mask(y, x) != 0 ? value : static_cast<short>(0);
    }
};

// 256 threads per group; gridOver rounds up, e.g. 100 cols x 10 rows need 4 x 2 groups.
const gpu::Dim2 kBlock(32, 8);

gpu::Dim2 gridOver(int rows, int cols)
{
    return gpu::Dim2(gpu::divUp(cols, 32), gpu::divUp(rows, 8));
}

// Launches op over the pixels of `size`.
template <class Op>
void launchPointwise(const Op& op, cv::Size size, gpu::Stream& stream)
{
    // Rows come from the height and cols from the width, matching the order the kernel's bounds
    // test expects.
    gpu::launch(gridOver(size.height, size.width), kBlock, stream, PointwiseKernel<Op>{op, size.height, size.width});
}

} // namespace

void accumulate16SC1To32SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, gpu::Stream& stream)
{
    // dst must already exist with src's size and hold the running sum, since this adds into it
    // rather than creating it.
    ZTVO_CHECK(src.data && src.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC1 && src.size() == dst.size(), "accumulate16SC1To32SC1");
    launchPointwise(Accumulate16SC1To32SC1{src, dst}, src.size(), stream);
}

void accumulate16SC4To32SC4(const gpu::GpuMat& src, const gpu::GpuMat& weight, gpu::GpuMat& dst,
                            gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC4 && src.size() == weight.size() && src.size() == dst.size(), "accumulate16SC4To32SC4");
    launchPointwise(Accumulate16SC4To32SC4{src, weight, dst}, src.size(), stream);
}

void add32SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(a.data && a.type() == CV_32SC4 && b.data && b.type() == CV_32SC4 && a.size() == b.size(), "add32SC4");
    // Header copies keep the inputs valid even if dst is one of them and create replaces its
    // buffer.
    const gpu::GpuMat inA = a, inB = b;
    dst.create(inA.size(), CV_32SC4);
    launchPointwise(Add32SC4{inA, inB, dst}, inA.size(), stream);
}

void subtract16SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(a.data && a.type() == CV_16SC4 && b.data && b.type() == CV_16SC4 && a.size() == b.size(), "subtract16SC4");
    const gpu::GpuMat inA = a, inB = b;
    dst.create(inA.size(), CV_16SC4);
    launchPointwise(Subtract16SC4{inA, inB, dst}, inA.size(), stream);
}

void normalize32SC4(gpu::GpuMat& image, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC4, "normalize32SC4");
    // The unweighted form divides by 256 through a shift; the overload below divides each pixel by
    // its own summed weight.
    launchPointwise(Normalize32SC4{image}, image.size(), stream);
}

void normalize32SC4(gpu::GpuMat& image, const gpu::GpuMat& weight, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC4 && weight.data && weight.type() == CV_32SC1 && image.size() == weight.size(), "normalize32SC4");
    launchPointwise(Normalize32SC4ByWeight{image, weight}, image.size(), stream);
}

void scaledSet16SC1Mask32SC1(gpu::GpuMat& image, short value, const gpu::GpuMat& mask, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_16SC1 && mask.data && mask.type() == CV_32SC1 && image.size() == mask.size(), "scaledSet16SC1Mask32SC1");
    launchPointwise(ScaledSet16SC1Mask32SC1{image, value, mask}, image.size(), stream);
}
