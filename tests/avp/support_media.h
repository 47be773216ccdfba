#pragma once

#include <string>

namespace avptest
{

// Runs ffmpeg with the given arguments to make a media file in the test folder (once per
// process and name); returns its path, or an empty string when ffmpeg failed.
std::string makeMediaFile(const std::string& name, const std::string& ffmpegArgs);

// Collects the media library's log lines while alive.
class LogCollector
{
public:
    LogCollector();
    ~LogCollector();
    std::string text() const;
    void clear();
};

} // namespace avptest
