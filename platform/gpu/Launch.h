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

#if defined(ZTVO_GPU_CUDA)
#  include "platform/gpu/cuda/Launch.h"
#else
#  include "platform/gpu/cpu/Launch.h"
#endif
