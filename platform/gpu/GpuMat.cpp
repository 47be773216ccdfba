// The backend-independent part of GpuMat: headers, views and the element kernels of setTo,
// convertTo and the masked copy. Memory and copies are the backend's (cpu/, cuda/).

#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

namespace gpu
{

namespace
{

// Bytes of pixel data in one row, without padding: 640 columns of CV_8UC3 give 640 * 3 = 1920.
std::size_t rowBytes(const GpuMat& m)
{
    return static_cast<std::size_t>(m.cols) * m.elemSize();
}

// One past the last pixel byte, ignoring padding after the last row; rows must be at least 1. With
// rows 2, step 2048 and 1920 row bytes, this is data + 3968.
const unsigned char* pixelEnd(const GpuMat& m)
{
    return m.data + static_cast<std::size_t>(m.rows - 1) * m.step + rowBytes(m);
}

// Element kernels of setTo, convertTo and the masked copy, run by both backends. A thread
// takes one column and every grid-height-th row, so that any image height fits the grid.

template <class T>
struct Limits;
// Inclusive ranges of the integer destination depths, which Saturate clamps to.
template <> struct Limits<unsigned char> { static constexpr long long lo = 0, hi = 255; };
template <> struct Limits<signed char> { static constexpr long long lo = -128, hi = 127; };
template <> struct Limits<unsigned short> { static constexpr long long lo = 0, hi = 65535; };
template <> struct Limits<short> { static constexpr long long lo = -32768, hi = 32767; };
template <> struct Limits<int> { static constexpr long long lo = -2147483648LL, hi = 2147483647LL; };

// Rounds to the nearest integer through d2ll_rn, which maps NaN to 0, then clamps. For unsigned
// char, 300.6 gives 301 and then 255, and -3.4 gives -3 and then 0.
template <class D>
struct Saturate
{
    GPU_HD static D from(double v)
    {
        long long r = d2ll_rn(v);
        r = r < Limits<D>::lo ? Limits<D>::lo : (r > Limits<D>::hi ? Limits<D>::hi : r);
        return static_cast<D>(r);
    }
};
// Floating-point destinations are not clamped; the value is cast, or passed through for double.
template <>
struct Saturate<float>
{
    GPU_HD static float from(double v) { return static_cast<float>(v); }
};
template <>
struct Saturate<double>
{
    GPU_HD static double from(double v) { return v; }
};

// The launch and row forms of a kernel K that runs K::element(y, x) over the
// K::numCols() x K::numRows() elements: a thread per column, striding over rows beyond the
// grid's height; the row form (CPU backend) runs the elements of rows [y0, y1) in order.
template <class K>
struct ElementKernel
{
    // A thread whose column lies past numCols returns at once, since the grid's width is rounded
    // up to whole blocks of 32.
    GPU_DEV void operator()(const ThreadIdx& t) const
    {
        const K& k = static_cast<const K&>(*this);
        const int x = t.globalX();
        if (x >= k.numCols())
            return;
        // The row stride is the launch's full height in threads. With 600000 rows the grid is
        // capped at 65535 * 8 = 524280 threads high, so the thread at row 10 also handles row
        // 524290.
        for (int y = t.globalY(); y < k.numRows(); y += static_cast<int>(t.gridDim.y * t.blockDim.y))
            k.element(y, x);
    }

    int rowsOfWork() const { return static_cast<const K&>(*this).numRows(); }
    // Visits the same elements as the launch form, one row at a time and left to right.
    void runRows(int y0, int y1) const
    {
        const K& k = static_cast<const K&>(*this);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < k.numCols(); ++x)
                k.element(y, x);
    }
};

// value holds four channel values, of which only the first cn are written; mask is read only when
// masked is set.
template <class T>
struct SetToKernel : ElementKernel<SetToKernel<T>>
{
    PtrStepSz<T> img;
    PtrStep<const unsigned char> mask;
    bool masked;
    int cn;
    T value[4];

    GPU_HD void element(int y, int x) const
    {
        if (masked && mask(y, x) == 0)
            return;
        // x is a pixel column, so a pixel's cn channels start at element x * cn.
        T* p = img.ptr(y) + x * cn;
        for (int c = 0; c < cn; ++c)
            p[c] = value[c];
    }
    GPU_HD int numRows() const { return img.rows; }
    GPU_HD int numCols() const { return img.cols; }
};

// src.cols counts scalars, not pixels, so x picks one channel of a row; dst has the same channel
// count and columns, so (y, x) addresses the same scalar in both.
template <class S, class D>
struct ConvertKernel : ElementKernel<ConvertKernel<S, D>>
{
    PtrStepSz<const S> src; // cols counts elements (pixels x channels)
    PtrStep<D> dst;
    double alpha, beta;

