#pragma once

// Frames missing between two time stamps of one video, by its frame interval.

#include <cmath>
#include <cstdint>

namespace avp
{

// Frames not delivered between two time stamps (microseconds) of one video: a gap of more
// than 1.5 frame intervals holds round(gap / interval) - 1 missing frames; 0 when either
// stamp is unknown (negative) or the stamps go back.
inline long long framesMissingBetween(int64_t previous, int64_t current, double frameInterval)
{
    if (previous < 0 || current < 0 || frameInterval <= 0)
        return 0;
    const double gap = static_cast<double>(current - previous);
    if (gap <= 1.5 * frameInterval)
        return 0;
    return std::llround(gap / frameInterval) - 1;
}

} // namespace avp
