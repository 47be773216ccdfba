#include "avp/HardwareWriterCommon.h"

#include "avp/AudioVideoGlobal.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace avp
{

bool checkVideoFrameMatches(const AudioVideoFrame& frame, int width, int height, int pixelType,
    const char* functionName)
{
    if (frame.data[0] && frame.mediaType == MediaTypeVideo && frame.width == width &&
        frame.height == height && frame.pixelType == pixelType)
        return true;
    logPrintf("Error in %s, video frame unmatched, frame data %p, media type %d, require %d, "
              "width %d, require %d, height %d, require %d, pixel type %d, require %d, "
              "failed to write\n",
        functionName, (void*)frame.data[0], frame.mediaType, int(MediaTypeVideo), frame.width, width,
        frame.height, height, frame.pixelType, pixelType);
    return false;
}

void planFramePts(int64_t pts, int64_t& lastPts, int maxRepeats, const char* functionName,
    int64_t& from, int64_t& to)
{
    from = 1;
    to = 0;
    if (lastPts > 0 && pts == lastPts)
    {
        logPrintf("Warning in %s, incoming video frame pts equals last frame pts (%lld), which may "
                  "cause video encoder warning, skip writing this frame\n",
            functionName, (long long)pts);
        return;
    }
    if (pts <= lastPts)
    {
        if (pts < lastPts)
            logPrintf("Warning in %s, incoming video frame pts (%lld) smaller than last frame pts "
                      "(%lld), skip writing this frame\n",
                functionName, (long long)pts, (long long)lastPts);
        return;
    }
    const int64_t n = pts - lastPts;
    if (n - 1 > maxRepeats)
    {
        logPrintf("Warning in %s, video time stamp jumps by %lld frames, more than a second, "
                  "frame written once at its own time\n",
            functionName, (long long)n);
        from = pts;
    }
    else
    {
        if (n > 1)
            logPrintf("Warning in %s, current frame should encode %d times\n", functionName, int(n));
        from = lastPts + 1;
    }
    to = pts;
    lastPts = pts;
}

void uploadNV12(const AudioVideoFrame& frame, SwsContext* scaler, unsigned char* y,
    unsigned char* uv, int pitch, int width, int height)
{
    if (scaler)
    {
        uint8_t* dst[4] = {y, uv, nullptr, nullptr};
        int dstSteps[4] = {pitch, pitch, 0, 0};
        sws_scale(scaler, (const uint8_t* const*)frame.data, frame.steps, 0, height, dst, dstSteps);
        return;
    }
    auto copyPlane = [&](unsigned char* dst, const unsigned char* src, int srcStep, int rows) {
        if (srcStep == pitch)
            memcpy(dst, src, size_t(pitch) * rows);
        else
            for (int r = 0; r < rows; r++)
                memcpy(dst + size_t(r) * pitch, src + size_t(r) * srcStep, width);
    };
    copyPlane(y, frame.data[0], frame.steps[0], height);
    copyPlane(uv, frame.data[1], frame.steps[1], height / 2);
}

ScalerPtr makeNV12Scaler(int width, int height, int pixelType)
{
    return ScalerPtr(sws_getContext(width, height, AVPixelFormat(toAVPixelFormat(pixelType)), width, height,
        AVPixelFormat(toAVPixelFormat(PixelTypeNV12)), SWS_BICUBIC, nullptr, nullptr, nullptr));
}

HardwareVideoStreamWriter::HardwareVideoStreamWriter()
    : formatContext(nullptr), stream(nullptr), pixelType(-1), encoderPixelType(-1), width(0),
      height(0), frameCount(0), frameRate(0), frameRateNum(0), frameRateDen(0), useExternalTimeStamp(false),
      firstTimeStamp(nullptr), lastPts(-1), microsecondsPerFrame(0)
{
}

bool HardwareVideoStreamWriter::finishOpen(AVFormatContext* formatContext_, AVStream* stream_,
    const uint8_t* extradata, int extradataSize, bool useExternalTimeStamp_, int64_t* firstTimeStamp_,
    int pixelType_, int width_, int height_, double frameRate_, const char* functionName)
{
    uint8_t* copy = (uint8_t*)av_mallocz(size_t(extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!copy)
    {
        logPrintf("Error in %s, could not allocate memory for AVCodecContext::extradata\n", functionName);
        return false;
    }
    memcpy(copy, extradata, size_t(extradataSize));
    // the stream owns it from here: the trailer still needs it after the writer has closed
    av_freep(&stream_->codecpar->extradata);
    stream_->codecpar->extradata = copy;
    stream_->codecpar->extradata_size = extradataSize;

    if (pixelType_ != PixelTypeNV12)
    {
        scaler = makeNV12Scaler(width_, height_, pixelType_);
        if (!scaler)
        {
            logPrintf("Error in %s, could not initialize the conversion context\n", functionName);
            return false;
        }
    }
    formatContext = formatContext_;
    stream = stream_;
    useExternalTimeStamp = useExternalTimeStamp_ && firstTimeStamp_;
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

bool HardwareVideoStreamWriter::writeFrameAt(const AudioVideoFrame& frame, const char* functionName)
{
    if (!checkVideoFrameMatches(frame, width, height, pixelType, functionName) || !formatContext)
        return false;
    int64_t pts = frameCount;
    if (useExternalTimeStamp)
        pts = int64_t((frame.timeStamp - *firstTimeStamp) / microsecondsPerFrame + 0.5);
    int64_t from = 0, to = -1;
    planFramePts(pts, lastPts, int(frameRate + 0.5), functionName, from, to);
    for (int64_t p = from; p <= to; p++)
    {
        if (encodeFrame(&frame, p) != 0)
        {
            logPrintf("Error in %s, could not write video frame, frameCount = %d\n", functionName, frameCount);
            frameCount++;
            return false;
        }
        frameCount++;
    }
    return true;
}

void HardwareVideoStreamWriter::drain()
{
    if (formatContext && stream)
    {
        while (encodeFrame(nullptr, 0) == 0)
        {
        }
    }
}

void HardwareVideoStreamWriter::resetFields()
{
    scaler.reset();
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
    useExternalTimeStamp = false;
    firstTimeStamp = nullptr;
    lastPts = -1;
    microsecondsPerFrame = 0;
}

} // namespace avp
