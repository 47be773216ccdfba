#pragma once

// Constant memory: declare a table with GPU_CONSTANT in the file of the kernel that reads
// it and fill it from the host with copyToSymbol in that same file.

#include "platform/gpu/Error.h"

#include <cstddef>

#if defined(ZTVO_GPU_CUDA)
#  include "platform/gpu/cuda/Constant.h"
#else
#  include "platform/gpu/cpu/Constant.h"
#endif

namespace gpu
{

// Synchronous host-to-device copy of `bytes` bytes into `symbol` at `offset`; like any
// synchronous copy it starts once the work issued before it has finished.
template <class T, std::size_t N>
Error copyToSymbol(T (&symbol)[N], const void* src, std::size_t bytes, std::size_t offset = 0)
{
    if (offset + bytes > sizeof(T) * N)
        return ErrorInvalidValue;
    return detail::writeSymbol(symbol, src, bytes, offset);
}

} // namespace gpu
