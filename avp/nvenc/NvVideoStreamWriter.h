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

private:
    bool openEncoder(AVFormatContext* formatContext, int codecId, int width, int height, double frameRate,
        int bitRate, const OptionList& options, std::vector<uint8_t>& headers) override;
    void closeEncoder() override;
    int encodeFrame(const AudioVideoFrame* frame, int64_t pts) override;

    CNvEncoder nvEncoder;
    std::vector<uint8_t> output; // receives each finished bitstream
};

} // namespace avp
