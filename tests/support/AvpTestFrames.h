#pragma once

// Synthetic frames and a log capture for tests of the media library.

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "support/TestWatchdog.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace ztvo_test
{

// A video frame of the given type with a moving pattern (frame index i), stamped ts.
inline avp::AudioVideoFrame makeVideoFrame(int pixelType, int width, int height, int64_t ts, int i)
{
    avp::AudioVideoFrame f;
    if (!f.createVideo(pixelType, width, height, ts, i))
        return f;
    auto fill = [&](int plane, int rows, int bytesPerRow, int seed) {
        for (int y = 0; y < rows; y++)
        {
            unsigned char* row = f.data[plane] + (size_t)y * f.steps[plane];
            for (int x = 0; x < bytesPerRow; x++)
                row[x] = (unsigned char)((x + 2 * y + 3 * i + seed) & 0xff);
        }
    };
    switch (pixelType)
    {
    case avp::PixelTypeYUV420P:
        fill(0, height, width, 0);
        fill(1, height / 2, width / 2, 64);
        fill(2, height / 2, width / 2, 128);
        break;
    case avp::PixelTypeNV12:
        fill(0, height, width, 0);
        fill(1, height / 2, width, 64);
        break;
    case avp::PixelTypeBGR24:
        fill(0, height, width * 3, 0);
        break;
    case avp::PixelTypeBGR32:
        fill(0, height, width * 4, 0);
        break;
    }
    return f;
}

// An audio frame with a 440 Hz tone; firstSample is the index of its first sample in the
// whole tone. Sample types S16 (packed) and FLTP (planar) are filled.
inline avp::AudioVideoFrame makeAudioFrame(int sampleType, int numChannels, int channelLayout,
    int sampleRate, int numSamples, int64_t firstSample, int64_t ts)
{
    avp::AudioVideoFrame f;
    if (!f.createAudio(sampleType, numChannels, channelLayout, numSamples, ts, -1))
        return f;
    for (int s = 0; s < numSamples; s++)
    {
        double v = 0.3 * std::sin(2 * M_PI * 440.0 * double(firstSample + s) / sampleRate);
        for (int c = 0; c < numChannels; c++)
        {
            if (sampleType == avp::SampleTypeS16)
                ((int16_t*)f.data[0])[s * numChannels + c] = (int16_t)(v * 32767);
            else if (sampleType == avp::SampleTypeFLTP)
                ((float*)f.data[c])[s] = (float)v;
        }
    }
    return f;
}

// Lets only FFmpeg's warnings and errors through to its default printer, so that test
// output stays readable.
inline void quietFFmpegLog()
{
    static avp::FFmpegLogCallback printer = avp::getFFmpegLogCallback();
    avp::setFFmpegLogCallback([](void* context, int level, const char* format, va_list args) {
        if (level <= 24 && printer) // AV_LOG_WARNING
            printer(context, level, format, args);
    });
}

// Collects the media library's log while it lives.
class AvpLogCapture
{
public:
    AvpLogCapture()
    {
        text().clear();
        previous_ = avp::setLogPrintfCallback(&AvpLogCapture::print);
    }
    ~AvpLogCapture() { avp::setLogPrintfCallback(previous_); }

    std::string log()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return text();
    }
    bool contains(const std::string& s) { return log().find(s) != std::string::npos; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        text().clear();
    }

private:
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static int print(const char* format, va_list args)
    {
        char buf[4096];
        int n = vsnprintf(buf, sizeof(buf), format, args);
        noteLog(buf);
        std::lock_guard<std::mutex> lock(mutex());
        text() += buf;
        return n;
    }

    LogPrintfCallback previous_;
};

} // namespace ztvo_test
