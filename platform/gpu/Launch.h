#pragma once

// Launching functor kernels on a stream.
//
//   struct K { ...; GPU_DEV void operator()(const gpu::ThreadIdx& t) const; };
//   gpu::launch(grid, block, stream, K{...});
//
//   struct P { struct Shared { ... }; static constexpr int kPhases = 2;
//              GPU_DEV void phase(int p, const gpu::ThreadIdx& t, Shared& sh) const; };
//   gpu::launchPhased(grid, block, stream, P{...});
//
// A phased kernel has a block-wide barrier between its phases; no per-thread local value
// survives a barrier (keep it in Shared or recompute it). A refused launch configuration
// runs nothing and leaves the error to getLastError().

#include "platform/gpu/Error.h"
#include "platform/gpu/GpuDefs.h"
#include "platform/gpu/Stream.h"

#include <cstring>
#include <type_traits>

#if defined(ZTVO_GPU_CUDA) && defined(__CUDACC__)
#  include <cuda_runtime.h>
#elif !defined(ZTVO_GPU_CUDA)
#  include "platform/gpu/Queue.h"
#  include <algorithm>
#  include <utility>
#endif

namespace gpu
{

// Static shared memory a block may use.
constexpr std::size_t kMaxSharedBytes = 48 * 1024;

namespace detail
{
// Checks a launch shape as the device does: every dimension > 0, at most 1024 threads a
// block (1024 in x and y), grid x < 2^31 and grid y <= 65535. Records
// ErrorInvalidConfiguration and returns false when refused.
bool validateLaunch(Dim2 grid, Dim2 block);

template <class K>
struct PhasedTraits
{
    static_assert(K::kPhases >= 1, "a phased kernel has at least one phase");
    static_assert(std::is_trivial<typename K::Shared>::value, "shared memory is plain data");
    static_assert(sizeof(typename K::Shared) <= kMaxSharedBytes, "too much shared memory for one block");
};
} // namespace detail

#if defined(ZTVO_GPU_CUDA)

#  if defined(__CUDACC__)
namespace detail
{
__device__ __forceinline__ ThreadIdx currentThread()
{
    ThreadIdx t;
    t.thread = Dim2(threadIdx.x, threadIdx.y);
    t.block = Dim2(blockIdx.x, blockIdx.y);
    t.blockDim = Dim2(blockDim.x, blockDim.y);
    t.gridDim = Dim2(gridDim.x, gridDim.y);
    return t;
}

// The functor stays in the launch's parameter space (no per-thread copy), so a kernel may
// index arrays it carries by value.
template <class K>
__global__ void runKernel(const __grid_constant__ K k)
{
    k(currentThread());
}

template <class K>
__global__ void runPhasedKernel(const __grid_constant__ K k)
{
    __shared__ typename K::Shared sh;
    const ThreadIdx t = currentThread();
#    pragma unroll
    for (int p = 0; p < K::kPhases; ++p)
    {
        if (p > 0)
            __syncthreads();
        k.phase(p, t, sh);
    }
}
} // namespace detail

template <class K>
void launch(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    detail::runKernel<K><<<dim3(grid.x, grid.y), dim3(block.x, block.y), 0,
                           static_cast<cudaStream_t>(stream.handle())>>>(kernel);
}

template <class K>
void launchPhased(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    (void)sizeof(detail::PhasedTraits<K>);
    detail::runPhasedKernel<K><<<dim3(grid.x, grid.y), dim3(block.x, block.y), 0,
                                 static_cast<cudaStream_t>(stream.handle())>>>(kernel);
}
#  else
template <class K>
struct KernelNeedsNvcc : std::false_type
{
};
template <class K>
void launch(Dim2, Dim2, Stream&, const K&)
{
    static_assert(KernelNeedsNvcc<K>::value, "kernel launches must be compiled by nvcc on the CUDA backend");
}
template <class K>
void launchPhased(Dim2, Dim2, Stream&, const K&)
{
    static_assert(KernelNeedsNvcc<K>::value, "kernel launches must be compiled by nvcc on the CUDA backend");
}
#  endif

#else // CPU backend

namespace detail
{
// Runs body(firstBlock, endBlock) over the grid's blocks, spread over the pool.
template <class Body>
void forEachBlockRange(std::size_t blocks, const Body& body)
{
    parallelRanges(blocks, 1, [&](std::size_t first, std::size_t end) { body(first, end); });
}

inline ThreadIdx blockStart(std::size_t b, Dim2 grid, Dim2 block)
{
    ThreadIdx t;
    t.block = Dim2(static_cast<unsigned>(b % grid.x), static_cast<unsigned>(b / grid.x));
    t.blockDim = block;
    t.gridDim = grid;
    return t;
}

// A kernel with a row form has `int rowsOfWork() const` and `void runRows(int y0, int y1)
// const`, which does the work of every thread that writes rows [y0, y1).
template <class K, class = void>
struct HasRowForm : std::false_type
{
};
template <class K>
struct HasRowForm<K, std::void_t<decltype(std::declval<const K&>().rowsOfWork()),
                                 decltype(std::declval<const K&>().runRows(0, 0))>> : std::true_type
{
};

// A row form may also tell its row length, `int colsOfWork() const`, so that small images
// are not spread thinner than is worth a worker's wake-up.
template <class K, class = void>
struct HasColsOfWork : std::false_type
{
};
template <class K>
struct HasColsOfWork<K, std::void_t<decltype(std::declval<const K&>().colsOfWork())>> : std::true_type
{
};

template <class K>
void runRowForm(const K& kernel)
{
    const std::size_t rows = static_cast<std::size_t>(kernel.rowsOfWork());
    std::size_t grain = rowGrain(rows);
    if constexpr (HasColsOfWork<K>::value)
        grain = rowGrain(rows, static_cast<std::size_t>(kernel.colsOfWork()));
    parallelRanges(rows, grain,
                   [&](std::size_t a, std::size_t b) { kernel.runRows(static_cast<int>(a), static_cast<int>(b)); });
}

template <class K>
void runBlocks(Dim2 grid, Dim2 block, const K& kernel)
{
    forEachBlockRange(static_cast<std::size_t>(grid.x) * grid.y, [&](std::size_t first, std::size_t end) {
        for (std::size_t b = first; b < end; ++b)
        {
            ThreadIdx t = blockStart(b, grid, block);
            for (unsigned ty = 0; ty < block.y; ++ty)
                for (unsigned tx = 0; tx < block.x; ++tx)
                {
                    t.thread = Dim2(tx, ty);
                    kernel(t);
                }
        }
    });
}

template <class K>
void runPhasedBlocks(Dim2 grid, Dim2 block, const K& kernel)
{
    forEachBlockRange(static_cast<std::size_t>(grid.x) * grid.y, [&](std::size_t first, std::size_t end) {
        typename K::Shared sh;
        for (std::size_t b = first; b < end; ++b)
        {
            // Shared memory starts as garbage on a device too.
            std::memset(static_cast<void*>(&sh), 0xCD, sizeof(sh));
            ThreadIdx t = blockStart(b, grid, block);
            for (int p = 0; p < K::kPhases; ++p)
                for (unsigned ty = 0; ty < block.y; ++ty)
                    for (unsigned tx = 0; tx < block.x; ++tx)
                    {
                        t.thread = Dim2(tx, ty);
                        kernel.phase(p, t, sh);
                    }
        }
    });
}
} // namespace detail

// The launch is checked now and queued on the stream; it runs later on the pool.
template <class K>
void launch(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    if (!detail::validateLaunch(grid, block))
        return;
    if constexpr (detail::HasRowForm<K>::value)
    {
        if (rowFormsEnabled())
        {
            detail::enqueue(stream, [kernel] { detail::runRowForm(kernel); });
            return;
        }
    }
    detail::enqueue(stream, [grid, block, kernel] { detail::runBlocks(grid, block, kernel); });
}

template <class K>
void launchPhased(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    (void)sizeof(detail::PhasedTraits<K>);
    if (!detail::validateLaunch(grid, block))
        return;
    if constexpr (detail::HasRowForm<K>::value)
    {
        if (rowFormsEnabled())
        {
            detail::enqueue(stream, [kernel] { detail::runRowForm(kernel); });
            return;
        }
    }
    detail::enqueue(stream, [grid, block, kernel] { detail::runPhasedBlocks(grid, block, kernel); });
}

#endif

} // namespace gpu
