#include "avp/qsv/QsvVideoStreamWriter.h"

#include "avp/BuiltinCodecVideoStreamWriter.h"
#include "avp/HardwareVideoWriters.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avp
{

QsvVideoStreamWriter::QsvVideoStreamWriter()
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

    AVStream* newStream = addVideoStream(formatContext_, codecId, nullptr, PixelTypeNV12, width_, height_,
        frameRateNum, frameRateDen, int(frameRate_ + 0.5), bitRate, false, nullptr);
    if (!newStream)
    {
        logPrintf("Error in %s, could not allocate stream\n", functionName);
        close();
        return false;
    }

    // H.264: the sequence and the picture parameter set; MPEG-2: the sequence header
    uint8_t extradata[256];
    memcpy(extradata, sps, spsSize);
    int extradataSize = spsSize;
    if (codecId == AV_CODEC_ID_H264)
    {
        memcpy(extradata + spsSize, pps, ppsSize);
        extradataSize += ppsSize;
    }
    if (!finishOpen(formatContext_, newStream, extradata, extradataSize, useExternalTimeStamp_, firstTimeStamp_,
            pixelType_, width_, height_, frameRate_, functionName))
    {
        close();
        return false;
    }
    return true;
}

bool QsvVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    return writeFrameAt(frame, "avp::QsvVideoStreamWriter::writeFrame");
}

int QsvVideoStreamWriter::encodeFrame(const AudioVideoFrame* frame, int64_t pts)
{
    return qsvWriteVideoFrame(frame, pts, frameRateNum, frameRateDen, formatContext, stream, scaler.get(), pipeline);
}

void QsvVideoStreamWriter::close()
{
    if (pipeline.HasEncoder())
        drain();
    pipeline.Close();
    resetFields();
}

std::unique_ptr<VideoStreamWriter> createQsvVideoStreamWriter()
{
    return std::unique_ptr<VideoStreamWriter>(new QsvVideoStreamWriter);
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
