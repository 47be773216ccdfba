#pragma once

#include "platform/base/LogCallback.h"

#include <string>

// Collects the engine log hook's lines while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    void clear();

private:
    LogPrintfCallback previous = nullptr;
};
