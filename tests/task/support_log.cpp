/*
 * Installs a printf-style function as the engine's log callback that formats each message, appends
 * it to one mutex-guarded string, passes it to the optional hook and wakes every waiter. The
 * constructor clears the string before installing, and the destructor puts back the earlier
 * callback. waitFor and text read the same string under the same mutex.
 */
#include "support_log.h"

#include "engine/params/Log.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tasktest
{

namespace
{

std::mutex logMutex;
std::condition_variable logged;
std::string collected;
LogPrintfCallback previous = nullptr;
std::function<void(const std::string&)> hook;

int collect(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // A first pass on a copy measures the length, since args can be walked only once; a negative n
    // leaves a one-byte empty buffer.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> buf(n > 0 ? n + 1 : 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    std::lock_guard<std::mutex> lock(logMutex);
    collected += buf.data();
    if (hook)
        hook(buf.data());
    logged.notify_all();
    return n;
}

} // namespace

LogCollector::LogCollector(std::function<void(const std::string&)> onText)
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        collected.clear();
        hook = std::move(onText);
    }
    previous = setLogPrintfCallback(collect);
}

LogCollector::~LogCollector()
{
    setLogPrintfCallback(previous);
    std::lock_guard<std::mutex> lock(logMutex);
    hook = nullptr;
}

bool LogCollector::waitFor(const std::string& part, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(logMutex);
    // The predicate runs under the lock before any wait, so text already collected returns true at
    // once.
    return logged.wait_for(lock, timeout, [&] { return collected.find(part) != std::string::npos; });
}

std::string LogCollector::text() const
{
    std::lock_guard<std::mutex> lock(logMutex);
    return collected;
}

} // namespace tasktest
