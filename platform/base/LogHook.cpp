/*
 * Implements the log hook's printer slot: print loads the installed printer atomically and calls
 * it, and exchange swaps in another and returns the old one.
 */
#include "platform/base/LogHook.h"

#include <cstdio>

int defaultLogPrintf(const char* format, va_list args)
{
    return std::vprintf(format, args);
}

int LogHook::print(const char* format, va_list args) const
{
    LogPrintfCallback callback = printer.load(std::memory_order_acquire);
    return callback ? callback(format, args) : 0;
}

LogPrintfCallback LogHook::exchange(LogPrintfCallback callback)
{
    return printer.exchange(callback, std::memory_order_acq_rel);
}
