/*
 * Sends logPrintf's arguments through one file-local LogHook, whose print and exchange do the
 * printing and swapping.
 */
#include "engine/log/Log.h"

namespace
{
LogHook engineHook;
}

int logPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = engineHook.print(format, args);
    va_end(args);
    return ret;
}

LogPrintfCallback setLogPrintfCallback(LogPrintfCallback callback)
{
    return engineHook.exchange(callback);
}
