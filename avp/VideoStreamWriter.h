#pragma once

#include "avp/AudioVideoGlobal.h"
#include "avp/StreamWriter.h"

#include <cstdint>
#include <string>

struct AVFormatContext;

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
};

// Turns a frame rate into frameRateNum / frameRateDen with a denominator of 1 or 1001
// (29.97 gives 30000 / 1001). Any other rate is refused with a message naming caller.
bool frameRateToFraction(double frameRate, int& frameRateNum, int& frameRateDen, const char* caller);

} // namespace avp
