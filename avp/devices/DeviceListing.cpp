/*
 * Runs a device listing and turns its text into device records and capability ranges. A listing
 * either opens FFmpeg's "dshow" input with a listing option, which prints the listing through the
 * FFmpeg log, or, when that input is missing, appends this machine's own listing text. While it
 * runs, an FFmpegLogCapture scope routes log messages from the listing thread into one shared text
 * buffer. The parsers then read that text, and the supports functions check a requested format
 * against the parsed ranges. Scopes are serialised by one mutex. A second mutex guards the text
 * and the capturing thread id, and an atomic flag lets the callback skip locking when no listing
 * runs.
 */
#include "avp/devices/DeviceListing.h"
#include "avp/AudioVideoGlobal.h"
#include "avp/FFmpegHandles.h"
#include "avp/devices/CaptureDeviceProvider.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace avp
{

namespace
{

// One listing at a time owns the capture text.
std::mutex& listingMutex()
{
    static std::mutex m;
    return m;
}

// Function-local static, so the buffer exists on first use from either the callback or a scope.
std::ostringstream& captureText()
{
    static std::ostringstream text;
    return text;
}

// Guards captureText() and capturingThread; capturing is also read without it as a cheap first
// check.
std::mutex captureTextMutex;
std::atomic<bool> capturing{false};
std::thread::id capturingThread;

// Drops a trailing '\r' so CRLF text parses the same as LF text; a last line without a newline is
// kept, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

// Checks the flag again under the mutex because a scope may end between the first load and the
// lock. The thread match keeps other threads' messages out of the listing. Messages are formatted
// into 1024 bytes, and vsnprintf truncates longer ones. The format runs on a va_copy, so args
// itself stays unused.
void captureFFmpegLog(void* context, int level, const char* format, va_list args)
{
    bool mine = false;
    if (capturing.load())
    {
        std::lock_guard<std::mutex> lock(captureTextMutex);
        mine = capturing.load() && capturingThread == std::this_thread::get_id();
        if (mine)
        {
            char buf[1024];
            va_list copy;
            va_copy(copy, args);
            std::vsnprintf(buf, sizeof(buf), format, copy);
            va_end(copy);
            captureText() << buf;
        }
    }
    if (!mine)
    {
        // Skipping itself as the stored callback prevents endless recursion.
        FFmpegLogCallback normal = getFFmpegLogCallback();
        if (normal && normal != &captureFFmpegLog)
            normal(context, level, format, args);
    }
}

// The listing mutex stays locked for the whole life of the scope, so scopes on other threads wait,
// and a scope must not be nested on one thread. The text is cleared and the owner set before the
// flag goes up, and the callback is installed last, once that state is ready.
FFmpegLogCapture::FFmpegLogCapture()
{
    listingMutex().lock();
    {
        std::lock_guard<std::mutex> lock(captureTextMutex);
        captureText().str(std::string());
        captureText().clear();
        capturingThread = std::this_thread::get_id();
        capturing.store(true);
    }
    av_log_set_callback(&captureFFmpegLog);
}

// Restores the stored callback first, so no new messages reach the capture, then drops the flag,
// and releases the listing mutex last.
FFmpegLogCapture::~FFmpegLogCapture()
{
    av_log_set_callback(getFFmpegLogCallback());
    {
        std::lock_guard<std::mutex> lock(captureTextMutex);
        capturing.store(false);
        capturingThread = std::thread::id();
    }
    listingMutex().unlock();
}

std::string FFmpegLogCapture::text() const
{
    std::lock_guard<std::mutex> lock(captureTextMutex);
    return captureText().str();
}

// Returns empty text if the context cannot be allocated. The context is closed after the scope
// ends, so messages printed while closing are not part of the listing.
std::string captureDeviceListingText(const std::string& url, const OptionList& options)
{
    initFFmpeg();
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return std::string();
    const AVInputFormat* dshow = av_find_input_format("dshow");
    DictionaryPtr dict = toDictionary(options);
    std::string text;
    {
        FFmpegLogCapture capture;
        if (dshow)
        {
            // Prints the listing; the result does not matter. A failed open frees the context.
            if (avformat_open_input(&context, url.c_str(), dshow, DictionaryArg(dict)) < 0)
                context = nullptr;
        }
        else
        {
            // This branch writes the text directly; no log message is involved, but it still needs
            // the text mutex.
            std::string listing = writeDeviceListing(url, options);
            std::lock_guard<std::mutex> lock(captureTextMutex);
            captureText() << listing;
        }
        text = capture.text();
    }
    if (context)
        avformat_close_input(&context);
    return text;
}

// For example, [dshow] "Cam A" (video) gives Cam A.
bool extractQuotedText(const std::string& line, std::string& out)
{
    out.clear();
    size_t first = line.find('"');
    if (first == std::string::npos)
        return false;
    size_t second = line.find('"', first + 1);
    if (second == std::string::npos)
        return false;
    out = line.substr(first + 1, second - first - 1);
    return true;
}

// Without a line of at least 16 characters containing "DirectShow video", i reaches the end and no
// records come out. Both sections share the index i, so the audio section continues where the
// video section stopped. A device needs two quoted lines; a name left without its alternative name
// at a section's end is dropped.
void parseDeviceListing(const std::string& text, std::vector<DeviceRecord>& out)
{
    out.clear();
    const std::vector<std::string> lines = splitLines(text);
    size_t i = 0;
    // Skip to the video section.
    for (; i < lines.size(); i++)
    {
        if (lines[i].size() >= 16 && lines[i].find("DirectShow video") != std::string::npos)
        {
            i++;
            break;
        }
    }

    // One section: pairs of quoted texts (name, alternative name) until an empty line.
    auto section = [&](int type, bool stopAtAudio) {
        DeviceRecord record;
        record.type = -1;
        bool haveName = false;
        for (; i < lines.size(); i++)
        {
            const std::string& line = lines[i];
            if (line.empty())
                return;
            if (line.find("Could not enumerate") != std::string::npos)
                continue;
            if (stopAtAudio && line.find("DirectShow audio") != std::string::npos)
            {
                i++;
                return;
            }
            std::string quoted;
            if (!extractQuotedText(line, quoted))
                continue;
            if (!haveName)
            {
                record.name = quoted;
                haveName = true;
            }
            else
            {
                record.alternativeName = quoted;
                record.type = type;
                out.push_back(record);
                record = DeviceRecord();
                haveName = false;
            }
        }
    };
    section(1, true);
    section(0, false);

    // Numbers devices of the same type and name in listing order: two video devices named "Cam"
    // get "0" and "1", while an audio device named "Cam" gets "0".
    std::map<std::pair<int, std::string>, int> counts;
    for (DeviceRecord& r : out)
        r.deviceNumber = std::to_string(counts[std::make_pair(r.type, r.name)]++);
}

// Scanning starts at the first "min" of each line. caps is reused from line to line, so fields
// sscanf cannot fill keep the previous line's values, or zeros on the first line.
void parseVideoDeviceOptions(const std::string& text, std::vector<VideoDeviceCaps>& out)
{
    out.clear();
    VideoDeviceCaps caps;
    for (const std::string& line : splitLines(text))
    {
        if (line.empty() || line.find("unknown compression type") != std::string::npos)
            continue;
        size_t pos = line.find("min");
        if (pos == std::string::npos)
            continue;
        std::sscanf(line.c_str() + pos, "min s=%dx%d fps=%lg max s=%dx%d fps=%lg", &caps.minWidth,
            &caps.minHeight, &caps.minFps, &caps.maxWidth, &caps.maxHeight, &caps.maxFps);
        out.push_back(caps);
    }
}

// Needs both "min" and "max" on the line. The bit depths are read but not stored.
void parseAudioDeviceOptions(const std::string& text, std::vector<AudioDeviceCaps>& out)
{
    out.clear();
    AudioDeviceCaps caps;
    for (const std::string& line : splitLines(text))
    {
        if (line.empty())
            continue;
        size_t pos = line.find("min");
        if (pos == std::string::npos || line.find("max") == std::string::npos)
            continue;
        int minBits = 0, maxBits = 0;
        std::sscanf(line.c_str() + pos, "min ch=%d bits=%d rate=%6d max ch=%d bits=%d rate=%6d",
            &caps.minChannels, &minBits, &caps.minSampleRate, &caps.maxChannels, &maxBits,
            &caps.maxSampleRate);
        out.push_back(caps);
    }
}

// Also prints the raw listing text to standard output before parsing it.
void listDirectShowDevices(std::vector<DeviceRecord>& out)
{
    out.clear();
    OptionList options;
    options.emplace_back("list_devices", "true");
    const std::string text = captureDeviceListingText("dummy", options);
    std::cout << text << std::endl;
    parseDeviceListing(text, out);
}

// Builds the result in a local vector and then swaps it in, so all and out may be the same vector.
void selectVideoDevices(const std::vector<DeviceRecord>& all, std::vector<DeviceRecord>& out)
{
    std::vector<DeviceRecord> video;
    for (const DeviceRecord& r : all)
    {
        if (r.type == 1)
            video.push_back(r);
    }
    out.swap(video);
}

// The device number selects among devices that share the name.
void listVideoDeviceOptions(const DeviceRecord& device, std::vector<VideoDeviceCaps>& out)
{
    out.clear();
    if (device.type != 1)
        return;
    OptionList options;
    options.emplace_back("list_options", "true");
    options.emplace_back("video_device_number", device.deviceNumber);
    parseVideoDeviceOptions(captureDeviceListingText("video=" + device.name, options), out);
}

void listAudioDeviceOptions(const DeviceRecord& device, std::vector<AudioDeviceCaps>& out)
{
    out.clear();
    if (device.type != 0)
        return;
    OptionList options;
    options.emplace_back("list_options", "true");
    options.emplace_back("audio_device_number", device.deviceNumber);
    parseAudioDeviceOptions(captureDeviceListingText("audio=" + device.name, options), out);
}

// Sizes match inclusively. The frame rate matches when strictly inside the range or within 0.01 of
// either bound. For the range 1 to 30, 30.005 matches and 30.02 does not. Empty caps give false.
bool supportsVideoFormat(const std::vector<VideoDeviceCaps>& caps, int width, int height, double fps)
{
    for (const VideoDeviceCaps& c : caps)
    {
        if (c.minWidth <= width && width <= c.maxWidth && c.minHeight <= height && height <= c.maxHeight &&
            ((fps > c.minFps && fps < c.maxFps) || std::fabs(c.maxFps - fps) < 0.01 ||
                std::fabs(c.minFps - fps) < 0.01))
            return true;
    }
    return false;
}

// All bounds are inclusive; empty caps give false.
bool supportsAudioFormat(const std::vector<AudioDeviceCaps>& caps, int numChannels, int sampleRate)
{
    for (const AudioDeviceCaps& c : caps)
    {
        if (c.minChannels <= numChannels && numChannels <= c.maxChannels && c.minSampleRate <= sampleRate &&
            sampleRate <= c.maxSampleRate)
            return true;
    }
    return false;
}

} // namespace avp
