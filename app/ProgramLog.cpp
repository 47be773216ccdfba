/*
 * Sends formatted text and FFmpeg log output, one line per record, through one Boost.Log logger
 * into a sink that writes both a file and std::clog. initLog builds that sink and swaps it in.
 * logFilePrintf and ffmpegLogCallback format into static buffers and call emitRecord. One mutex
 * guards the buffers, the held FFmpeg line and the sink swap, so the hooks may be called from any
 * thread.
 */
#include "app/ProgramLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

namespace
{

// Each buffer holds at most 16383 characters plus the terminator.
constexpr int kBufferSize = 16384;

std::mutex logMutex;
boost::log::sources::logger logger;
char printerBuffer[kBufferSize];
char ffmpegLine[kBufferSize];
// Characters of an FFmpeg line held across calls until its newline arrives; zero means the next
// call starts a new line.
int pendingLength = 0;

using Backend = boost::log::sinks::text_ostream_backend;
using Sink = boost::log::sinks::synchronous_sink<Backend>;
// The sink attached by the last initLog, kept so a later call can remove it.
boost::shared_ptr<Sink> currentSink;

// Emits one record; the caller holds logMutex.
void emitRecord(const char* text)
{
    boost::log::record record = logger.open_record();
    if (record)
    {
        boost::log::record_ostream stream(record);
        stream << text;
        stream.flush();
        logger.push_record(std::move(record));
    }
}

} // namespace

std::string initLog(const std::string& dir, const std::string& fileName)
{
    std::string name = fileName;
    if (name.empty())
    {
        char stamp[1024];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // If formatting fails, the name stays empty and the path is the directory alone.
        if (std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S.log", &local) > 0)
            name = stamp;
    }

    std::string path;
    if (!dir.empty())
    {
        path = dir;
        const char last = dir.back();
        if (last != '/' && last != '\\')
            path += '/';
    }
    // For example, dir "logs" or "logs/" with fileName "run.log" both give "logs/run.log".
    path += name;

    auto backend = boost::make_shared<Backend>();
    // A file that cannot be opened leaves its stream failed: it drops its records while
    // standard error still receives them.
    backend->add_stream(boost::make_shared<std::ofstream>(path, std::ios::out | std::ios::trunc));
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(true);
    backend->set_auto_newline_mode(boost::log::sinks::auto_newline_mode::always_insert);

    auto sink = boost::make_shared<Sink>(backend);
    sink->set_formatter(boost::log::expressions::stream << boost::log::expressions::smessage);

    // A second call moves the log to the new file instead of writing to both.
    std::lock_guard<std::mutex> lock(logMutex);
    if (currentSink)
        boost::log::core::get()->remove_sink(currentSink);
    currentSink = sink;
    boost::log::core::get()->add_sink(sink);
    boost::log::add_common_attributes();
    return path;
}

int logFilePrintf(const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(logMutex);
    int n = std::vsnprintf(printerBuffer, kBufferSize, format, args);
    // A negative result means formatting failed, and the record is then empty.
    if (n < 0)
        printerBuffer[0] = '\0';
    size_t length = std::strlen(printerBuffer);
    // Only one trailing newline is removed because the sink adds its own, so text ending in two
    // newlines keeps one.
    if (length > 0 && printerBuffer[length - 1] == '\n')
        printerBuffer[length - 1] = '\0';
    emitRecord(printerBuffer);
    return 0;
}

void ffmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    // FFmpeg levels rise with verbosity, so verbose and debug messages are dropped here.
    if (level > AV_LOG_INFO)
        return;
    std::lock_guard<std::mutex> lock(logMutex);
    // The component name is added only at the start of a line; the first field of an FFmpeg
    // context is its AVClass pointer.
    if (pendingLength == 0 && avcl)
    {
        const AVClass* cls = *static_cast<AVClass**>(avcl);
        if (cls && cls->item_name)
        {
            int n = std::snprintf(ffmpegLine, kBufferSize, "[%s] ", cls->item_name(avcl));
            pendingLength = n < 0 ? 0 : std::min(n, kBufferSize - 1);
        }
    }
    const int space = kBufferSize - pendingLength;
    int n = std::vsnprintf(ffmpegLine + pendingLength, space, fmt, vl);
    // vsnprintf reports the untruncated length, so the count is limited to what was actually
    // written.
    if (n > 0)
        pendingLength += std::min(n, space - 1);

    // A line that fills the whole buffer is written as it stands rather than held.
    const bool full = pendingLength >= kBufferSize - 1;
    if (pendingLength > 0 && (ffmpegLine[pendingLength - 1] == '\n' || full))
    {
        if (ffmpegLine[pendingLength - 1] == '\n')
            ffmpegLine[pendingLength - 1] = '\0';
        else
            ffmpegLine[pendingLength] = '\0';
        emitRecord(ffmpegLine);
        pendingLength = 0;
    }
}
