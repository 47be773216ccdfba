#pragma once

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "avp/FFmpegHandles.h"
#include "avp/StreamWriter.h"
#include "platform/base/LossCounter.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace avp
{

// The interface through which the media writer drives every video encoder.
class VideoStreamWriter : public StreamWriter
{
public:
    // Adds the video stream to formatContext and opens the encoder. firstTimeStamp points
    // at the writer's origin (microseconds), read whenever a frame is stamped.
    virtual bool open(AVFormatContext* formatContext, const std::string& encoderName,
        bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType, int width,
        int height, double frameRate, int bitRate, const OptionList& options) = 0;
    // Since open: pictures handed to the encoder (a repeat that fills a gap counts).
    virtual int frameCountSinceOpen() const = 0;
    // Frames skipped by the slot rule since the last call (or open).
    virtual long long takeSkippedFrames() = 0;
};

// The state that the built-in and the hardware writers keep from open to close, with its
// closed values.
class VideoStreamWriterBase : public VideoStreamWriter
{
protected:
    // True when frame has data, is video and has the writer's size and pixel type, and the
    // writer is ready; otherwise logs the "video frame unmatched" message naming functionName.
    bool frameMatches(const AudioVideoFrame& frame, const char* functionName, bool ready = true) const;
    // Takes the fields of an opened output; the frame count and the last time start again.
    void storeCommonFields(AVFormatContext* formatContext, bool useExternalTimeStamp, int64_t* firstTimeStamp,
        int pixelType, int encoderPixelType, int width, int height, double frameRate);
    // Frees the scaler and puts these fields back to their closed values.
    void resetCommonFields();
    // Presentation time of a frame stamped timeStamp: its time since the origin rounded to
    // frames. When that slot is taken but the frame comes at least half a frame after the
    // last one written, it takes the next slot; a closer frame (a repeat) or one further
    // behind is skipped: -1, a warning naming functionName, and one more skipped frame.
    // A frame that rounds two slots past the last one but comes less than a frame and a half
    // after it, and less than a frame late for the next slot, takes the next slot.
    // Slots left empty that the gap to the last frame's stamp does not explain
    // (framesMissingBetween) count as skipped too.
    int64_t framePts(int64_t timeStamp, const char* functionName);

public:
    int frameCountSinceOpen() const override { return frameCount; }
    long long takeSkippedFrames() override { return skippedFrames.take(); }

protected:

    AVFormatContext* formatContext = nullptr;
    AVStream* stream = nullptr;
    ScalerPtr scaler;
    int pixelType = -1;
    int encoderPixelType = -1;
    int width = 0, height = 0;
    int frameCount = 0;
    double frameRate = 0;
    bool useExternalTimeStamp = false;
    int64_t* firstTimeStamp = nullptr;
    double microsecondsPerFrame = 0;
    int64_t lastPts = -1; // presentation time of the last frame encoded, -1 before the first
    int64_t lastTimeStamp = -1; // time stamp of the last frame given a slot
    LossCounter skippedFrames;
};

// Turns a frame rate into frameRateNum / frameRateDen with a denominator of 1 or 1001
// (29.97 gives 30000 / 1001). Any other rate is refused with a message naming caller.
bool frameRateToFraction(double frameRate, int& frameRateNum, int& frameRateDen, const char* caller);

} // namespace avp
