#pragma once

// What both backends check of a kernel launch: its shape, and a phased kernel's shared memory.

#include "platform/gpu/GpuDefs.h"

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
