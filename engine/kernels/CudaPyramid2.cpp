#include "engine/kernels/CudaPyramid2.h"

#include "platform/base/Check.h"
#include "platform/gpu/Launch.h"

#include <vector>

using gpu::int4v;
using gpu::short4v;

namespace
{

GPU_HD int absOf(int v)
{
    return v < 0 ? -v : v;
}

// Border policies; indices inside the image are never changed.
struct BrdReflect101 // holds the last index
{
    int last;
    GPU_HD int idx(int i) const
    {
        if (i < 0)
            return absOf(i) % (last + 1);
        if (i > last)
            return absOf(last - absOf(last - i)) % (last + 1);
        return i;
    }
};
using BrdColReflect101 = BrdReflect101; // rows
using BrdRowReflect101 = BrdReflect101; // columns when horiWrap is false

struct BrdRowWrap // columns; holds the width
{
    int width;
    GPU_HD int idx(int i) const
    {
        if (i < 0)
            return i - ((i - width + 1) / width) * width;
        if (i >= width)
            return i % width;
        return i;
    }
};

// Sums of one or four channels in 32-bit integers.
GPU_HD int widen(short v)
{
    return v;
}
GPU_HD int4v widen(const short4v& v)
{
    return int4v{v.x, v.y, v.z, v.w};
}
GPU_HD int4v widen(const int4v& v)
{
    return v;
}
GPU_HD void madd(int& acc, int k, int v)
{
    acc += k * v;
}
GPU_HD void madd(int4v& acc, int k, const int4v& v)
{
    acc.x += k * v.x;
    acc.y += k * v.y;
    acc.z += k * v.z;
    acc.w += k * v.w;
}
GPU_HD void zero(int& v)
{
    v = 0;
}
GPU_HD void zero(int4v& v)
{
    v = int4v{0, 0, 0, 0};
}

// Stores of a reduced pixel, one per output kind.
struct StoreDown16SC1
{
    using Dst = short;
    GPU_HD void operator()(const gpu::PtrStep<short>& dst, int y, int x, int s) const
    {
        dst(y, x) = static_cast<short>((s + 128) >> 8);
    }
};
struct StoreDown32SC1
{
    using Dst = int;
    GPU_HD void operator()(const gpu::PtrStep<int>& dst, int y, int x, int s) const
    {
        dst(y, x) = s;
    }
};
struct StoreDown16SC4Scaled
{
    using Dst = short4v;
    gpu::PtrStep<const int> scale;

    GPU_HD void operator()(const gpu::PtrStep<short4v>& dst, int y, int x, const int4v& s) const
    {
        const int a = scale(y, x);
        short4v& out = dst(y, x);
        if (a == 0)
        {
            out = short4v{0, 0, 0, 0};
            return;
        }
        // 32-bit products as the device forms them (wrapping, never trapping).
        out.x = static_cast<short>(static_cast<int>(static_cast<unsigned>(s.x) * 256u) / a);
        out.y = static_cast<short>(static_cast<int>(static_cast<unsigned>(s.y) * 256u) / a);
        out.z = static_cast<short>(static_cast<int>(static_cast<unsigned>(s.z) * 256u) / a);
    }
};

constexpr int kDownThreads = 256;

// One block: 256 consecutive source columns of one destination row. Phase 0 forms the
// vertical 5-tap sums of the run (and two columns either side) in shared memory, phase 1
// combines five neighbouring sums for each of the 128 destination columns.
template <class SrcT, class SumT, class Store, class ColBorder>
struct PyrDownKernel
{
    struct Shared
    {
        SumT row[kDownThreads + 4];
    };
    static constexpr int kPhases = 2;

    gpu::PtrStepSz<const SrcT> src;
    gpu::PtrStepSz<typename Store::Dst> dst;
    BrdColReflect101 rowBorder;
    ColBorder colBorder;
    Store store;

