#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tasktest
{

// Collects the lines of the engine's log hook (used by the live task) while alive.
class LogCollector
{
public:
    // onText, when given, sees every piece of text as it is logged.
    explicit LogCollector(std::function<void(const std::string&)> onText = nullptr);
    ~LogCollector();
    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Waits until the collected text contains part; false after timeout.
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout) const;
};

} // namespace tasktest
