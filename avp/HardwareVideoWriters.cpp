/*
 * Weak fallbacks, used when no hardware writer defines these functions: no writer is created and
 * each probe reports false.
 */
#include "avp/HardwareVideoWriters.h"

namespace avp
{

__attribute__((weak)) VideoStreamWriter* createQsvVideoStreamWriter()
{
    return nullptr;
}

__attribute__((weak)) VideoStreamWriter* createNvVideoStreamWriter()
{
    return nullptr;
}

__attribute__((weak)) bool probeQsvEncoder()
{
    return false;
}

__attribute__((weak)) bool probeNvEncoder()
{
    return false;
}

} // namespace avp
