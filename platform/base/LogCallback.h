#pragma once

#include <cstdarg>

// printf-style printer taking a format and the argument list.
typedef int (*LogPrintfCallback)(const char* format, va_list args);

// Prints to standard output; the initial printer of every log hook.
int defaultLogPrintf(const char* format, va_list args);
