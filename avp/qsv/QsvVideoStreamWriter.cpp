#include "avp/qsv/QsvVideoStreamWriter.h"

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

QsvVideoStreamWriter::QsvVideoStreamWriter()
    : formatContext(nullptr), stream(nullptr), scaler(nullptr), pixelType(-1), encoderPixelType(-1),
      width(0), height(0), frameCount(0), frameRate(0), frameRateNum(0), frameRateDen(0),
      useExternalTimeStamp(0), firstTimeStamp(nullptr), lastPts(-1), microsecondsPerFrame(0)
{
}

QsvVideoStreamWriter::~QsvVideoStreamWriter()
{
    QsvVideoStreamWriter::close();
}

bool QsvVideoStreamWriter::open(AVFormatContext* formatContext_, const std::string& encoderName,
    bool useExternalTimeStamp_, int64_t* firstTimeStamp_, int pixelType_, int width_, int height_,
    double frameRate_, int bitRate, const OptionList& options)
{
    const char* functionName = "avp::QsvVideoStreamWriter::open";
    close();

    int codecId;
    mfxU32 pipelineCodec;
    if (encoderName == "h264_qsv")
    {
        codecId = AV_CODEC_ID_H264;
        pipelineCodec = MFX_CODEC_AVC;
    }
    else if (encoderName == "mpeg2_qsv")
    {
        codecId = AV_CODEC_ID_MPEG2VIDEO;
        pipelineCodec = MFX_CODEC_MPEG2;
    }
    else
    {
        logPrintf("Error in %s, could not find qsv video codec\n", functionName);
        return false;
    }

    // the Media SDK takes kbit/s in 16 bits
    int kbps = bitRate / 1000;
    if (kbps > 65535)
    {
        logPrintf("Warning in %s, bit rate %d kbit/s is above the encoder's limit, 65535 kbit/s used\n",
            functionName, kbps);
        kbps = 65535;
    }
    if (kbps < 0)
        kbps = 0;
    QsvInputParams params;
    if (!setInputParams(params, width_, height_, frameRate_, mfxU16(kbps), options, pipelineCodec))
    {
        logPrintf("Error in %s, failed to set input params.\n", functionName);
        close();
        return false;
    }

    mfxU8 sps[128], pps[128];
    int spsSize = 0, ppsSize = 0;
    if (pipeline.Init(params, sps, &spsSize, pps, &ppsSize) != MFX_ERR_NONE)
    {
        logPrintf("Error in %s, failed to init pipeline.\n", functionName);
        close();
        return false;
    }

    if (!frameRateToFraction(frameRate_, frameRateNum, frameRateDen, functionName))
    {
        close();
        return false;
    }

    stream = addVideoStream(formatContext_, codecId, nullptr, PixelTypeNV12, width_, height_,
        frameRateNum, frameRateDen, int(frameRate_ + 0.5), bitRate, false, nullptr);
    if (!stream)
    {
        logPrintf("Error in %s, could not allocate stream\n", functionName);
        close();
        return false;
    }

    const int extradataSize = codecId == AV_CODEC_ID_H264 ? spsSize + ppsSize : spsSize;
    uint8_t* extradata = (uint8_t*)av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!extradata)
    {
        logPrintf("Error in %s, could not allocate memory for AVCodecContext::extradata\n", functionName);
        close();
        return false;
    }
    memcpy(extradata, sps, spsSize);
    if (codecId == AV_CODEC_ID_H264)
        memcpy(extradata + spsSize, pps, ppsSize);
    // the stream owns it from here and frees it with the output
    stream->codecpar->extradata = extradata;
    stream->codecpar->extradata_size = extradataSize;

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

bool QsvVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* functionName = "avp::QsvVideoStreamWriter::writeFrame";
    if (!checkVideoFrameMatches(frame, width, height, pixelType, functionName) || !formatContext)
        return false;
    int64_t pts = frameCount;
    if (useExternalTimeStamp)
        pts = int64_t((frame.timeStamp - *firstTimeStamp) / microsecondsPerFrame + 0.5);
    int64_t from = 0, to = -1;
    planFramePts(pts, lastPts, int(frameRate + 0.5), functionName, from, to);
    for (int64_t p = from; p <= to; p++)
    {
        if (qsvWriteVideoFrame(&frame, p, frameRateNum, frameRateDen, formatContext, stream, scaler, pipeline) != 0)
        {
            logPrintf("Error in %s, could not write video frame, frameCount = %d\n", functionName, frameCount);
            frameCount++;
            return false;
        }
        frameCount++;
    }
    return true;
}

void QsvVideoStreamWriter::close()
{
    if (formatContext && stream && pipeline.HasEncoder())
    {
        // the drain ends when the encoder has nothing more (or fails)
        while (qsvWriteVideoFrame(nullptr, 0, frameRateNum, frameRateDen, formatContext, stream, nullptr, pipeline) == 0)
        {
        }
    }
    pipeline.Close();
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

VideoStreamWriter* createQsvVideoStreamWriter()
{
    return new QsvVideoStreamWriter;
}

bool probeQsvEncoder()
{
    QsvInputParams params;
    if (!setInputParams(params, 320, 240, 30, 16960, OptionList()))
        return false;
    CEncodingPipeline pipeline;
    const bool ok = pipeline.Init(params, nullptr, nullptr, nullptr, nullptr) == MFX_ERR_NONE;
    pipeline.Close();
    return ok;
}

} // namespace avp