    GPU_HD SumT verticalSum(int sy, int col) const
    {
        SumT s;
        zero(s);
        if (sy >= 2 && sy <= src.rows - 3 && col >= 2 && col <= src.cols - 3)
        {
            madd(s, 1, widen(src(sy - 2, col)));
            madd(s, 4, widen(src(sy - 1, col)));
            madd(s, 6, widen(src(sy, col)));
            madd(s, 4, widen(src(sy + 1, col)));
            madd(s, 1, widen(src(sy + 2, col)));
        }
        else
        {
            const int c = colBorder.idx(col);
            madd(s, 1, widen(src(rowBorder.idx(sy - 2), c)));
            madd(s, 4, widen(src(rowBorder.idx(sy - 1), c)));
            madd(s, 6, widen(src(sy, c)));
            madd(s, 4, widen(src(rowBorder.idx(sy + 1), c)));
            madd(s, 1, widen(src(rowBorder.idx(sy + 2), c)));
        }
        return s;
    }

    // Row form (CPU backend): the vertical sums of a whole source row, then the
    // horizontal combination, with the same policies and integer sums.
    int rowsOfWork() const { return dst.rows; }
    void runRows(int y0, int y1) const
    {
        std::vector<SumT> v(static_cast<std::size_t>(src.cols) + 4);
        for (int y = y0; y < y1; ++y)
        {
            const int sy = 2 * y;
            const SrcT* r0 = src.ptr(rowBorder.idx(sy - 2));
            const SrcT* r1 = src.ptr(rowBorder.idx(sy - 1));
            const SrcT* r2 = src.ptr(sy);
            const SrcT* r3 = src.ptr(rowBorder.idx(sy + 1));
            const SrcT* r4 = src.ptr(rowBorder.idx(sy + 2));
            for (int col = -2; col < src.cols + 2; ++col)
            {
                const int c = col < 0 || col >= src.cols ? colBorder.idx(col) : col;
                SumT s;
                zero(s);
                madd(s, 1, widen(r0[c]));
                madd(s, 4, widen(r1[c]));
                madd(s, 6, widen(r2[c]));
                madd(s, 4, widen(r3[c]));
                madd(s, 1, widen(r4[c]));
                v[col + 2] = s;
            }
            for (int x = 0; x < dst.cols; ++x)
            {
                SumT s;
                zero(s);
                madd(s, 1, v[2 * x]);
                madd(s, 4, v[2 * x + 1]);
                madd(s, 6, v[2 * x + 2]);
                madd(s, 4, v[2 * x + 3]);
                madd(s, 1, v[2 * x + 4]);
                store(dst, y, x, s);
            }
        }
    }

    GPU_HD void phase(int p, const gpu::ThreadIdx& t, Shared& sh) const
    {
        const int tid = static_cast<int>(t.thread.x);
        const int y = static_cast<int>(t.block.y);
        const int runStart = static_cast<int>(t.block.x) * kDownThreads;
        if (p == 0)
        {
            sh.row[2 + tid] = verticalSum(2 * y, runStart + tid);
            if (tid < 2)
                sh.row[tid] = verticalSum(2 * y, runStart - 2 + tid);
            if (tid >= kDownThreads - 2)
                sh.row[tid + 4] = verticalSum(2 * y, runStart + tid + 2);
            return;
        }
        const int x = runStart / 2 + tid;
        if (tid >= kDownThreads / 2 || x >= dst.cols)
            return;
        SumT s;
        zero(s);
        madd(s, 1, sh.row[2 * tid]);
        madd(s, 4, sh.row[2 * tid + 1]);
        madd(s, 6, sh.row[2 * tid + 2]);
        madd(s, 4, sh.row[2 * tid + 3]);
        madd(s, 1, sh.row[2 * tid + 4]);
        store(dst, y, x, s);
    }
};

template <class T>
struct StoreUp;
template <>
struct StoreUp<short4v>
{
    GPU_HD void operator()(short4v& out, const int4v& s) const
    {
        out.x = static_cast<short>((s.x + 32) >> 6);
        out.y = static_cast<short>((s.y + 32) >> 6);
        out.z = static_cast<short>((s.z + 32) >> 6);
    }
};
template <>
struct StoreUp<int4v>
{
    GPU_HD void operator()(int4v& out, const int4v& s) const
    {
        out.x = (s.x + 32) >> 6;
        out.y = (s.y + 32) >> 6;
        out.z = (s.z + 32) >> 6;
    }
};

// One 16 x 16 block: a 16 x 16 destination tile from a 10 x 10 source patch. Phase 0
// loads the patch, phase 1 interpolates each patch row horizontally (zero rows at odd
// destination rows), phase 2 combines five rows with 1 4 6 4 1.
template <class T, class ColBorder>
struct PyrUpKernel
{
    struct Shared
    {
        int4v patch[10][10];
        int4v rows[20][16];
    };
    static constexpr int kPhases = 3;

