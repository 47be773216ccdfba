#pragma once

#include "avp/VideoStreamWriter.h"
#include "avp/nvenc/NvEncoder.h"

#include <vector>

struct AVStream;
struct SwsContext;

namespace avp
{

// Video writer on NVENC ("nvenc_h264" H.264, "nvenc_hevc" HEVC). Frames of the four pixel
// types are taken; all but NV12 are converted. Time stamps follow the Quick Sync writer's
// rules, gaps filled by repeating the frame.
class NvVideoStreamWriter : public VideoStreamWriter
{
public:
    NvVideoStreamWriter();
    ~NvVideoStreamWriter() override;
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close() override;
    bool open(AVFormatContext* formatContext, const std::string& encoderName,
        bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType, int width,
        int height, double frameRate, int bitRate, const OptionList& options) override;

    const CNvEncoder& encoder() const { return nvEncoder; }

private:
    CNvEncoder nvEncoder;
    std::vector<uint8_t> output;
    AVFormatContext* formatContext;
    AVStream* stream;
    SwsContext* scaler;
    int pixelType;
    int encoderPixelType;
    int width, height;
    int frameCount;
    double frameRate;
    int frameRateNum, frameRateDen;
    int useExternalTimeStamp;
    int64_t* firstTimeStamp;
    int64_t lastPts;
    double microsecondsPerFrame;
};

} // namespace avp
