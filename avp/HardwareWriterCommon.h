#pragma once

// What the Quick Sync and NVENC writers share: their opening and closing, the presentation
// times a frame is encoded with (gap filling), and the upload of a frame
// into an NV12 surface of the encoder.

#include "avp/AudioVideoFrame.h"
#include "avp/FFmpegHandles.h"
#include "avp/VideoEncoders.h"
#include "avp/VideoStreamWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVStream;
struct SwsContext;

namespace avp
{

// Presentation times [from, to] for a frame of presentation time pts after lastPts (-1
// before the first frame), with lastPts moved on. A gap is filled by repeating the frame,
// at most maxRepeats times; a longer gap writes the frame once at its own time. pts lies
// after lastPts (the slot rule of VideoStreamWriterBase::framePts). Warnings name functionName.
void planFramePts(int64_t pts, int64_t& lastPts, int maxRepeats, const char* functionName,
    int64_t& from, int64_t& to);

// Puts frame into an NV12 picture (luma y, chroma uv, both with pitch): through scaler when
// given, else as a copy of the NV12 planes (one block when the line sizes equal the pitch).
void uploadNV12(const AudioVideoFrame& frame, SwsContext* scaler, unsigned char* y,
    unsigned char* uv, int pitch, int width, int height);

// Scaler from (width, height, pixelType) to NV12 of the same size, or null.
ScalerPtr makeNV12Scaler(int width, int height, int pixelType);

// The state, the opening and the frame loop that the Quick Sync and NVENC writers share. A
// subclass names its codecs, starts and stops its encoder and sends frames to it; its
// destructor calls close().
class HardwareVideoStreamWriter : public VideoStreamWriterBase
{
public:
    bool open(AVFormatContext* formatContext, const std::string& encoderName,
        bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType, int width,
        int height, double frameRate, int bitRate, const OptionList& options) final;
    bool writeFrame(const AudioVideoFrame& frame) final;
    void close() final;

protected:
    // openName and writeName name open and writeFrame in messages; family is the encoder
    // family of "could not find <family> video codec"; kind is the writer whose encoder names
    // (videoCodecId) it takes.
    HardwareVideoStreamWriter(const char* openName, const char* writeName, const char* family, VideoWriterKind kind);
    // Starts the encoder, sets frameRateNum / frameRateDen and gives the stream headers;
    // false after logging why (close() follows).
    virtual bool openEncoder(AVFormatContext* formatContext, int codecId, int width, int height,
        double frameRate, int bitRate, const OptionList& options, std::vector<uint8_t>& headers) = 0;
    virtual void closeEncoder() = 0;
    // 0 on success; 1 on a failure or, for a null frame, when nothing is left.
    virtual int encodeFrame(const AudioVideoFrame* frame, int64_t pts) = 0;

    const char* const openName;
    const char* const writeName;
    const char* const family;
    const VideoWriterKind kind;
    int frameRateNum = 0, frameRateDen = 0;

private:
    // Drains the encoder into the output, when there is one.
    void drain();
};

} // namespace avp
