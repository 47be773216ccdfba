#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Nearest whole number of v taken through single precision, halves away from zero,
// saturating at the 32-bit limits (NaN gives 0).
inline int32_t roundToInt32(double v)
{
    const float f = static_cast<float>(v);
    if (std::isnan(f))
        return 0;
    if (f >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    if (f <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::lround(f));
}