    gpu::PtrStepSz<const T> src;
    gpu::PtrStepSz<T> dst;
    BrdColReflect101 rowBorder;
    ColBorder colBorder;

    // Horizontal interpolation of patch row pr for tile column tx.
    GPU_HD static int4v horizontal(const Shared& sh, int pr, int tx)
    {
        int4v s{0, 0, 0, 0};
        if ((tx & 1) == 0)
        {
            madd(s, 1, sh.patch[pr][tx / 2]);
            madd(s, 6, sh.patch[pr][tx / 2 + 1]);
            madd(s, 1, sh.patch[pr][tx / 2 + 2]);
        }
        else
        {
            madd(s, 4, sh.patch[pr][(tx - 1) / 2 + 1]);
            madd(s, 4, sh.patch[pr][(tx + 1) / 2 + 1]);
        }
        return s;
    }

    // Row form (CPU backend): the horizontal (1, 6, 1) / (4, 4) taps of a source row, with
    // its column policy applied once, are kept for the next destination rows; then the
    // vertical taps. The same integer sums as the per-thread form.
    int rowsOfWork() const { return dst.rows; }
    void runRows(int y0, int y1) const
    {
        const int cols = dst.cols;
        const int n = cols / 2 + 3;
        std::vector<int4v> p(static_cast<std::size_t>(n));
        struct Cached
        {
            int row = -1;
            std::vector<int4v> h;
        } cache[3];
        // The horizontal taps of source row r, computed into a slot that holds none of the
        // rows in `keep` (the other rows the current destination row needs).
        auto horizontalRow = [&](int r, int keep0, int keep1) -> const std::vector<int4v>& {
            for (const Cached& c : cache)
                if (c.row == r)
                    return c.h;
            Cached* slot = cache;
            while (slot->row == keep0 || slot->row == keep1)
                ++slot;
            Cached& c = *slot;
            c.row = r;
            c.h.resize(static_cast<std::size_t>(cols));
            const T* row = src.ptr(r);
            for (int i = 0; i < n; ++i)
                p[i] = widen(row[colBorder.idx(i - 1)]);
            for (int j = 0; 2 * j < cols; ++j)
            {
                int4v e{0, 0, 0, 0};
                madd(e, 1, p[j]);
                madd(e, 6, p[j + 1]);
                madd(e, 1, p[j + 2]);
                c.h[2 * j] = e;
                if (2 * j + 1 < cols)
                {
                    int4v o{0, 0, 0, 0};
                    madd(o, 4, p[j + 1]);
                    madd(o, 4, p[j + 2]);
                    c.h[2 * j + 1] = o;
                }
            }
            return c.h;
        };
        for (int y = y0; y < y1; ++y)
        {
            T* out = dst.ptr(y);
            if ((y & 1) == 0)
            {
                const int ra = rowBorder.idx(y / 2 - 1), rb = rowBorder.idx(y / 2), rc = rowBorder.idx(y / 2 + 1);
                const std::vector<int4v>& a = horizontalRow(ra, rb, rc);
                const std::vector<int4v>& b = horizontalRow(rb, ra, rc);
                const std::vector<int4v>& c = horizontalRow(rc, ra, rb);
                for (int x = 0; x < cols; ++x)
                {
                    int4v s{0, 0, 0, 0};
                    madd(s, 1, a[x]);
                    madd(s, 6, b[x]);
                    madd(s, 1, c[x]);
                    StoreUp<T>()(out[x], s);
                }
            }
            else
            {
                const int ra = rowBorder.idx((y - 1) / 2), rb = rowBorder.idx((y + 1) / 2);
                const std::vector<int4v>& a = horizontalRow(ra, rb, rb);
                const std::vector<int4v>& b = horizontalRow(rb, ra, ra);
                for (int x = 0; x < cols; ++x)
                {
                    int4v s{0, 0, 0, 0};
                    madd(s, 4, a[x]);
                    madd(s, 4, b[x]);
                    StoreUp<T>()(out[x], s);
                }
            }
        }
    }

