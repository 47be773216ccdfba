#pragma once

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"

#include <memory>
#include <string>

namespace avp
{

// Encodes audio and video frames and multiplexes them into one output: a url (RTSP, or
// FLV to an RTMP server) or a file (MP4). The first frame written after open fixes the
// origin of the output's time stamps. Copies share one output; the last copy's
// destruction closes it.
class AudioVideoWriter3
{
public:
    AudioVideoWriter3();

    // format: FFmpeg muxer name ("flv", "rtsp", "mp4"), empty to guess it from the url.
    // videoEncoder: "h264" (libx264), "h264_1", "h264_qsv", "mpeg2_qsv", "nvenc_h264",
    // "nvenc_hevc"; options go to the video encoder ("preset", "profile", "bf", ...).
    // Bit rates in bits per second. An RTSP output is probed first. An MP4 file is written
    // in fragments (cut at key frames, at most 2 s long, flushed as they are cut), so a
    // file cut off at any moment plays up to its last fragment; a failed open leaves no
    // file behind.
    bool open(const std::string& url, const std::string& format, bool openAudio,
        const std::string& audioEncoder, int sampleType, int channelLayout, int sampleRate,
        int audioBitRate, const std::string& videoEncoder, int pixelType, int width, int height,
        double frameRate, int videoBitRate, const OptionList& options = OptionList());
    bool write(const AudioVideoFrame& frame);
    // Drains the encoders, writes the trailer and returns to the closed state. False when
    // finishing the output failed (a file is then cut back to its last whole fragment).
    bool close();
    // Why the last open, write or close failed on its peer or file ("<url, key masked>:
    // Connection refused", "<file>: No space left on device"); empty when an open did not get
    // that far or nothing failed since the last open.
    std::string lastErrorText() const;

    // Bounds of every blocking step on a network peer, in milliseconds: connecting and
    // opening, each write, and finishing the output at close. Defaults 5000, 5000, 1500.
    // Takes effect from the next open.
    void setTimeouts(int openMs, int writeMs, int closeMs);

    // Video since the last open, kept after close: pictures handed to the encoder, and
    // frames skipped for repeating the time of the frame before, coming behind it or being
    // stamped before the origin, with the slots left empty that no gap in the time stamps
    // explains.
    void getVideoFrameCounts(long long& encoded, long long& skipped) const;
    // The skipped frames of getVideoFrameCounts since the last call (or open).
    long long takeSkippedVideoFrames();
    // Audio frames skipped for being stamped before the origin, since the last call (or open).
    long long takeSkippedAudioFrames();
    // True when the last failed write or close ran out of its time-out: the peer stopped
    // taking data.
    bool timedOut() const;

    struct Impl;

private:
    std::shared_ptr<Impl> ptrImpl;
};

// Encoder types of isEncoderSupported: 0, 1 and 2 are the built-in encoders (always
// supported), then NVENC and Quick Sync. Any other value is not supported.
enum EncoderType
{
    EncoderTypeBuiltinFirst = 0,
    EncoderTypeBuiltinLast = 2,
    EncoderTypeNvenc = 3,
    EncoderTypeQuickSync = 4
};
bool isEncoderSupported(int encoderType);

} // namespace avp
