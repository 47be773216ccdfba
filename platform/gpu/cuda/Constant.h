#pragma once

// Constant memory of the CUDA backend. Included by platform/gpu/Constant.h.

#include "platform/gpu/Error.h"

#include <cuda_runtime.h>

#include <cstddef>

namespace gpu
{
namespace detail
{

template <class T, std::size_t N>
Error writeSymbol(T (&symbol)[N], const void* src, std::size_t bytes, std::size_t offset)
{
    return static_cast<Error>(cudaMemcpyToSymbol(symbol, src, bytes, offset, cudaMemcpyHostToDevice));
}

} // namespace detail
} // namespace gpu
