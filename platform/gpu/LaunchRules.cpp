/*
 * Applies the device's launch-shape limits for both backends; a refused shape is recorded as the
 * last error rather than thrown.
 */
#include "platform/gpu/LaunchRules.h"
#include "platform/gpu/Error.h"

namespace gpu
{
namespace detail
{

bool validateLaunch(Dim2 grid, Dim2 block)
{
    // Example: block 32x32 gives 1024 threads and passes; 64x32 gives 2048 and is refused.
    const bool ok = grid.x > 0 && grid.y > 0 && block.x > 0 && block.y > 0 && block.x <= 1024 && block.y <= 1024 &&
                    static_cast<unsigned long long>(block.x) * block.y <= 1024 && grid.x <= 2147483647u &&
                    grid.y <= 65535u;
    if (!ok)
        setLastError(ErrorInvalidConfiguration);
    return ok;
}

} // namespace detail
} // namespace gpu
