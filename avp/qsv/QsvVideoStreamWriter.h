#pragma once

#include "avp/HardwareWriterCommon.h"
#include "avp/qsv/QsvEncoder.h"

namespace avp
{

// Video writer on Quick Sync ("h264_qsv" H.264, "mpeg2_qsv" MPEG-2). Frames of the four
// pixel types are taken; all but NV12 are converted. A gap in the time stamps is filled by
// repeating the frame, so the output keeps a constant frame rate.
class QsvVideoStreamWriter : public HardwareVideoStreamWriter
{
public:
    QsvVideoStreamWriter();
    ~QsvVideoStreamWriter() override;

private:
    bool openEncoder(AVFormatContext* formatContext, int codecId, int width, int height, double frameRate,
        int bitRate, const OptionList& options, std::vector<uint8_t>& headers) override;
    void closeEncoder() override;
    int encodeFrame(const AudioVideoFrame* frame, int64_t pts) override;

    CEncodingPipeline pipeline;
};

} // namespace avp
