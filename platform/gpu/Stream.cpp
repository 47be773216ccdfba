/*
 * Holds one default stream with no Impl, so isNull() is true.
 */
#include "platform/gpu/Stream.h"

namespace gpu
{

Stream& Stream::Null()
{
    static Stream s{NullTag{}};
    return s;
}

} // namespace gpu
