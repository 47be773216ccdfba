// Collects the lines of the engine's log hook (the live task logs through it) while an
// EngineLog is alive; each new EngineLog starts empty.
#pragma once

#include "engine/log/Log.h"
#include "support/TestWatchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ztvo_test
{

class EngineLog
{
public:
    // onText, when given, sees every piece of text as it is logged.
    explicit EngineLog(std::function<void(const std::string&)> onText = nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().lines.clear();
            state().onText = std::move(onText);
        }
        previous = setLogPrintfCallback(collect);
    }
    ~EngineLog()
    {
        setLogPrintfCallback(previous);
        std::lock_guard<std::mutex> lock(state().mutex);
        state().onText = nullptr;
    }
    EngineLog(const EngineLog&) = delete;
    EngineLog& operator=(const EngineLog&) = delete;

    static std::string text()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().lines;
    }
    static bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    // Waits until the collected text contains part; false after timeout.
    static bool waitFor(const std::string& part, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        return state().logged.wait_for(
            lock, timeout, [&] { return state().lines.find(part) != std::string::npos; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable logged;
        std::string lines;
        std::function<void(const std::string&)> onText;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static int collect(const char* format, va_list args)
    {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::vector<char> buf(n > 0 ? n + 1 : 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        noteLog(buf.data());
        std::lock_guard<std::mutex> lock(state().mutex);
        state().lines += buf.data();
        if (state().onText)
            state().onText(buf.data());
        state().logged.notify_all();
        return n;
    }

    LogPrintfCallback previous;
};

} // namespace ztvo_test