    // Computed in double and then saturated: an 8U source of 200 with alpha 1.5 and beta 10 gives
    // 310, which becomes 255 for 8U and stays 310.0 for 32F.
    GPU_HD void element(int y, int x) const { dst(y, x) = Saturate<D>::from(static_cast<double>(src(y, x)) * alpha + beta); }
    GPU_HD int numRows() const { return src.rows; }
    GPU_HD int numCols() const { return src.cols; }
};

// Copies each selected pixel as elemSize bytes, one at a time, so one kernel serves every type;
// the mask is read once per pixel.
struct MaskedCopyKernel : ElementKernel<MaskedCopyKernel>
{
    PtrStepSz<const unsigned char> src; // cols in pixels
    PtrStep<unsigned char> dst;
    PtrStep<const unsigned char> mask;
    int elemSize;

    GPU_HD void element(int y, int x) const
    {
        if (mask(y, x) == 0)
            return;
        for (int b = 0; b < elemSize; ++b)
            dst.ptr(y)[x * elemSize + b] = src.ptr(y)[x * elemSize + b];
    }
    GPU_HD int numRows() const { return src.rows; }
    GPU_HD int numCols() const { return src.cols; }
};

// gridOver divides by the literals 32 and 8 rather than by kBlock, so changing either needs the
// other to change too.
const Dim2 kBlock(32, 8);

// Grid over cols x rows elements; rows beyond the largest grid height are strided.
Dim2 gridOver(int rows, int cols)
{
    // The y dimension is capped at 65535, the largest CUDA grid height, and ElementKernel strides
    // over the rows beyond it. With cols 1000 and rows 480 the grid is (32, 60).
    return Dim2(divUp(cols, 32), minOf(divUp(rows, 8), 65535u));
}

template <class T>
void setToImpl(GpuMat& m, cv::Scalar s, const GpuMat* mask, Stream& stream)
{
    // Assigning m slices the matrix down to its data, step, rows and columns.
    SetToKernel<T> k;
    k.img = m;
    // Without a mask the view stays empty; the kernel never reads it, because masked is false.
    k.mask = mask ? static_cast<PtrStep<const unsigned char>>(*mask) : PtrStep<const unsigned char>();
    k.masked = mask != nullptr;
    k.cn = m.channels();
    for (int c = 0; c < 4; ++c)
        k.value[c] = cv::saturate_cast<T>(s[c]);
    launch(gridOver(m.rows, m.cols), kBlock, stream, k);
    // A launch error recorded for this thread is raised as a cv::Exception with code -217.
    ZTVO_GPU_CHECK(getLastError(), "gpu::GpuMat::setTo");
}

template <class S, class D>
void convertImpl(const GpuMat& src, GpuMat& dst, double alpha, double beta, Stream& stream)
{
    ConvertKernel<S, D> k;
    // The kernel treats each row as cols * channels scalars. A 640 x 480 CV_8UC3 image becomes
    // 1920 columns, which gives a grid of (60, 60).
    k.src = src;
    k.src.cols = src.cols * src.channels();
    k.dst = dst;
    k.alpha = alpha;
    k.beta = beta;
    launch(gridOver(src.rows, k.src.cols), kBlock, stream, k);
    ZTVO_GPU_CHECK(getLastError(), "gpu::GpuMat::convertTo");
}

// The source type is fixed by the caller and the destination depth is chosen here, so the seven
// cases on each side make 49 ConvertKernel instantiations.
template <class S>
void convertFrom(const GpuMat& src, GpuMat& dst, double alpha, double beta, Stream& stream)
{
    switch (dst.depth())
    {
    case CV_8U: convertImpl<S, unsigned char>(src, dst, alpha, beta, stream); break;
    case CV_8S: convertImpl<S, signed char>(src, dst, alpha, beta, stream); break;
    case CV_16U: convertImpl<S, unsigned short>(src, dst, alpha, beta, stream); break;
    case CV_16S: convertImpl<S, short>(src, dst, alpha, beta, stream); break;
    case CV_32S: convertImpl<S, int>(src, dst, alpha, beta, stream); break;
    case CV_32F: convertImpl<S, float>(src, dst, alpha, beta, stream); break;
    case CV_64F: convertImpl<S, double>(src, dst, alpha, beta, stream); break;
    // Any other destination depth raises StsUnsupportedFormat.
    default: CV_Error(cv::Error::StsUnsupportedFormat, "unsupported destination depth");
    }
}

// Picks the element type from the depth; the channel count is handled inside the kernel.
void setToAny(GpuMat& m, cv::Scalar s, const GpuMat* mask, Stream& stream)
{
    switch (m.depth())
    {
    case CV_8U: setToImpl<unsigned char>(m, s, mask, stream); break;
    case CV_8S: setToImpl<signed char>(m, s, mask, stream); break;
    case CV_16U: setToImpl<unsigned short>(m, s, mask, stream); break;
    case CV_16S: setToImpl<short>(m, s, mask, stream); break;
    case CV_32S: setToImpl<int>(m, s, mask, stream); break;
    case CV_32F: setToImpl<float>(m, s, mask, stream); break;
    case CV_64F: setToImpl<double>(m, s, mask, stream); break;
    default: CV_Error(cv::Error::StsUnsupportedFormat, "unsupported depth");
    }
}

void convertAny(const GpuMat& src, GpuMat& dst, double alpha, double beta, Stream& stream)
{
    switch (src.depth())
    {
    case CV_8U: convertFrom<unsigned char>(src, dst, alpha, beta, stream); break;
    case CV_8S: convertFrom<signed char>(src, dst, alpha, beta, stream); break;
    case CV_16U: convertFrom<unsigned short>(src, dst, alpha, beta, stream); break;
    case CV_16S: convertFrom<short>(src, dst, alpha, beta, stream); break;
    case CV_32S: convertFrom<int>(src, dst, alpha, beta, stream); break;
    case CV_32F: convertFrom<float>(src, dst, alpha, beta, stream); break;
    case CV_64F: convertFrom<double>(src, dst, alpha, beta, stream); break;
    default: CV_Error(cv::Error::StsUnsupportedFormat, "unsupported source depth");
    }
}

} // namespace

