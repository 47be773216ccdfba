#pragma once

// Shared vocabulary of kernel code: qualifiers, launch dimensions, element types, image
// views and the arithmetic helpers with fixed rounding. Compiles with nvcc and with the
// host compiler.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <type_traits>

#if defined(__CUDACC__)
#  define GPU_DEV __device__ __forceinline__
#  define GPU_HD __host__ __device__ __forceinline__
#  define GPU_CONSTANT __constant__
#else
#  define GPU_DEV inline
#  define GPU_HD inline
#  define GPU_CONSTANT
#endif

namespace gpu
{

struct Dim2
{
    unsigned x = 1, y = 1;
    constexpr Dim2() = default;
    GPU_HD constexpr Dim2(unsigned x_, unsigned y_ = 1) : x(x_), y(y_) {}
};

// Index of one thread: its position in the block, the block's position in the grid and
// the launch shape.
struct ThreadIdx
{
    Dim2 thread, block, blockDim, gridDim;

    // Column and row of this thread in the whole launch.
    GPU_HD int globalX() const { return static_cast<int>(block.x * blockDim.x + thread.x); }
    GPU_HD int globalY() const { return static_cast<int>(block.y * blockDim.y + thread.y); }
};

// Number of blocks of `block` elements that cover `total` elements.
GPU_HD unsigned divUp(int total, int block)
{
    return total <= 0 ? 0u : static_cast<unsigned>((total + block - 1) / block);
}

// Element types with the layout and alignment of CUDA's uchar4, short4, int4, float4.
struct alignas(4) uchar4v { unsigned char x, y, z, w; };
struct alignas(8) short4v { short x, y, z, w; };
struct alignas(16) int4v { int x, y, z, w; };
struct alignas(16) float4v { float x, y, z, w; };

// Row-pitched view of device memory; step in bytes. T may be const for a read-only view.
template <class T>
struct PtrStep
{
    using Byte = typename std::conditional<std::is_const<T>::value, const unsigned char, unsigned char>::type;

    T* data = nullptr;
    std::size_t step = 0;

    GPU_HD T* ptr(int y) const
    {
        return reinterpret_cast<T*>(reinterpret_cast<Byte*>(data) + static_cast<std::size_t>(y) * step);
    }
    GPU_HD T& operator()(int y, int x) const { return ptr(y)[x]; }
};

template <class T>
struct PtrStepSz : PtrStep<T>
{
    int rows = 0;
    int cols = 0;
};

// Single-precision operations rounded to nearest, never fused with a neighbour.
#if defined(__CUDA_ARCH__)
GPU_HD float add_rn(float a, float b) { return __fadd_rn(a, b); }
GPU_HD float mul_rn(float a, float b) { return __fmul_rn(a, b); }
GPU_HD float sub_rn(float a, float b) { return __fsub_rn(a, b); }
GPU_HD float fma_rn(float a, float b, float c) { return __fmaf_rn(a, b, c); }
GPU_HD int f2i_rz(float v) { return __float2int_rz(v); }
GPU_HD int f2i_rn(float v) { return __float2int_rn(v); }
GPU_HD int d2i_rz(double v) { return __double2int_rz(v); }
GPU_HD long long d2ll_rn(double v) { return __double2ll_rn(v); }
#else
// Host code that relies on these is built with -ffp-contract=off.
GPU_HD float add_rn(float a, float b) { return a + b; }
GPU_HD float mul_rn(float a, float b) { return a * b; }
GPU_HD float sub_rn(float a, float b) { return a - b; }
GPU_HD float fma_rn(float a, float b, float c) { return std::fma(a, b, c); }

// Conversions with the device's semantics: NaN gives 0, values out of the int range
// saturate.
GPU_HD int d2i_rz(double v)
{
    if (v != v)
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}
GPU_HD long long d2ll_rn(double v)
{
    if (v != v)
        return 0;
    if (v >= 9223372036854775807.0)
        return LLONG_MAX;
    if (v <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(std::nearbyint(v));
}
GPU_HD int f2i_rz(float v) { return d2i_rz(static_cast<double>(v)); }
GPU_HD int f2i_rn(float v)
{
    if (v != v)
        return 0;
    return d2i_rz(std::nearbyint(static_cast<double>(v)));
}
#endif

template <class T>
GPU_HD T minOf(T a, T b) { return b < a ? b : a; }
template <class T>
GPU_HD T maxOf(T a, T b) { return a < b ? b : a; }

} // namespace gpu
