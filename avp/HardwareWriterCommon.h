#pragma once

// Steps that the Quick Sync and NVENC writers share: the frame check, the presentation
// times a frame is encoded with (gap filling), and the upload of a frame into an NV12
// surface of the encoder.

#include "avp/AudioVideoFrame.h"
#include "avp/FFmpegHandles.h"
#include "avp/VideoStreamWriter.h"

#include <cstdint>

struct AVStream;
struct SwsContext;

namespace avp
{

// True when frame has data, is video and has the writer's size and pixel type; otherwise
// logs the "video frame unmatched" message naming functionName.
bool checkVideoFrameMatches(const AudioVideoFrame& frame, int width, int height, int pixelType,
    const char* functionName);

// Presentation times [from, to] for a frame of presentation time pts after lastPts (-1
// before the first frame), with lastPts moved on. A gap is filled by repeating the frame,
// at most maxRepeats times; a longer gap writes the frame once at its own time. A pts that
// repeats or goes behind lastPts writes nothing (from > to). Warnings name functionName.
void planFramePts(int64_t pts, int64_t& lastPts, int maxRepeats, const char* functionName,
    int64_t& from, int64_t& to);

// Puts frame into an NV12 picture (luma y, chroma uv, both with pitch): through scaler when
// given, else as a copy of the NV12 planes (one block when the line sizes equal the pitch).
void uploadNV12(const AudioVideoFrame& frame, SwsContext* scaler, unsigned char* y,
    unsigned char* uv, int pitch, int width, int height);

// Scaler from (width, height, pixelType) to NV12 of the same size, or null.
ScalerPtr makeNV12Scaler(int width, int height, int pixelType);

// The state and the frame loop that the Quick Sync and NVENC writers share. A subclass
// opens its encoder and calls finishOpen; encodeFrame sends one frame (null drains) and
// writes what comes out.
class HardwareVideoStreamWriter : public VideoStreamWriter
{
protected:
    HardwareVideoStreamWriter();
    // 0 on success; 1 on a failure or, for a null frame, when nothing is left.
    virtual int encodeFrame(const AudioVideoFrame* frame, int64_t pts) = 0;

    // Stream extradata (the stream owns it), the scaler for input other than NV12 and the
    // fields; false with a message naming functionName.
    bool finishOpen(AVFormatContext* formatContext, AVStream* stream, const uint8_t* extradata,
        int extradataSize, bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType,
        int width, int height, double frameRate, const char* functionName);
    bool writeFrameAt(const AudioVideoFrame& frame, const char* functionName);
    // Drains the encoder into the output, when there is one.
    void drain();
    // Frees the scaler and sets every field to its closed value.
    void resetFields();

    AVFormatContext* formatContext;
    AVStream* stream;
    ScalerPtr scaler;
    int pixelType;
    int encoderPixelType;
    int width, height;
    int frameCount;
    double frameRate;
    int frameRateNum, frameRateDen;
    bool useExternalTimeStamp;
    int64_t* firstTimeStamp;
    int64_t lastPts;
    double microsecondsPerFrame;
};

} // namespace avp
