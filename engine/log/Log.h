#pragma once

#include "platform/base/LogHook.h"

// The engine's log hook, used by the engine, the live task and the capture sources; no lock
// of its own, so the printer must be safe to call from several threads at once.
// Starts as defaultLogPrintf; a null callback logs nothing.
int logPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Installs the callback (null allowed) and returns the one it replaces.
LogPrintfCallback setLogPrintfCallback(LogPrintfCallback callback);
