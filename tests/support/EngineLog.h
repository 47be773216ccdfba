// Collects the lines of the engine's log hook while an EngineLog is alive.
#pragma once

#include "engine/params/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace ztvo_test
{

class EngineLog
{
public:
    EngineLog() { previous = setLogPrintfCallback(collect); }
    ~EngineLog() { setLogPrintfCallback(previous); }
    static std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& lines()
    {
        static std::string s;
        return s;
    }
    static int collect(const char* format, va_list args)
    {
        char buf[2048];
        int n = std::vsnprintf(buf, sizeof(buf), format, args);
        std::lock_guard<std::mutex> lock(mutex());
        lines() += buf;
        return n;
    }
    LogPrintfCallback previous;
};

} // namespace ztvo_test
