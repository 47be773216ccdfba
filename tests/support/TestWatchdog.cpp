// Linked into every test program by ztvo_tests: a GoogleTest listener that times each test
// and a thread that ends the program with a report when one runs past its limit.
#include "support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <execinfo.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define ZTVO_WATCHDOG_SANITIZER_STACK 1
#endif

#ifndef ZTVO_TEST_WATCHDOG_SECONDS
#define ZTVO_TEST_WATCHDOG_SECONDS 240
#endif

namespace ztvo_test
{
namespace
{

using Clock = std::chrono::steady_clock;
const size_t keptLines = 30;
const size_t lineLength = 400;

struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string test; // the running test, empty between tests
    Clock::time_point started;
    unsigned long generation = 0;
    std::string step;
    std::deque<std::string> lines;
    std::string partial; // text after the last line end
    bool watching = false;
    pthread_t mainThread = pthread_self();
};

// Never destroyed: the watching thread may still wait on it while the program exits.
State& state()
{
    static State* s = new State;
    return *s;
}

std::atomic<bool> stackPrinted{false};

void printStack(int)
{
#ifdef ZTVO_WATCHDOG_SANITIZER_STACK
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
#endif
    stackPrinted = true;
}

// What the main thread has printed so far, unless it holds the stream itself.
void flushStandardOutput()
{
    if (ftrylockfile(stdout) == 0)
    {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
}

[[noreturn]] void report(std::unique_lock<std::mutex>& lock, double limit)
{
    const double ran = std::chrono::duration<double>(Clock::now() - state().started).count();
    std::string text = "\n[ WATCHDOG ] " + state().test + " still running after " + std::to_string(int(ran)) +
                       " s (limit " + std::to_string(int(limit)) + " s)\n";
    text += "[ WATCHDOG ] last step: " + (state().step.empty() ? std::string("(none named)") : state().step) + "\n";
    text += "[ WATCHDOG ] last log lines:\n";
    for (const std::string& line : state().lines)
        text += "    " + line + "\n";
    if (!state().partial.empty())
        text += "    " + state().partial + "\n";
    text += "[ WATCHDOG ] main thread:\n";
    const std::string test = state().test;
    lock.unlock();
    flushStandardOutput();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    // The main thread prints its own stack from a signal handler; give it a few seconds.
    std::signal(SIGUSR2, printStack);
    pthread_kill(state().mainThread, SIGUSR2);
    for (int i = 0; i < 100 && !stackPrinted; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string end = "[  FAILED  ] " + test + " (stopped by the watchdog)\n";
    if (write(STDERR_FILENO, end.data(), end.size()) < 0)
        _exit(1);
    _exit(1);
}

void watch()
{
    const double limit = watchdogSeconds();
    const auto limitDuration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    std::unique_lock<std::mutex> lock(state().mutex);
    for (;;)
    {
        if (state().test.empty())
        {
            state().changed.wait(lock);
            continue;
        }
        const unsigned long generation = state().generation;
        if (!state().changed.wait_until(lock, state().started + limitDuration,
                [&] { return state().generation != generation; }))
            report(lock, limit);
    }
}

class Listener : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().test = std::string(info.test_suite_name()) + "." + info.name();
        state().started = Clock::now();
        state().step.clear();
        state().generation++;
        if (!state().watching)
        {
            state().watching = true;
            std::thread(watch).detach();
        }
        state().changed.notify_all();
    }

    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed())
            noteLog(std::string("failure at ") + (result.file_name() ? result.file_name() : "?") + ":" +
                    std::to_string(result.line_number()) + ": " + result.summary() + "\n");
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().test.clear();
        state().generation++;
        state().changed.notify_all();
    }
};

const bool listening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    return true;
}();

} // namespace

void step(const std::string& what)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().step = what;
}

void noteLog(const std::string& text)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    State& s = state();
    s.partial += text;
    size_t begin = 0, end;
    while ((end = s.partial.find('\n', begin)) != std::string::npos)
    {
        s.lines.push_back(s.partial.substr(begin, std::min(end - begin, lineLength)));
        if (s.lines.size() > keptLines)
            s.lines.pop_front();
        begin = end + 1;
    }
    s.partial.erase(0, begin);
    if (s.partial.size() > lineLength)
        s.partial.erase(0, s.partial.size() - lineLength);
}

namespace
{
// Read once before main: tests change the environment (PATH, BROWSER) while the watchdog's
// thread runs, and getenv beside setenv can crash.
const double watchdogLimit = [] {
    const char* set = std::getenv("ZTVO_TEST_WATCHDOG_SECONDS");
    const double seconds = set ? std::atof(set) : 0;
    return seconds > 0 ? seconds : ZTVO_TEST_WATCHDOG_SECONDS;
}();
} // namespace

double watchdogSeconds()
{
    return watchdogLimit;
}

} // namespace ztvo_test
