/*
 * Builds and collapses the blender's integer Laplacian pyramids on the GPU, and gives each kernel
 * a row-by-row CPU form as well. Reduction is a two-phase kernel: it forms vertical 1 4 6 4 1 sums
 * in shared memory, then combines them horizontally at every second column, and a Store policy
 * decides the stored value (rounded divide by 256, raw sum, or divide by a per-pixel scale).
 * Expansion uses weights 1 6 1 or 4 4 per axis, 64 in total. It runs as a three-phase tiled
 * kernel, or per pixel through expandAt inside the fused Laplacian-accumulation and collapse
 * kernels. Each kernel carries a reflect-101 border for source rows and a column border chosen at
 * launch by horiWrap. Pyramid and byte outputs are made with create, while accumulation and
 * in-place collapse write into existing images.
 */
#include "engine/kernels/CudaPyramid2.h"

#include "engine/kernels/BlendArith.h"
#include "engine/kernels/PyramidBorder.h"
#include "engine/kernels/rows/PyramidDownRows.h"
#include "engine/kernels/rows/PyramidExpandRows.h"

#include "platform/base/Check.h"
#include "platform/gpu/Launch.h"

#include <type_traits>

using gpu::int4v;
using gpu::short4v;

namespace
{

using pyramid_border::BrdColReflect101;
using pyramid_border::BrdRowReflect101;
using pyramid_border::BrdRowWrap;


// True when the column policy is BrdRowWrap; the row form gets this as a flag because it does not
// take the policy object.
template <class ColBorder>
constexpr bool wraps()
{
    return std::is_same<ColBorder, BrdRowWrap>::value;
}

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
// One filter tap; with the matching widen and zero overloads, one kernel body serves both
// one-channel and four-channel images.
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

// Stores of a reduced pixel, one per output kind, each with its row form (simdRows).
struct StoreDown16SC1
{
    using Dst = short;
    int simdRows(const PyramidDownRows& a, int y0, int y1) const { return pyramidDown16SC1To16SC1Rows(a, y0, y1); }
    GPU_HD void operator()(const gpu::PtrStep<short>& dst, int y, int x, int s) const
    {
        // The 5 x 5 weights total 16 x 16 = 256, so this is a rounded divide by 256: s = 25727
        // gives (25727 + 128) >> 8 = 100.
        dst(y, x) = static_cast<short>((s + 128) >> 8);
    }
};
struct StoreDown32SC1
{
    using Dst = int;
    int simdRows(const PyramidDownRows& a, int y0, int y1) const { return pyramidDown16SC1To32SC1Rows(a, y0, y1); }
    GPU_HD void operator()(const gpu::PtrStep<int>& dst, int y, int x, int s) const
    {
        // Keeps the raw sum, 256 times the filtered value, with no rounding.
        dst(y, x) = s;
    }
};
struct StoreDown16SC4Scaled
{
    using Dst = short4v;
    // Divisor per destination pixel, read at the same (y, x) as the output.
    gpu::PtrStep<const int> scale;

    int simdRows(const PyramidDownRows& a, int y0, int y1) const
    {
        // The row form takes the base row arguments plus a scale view sized to the destination.
        PyramidDownScaledRows scaled;
        static_cast<PyramidDownRows&>(scaled) = a;
        scaled.scale = viewOf(scale, a.dst.cols, a.dst.rows);
        return pyramidDown16SC4ScaledRows(scaled, y0, y1);
    }