GpuMat::GpuMat(int rows_, int cols_, int type)
{
    create(rows_, cols_, type);
}

GpuMat::GpuMat(cv::Size size, int type)
{
    create(size.height, size.width, type);
}

// Wraps caller memory in a header. With AUTO_STEP the rows are packed, so 480 x 640 CV_8UC1 gives
// a step of 640. A null pointer or a zero size gives an empty header with rows, cols and step all
// 0, keeping only the type.
GpuMat::GpuMat(int rows_, int cols_, int type, void* data_, std::size_t step_)
{
    CV_Assert(rows_ >= 0 && cols_ >= 0);
    rows = rows_;
    cols = cols_;
    data = static_cast<unsigned char*>(data_);
    type_ = CV_MAT_TYPE(type);
    step = step_ == cv::Mat::AUTO_STEP ? rowBytes(*this) : step_;
    // A single-row image may have a step shorter than its row bytes, because the step is never
    // used to reach a second row.
    CV_Assert(rows_ <= 1 || step >= rowBytes(*this));
    if (data && rows > 0 && cols > 0)
    {
        datastart = data;
        dataend = pixelEnd(*this);
    }
    else
    {
        data = nullptr;
        rows = cols = 0;
        step = 0;
    }
}

GpuMat::GpuMat(cv::Size size, int type, void* data_, std::size_t step_)
    : GpuMat(size.height, size.width, type, data_, step_)
{
}

// Starts as a copy of m's header, so step, datastart and dataend still describe the parent.
GpuMat::GpuMat(const GpuMat& m, cv::Rect roi) : GpuMat(m)
{
    CV_Assert(roi.x >= 0 && roi.y >= 0 && roi.width >= 0 && roi.height >= 0 && roi.x + roi.width <= m.cols &&
              roi.y + roi.height <= m.rows);
    if (roi.width == 0 || roi.height == 0)
    {
        release();
        return;
    }
    // With a roi of (10, 20, 100, 50) on CV_8UC3 data with a step of 1920, data moves by 20 * 1920
    // + 10 * 3 = 38430 bytes.
    data = m.data + static_cast<std::size_t>(roi.y) * m.step + static_cast<std::size_t>(roi.x) * m.elemSize();
    rows = roi.height;
    cols = roi.width;
}

// The base is built first, but datastart and dataend belong to GpuMat, so reading them from other
// afterwards still gets their values.
GpuMat::GpuMat(GpuMat&& other) noexcept
    : ImageBuffer(std::move(other)), datastart(other.datastart), dataend(other.dataend)
{
    other.datastart = other.dataend = nullptr;
}

GpuMat& GpuMat::operator=(GpuMat&& other) noexcept
{
    if (this != &other)
    {
        // The extent is copied before the base move, and other's copy is cleared afterwards.
        datastart = other.datastart;
        dataend = other.dataend;
        ImageBuffer::operator=(std::move(other));
        other.datastart = other.dataend = nullptr;
    }
    return *this;
}

