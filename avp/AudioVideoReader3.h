#pragma once

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"

#include <memory>

namespace avp
{

// Opens one input (file, URL or capture device) and decodes its best audio and/or video
// stream into frames with microsecond time stamps. Copies share the open input.
//
// Capture devices are opened as "video=NAME" / "audio=NAME" with format "dshow" and the
// options "framerate", "video_size", "video_device_number", "audio_device_number", "ar";
// where FFmpeg has no "dshow" input they resolve to this machine's devices (V4L2, ALSA
// or the virtual rig).
class AudioVideoReader3
{
public:
    AudioVideoReader3();
    bool open(const char* url, bool openAudio, bool openVideo, int pixelType = -1,
        const char* formatName = nullptr, const OptionList& options = OptionList());
    // The next frame of either stream; it wraps reader memory valid until the next call.
    bool read(AudioVideoFrame& frame);
    // The next frame written into the caller's frame of its kind; mediaType tells which.
    bool readTo(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType);
    void close();
    bool isOpened() const;
    // FFmpeg calls callback(opaque) while the input blocks (opening, reading); a non-zero
    // result aborts the blocking call. Takes effect at the next open; null removes it.
    void setInterruptCallback(int (*callback)(void*), void* opaque);

    int getVideoPixelType() const;
    int getVideoWidth() const;
    int getVideoHeight() const;
    double getVideoFrameRate() const;
    int getVideoNumFrames() const;
    int getAudioSampleType() const;
    int getAudioNumChannels() const;
    int getAudioChannelLayout() const;
    int getAudioSampleRate() const;
    int getAudioNumFrames() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};

} // namespace avp
