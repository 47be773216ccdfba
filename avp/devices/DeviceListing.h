#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// One capture device as the listing reports it.
struct DeviceRecord
{
    int type = -1;                // 1 video, 0 audio
    std::string name;             // opened as "video=" / "audio=" followed by it
    std::string alternativeName;  // unique name of the device
    std::string deviceNumber;     // "0", "1", ... among devices of the same type and name
};

namespace avp
{

struct VideoDeviceCaps
{
    int minWidth = 0;
    int maxWidth = 0;
    int minHeight = 0;
    int maxHeight = 0;
    double minFps = 0;
    double maxFps = 0;
};

struct AudioDeviceCaps
{
    int minChannels = 0;
    int maxChannels = 0;
    int minSampleRate = 0;
    int maxSampleRate = 0;
};

// The video devices in listing order, then the audio devices.
void listDirectShowDevices(std::vector<DeviceRecord>& out);
// The records of video devices, in order.
void selectVideoDevices(const std::vector<DeviceRecord>& all, std::vector<DeviceRecord>& out);
// Capability ranges of one video (audio) device; empty for a device of the other kind.
void listVideoDeviceOptions(const DeviceRecord& device, std::vector<VideoDeviceCaps>& out);
void listAudioDeviceOptions(const DeviceRecord& device, std::vector<AudioDeviceCaps>& out);

bool supportsVideoFormat(const std::vector<VideoDeviceCaps>& caps, int width, int height, double fps);
bool supportsAudioFormat(const std::vector<AudioDeviceCaps>& caps, int numChannels, int sampleRate);

// FFmpeg log callback in force during a listing: messages of the listing thread go to
// the capture text, messages of other threads to the stored FFmpeg log callback.
void captureFFmpegLog(void* context, int level, const char* format, va_list args);

// The text between the first and the second double quote; false (out empty) without two.
bool extractQuotedText(const std::string& line, std::string& out);

// Parsers of the listing texts.
void parseDeviceListing(const std::string& text, std::vector<DeviceRecord>& out);
void parseVideoDeviceOptions(const std::string& text, std::vector<VideoDeviceCaps>& out);
void parseAudioDeviceOptions(const std::string& text, std::vector<AudioDeviceCaps>& out);

// Runs FFmpeg's (or this machine's) listing for url with options and returns its text.
// Listings are serialised; the capture callback is in force only while one runs.
std::string captureDeviceListingText(const std::string& url,
    const std::vector<std::pair<std::string, std::string> >& options);

// Capture text scope: while alive, FFmpeg messages of the constructing thread are
// collected, those of other threads passed on. Only one scope exists at a time.
class FFmpegLogCapture
{
public:
    FFmpegLogCapture();
    ~FFmpegLogCapture();
    FFmpegLogCapture(const FFmpegLogCapture&) = delete;
    FFmpegLogCapture& operator=(const FFmpegLogCapture&) = delete;
    // The text collected so far.
    std::string text() const;
};

} // namespace avp
