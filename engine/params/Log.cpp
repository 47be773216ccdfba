/*
 * Holds the printer in an atomic pointer so logPrintf and setLogPrintfCallback may run on
 * different threads; a null printer makes logPrintf print nothing and return 0.
 */
#include "engine/params/Log.h"

#include <atomic>

namespace
{
std::atomic<LogPrintfCallback> logCallback{defaultLogPrintf};
}

int logPrintf(const char* format, ...)
{
    LogPrintfCallback callback = logCallback.load(std::memory_order_acquire);
    if (!callback)
        return 0;
    va_list args;
    va_start(args, format);
    int ret = callback(format, args);
    va_end(args);
    return ret;
}

LogPrintfCallback setLogPrintfCallback(LogPrintfCallback callback)
{
    return logCallback.exchange(callback, std::memory_order_acq_rel);
}
