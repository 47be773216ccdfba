// Pointwise integer kernels of the pyramid blender.

#include "engine/kernels/CudaPixelArith.h"

#include "engine/kernels/BlendArith.h"
#include "engine/kernels/rows/BlendRows.h"

#include "platform/base/Check.h"
#include "platform/gpu/Launch.h"


using gpu::int4v;
using gpu::short4v;

namespace
{

using blend_arith::wrapAdd;

// The thread's pixel; false outside the image.
GPU_DEV bool position(const gpu::ThreadIdx& t, int rows, int cols, int& x, int& y)
{
    x = t.globalX();
    y = t.globalY();
    return x < cols && y < rows;
}

// Row form of a pointwise kernel (CPU backend) over `rows` x `cols`: the SIMD rows of a,
// then the pixels they leave, per pixel.
template <class K>
void eachPixel(const K& k, BlendRowArgs a, int rows, int cols, int y0, int y1)
{
    a.dst.cols = cols;
    a.dst.rows = rows;
    finishRows(pixelArithRows(a, y0, y1), cols, y0, y1, [&](int y, int x) { k.pixel(y, x); });
}

BlendRowArgs rowArgs(BlendRowArgs::Kind kind)
{
    BlendRowArgs a;
    a.kind = kind;
    return a;
}

struct accumulate16SC1To32SC1Kernel
{
    gpu::PtrStepSz<const short> src;
    gpu::PtrStep<int> dst;

    int rowsOfWork() const { return src.rows; }
    int colsOfWork() const { return src.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs a = rowArgs(BlendRowArgs::Accumulate16SC1);
        a.src = viewOf(src, src.cols, src.rows);
        a.dst = viewOf(dst, 0, 0);
        eachPixel(*this, a, src.rows, src.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, src.rows, src.cols, x, y))
            pixel(y, x);
    }

    GPU_HD void pixel(int y, int x) const
    {
        int& d = dst(y, x);
        d = wrapAdd(d, src(y, x));
    }
};

struct accumulate16SC4To32SC4Kernel
{
    gpu::PtrStepSz<const short4v> src;
    gpu::PtrStep<const short> weight;
    gpu::PtrStep<int4v> dst;

    int rowsOfWork() const { return src.rows; }
    int colsOfWork() const { return src.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs a = rowArgs(BlendRowArgs::Accumulate16SC4);
        a.src = viewOf(src, src.cols, src.rows);
        a.weight = viewOf(weight, src.cols, src.rows);
        a.dst = viewOf(dst, 0, 0);
        eachPixel(*this, a, src.rows, src.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, src.rows, src.cols, x, y))
            pixel(y, x);
    }

    GPU_HD void pixel(int y, int x) const
    {
        const short4v s = src(y, x);
        const int w = weight(y, x);
        int4v& d = dst(y, x);
        d.x = wrapAdd(d.x, s.x * w);
        d.y = wrapAdd(d.y, s.y * w);
        d.z = wrapAdd(d.z, s.z * w);
    }
};

struct add32SC4Kernel
{
    gpu::PtrStepSz<const int4v> a;
    gpu::PtrStep<const int4v> b;
    gpu::PtrStep<int4v> dst;

    int rowsOfWork() const { return a.rows; }
    int colsOfWork() const { return a.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs r = rowArgs(BlendRowArgs::Add32SC4);
        r.src = viewOf(a, a.cols, a.rows);
        r.image = viewOf(b, a.cols, a.rows);
        r.dst = viewOf(dst, 0, 0);
        eachPixel(*this, r, a.rows, a.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, a.rows, a.cols, x, y))
            pixel(y, x);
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

struct subtract16SC4Kernel
{
    gpu::PtrStepSz<const short4v> a;
    gpu::PtrStep<const short4v> b;
    gpu::PtrStep<short4v> dst;

    int rowsOfWork() const { return a.rows; }
    int colsOfWork() const { return a.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs r = rowArgs(BlendRowArgs::Subtract16SC4);
        r.src = viewOf(a, a.cols, a.rows);
        r.image = viewOf(b, a.cols, a.rows);
        r.dst = viewOf(dst, 0, 0);
        eachPixel(*this, r, a.rows, a.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, a.rows, a.cols, x, y))
            pixel(y, x);
    }

    GPU_HD void pixel(int y, int x) const
    {
        const short4v va = a(y, x);
        const short4v vb = b(y, x);
        short4v& d = dst(y, x);
        d.x = static_cast<short>(va.x - vb.x);
        d.y = static_cast<short>(va.y - vb.y);
        d.z = static_cast<short>(va.z - vb.z);
    }
};

struct normalize32SC4Kernel
{
    gpu::PtrStepSz<int4v> image;

