#pragma once

#include "avp/HardwareWriterCommon.h"
#include "avp/nvenc/NvEncoder.h"

#include <vector>

namespace avp
{

// Video writer on NVENC ("nvenc_h264" H.264, "nvenc_hevc" HEVC). Frames of the four pixel
// types are taken; all but NV12 are converted. Time stamps follow the Quick Sync writer's
// rules, gaps filled by repeating the frame.
class NvVideoStreamWriter : public HardwareVideoStreamWriter
{
public:
    NvVideoStreamWriter();
    ~NvVideoStreamWriter() override;
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close() override;
    bool open(AVFormatContext* formatContext, const std::string& encoderName,
        bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType, int width,
        int height, double frameRate, int bitRate, const OptionList& options) override;

private:
    int encodeFrame(const AudioVideoFrame* frame, int64_t pts) override;

    CNvEncoder nvEncoder;
    std::vector<uint8_t> output; // receives each finished bitstream
};

} // namespace avp
