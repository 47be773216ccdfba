// Pointwise integer kernels of the pyramid blender (declared in CudaPyramid2.h).

#include "engine/kernels/CudaPyramid2.h"

#include "platform/base/Check.h"
#include "platform/gpu/Launch.h"

using gpu::int4v;
using gpu::short4v;

namespace
{

template <class T>
GPU_DEV T& at(unsigned char* data, std::size_t step, int y, int x)
{
    return reinterpret_cast<T*>(data + static_cast<std::size_t>(y) * step)[x];
}
template <class T>
GPU_DEV const T& at(const unsigned char* data, std::size_t step, int y, int x)
{
    return reinterpret_cast<const T*>(data + static_cast<std::size_t>(y) * step)[x];
}

// 32-bit arithmetic that wraps like the device's instead of trapping.
GPU_DEV int wrapAdd(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
GPU_DEV int wrapSub(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

GPU_DEV bool position(const gpu::ThreadIdx& t, int rows, int cols, int& x, int& y)
{
    x = static_cast<int>(t.block.x * t.blockDim.x + t.thread.x);
    y = static_cast<int>(t.block.y * t.blockDim.y + t.thread.y);
    return x < cols && y < rows;
}

struct accumulate16SC1To32SC1Kernel
{
    const unsigned char* src;
    std::size_t srcStep;
    unsigned char* dst;
    std::size_t dstStep;
    int rows, cols;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, rows, cols, x, y))
            return;
        int& d = at<int>(dst, dstStep, y, x);
        d = wrapAdd(d, at<short>(src, srcStep, y, x));
    }
};

struct accumulate16SC4To32SC4Kernel
{
    const unsigned char* src;
    int srcRows, srcCols;
    std::size_t srcStep;
    const unsigned char* weight;
    int weightRows, weightCols;
    std::size_t weightStep;
    unsigned char* dst;
    int dstRows, dstCols;
    std::size_t dstStep;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, srcRows, srcCols, x, y))
            return;
        const short4v s = at<short4v>(src, srcStep, y, x);
        const int w = at<short>(weight, weightStep, y, x);
        int4v& d = at<int4v>(dst, dstStep, y, x);
        d.x = wrapAdd(d.x, s.x * w);
        d.y = wrapAdd(d.y, s.y * w);
        d.z = wrapAdd(d.z, s.z * w);
    }
};

struct add32SC4Kernel
{
    const unsigned char* a;
    std::size_t aStep;
    const unsigned char* b;
    std::size_t bStep;
    unsigned char* dst;
    std::size_t dstStep;
    int rows, cols;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, rows, cols, x, y))
            return;
        const int4v va = at<int4v>(a, aStep, y, x);
        const int4v vb = at<int4v>(b, bStep, y, x);
        int4v& d = at<int4v>(dst, dstStep, y, x);
        d.x = wrapAdd(va.x, vb.x);
        d.y = wrapAdd(va.y, vb.y);
        d.z = wrapAdd(va.z, vb.z);
    }
};

struct subtract16SC4Kernel
{
    const unsigned char* a;
    std::size_t aStep;
    const unsigned char* b;
    std::size_t bStep;
    unsigned char* dst;
    std::size_t dstStep;
    int rows, cols;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, rows, cols, x, y))
            return;
        const short4v va = at<short4v>(a, aStep, y, x);
        const short4v vb = at<short4v>(b, bStep, y, x);
        short4v& d = at<short4v>(dst, dstStep, y, x);
        d.x = static_cast<short>(va.x - vb.x);
        d.y = static_cast<short>(va.y - vb.y);
        d.z = static_cast<short>(va.z - vb.z);
    }
};

struct normalize32SC4Kernel
{
    unsigned char* image;
    int rows, cols;
    std::size_t step;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, rows, cols, x, y))
            return;
        int4v& v = at<int4v>(image, step, y, x);
        v.x = wrapAdd(v.x, 128) >> 8;
        v.y = wrapAdd(v.y, 128) >> 8;
        v.z = wrapAdd(v.z, 128) >> 8;
    }
};

struct normalize32SC4WeightKernel
{
    unsigned char* image;
    int rows, cols;
    std::size_t step;
    const unsigned char* weight;
    int weightRows, weightCols;
    std::size_t weightStep;

