/*
 * Kernel functors run on the CUDA backend through one __global__ function per functor type. That
 * function builds a ThreadIdx from CUDA's built-in indices and calls the functor. The phased form
 * runs the functor's phases in order over one shared block of memory per block, with a barrier
 * between phases. Both launch calls queue on the given stream and return without waiting for the
 * kernel. Host code compiled without nvcc may include the header, but instantiating either launch
 * then fails to compile with a message.
 */
#pragma once

// Kernel launches of the CUDA backend: a __global__ trampoline per functor. Included by
// platform/gpu/Launch.h.

#include "platform/gpu/Error.h"
#include "platform/gpu/GpuDefs.h"
#include "platform/gpu/LaunchRules.h"
#include "platform/gpu/Stream.h"

#if defined(__CUDACC__)
#  include <cuda_runtime.h>
#endif

#include <type_traits>

namespace gpu
{

#if defined(__CUDACC__)
namespace detail
{
// Copies the built-in indices into ThreadIdx, so functors are written against that type and never
// read CUDA's built-ins directly.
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
    // One K::Shared per block, kept across every phase of the launch.
    __shared__ typename K::Shared sh;
    const ThreadIdx t = currentThread();
#  pragma unroll
    // The barrier comes before each phase after the first, so every thread finishes phase p-1 and
    // its writes to sh before any thread starts phase p. With kPhases of 3 there are two barriers.
    for (int p = 0; p < K::kPhases; ++p)
    {
        if (p > 0)
            __syncthreads();
        k.phase(p, t, sh);
    }
}
} // namespace detail

// No dynamic shared memory is requested. The call returns as soon as the kernel is queued.
template <class K>
void launch(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    detail::runKernel<K><<<dim3(grid.x, grid.y), dim3(block.x, block.y), 0,
                           static_cast<cudaStream_t>(stream.handle())>>>(kernel);
}

// The sizeof forces PhasedTraits<K> to be instantiated before the launch, so whatever it requires
// of K is checked at compile time.
template <class K>
void launchPhased(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    (void)sizeof(detail::PhasedTraits<K>);
    detail::runPhasedKernel<K><<<dim3(grid.x, grid.y), dim3(block.x, block.y), 0,
                                 static_cast<cudaStream_t>(stream.handle())>>>(kernel);
}
#else
// The assertion depends on K, so it fires only when a launch is instantiated, not when this header
// is merely included.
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
#endif

} // namespace gpu
