#pragma once

// The watchdog of every test program (TestWatchdog.cpp, linked in by ztvo_tests): a test that
// runs past its limit fails the program at once, printing the test, its last step, the last
// log lines noted and the main thread's stack, well before ctest's timeout would end it
// without a word. The limit comes from the tests' CMake (ZTVO_TEST_WATCHDOG_SECONDS); the
// environment variable of the same name overrides it.

#include <string>

namespace ztvo_test
{

// Names what the running test is doing now; a report shows the last one.
void step(const std::string& what);

// Keeps a piece of log text for a report, which shows the last lines kept.
void noteLog(const std::string& text);

// The seconds a single test may run.
double watchdogSeconds();

} // namespace ztvo_test
