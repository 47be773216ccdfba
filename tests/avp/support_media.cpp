/*
 * Helpers for the media tests. makeMediaFile runs ffmpeg to write files into one temporary folder
 * per process, which is made on first use and removed at exit, and it remembers each name's path
 * so that later calls reuse the file. A LogCollector swaps the library's log callback for collect,
 * which appends each line to a shared string under a mutex and also passes it to the test log; the
 * destructor puts the previous callback back.
 */
#include "support_media.h"
#include "support/TestWatchdog.h"

#include "avp/AudioVideoGlobal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

namespace avptest
{

namespace
{

std::mutex logMutex;
std::string logText;
LogPrintfCallback previous = nullptr;

int collect(const char* format, va_list args)
{
    char buf[4096];
    // vsnprintf truncates a formatted line longer than the 4096-byte buffer, so only the start of
    // an overlong line is collected.
    std::vsnprintf(buf, sizeof(buf), format, args);
    ztvo_test::noteLog(buf);
    std::lock_guard<std::mutex> lock(logMutex);
    logText += buf;
    return 0;
}

// A folder of this process, removed at exit.
struct Folder
{
    Folder()
    {
        char pattern[] = "/tmp/ztvo_avp_test_XXXXXX";
        // If mkdtemp fails, path stays empty, and makeMediaFile then returns an empty string for
        // every name.
        if (const char* made = mkdtemp(pattern))
            path = made;
    }
    ~Folder()
    {
        if (!path.empty())
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
    std::string path;
};

std::string folder()
{
    // A function-local static creates the folder once, on first use, and removes it during static
    // destruction at process exit.
    static Folder dir;
    return dir.path;
}

} // namespace

std::string makeMediaFile(const std::string& name, const std::string& ffmpegArgs)
{
    // Only successes are stored, so a name whose ffmpeg run failed runs ffmpeg again on the next
    // call.
    static std::map<std::string, std::string> made;
    if (folder().empty())
        return std::string();
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    const std::string path = folder() + "/" + name;
    // The output path is wrapped in single quotes so that the shell takes it as one argument.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArgs + " '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        return std::string();
    made[name] = path;
    return path;
}

LogCollector::LogCollector()
{
    clear();
    previous = avp::setLogPrintfCallback(&collect);
}

LogCollector::~LogCollector()
{
    avp::setLogPrintfCallback(previous);
}

std::string LogCollector::text() const
{
    std::lock_guard<std::mutex> lock(logMutex);
    return logText;
}

void LogCollector::clear()
{
    std::lock_guard<std::mutex> lock(logMutex);
    logText.clear();
}

} // namespace avptest
