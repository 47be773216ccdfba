#pragma once

#include <atomic>
#include <cstdarg>

// printf-style printer taking a format and the argument list.
typedef int (*LogPrintfCallback)(const char* format, va_list args);

// Prints to standard output; the initial printer of every log hook.
int defaultLogPrintf(const char* format, va_list args);

// The printer slot of a log hook, holding defaultLogPrintf from the start (constant
// initialised, so static constructors and destructors can log). It takes no lock: a hook
// whose calls must not interleave holds its own around print.
class LogHook
{
public:
    constexpr LogHook() : printer(&defaultLogPrintf) {}
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;

    // Hands the format and the arguments to the printer and returns its result; 0 and
    // nothing printed when the slot is null.
    int print(const char* format, va_list args) const;

    // Installs a printer (null silences the hook); returns the one it replaces.
    LogPrintfCallback exchange(LogPrintfCallback callback);

private:
    std::atomic<LogPrintfCallback> printer;
};