    GPU_HD void operator()(const gpu::PtrStep<short4v>& dst, int y, int x, const int4v& s) const
    {
        // The output is s x 256 / a truncated toward zero: s.x = 51200 and a = 512 give 25600. The
        // fourth channel is left as it was.
        const int a = scale(y, x);
        short4v& out = dst(y, x);
        // A zero scale yields an all-zero pixel, fourth channel included, and no division takes
        // place.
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

// Threads per reduction block and source columns per run; each block yields kDownThreads / 2
// destination columns.
constexpr int kDownThreads = 256;

// One block: 256 consecutive source columns of one destination row. Phase 0 forms the
// vertical 5-tap sums of the run (and two columns either side) in shared memory, phase 1
// combines five neighbouring sums for each of the 128 destination columns.
template <class SrcT, class SumT, class Store, class ColBorder>
struct PyrDownKernel
{
    struct Shared
    {
        // row[i] is the vertical sum at source column runStart - 2 + i, so 256 + 4 entries cover
        // the run plus two margin columns on each side.
        SumT row[kDownThreads + 4];
    };
    static constexpr int kPhases = 2;

    gpu::PtrStepSz<const SrcT> src;
    gpu::PtrStepSz<typename Store::Dst> dst;
    // Border for source row indices, built as BrdColReflect101{src.rows - 1}.
    BrdColReflect101 rowBorder;
    // Border for source column indices: wrap or reflect, chosen by horiWrap.
    ColBorder colBorder;
    Store store;

    GPU_HD SumT verticalSum(int sy, int col) const
    {
        SumT s;
        zero(s);
        // Interior positions are read directly; any other position maps rows through rowBorder and
        // the column through colBorder. The centre row sy = 2y needs no border, because dst.rows
        // <= (src.rows + 1) / 2 keeps it at most src.rows - 1 (src.rows = 5 gives y <= 2, sy <=
        // 4).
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

    // Destination pixel (y, x), as phase 1 forms it.
    GPU_HD void pixel(int y, int x) const
    {
        SumT s;
        zero(s);
        // Horizontal 1 4 6 4 1 over the vertical sums at source columns 2x - 2 .. 2x + 2. These
        // are the same values phase 1 reads from shared memory.
        madd(s, 1, verticalSum(2 * y, 2 * x - 2));
        madd(s, 4, verticalSum(2 * y, 2 * x - 1));
        madd(s, 6, verticalSum(2 * y, 2 * x));
        madd(s, 4, verticalSum(2 * y, 2 * x + 1));
        madd(s, 1, verticalSum(2 * y, 2 * x + 2));
        store(dst, y, x, s);
    }

    // Row form (CPU backend).
    int rowsOfWork() const { return dst.rows; }
    int colsOfWork() const { return dst.cols; }
    // Fills destination rows y0..y1. The store's SIMD row routine runs first, and its result goes
    // to finishRows with pixel() as the per-pixel path, so both paths must use the same
    // arithmetic.
    void runRows(int y0, int y1) const
    {
        PyramidDownRows a;
        a.src = viewOf(src);
        a.dst = viewOf(dst);
        a.wrap = wraps<ColBorder>();
        finishRows(store.simdRows(a, y0, y1), dst.cols, y0, y1, [&](int y, int x) { pixel(y, x); });
    }

    GPU_HD void phase(int p, const gpu::ThreadIdx& t, Shared& sh) const
    {
        // Phase 1 reads shared entries written by other threads in phase 0, which is why the work
        // is split into kPhases = 2.
        const int tid = static_cast<int>(t.thread.x);
        const int y = static_cast<int>(t.block.y);
        const int runStart = static_cast<int>(t.block.x) * kDownThreads;
        if (p == 0)
        {
            // Each thread stores its own column's sum, even for columns past the image's right
            // edge; those go through colBorder.
            sh.row[2 + tid] = verticalSum(2 * y, runStart + tid);
            // Threads 0 and 1 add the left margin (runStart - 2, runStart - 1), and threads 254
            // and 255 add the right margin (runStart + 256, runStart + 257).
            if (tid < 2)
                sh.row[tid] = verticalSum(2 * y, runStart - 2 + tid);
            if (tid >= kDownThreads - 2)
                sh.row[tid + 4] = verticalSum(2 * y, runStart + tid + 2);
            return;
        }
        // Only the first 128 threads write output. Destination column runStart / 2 + tid takes
        // shared entries 2·tid .. 2·tid + 4. Example: src.cols = 1000 gives 4 blocks; block 3
        // covers x 384..511 and stops at dst.cols, which is at most 500.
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

// Rounded divide by the expansion's total weight of 64, on the three colour channels only; the
// fourth channel of out is not written.
template <class T>
struct StoreUp;
template <>
struct StoreUp<short4v>
{
    GPU_HD void operator()(short4v& out, const int4v& s) const
    {
        // Casting to short keeps the low 16 bits: s = 671 gives (671 + 32) >> 6 = 10.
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

// Source positions and weights of destination position y of an expansion: (1, 6, 1) around
// y / 2 when y is even, (4, 4) at (y - 1) / 2 and (y + 1) / 2 when it is odd.
GPU_HD int expandTaps(int y, int pos[3], int w[3])
{
    // Example: y = 4 gives sources 1, 2, 3 with weights 1, 6, 1, and y = 5 gives sources 2, 3 with
    // weights 4, 4. The weights total 8 per axis. Positions may fall outside the source, and
    // callers map them through their borders.
    if ((y & 1) == 0)
    {
        pos[0] = y / 2 - 1, pos[1] = y / 2, pos[2] = y / 2 + 1;
        w[0] = 1, w[1] = 6, w[2] = 1;
        return 3;
    }
    pos[0] = (y - 1) / 2, pos[1] = (y + 1) / 2;
    w[0] = 4, w[1] = 4;
    return 2;
}

// The expansion sum (total weight 64) at destination pixel (y, x), read directly.
template <class T, class ColBorder>
GPU_HD int4v expandAt(const gpu::PtrStepSz<const T>& src, const BrdColReflect101& rowBorder,
                      const ColBorder& colBorder, int y, int x)
{
    // Separable: each tap row is first weighted across its columns, then added with its row
    // weight. Row -1 at y = 0 and columns past the edge go through the borders.
    int ry[3], wy[3], rx[3], wx[3];
    const int ny = expandTaps(y, ry, wy);
    const int nx = expandTaps(x, rx, wx);
    int4v s{0, 0, 0, 0};
    for (int i = 0; i < ny; ++i)
    {
        const T* row = src.ptr(rowBorder.idx(ry[i]));
        int4v h{0, 0, 0, 0};
        for (int j = 0; j < nx; ++j)
            madd(h, wx[j], widen(row[colBorder.idx(rx[j])]));
        madd(s, wy[i], h);
    }
    return s;
}

// One 16 x 16 block: a 16 x 16 destination tile from a 10 x 10 source patch. Phase 0
// loads the patch, phase 1 interpolates each patch row horizontally (zero rows at odd
// destination rows), phase 2 combines five rows with 1 4 6 4 1.
template <class T, class ColBorder>
struct PyrUpKernel
{
    struct Shared
    {
        // patch[r][c] is source (8·by - 1 + r, 8·bx - 1 + c) after borders. rows[r] holds the
        // horizontal interpolation of tile row r - 2, for r = 0..19.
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
        // Tiles start at even columns 16·bx, so tile column tx centres on patch column tx / 2 + 1
        // (source x / 2). Even tx takes 1 6 1 around it; odd tx takes 4 4 on both neighbours. tx =
        // 15 reaches patch column 9, the last of the 10.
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

    // Row form (CPU backend).
    int rowsOfWork() const { return dst.rows; }
    int colsOfWork() const { return dst.cols; }
    void runRows(int y0, int y1) const
    {
        PyramidUpRows a;
        a.src = viewOf(src);
        a.dst = viewOf(dst);
        a.wrap = wraps<ColBorder>();
        // T picks the row routine; the per-pixel fallback uses expandAt, the direct form of the
        // same 64-weight sum.
        const int done = std::is_same<T, short4v>::value ? pyramidUp16SC4Rows(a, y0, y1) : pyramidUp32SC4Rows(a, y0, y1);
        finishRows(done, dst.cols, y0, y1, [&](int y, int x) {
            StoreUp<T>()(dst(y, x), expandAt(src, rowBorder, colBorder, y, x));
        });
    }

    GPU_HD void phase(int p, const gpu::ThreadIdx& t, Shared& sh) const
    {
        const int tx = static_cast<int>(t.thread.x);
        const int ty = static_cast<int>(t.thread.y);
        if (p == 0)
        {
            // Only 100 of the 256 threads load the 10 x 10 patch. The border handles index -1 at
            // the first tile and any index past the source.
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
            // Even tile rows hold source row 8·by + ty / 2 (patch row ty / 2 + 1) and odd rows
            // hold zero. The vertical 1 4 6 4 1 then gives 1 6 1 on even destination rows and 4 4
            // on odd ones. Every thread fills its entry, even outside the destination, because
            // neighbouring threads read it in phase 2.
            sh.rows[2 + ty][tx] = (ty & 1) == 0 ? horizontal(sh, ty / 2 + 1, tx) : none;
            if (ty < 2) // tile rows -2 and -1
                sh.rows[ty][tx] = ty == 0 ? horizontal(sh, 0, tx) : none;
            if (ty > 13) // tile rows 16 and 17
                sh.rows[4 + ty][tx] = ty == 14 ? horizontal(sh, 9, tx) : none;
            return;
        }
        const int x = static_cast<int>(t.block.x) * 16 + tx;
        const int y = static_cast<int>(t.block.y) * 16 + ty;
        // The range check comes only after both shared phases, so edge tiles still load what their
        // in-range pixels need.
        if (x >= dst.cols || y >= dst.rows)
            return;
        int4v s{0, 0, 0, 0};
        // Rows ty .. ty + 4 of the shared array are tile rows ty - 2 .. ty + 2.
        madd(s, 1, sh.rows[ty][tx]);
        madd(s, 4, sh.rows[ty + 1][tx]);
        madd(s, 6, sh.rows[ty + 2][tx]);
        madd(s, 4, sh.rows[ty + 3][tx]);
        madd(s, 1, sh.rows[ty + 4][tx]);
        StoreUp<T>()(dst(y, x), s);
    }
};

// Laplacian level accumulated in one pass: dst.bgr += (image.bgr - expand(next).bgr) x weight,
// with the 16-bit expansion and difference of pyramidUp16SC4To16SC4 and subtract16SC4; the
// first camera assigns instead and sets the fourth channel to 0, as a cleared level would be.
template <class ColBorder>
struct accumulateLaplacianKernel
{
    gpu::PtrStepSz<const short4v> next;
    gpu::PtrStepSz<const short4v> image;
    // This camera's 16-bit weight at image resolution.
    gpu::PtrStep<const short> weight;
    // Level accumulator at image size; later cameras add to it, the first overwrites it.
    gpu::PtrStep<int4v> dst;
    BrdColReflect101 rowBorder;
    ColBorder colBorder;
    bool first;

    GPU_HD void store(int y, int x, const int4v& s) const
    {
        // The expansion is rounded and cut to 16 bits, the difference is cut to 16 bits, and only
        // then multiplied by the weight in 32 bits. Example: a.x = 100, up.x = 90, w = 256 give lx
        // = 2560.
        short4v up{0, 0, 0, 0};
        StoreUp<short4v>()(up, s);
        const short4v a = image(y, x);
        const int w = weight(y, x);
        const int lx = static_cast<short>(a.x - up.x) * w;
        const int ly = static_cast<short>(a.y - up.y) * w;
        const int lz = static_cast<short>(a.z - up.z) * w;
        int4v& d = dst(y, x);
        // The first camera writes all four channels and clears the fourth; later cameras leave the
        // fourth channel as it is.
        if (first)
            d = int4v{lx, ly, lz, 0};
        else
        {
            d.x = blend_arith::wrapAdd(d.x, lx);
            d.y = blend_arith::wrapAdd(d.y, ly);
            d.z = blend_arith::wrapAdd(d.z, lz);
        }
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        // Plain per-pixel launch over the image size. next is read only at expansion taps of image
        // coordinates, through its borders.
        const int x = t.globalX(), y = t.globalY();
        if (x < image.cols && y < image.rows)
            store(y, x, expandAt(next, rowBorder, colBorder, y, x));
    }

    // Row form (CPU backend).
    int rowsOfWork() const { return image.rows; }
    int colsOfWork() const { return image.cols; }
    void runRows(int y0, int y1) const
    {
        LaplacianRows a;
        a.next = viewOf(next);
        a.image = viewOf(image);
        // The weight and dst views take the image's size, since their PtrStep carries none.
        a.weight = viewOf(weight, image.cols, image.rows);
        a.dst = viewOf(dst, image.cols, image.rows);
        a.wrap = wraps<ColBorder>();
        a.first = first;
        finishRows(accumulateLaplacianRows(a, y0, y1), image.cols, y0, y1,
                   [&](int y, int x) { store(y, x, expandAt(next, rowBorder, colBorder, y, x)); });
    }
};

// One step of the collapse: level.bgr = expand(next).bgr + normalised level.bgr, with the
// normalisation of normalize32SC4 (by the summed weight when there is one, which also sets
// the fourth channel to 0). The last step stores the result as bytes instead, saturated,
// and 0 in all four channels where `uncovered` is set.
template <class ColBorder>
struct collapseLevelKernel
{
    gpu::PtrStepSz<const int4v> next;
    gpu::PtrStepSz<int4v> level;
    gpu::PtrStep<const int> weight;
    // True when a summed weight was given; otherwise normalisation uses
    // blend_arith::normalizeByShift.
    bool byWeight;
    gpu::PtrStep<gpu::uchar4v> bytes;
    // Set only for the last step, which writes bytes and never writes level.
    bool toBytes;
    gpu::PtrStep<const unsigned char> uncovered;
    // Set when an uncovered mask was given.
    bool masked;
    BrdColReflect101 rowBorder;
    ColBorder colBorder;

    // Clamps to 0..255: -5 gives 0 and 300 gives 255.
    GPU_HD static unsigned char saturate(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

    GPU_HD void store(int y, int x, const int4v& s) const
    {
        int4v v = level(y, x);
        if (byWeight)
        {
            int d = weight(y, x);
            // A zero weight sum divides by 1 instead of by zero.
            d = d == 0 ? 1 : d;
            v.x = blend_arith::normalizeByWeight(v.x, d);
            v.y = blend_arith::normalizeByWeight(v.y, d);
            v.z = blend_arith::normalizeByWeight(v.z, d);
            v.w = 0;
        }
        else
        {
            v.x = blend_arith::normalizeByShift(v.x);
            v.y = blend_arith::normalizeByShift(v.y);
            v.z = blend_arith::normalizeByShift(v.z);
        }
        // Here the expansion is rounded by 64 in 32 bits with no 16-bit cut, then added to the
        // normalised level.
        int4v up{0, 0, 0, 0};
        StoreUp<int4v>()(up, s);
        v.x = blend_arith::wrapAdd(up.x, v.x);
        v.y = blend_arith::wrapAdd(up.y, v.y);
        v.z = blend_arith::wrapAdd(up.z, v.z);
        // Without byWeight the fourth channel keeps level's value, and the byte output saturates
        // that value.
        if (!toBytes)
            level(y, x) = v;
        else if (masked && uncovered(y, x) != 0)
            bytes(y, x) = gpu::uchar4v{0, 0, 0, 0};
        else
            bytes(y, x) = gpu::uchar4v{saturate(v.x), saturate(v.y), saturate(v.z), saturate(v.w)};
    }

    GPU_DEV void operator()(const gpu::ThreadIdx& t) const
    {
        const int x = t.globalX(), y = t.globalY();
        if (x < level.cols && y < level.rows)
            store(y, x, expandAt(next, rowBorder, colBorder, y, x));
    }

    // Row form (CPU backend).
    int rowsOfWork() const { return level.rows; }
    int colsOfWork() const { return level.cols; }
    void runRows(int y0, int y1) const
    {
        CollapseRows a;
        a.next = viewOf(next);
        a.level = viewOf(level);
        // Optional views are set only when the matching flag is set, matching the fields the
        // device path reads.
        if (byWeight)
            a.weight = viewOf(weight, level.cols, level.rows);
        if (toBytes)
            a.bytes = viewOf(bytes, level.cols, level.rows);
        if (toBytes && masked)
            a.uncovered = viewOf(uncovered, level.cols, level.rows);
        a.wrap = wraps<ColBorder>();
        finishRows(collapseLevelRows(a, y0, y1), level.cols, y0, y1,
                   [&](int y, int x) { store(y, x, expandAt(next, rowBorder, colBorder, y, x)); });
    }
};

// Launches a kernel of the expansion family over `rows` x `cols` with the source's policies.
template <template <class> class Kernel, class Make>
void launchExpansion(const gpu::GpuMat& src, int rows, int cols, bool horiWrap, gpu::Stream& stream, const Make& make)
{
    // 16 x 16 blocks over the output. Both borders are sized from src, the image being expanded,
    // and make fills a default-constructed kernel with its fields and borders.
    const gpu::Dim2 grid(gpu::divUp(cols, 16), gpu::divUp(rows, 16));
    const BrdColReflect101 rowBorder{src.rows - 1};
    if (horiWrap)
        gpu::launch(grid, gpu::Dim2(16, 16), stream, make(Kernel<BrdRowWrap>{}, rowBorder, BrdRowWrap{src.cols}));
    else
        gpu::launch(grid, gpu::Dim2(16, 16), stream,
                    make(Kernel<BrdRowReflect101>{}, rowBorder, BrdRowReflect101{src.cols - 1}));
}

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
    // One block per 256 source columns and one block row per destination row.
    const gpu::Dim2 grid(gpu::divUp(src.cols, kDownThreads), static_cast<unsigned>(dst.rows));
    const BrdColReflect101 rowBorder{src.rows - 1};
    // BrdRowWrap gets src.cols, while BrdRowReflect101 gets src.cols - 1 as its last index.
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
    // PyrUpKernel's shared layout needs 16 x 16 blocks.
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
    // An empty size asks for half the source size rounded up: 7 x 5 gives 4 x 3. Larger sizes are
    // rejected so that 2y stays a valid source row.
    if (dstSize == cv::Size())
        dstSize = cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2);
    ZTVO_CHECK(dstSize.width <= (src.cols + 1) / 2 && dstSize.height <= (src.rows + 1) / 2, "pyramidDown16SC1To16SC1");
    // The header copy is taken before create, so the launch sees the source as it was even when
    // dst is the same object.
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
    // 32-bit output, holding raw sums 256 times the filtered value.
    dst.create(dstSize, CV_32SC1);
    launchDown<pyrDown16SC1To32SC1>(in, dst, horiWrap, StoreDown32SC1(), stream);
}

void pyramidDown16SC4To16SC4(const gpu::GpuMat& src, const gpu::GpuMat& scale, gpu::GpuMat& dst, bool horiWrap,
                             gpu::Stream& stream)
{
    ZTVO_CHECK(src.data && src.type() == CV_16SC4 && scale.data && scale.type() == CV_32SC1, "pyramidDown16SC4To16SC4");
    // The scale image sets the output size, and that size must fit the half-size bound.
    ZTVO_CHECK(scale.cols <= (src.cols + 1) / 2 && scale.rows <= (src.rows + 1) / 2, "pyramidDown16SC4To16SC4");
    // Both inputs are copied before dst.create, for the same reason as in the one-channel form.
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

void accumulateLaplacian16SC4To32SC4(const gpu::GpuMat& image, const gpu::GpuMat& next, const gpu::GpuMat& weight,
                                     gpu::GpuMat& dst, bool first, bool horiWrap, gpu::Stream& stream)
{
    // dst must already exist at image size, because it is added to rather than created.
    ZTVO_CHECK(image.data && image.type() == CV_16SC4 && next.data && next.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC4 && image.size() == weight.size() && image.size() == dst.size(), "accumulateLaplacian16SC4To32SC4");
    launchExpansion<accumulateLaplacianKernel>(next, image.rows, image.cols, horiWrap, stream,
                                               [&](auto k, const BrdColReflect101& rows, const auto& cols) {
                                                   k.next = next;
                                                   k.image = image;
                                                   k.weight = weight;
                                                   k.dst = dst;
                                                   k.rowBorder = rows;
                                                   k.colBorder = cols;
                                                   k.first = first;
                                                   return k;
                                               });
}

namespace
{
template <class Fill>
void collapse(const gpu::GpuMat& next, gpu::GpuMat& level, const gpu::GpuMat& weight, bool horiWrap,
              gpu::Stream& stream, const Fill& fill)
{
    launchExpansion<collapseLevelKernel>(next, level.rows, level.cols, horiWrap, stream,
                                         [&](auto k, const BrdColReflect101& rows, const auto& cols) {
                                             k.next = next;
                                             k.level = level;
                                             // An empty weight selects normalisation by shift.
                                             k.byWeight = !weight.empty();
                                             if (k.byWeight)
                                                 k.weight = weight;
                                             k.toBytes = false;
                                             k.masked = false;
                                             k.rowBorder = rows;
                                             k.colBorder = cols;
                                             // fill sets the byte-output fields for the last step;
                                             // the in-place step passes a no-op.
                                             fill(k);
                                             return k;
                                         });
}
} // namespace

void collapseLevel32SC4(const gpu::GpuMat& next, gpu::GpuMat& level, const gpu::GpuMat& weight, bool horiWrap,
                        gpu::Stream& stream)
{
    ZTVO_CHECK(next.data && next.type() == CV_32SC4 && level.data && level.type() == CV_32SC4 && (weight.empty() || (weight.type() == CV_32SC1 && weight.size() == level.size())), "collapseLevel32SC4");
    // Writes the collapsed level back into level.
    collapse(next, level, weight, horiWrap, stream, [](auto&) {});
}

void collapseLevel32SC4To8UC4(const gpu::GpuMat& next, const gpu::GpuMat& level, const gpu::GpuMat& weight,
                              const gpu::GpuMat& uncovered, gpu::GpuMat& result, bool horiWrap, gpu::Stream& stream)
{
    ZTVO_CHECK(next.data && next.type() == CV_32SC4 && level.data && level.type() == CV_32SC4 && (weight.empty() || (weight.type() == CV_32SC1 && weight.size() == level.size())) && (uncovered.empty() || (uncovered.type() == CV_8UC1 && uncovered.size() == level.size())), "collapseLevel32SC4To8UC4");
    // The kernel reads level but does not write it when toBytes is set, so the const input is
    // unchanged. lv is only the non-const header that collapse takes.
    const gpu::GpuMat in = level;
    // The result matches level's size, one byte per channel.
    result.create(in.size(), CV_8UC4);
    gpu::GpuMat lv = in;
    collapse(next, lv, weight, horiWrap, stream, [&](auto& k) {
        k.bytes = result;
        k.toBytes = true;
        // The uncovered mask is used only when non-empty.
        k.masked = !uncovered.empty();
        if (k.masked)
            k.uncovered = uncovered;
    });
}
