/*
 * Captures engine log text into one mutex-guarded string while a LogCapture lives, then puts back
 * the callback it replaced.
 */
#include "support_log_capture.h"

#include "engine/params/Log.h"

#include <cstdio>
#include <mutex>

namespace
{
std::mutex captureMutex;
std::string captured;

int capturePrintf(const char* format, va_list args)
{
    char buf[4096];
    va_list copy;
    va_copy(copy, args);
    // Text past 4095 bytes is cut off in buf, while n still reports the full formatted length.
    int n = std::vsnprintf(buf, sizeof(buf), format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(captureMutex);
    captured += buf;
    return n;
}
} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        captured.clear();
    }
    previous = setLogPrintfCallback(capturePrintf);
}

LogCapture::~LogCapture()
{
    setLogPrintfCallback(previous);
}

std::string LogCapture::text() const
{
    std::lock_guard<std::mutex> lock(captureMutex);
    return captured;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(captureMutex);
    captured.clear();
}