    int rowsOfWork() const { return image.rows; }
    int colsOfWork() const { return image.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs a = rowArgs(BlendRowArgs::Normalize32SC4);
        a.dst = viewOf(image, 0, 0);
        eachPixel(*this, a, image.rows, image.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, image.rows, image.cols, x, y))
            pixel(y, x);
    }

    GPU_HD void pixel(int y, int x) const
    {
        int4v& v = image(y, x);
        v.x = blend_arith::normalizeByShift(v.x);
        v.y = blend_arith::normalizeByShift(v.y);
        v.z = blend_arith::normalizeByShift(v.z);
    }
};

struct normalize32SC4WeightKernel
{
    gpu::PtrStepSz<int4v> image;
    gpu::PtrStep<const int> weight;

    int rowsOfWork() const { return image.rows; }
    int colsOfWork() const { return image.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs a = rowArgs(BlendRowArgs::Normalize32SC4);
        a.dst = viewOf(image, 0, 0);
        a.weight = viewOf(weight, image.cols, image.rows);
        eachPixel(*this, a, image.rows, image.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, image.rows, image.cols, x, y))
            pixel(y, x);
    }

    GPU_HD void pixel(int y, int x) const
    {
        int d = weight(y, x);
        d = d == 0 ? 1 : d;
        int4v& v = image(y, x);
        v.x = blend_arith::normalizeByWeight(v.x, d);
        v.y = blend_arith::normalizeByWeight(v.y, d);
        v.z = blend_arith::normalizeByWeight(v.z, d);
        v.w = 0;
    }
};

struct scaledSet16SC1Mask32SC1Kernel
{
    gpu::PtrStepSz<short> image;
    short value;
    gpu::PtrStep<const int> mask;

    int rowsOfWork() const { return image.rows; }
    int colsOfWork() const { return image.cols; }
    void runRows(int y0, int y1) const
    {
        BlendRowArgs a = rowArgs(BlendRowArgs::ScaledSet16SC1);
        a.dst = viewOf(image, 0, 0);
        a.mask = viewOf(mask, image.cols, image.rows);
        a.value = value;
        eachPixel(*this, a, image.rows, image.cols, y0, y1);
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (position(t, image.rows, image.cols, x, y))
            pixel(y, x);
    }

    GPU_HD void pixel(int y, int x) const
    {
        image(y, x) = mask(y, x) != 0 ? value : static_cast<short>(0);
    }
};

const gpu::Dim2 kBlock(32, 8);

gpu::Dim2 gridOver(int rows, int cols)
{
    return gpu::Dim2(gpu::divUp(cols, 32), gpu::divUp(rows, 8));
}

} // namespace

void accumulate16SC1To32SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC1 && src.size() == dst.size(), "accumulate16SC1To32SC1");
    gpu::launch(gridOver(src.rows, src.cols), kBlock, stream,
                accumulate16SC1To32SC1Kernel{src, dst});
}

void accumulate16SC4To32SC4(const gpu::GpuMat& src, const gpu::GpuMat& weight, gpu::GpuMat& dst,
                            gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC4 && src.size() == weight.size() && src.size() == dst.size(), "accumulate16SC4To32SC4");
    gpu::launch(gridOver(src.rows, src.cols), kBlock, stream,
                accumulate16SC4To32SC4Kernel{src, weight, dst});
}

void add32SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(a.data && a.type() == CV_32SC4 && b.data && b.type() == CV_32SC4 && a.size() == b.size(), "add32SC4");
    const gpu::GpuMat inA = a, inB = b;
    dst.create(inA.size(), CV_32SC4);
    gpu::launch(gridOver(inA.rows, inA.cols), kBlock, stream,
                add32SC4Kernel{inA, inB, dst});
}

void subtract16SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(a.data && a.type() == CV_16SC4 && b.data && b.type() == CV_16SC4 && a.size() == b.size(), "subtract16SC4");
    const gpu::GpuMat inA = a, inB = b;
    dst.create(inA.size(), CV_16SC4);
    gpu::launch(gridOver(inA.rows, inA.cols), kBlock, stream,
                subtract16SC4Kernel{inA, inB, dst});
}

void normalize32SC4(gpu::GpuMat& image, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC4, "normalize32SC4");
    gpu::launch(gridOver(image.rows, image.cols), kBlock, stream,
                normalize32SC4Kernel{image});
}

void normalize32SC4(gpu::GpuMat& image, const gpu::GpuMat& weight, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC4 && weight.data && weight.type() == CV_32SC1 && image.size() == weight.size(), "normalize32SC4");
    gpu::launch(gridOver(image.rows, image.cols), kBlock, stream,
                normalize32SC4WeightKernel{image, weight});
}

void scaledSet16SC1Mask32SC1(gpu::GpuMat& image, short value, const gpu::GpuMat& mask, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_16SC1 && mask.data && mask.type() == CV_32SC1 && image.size() == mask.size(), "scaledSet16SC1Mask32SC1");
    gpu::launch(gridOver(image.rows, image.cols), kBlock, stream,
                scaledSet16SC1Mask32SC1Kernel{image, value, mask});
}
