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

#include <cstddef>
#include <type_traits>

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

} // namespace gpu

#if defined(ZTVO_GPU_CUDA)
#  include "platform/gpu/cuda/Launch.h"
#else
#  include "platform/gpu/cpu/Launch.h"
#endif
