#pragma once

// Constant memory of the CPU backend: plain host memory, written once the device is idle.
// Included by platform/gpu/Constant.h.

#include "platform/gpu/Error.h"
#include "platform/gpu/cpu/Queue.h"

#include <cstddef>
#include <cstring>

namespace gpu
{
namespace detail
{

template <class T>
Error writeSymbol(T* symbol, const void* src, std::size_t bytes, std::size_t offset)
{
    waitIdle();
    std::memcpy(reinterpret_cast<unsigned char*>(symbol) + offset, src, bytes);
    return Success;
}

} // namespace detail
} // namespace gpu