    GPU_DEV static int divide(int v, int d)
    {
        // The one quotient that does not fit in 32 bits wraps, as on the device.
        if (d < 0)
            return d == -1 ? wrapSub(0, v) : v / d;
        // Nearest, halves up: with d = 256 this is the (v + 128) >> 8 of the unweighted form.
        // Truncation would pull every band toward zero, and the collapse spreads the coarse
        // levels' share of that over wide areas.
        const int n = wrapAdd(v, d >> 1);
        const int q = n / d;
        return q * d > n ? q - 1 : q;
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, rows, cols, x, y))
            return;
        int d = at<int>(weight, weightStep, y, x);
        d = d == 0 ? 1 : d;
        int4v& v = at<int4v>(image, step, y, x);
        v.x = divide(v.x, d);
        v.y = divide(v.y, d);
        v.z = divide(v.z, d);
        v.w = 0;
    }
};

struct scaledSet16SC1Mask32SC1Kernel
{
    unsigned char* image;
    int rows, cols;
    std::size_t step;
    short value;
    const unsigned char* mask;
    std::size_t maskStep;

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        int x, y;
        if (!position(t, rows, cols, x, y))
            return;
        at<short>(image, step, y, x) = at<int>(mask, maskStep, y, x) != 0 ? value : static_cast<short>(0);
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
                accumulate16SC1To32SC1Kernel{src.data, src.step, dst.data, dst.step, src.rows, src.cols});
}

void accumulate16SC4To32SC4(const gpu::GpuMat& src, const gpu::GpuMat& weight, gpu::GpuMat& dst,
                            gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC4 && src.size() == weight.size() && src.size() == dst.size(), "accumulate16SC4To32SC4");
    gpu::launch(gridOver(src.rows, src.cols), kBlock, stream,
                accumulate16SC4To32SC4Kernel{src.data, src.rows, src.cols, src.step, weight.data, weight.rows,
                                             weight.cols, weight.step, dst.data, dst.rows, dst.cols, dst.step});
}

void add32SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(a.data && a.type() == CV_32SC4 && b.data && b.type() == CV_32SC4 && a.size() == b.size(), "add32SC4");
    const gpu::GpuMat inA = a, inB = b;
    dst.create(inA.size(), CV_32SC4);
    gpu::launch(gridOver(inA.rows, inA.cols), kBlock, stream,
                add32SC4Kernel{inA.data, inA.step, inB.data, inB.step, dst.data, dst.step, inA.rows, inA.cols});
}

void subtract16SC4(const gpu::GpuMat& a, const gpu::GpuMat& b, gpu::GpuMat& dst, gpu::Stream& stream)
{
    ZTVO_CHECK(a.data && a.type() == CV_16SC4 && b.data && b.type() == CV_16SC4 && a.size() == b.size(), "subtract16SC4");
    const gpu::GpuMat inA = a, inB = b;
    dst.create(inA.size(), CV_16SC4);
    gpu::launch(gridOver(inA.rows, inA.cols), kBlock, stream,
                subtract16SC4Kernel{inA.data, inA.step, inB.data, inB.step, dst.data, dst.step, inA.rows, inA.cols});
}

void normalize32SC4(gpu::GpuMat& image, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC4, "normalize32SC4");
    gpu::launch(gridOver(image.rows, image.cols), kBlock, stream,
                normalize32SC4Kernel{image.data, image.rows, image.cols, image.step});
}

void normalize32SC4(gpu::GpuMat& image, const gpu::GpuMat& weight, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_32SC4 && weight.data && weight.type() == CV_32SC1 && image.size() == weight.size(), "normalize32SC4");
    gpu::launch(gridOver(image.rows, image.cols), kBlock, stream,
                normalize32SC4WeightKernel{image.data, image.rows, image.cols, image.step, weight.data, weight.rows,
                                           weight.cols, weight.step});
}

void scaledSet16SC1Mask32SC1(gpu::GpuMat& image, short value, const gpu::GpuMat& mask, gpu::Stream& stream)
{
    ZTVO_CHECK(image.data && image.type() == CV_16SC1 && mask.data && mask.type() == CV_32SC1 && image.size() == mask.size(), "scaledSet16SC1Mask32SC1");
    gpu::launch(gridOver(image.rows, image.cols), kBlock, stream,
                scaledSet16SC1Mask32SC1Kernel{image.data, image.rows, image.cols, image.step, value, mask.data,
                                              mask.step});
}