void GpuMat::create(int rows_, int cols_, int type)
{
    // Memory comes from the backend's allocateDevice and is returned with freeDevice.
    ImageBuffer::create(rows_, cols_, type, detail::allocateDevice, detail::freeDevice);
    // datastart and dataend are reset to describe this allocation, or set to null when it is
    // empty.
    datastart = data;
    dataend = data ? pixelEnd(*this) : nullptr;
}

void GpuMat::release()
{
    ImageBuffer::release();
    datastart = dataend = nullptr;
}

// Compares the half-open byte ranges from the first to the last pixel. Because padding bytes lie
// inside those ranges, two side-by-side views of the same rows count as overlapping even though
// they share no pixel.
bool overlaps(const GpuMat& a, const GpuMat& b)
{
    if (a.empty() || b.empty())
        return false;
    const unsigned char* aEnd = a.data + static_cast<std::size_t>(a.rows - 1) * a.step + a.cols * a.elemSize();
    const unsigned char* bEnd = b.data + static_cast<std::size_t>(b.rows - 1) * b.step + b.cols * b.elemSize();
    return a.data < bEnd && b.data < aEnd;
}

GpuMat GpuMat::clone() const
{
    // m starts empty, so copyTo allocates new memory for it.
    GpuMat m;
    copyTo(m);
    return m;
}

void GpuMat::upload(cv::InputArray arr)
{
    // The overloads without a stream run on Stream::Null().
    upload(arr, Stream::Null());
}

void GpuMat::download(cv::OutputArray dst) const
{
    download(dst, Stream::Null());
}

void GpuMat::copyTo(GpuMat& dst) const
{
    copyTo(dst, Stream::Null());
}

void GpuMat::copyTo(GpuMat& dst, const GpuMat& mask) const
{
    copyTo(dst, mask, Stream::Null());
}

GpuMat& GpuMat::setTo(cv::Scalar value)
{
    return setTo(value, Stream::Null());
}

GpuMat& GpuMat::setTo(cv::Scalar value, const GpuMat& mask)
{
    return setTo(value, mask, Stream::Null());
}

void GpuMat::convertTo(GpuMat& dst, int rtype) const
{
    convertTo(dst, rtype, 1.0, 0.0, Stream::Null());
}

void GpuMat::convertTo(GpuMat& dst, int rtype, Stream& stream) const
{
    convertTo(dst, rtype, 1.0, 0.0, stream);
}

void GpuMat::convertTo(GpuMat& dst, int rtype, double alpha, double beta) const
{
    convertTo(dst, rtype, alpha, beta, Stream::Null());
}

// Element operations: one kernel each, the same on both backends.

void GpuMat::copyTo(GpuMat& dst, const GpuMat& mask, Stream& stream) const
{
    CV_Assert(mask.type() == CV_8UC1 && mask.size() == size());
    // A header copy taken before dst.create, so the kernel uses the rows, columns and step this
    // had on entry even when dst is this object.
    const GpuMat src = *this;
    dst.create(src.rows, src.cols, src.type());
    if (src.empty())
        return;
    // Pixels whose mask is zero keep whatever dst already held.
    MaskedCopyKernel k;
    k.src = src;
    k.dst = dst;
    k.mask = mask;
    k.elemSize = static_cast<int>(src.elemSize());
    launch(gridOver(src.rows, src.cols), kBlock, stream, k);
    ZTVO_GPU_CHECK(getLastError(), "gpu::GpuMat::copyTo");
}

GpuMat& GpuMat::setTo(cv::Scalar value, Stream& stream)
{
    if (!empty())
        setToAny(*this, value, nullptr, stream);
    return *this;
}

GpuMat& GpuMat::setTo(cv::Scalar value, const GpuMat& mask, Stream& stream)
{
    // The mask is checked even when this is empty, so it must then be empty too.
    CV_Assert(mask.type() == CV_8UC1 && mask.size() == size());
    if (!empty())
        setToAny(*this, value, &mask, stream);
    return *this;
}

void GpuMat::convertTo(GpuMat& dst, int rtype, double alpha, double beta, Stream& stream) const
{
    const GpuMat src = *this;
    // A negative rtype keeps the source type; otherwise only its depth is used, so CV_8UC3 with
    // rtype CV_32F gives CV_32FC3.
    rtype = rtype < 0 ? src.type() : CV_MAKETYPE(CV_MAT_DEPTH(rtype), src.channels());
    dst.create(src.rows, src.cols, rtype);
    if (!src.empty())
        convertAny(src, dst, alpha, beta, stream);
}

} // namespace gpu

