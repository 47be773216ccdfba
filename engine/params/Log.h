#pragma once

#include "platform/base/LogCallback.h"

// The engine's log hook, used by the engine, the live task and the capture sources.
// Starts as defaultLogPrintf; a null callback logs nothing.
int logPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Installs the callback (null allowed) and returns the one it replaces.
LogPrintfCallback setLogPrintfCallback(LogPrintfCallback callback);