    GPU_HD void phase(int p, const gpu::ThreadIdx& t, Shared& sh) const
    {
        const int tx = static_cast<int>(t.thread.x);
        const int ty = static_cast<int>(t.thread.y);
        if (p == 0)
        {
            if (tx < 10 && ty < 10)
            {
                const int sy = rowBorder.idx(8 * static_cast<int>(t.block.y) - 1 + ty);
                const int sx = colBorder.idx(8 * static_cast<int>(t.block.x) - 1 + tx);
                sh.patch[ty][tx] = widen(src(sy, sx));
            }
            return;
        }
        if (p == 1)
        {
            const int4v none{0, 0, 0, 0};
            sh.rows[2 + ty][tx] = (ty & 1) == 0 ? horizontal(sh, ty / 2 + 1, tx) : none;
            if (ty < 2) // tile rows -2 and -1
                sh.rows[ty][tx] = ty == 0 ? horizontal(sh, 0, tx) : none;
            if (ty > 13) // tile rows 16 and 17
                sh.rows[4 + ty][tx] = ty == 14 ? horizontal(sh, 9, tx) : none;
            return;
        }
        const int x = static_cast<int>(t.block.x) * 16 + tx;
        const int y = static_cast<int>(t.block.y) * 16 + ty;
        if (x >= dst.cols || y >= dst.rows)
            return;
        int4v s{0, 0, 0, 0};
        madd(s, 1, sh.rows[ty][tx]);
        madd(s, 4, sh.rows[ty + 1][tx]);
        madd(s, 6, sh.rows[ty + 2][tx]);
        madd(s, 4, sh.rows[ty + 3][tx]);
        madd(s, 1, sh.rows[ty + 4][tx]);
        StoreUp<T>()(dst(y, x), s);
    }
};

// The kernels, by column policy.
template <class ColBorder>
using pyrDown16SC1To16SC1 = PyrDownKernel<short, int, StoreDown16SC1, ColBorder>;
template <class ColBorder>
using pyrDown16SC1To32SC1 = PyrDownKernel<short, int, StoreDown32SC1, ColBorder>;
template <class ColBorder>
using pyrDown16SC4To16SC4 = PyrDownKernel<short4v, int4v, StoreDown16SC4Scaled, ColBorder>;
template <class ColBorder>
using pyrUp16SC4To16SC4 = PyrUpKernel<short4v, ColBorder>;
template <class ColBorder>
using pyrUp32SC4To32SC4 = PyrUpKernel<int4v, ColBorder>;

template <template <class> class Kernel, class Store>
void launchDown(const gpu::GpuMat& src, gpu::GpuMat& dst, bool horiWrap, const Store& store, gpu::Stream& stream)
{
    const gpu::Dim2 grid(gpu::divUp(src.cols, kDownThreads), static_cast<unsigned>(dst.rows));
    const BrdColReflect101 rowBorder{src.rows - 1};
    if (horiWrap)
        gpu::launchPhased(grid, gpu::Dim2(kDownThreads), stream,
                          Kernel<BrdRowWrap>{src, dst, rowBorder, BrdRowWrap{src.cols}, store});
    else
        gpu::launchPhased(grid, gpu::Dim2(kDownThreads), stream,
                          Kernel<BrdRowReflect101>{src, dst, rowBorder, BrdRowReflect101{src.cols - 1}, store});
}

template <template <class> class Kernel>
void launchUp(const gpu::GpuMat& src, gpu::GpuMat& dst, bool horiWrap, gpu::Stream& stream)
{
    const gpu::Dim2 grid(gpu::divUp(dst.cols, 16), gpu::divUp(dst.rows, 16));
    const BrdColReflect101 rowBorder{src.rows - 1};
    if (horiWrap)
        gpu::launchPhased(grid, gpu::Dim2(16, 16), stream, Kernel<BrdRowWrap>{src, dst, rowBorder, BrdRowWrap{src.cols}});
    else
        gpu::launchPhased(grid, gpu::Dim2(16, 16), stream,
                          Kernel<BrdRowReflect101>{src, dst, rowBorder, BrdRowReflect101{src.cols - 1}});
}

} // namespace

