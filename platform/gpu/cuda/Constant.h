#pragma once

// Constant memory of the CUDA backend. Included by platform/gpu/Constant.h only.

#include <cuda_runtime.h>

namespace gpu
{

template <class T, std::size_t N>
Error copyToSymbol(T (&symbol)[N], const void* src, std::size_t bytes, std::size_t offset)
{
    if (offset + bytes > sizeof(T) * N)
        return ErrorInvalidValue;
    return static_cast<Error>(cudaMemcpyToSymbol(symbol, src, bytes, offset, cudaMemcpyHostToDevice));
}

} // namespace gpu
