#pragma once

// Constant memory of the CPU backend: plain host memory, written once the device is idle.
// Included by platform/gpu/Constant.h only.

#include "platform/gpu/cpu/Queue.h"

#include <cstring>

namespace gpu
{

template <class T, std::size_t N>
Error copyToSymbol(T (&symbol)[N], const void* src, std::size_t bytes, std::size_t offset)
{
    if (offset + bytes > sizeof(T) * N)
        return ErrorInvalidValue;
    detail::waitIdle();
    std::memcpy(reinterpret_cast<unsigned char*>(symbol) + offset, src, bytes);
    return Success;
}

} // namespace gpu
