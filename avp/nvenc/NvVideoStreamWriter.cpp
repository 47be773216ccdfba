#include "avp/nvenc/NvVideoStreamWriter.h"

#include "avp/BuiltinCodecVideoStreamWriter.h"
#include "avp/HardwareVideoWriters.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avp
{

NvVideoStreamWriter::NvVideoStreamWriter()
{
}

NvVideoStreamWriter::~NvVideoStreamWriter()
{
    NvVideoStreamWriter::close();
}

bool NvVideoStreamWriter::open(AVFormatContext* formatContext_, const std::string& encoderName,
    bool useExternalTimeStamp_, int64_t* firstTimeStamp_, int pixelType_, int width_, int height_,
    double frameRate_, int bitRate, const OptionList& options)
{
    const char* functionName = "avp::NvVideoStreamWriter::open";
    close();

    // network outputs repeat the parameter sets on every IDR frame
    const std::string url = formatContext_ && formatContext_->url ? formatContext_->url : "";
    bool notStreaming = true;
    if (url.size() >= 5)
    {
        const std::string scheme = url.substr(0, 4);
        notStreaming = scheme != "rtsp" && scheme != "rtmp";
    }

    int codecId;
    if (encoderName == "nvenc_h264")
        codecId = AV_CODEC_ID_H264;
    else if (encoderName == "nvenc_hevc")
        codecId = AV_CODEC_ID_HEVC;
    else
    {
        logPrintf("Error in %s, could not find nvenc video codec\n", functionName);
        return false;
    }

    if (!frameRateToFraction(frameRate_, frameRateNum, frameRateDen, functionName))
    {
        close();
        return false;
    }

    NvEncoderSettings settings;
    setNvInputParams(settings, codecId == AV_CODEC_ID_H264, width_, height_, frameRateNum, frameRateDen, bitRate,
        notStreaming, options);
    uint8_t spsPps[256];
    int spsPpsSize = 0;
    if (nvEncoder.Init(settings, spsPps, &spsPpsSize) != 0)
    {
        logPrintf("Error in %s, failed to init nv encoder\n", functionName);
        close();
        return false;
    }

    AVStream* newStream = addVideoStream(formatContext_, codecId, nullptr, PixelTypeNV12, width_, height_,
        frameRateNum, frameRateDen, int(frameRate_ + 0.5), bitRate, false, nullptr);
    if (!newStream)
    {
        logPrintf("Error in %s, could not allocate stream\n", functionName);
        close();
        return false;
    }
    if (!finishOpen(formatContext_, newStream, spsPps, spsPpsSize, useExternalTimeStamp_, firstTimeStamp_,
            pixelType_, width_, height_, frameRate_, functionName))
    {
        close();
        return false;
    }
    return true;
}

bool NvVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    return writeFrameAt(frame, "avp::NvVideoStreamWriter::writeFrame");
}

int NvVideoStreamWriter::encodeFrame(const AudioVideoFrame* frame, int64_t pts)
{
    return nvWriteVideoFrame(frame, pts, frameRateNum, frameRateDen, formatContext, stream, scaler.get(), nvEncoder, output);
}

void NvVideoStreamWriter::close()
{
    drain();
    nvEncoder.Deinitialize();
    resetFields();
}

std::unique_ptr<VideoStreamWriter> createNvVideoStreamWriter()
{
    return std::unique_ptr<VideoStreamWriter>(new NvVideoStreamWriter);
}

bool probeNvEncoder()
{
    NvEncoderSettings settings;
    setNvInputParams(settings, true, 320, 240, 30, 1, 1000000, true, OptionList());
    CNvEncoder encoder;
    const bool ok = encoder.Init(settings, nullptr, nullptr) == 0;
    encoder.Deinitialize();
    return ok;
}

} // namespace avp
