#include "avp/nvenc/NvVideoStreamWriter.h"

#include "avp/BuiltinCodecVideoStreamWriter.h"
#include "avp/HardwareVideoWriters.h"
#include "avp/HardwareWriterCommon.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace avp
{

NvVideoStreamWriter::NvVideoStreamWriter()
    : formatContext(nullptr), stream(nullptr), scaler(nullptr), pixelType(-1), encoderPixelType(-1), width(0),
      height(0), frameCount(0), frameRate(0), frameRateNum(0), frameRateDen(0), useExternalTimeStamp(0),
      firstTimeStamp(nullptr), lastPts(-1), microsecondsPerFrame(0)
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

    stream = addVideoStream(formatContext_, codecId, nullptr, PixelTypeNV12, width_, height_, frameRateNum,
        frameRateDen, int(frameRate_ + 0.5), bitRate, false, nullptr);
    if (!stream)
    {
        logPrintf("Error in %s, could not allocate stream\n", functionName);
        close();
        return false;
    }

    if (pixelType_ != PixelTypeNV12)
    {
        scaler = makeNV12Scaler(width_, height_, pixelType_);
        if (!scaler)
        {
            logPrintf("Error in %s, could not initialize the conversion context\n", functionName);
            close();
            return false;
        }
    }

    uint8_t* extradata = (uint8_t*)av_mallocz(spsPpsSize + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!extradata)
    {
        logPrintf("Error in %s, could not allocate memory for AVCodecContext::extradata\n", functionName);
        close();
        return false;
    }
    memcpy(extradata, spsPps, spsPpsSize);
    // the stream owns it from here and frees it with the output
    stream->codecpar->extradata = extradata;
    stream->codecpar->extradata_size = spsPpsSize;

    formatContext = formatContext_;
    useExternalTimeStamp = useExternalTimeStamp_ && firstTimeStamp_ ? 1 : 0;
    firstTimeStamp = firstTimeStamp_;
    pixelType = pixelType_;
    encoderPixelType = PixelTypeNV12;
    width = width_;
    height = height_;
    frameCount = 0;
    frameRate = frameRate_;
    lastPts = -1;
    microsecondsPerFrame = 1000000 / frameRate_ + 0.5;
    return true;
}

bool NvVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* functionName = "avp::NvVideoStreamWriter::writeFrame";
    if (!checkVideoFrameMatches(frame, width, height, pixelType, functionName) || !formatContext)
        return false;
    int64_t pts = frameCount;
    if (useExternalTimeStamp)
        pts = int64_t((frame.timeStamp - *firstTimeStamp) / microsecondsPerFrame + 0.5);
    int64_t from = 0, to = -1;
    planFramePts(pts, lastPts, int(frameRate + 0.5), functionName, from, to);
    for (int64_t p = from; p <= to; p++)
    {
        if (nvWriteVideoFrame(&frame, p, frameRateNum, frameRateDen, formatContext, stream, scaler, nvEncoder,
                output) != 0)
        {
            logPrintf("Error in %s, could not write video frame, frameCount = %d\n", functionName, frameCount);
            frameCount++;
            return false;
        }
        frameCount++;
    }
    return true;
}

void NvVideoStreamWriter::close()
{
    if (formatContext && stream)
    {
        while (nvWriteVideoFrame(nullptr, 0, frameRateNum, frameRateDen, formatContext, stream, nullptr, nvEncoder,
                   output) == 0)
        {
        }
    }
    nvEncoder.Deinitialize();
    sws_freeContext(scaler);
    scaler = nullptr;
    formatContext = nullptr;
    stream = nullptr;
    pixelType = -1;
    encoderPixelType = -1;
    width = 0;
    height = 0;
    frameCount = 0;
    frameRate = 0;
    frameRateNum = 0;
    frameRateDen = 0;
    useExternalTimeStamp = 0;
    firstTimeStamp = nullptr;
    lastPts = -1;
    microsecondsPerFrame = 0;
}

VideoStreamWriter* createNvVideoStreamWriter()
{
    return new NvVideoStreamWriter;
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