void pyramidDown16SC1To16SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                             gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC1, "pyramidDown16SC1To16SC1");
    if (dstSize == cv::Size())
        dstSize = cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2);
    ZTVO_CHECK(dstSize.width <= (src.cols + 1) / 2 && dstSize.height <= (src.rows + 1) / 2, "pyramidDown16SC1To16SC1");
    const gpu::GpuMat in = src;
    dst.create(dstSize, CV_16SC1);
    launchDown<pyrDown16SC1To16SC1>(in, dst, horiWrap, StoreDown16SC1(), stream);
}

void pyramidDown16SC1To32SC1(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                             gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC1, "pyramidDown16SC1To32SC1");
    if (dstSize == cv::Size())
        dstSize = cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2);
    ZTVO_CHECK(dstSize.width <= (src.cols + 1) / 2 && dstSize.height <= (src.rows + 1) / 2, "pyramidDown16SC1To32SC1");
    const gpu::GpuMat in = src;
    dst.create(dstSize, CV_32SC1);
    launchDown<pyrDown16SC1To32SC1>(in, dst, horiWrap, StoreDown32SC1(), stream);
}

void pyramidDown16SC4To16SC4(const gpu::GpuMat& src, const gpu::GpuMat& scale, gpu::GpuMat& dst, bool horiWrap,
                             gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC4 && scale.data && scale.type() == CV_32SC1, "pyramidDown16SC4To16SC4");
    ZTVO_CHECK(scale.cols <= (src.cols + 1) / 2 && scale.rows <= (src.rows + 1) / 2, "pyramidDown16SC4To16SC4");
    const gpu::GpuMat in = src, sc = scale;
    dst.create(sc.size(), CV_16SC4);
    launchDown<pyrDown16SC4To16SC4>(in, dst, horiWrap, StoreDown16SC4Scaled{sc}, stream);
}

void pyramidUp16SC4To16SC4(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                           gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC4, "pyramidUp16SC4To16SC4");
    if (dstSize == cv::Size())
        dstSize = cv::Size(src.cols * 2, src.rows * 2);
    const gpu::GpuMat in = src;
    dst.create(dstSize, CV_16SC4);
    launchUp<pyrUp16SC4To16SC4>(in, dst, horiWrap, stream);
}

void pyramidUp32SC4To32SC4(const gpu::GpuMat& src, gpu::GpuMat& dst, cv::Size dstSize, bool horiWrap,
                           gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_32SC4, "pyramidUp32SC4To32SC4");
    if (dstSize == cv::Size())
        dstSize = cv::Size(src.cols * 2, src.rows * 2);
    const gpu::GpuMat in = src;
    dst.create(dstSize, CV_32SC4);
    launchUp<pyrUp32SC4To32SC4>(in, dst, horiWrap, stream);
}
