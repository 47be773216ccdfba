#pragma once

// A software encoder (libx264 for H.264, libx265 for HEVC, FFmpeg's MPEG-2 encoder) behind
// the test backends of the hardware encoders. It takes NV12 pictures with any pitch and
// gives Annex B packets; its delay is only the B frames, so it behaves like a hardware
// encoder that finishes every frame before the next one.

#include "avp/FFmpegHandles.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace avp
{
namespace testing
{

struct SoftwarePacket
{
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int64_t dts = 0;
    bool key = false;
};

struct SoftwareEncoderSettings
{
    std::string codec = "h264"; // "h264", "hevc" or "mpeg2"
    int width = 0, height = 0;
    int timeBaseNum = 1, timeBaseDen = 90000;
    int frameRateNum = 30, frameRateDen = 1;
    int gopSize = 30;
    int bFrames = 0;
    int64_t bitRate = 0; // bit/s, 0: constant quality
    std::string profile; // "baseline", "main", "high" or empty
};

class SoftwareVideoEncoder
{
public:
    SoftwareVideoEncoder() = default;
    ~SoftwareVideoEncoder();
    SoftwareVideoEncoder(const SoftwareVideoEncoder&) = delete;
    SoftwareVideoEncoder& operator=(const SoftwareVideoEncoder&) = delete;

    bool open(const SoftwareEncoderSettings& settings);
    void close();
    bool isOpen() const { return context != nullptr; }
    // Sequence headers (Annex B): SPS and PPS for H.264, VPS/SPS/PPS for HEVC, the
    // sequence header for MPEG-2.
    const std::vector<uint8_t>& headers() const { return headerBytes; }
    // The parameter sets one by one with their start codes (H.264 and HEVC).
    std::vector<std::vector<uint8_t>> parameterSets() const;
    // Encodes one picture; finished packets join the output queue.
    bool encode(const uint8_t* y, const uint8_t* uv, int pitch, int64_t pts);
    // Drains the encoder into the output queue (once).
    bool flush();
    bool hasPacket() const { return !packets.empty(); }
    SoftwarePacket takePacket();

private:
    bool receive();

    CodecContextPtr context;
    AVRational outerTimeBase = {1, 90000}; // of the pictures and packets handed in and out
    FramePtr picture;
    PacketPtr packet;
    ScalerPtr scaler;
    std::vector<uint8_t> headerBytes;
    std::deque<SoftwarePacket> packets;
    bool flushed = false;
    bool takesNV12 = false; // the picture points at the caller's planes
};

} // namespace testing
} // namespace avp
