/*
 * Implements the frame loop that the hardware video writers share. open looks up the codec and
 * lets the subclass start its encoder and hand back stream headers. It then adds an NV12 stream
 * whose extradata is a padded copy of those headers, and builds a scaler when the input is not
 * NV12. writeFrame turns a frame's time stamp into a presentation time, lets planFramePts choose
 * the range of times to fill, and calls the subclass's encodeFrame once for each time in it. close
 * drains the encoder with null frames before the subclass stops it, then clears the shared state.
 */
#include "avp/HardwareWriterCommon.h"

#include "avp/AudioVideoGlobal.h"
#include "avp/BuiltinCodecVideoStreamWriter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace avp
{

void planFramePts(int64_t pts, int64_t& lastPts, int maxRepeats, const char* functionName,
    int64_t& from, int64_t& to)
{
    // n counts frame slots since the last frame. With lastPts 10 and pts 13, n is 3: two slots are
    // missing, so the frame is encoded at 11, 12 and 13. Before the first frame lastPts is -1, so
    // pts 0 gives n 1 and a single encode.
    const int64_t n = pts - lastPts;
    // With maxRepeats 30, lastPts 10 and pts 50, n - 1 is 39, which exceeds 30. The frame is then
    // encoded once, at 50, and the gap is left empty.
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
    // A source step equal to the pitch means both pictures have the same layout, so one copy moves
    // the whole plane. Otherwise each row copies width bytes.
    auto copyPlane = [&](unsigned char* dst, const unsigned char* src, int srcStep, int rows) {
        if (srcStep == pitch)
            memcpy(dst, src, size_t(pitch) * rows);
        else
            for (int r = 0; r < rows; r++)
                memcpy(dst + size_t(r) * pitch, src + size_t(r) * srcStep, width);
    };
    copyPlane(y, frame.data[0], frame.steps[0], height);
    // NV12 chroma interleaves U and V, so each chroma row is also width bytes long, and there are
    // half as many rows.
    copyPlane(uv, frame.data[1], frame.steps[1], height / 2);
}

ScalerPtr makeNV12Scaler(int width, int height, int pixelType)
{
    return ScalerPtr(sws_getContext(width, height, AVPixelFormat(toAVPixelFormat(pixelType)), width, height,
        AVPixelFormat(toAVPixelFormat(PixelTypeNV12)), SWS_BICUBIC, nullptr, nullptr, nullptr));
}

HardwareVideoStreamWriter::HardwareVideoStreamWriter(const char* openName_, const char* writeName_,
    const char* family_, VideoWriterKind kind_)
    : openName(openName_), writeName(writeName_), family(family_), kind(kind_)
{
}

bool HardwareVideoStreamWriter::open(AVFormatContext* formatContext_, const std::string& encoderName,
    bool useExternalTimeStamp_, int64_t* firstTimeStamp_, int pixelType_, int width_, int height_,
    double frameRate_, int bitRate, const OptionList& options)
{
    const char* functionName = openName;
    // Reopening releases any earlier encoder and resets the state before anything new is set up.
    close();

    const int codecId = videoCodecId(kind, encoderName);
    if (codecId == AV_CODEC_ID_NONE)
    {
        logPrintf("Error in %s, could not find %s video codec\n", functionName, family);
        return false;
    }
    std::vector<uint8_t> headers;
    if (!openEncoder(formatContext_, codecId, width_, height_, frameRate_, bitRate, options, headers))
    {
        close();
        return false;
    }
    // The stream is declared NV12 because that is what the encoder is fed; a scaler converts other
    // input types below.
    AVStream* newStream = addVideoStream(formatContext_, codecId, nullptr, PixelTypeNV12, width_, height_,
        frameRateNum, frameRateDen, int(frameRate_ + 0.5), bitRate, false, nullptr);
    if (!newStream)
    {
        logPrintf("Error in %s, could not allocate stream\n", functionName);
        close();
        return false;
    }

    // The zero-filled padding past the headers is the tail FFmpeg expects after extradata. Empty
    // headers still get a padded buffer of size zero.
    uint8_t* copy = (uint8_t*)av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!copy)
    {
        logPrintf("Error in %s, could not allocate memory for AVCodecContext::extradata\n", functionName);
        close();
        return false;
    }
    if (!headers.empty())
        memcpy(copy, headers.data(), headers.size());
    // the stream owns it from here: the trailer still needs it after the writer has closed
    av_freep(&newStream->codecpar->extradata);
    newStream->codecpar->extradata = copy;
    newStream->codecpar->extradata_size = int(headers.size());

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
    storeCommonFields(formatContext_, useExternalTimeStamp_, firstTimeStamp_, pixelType_, PixelTypeNV12, width_,
        height_, frameRate_);
    stream = newStream;
    // For example, 30 fps gives 1000000 / 30 + 0.5 = 33333.8.
    microsecondsPerFrame = 1000000 / frameRate_ + 0.5;
    return true;
}

bool HardwareVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* functionName = writeName;
    if (!frameMatches(frame, functionName) || !formatContext)
        return false;
    // A negative presentation time is not an error: the frame is skipped and the call still
    // succeeds.
    const int64_t pts = framePts(frame.timeStamp, functionName);
    if (pts < 0)
        return true;
    int64_t from = 0, to = -1;
    // maxRepeats is one second of frames (the rate rounded), which is why the warning about long
    // jumps speaks of more than a second.
    planFramePts(pts, lastPts, int(frameRate + 0.5), functionName, from, to);
    for (int64_t p = from; p <= to; p++)
    {
        if (encodeFrame(&frame, p) != 0)
        {
            logPrintf("Error in %s, could not write video frame, frameCount = %d\n", functionName, frameCount);
            // The failed attempt still counts as a frame, so frameCount matches the number of
            // encode calls made.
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
        // A null frame asks the encoder for pending output; the loop ends at the first nonzero
        // result, meaning nothing is left or the call failed.
        while (encodeFrame(nullptr, 0) == 0)
        {
        }
    }
}

void HardwareVideoStreamWriter::close()
{
    // The drain comes first because the encoder must still be running to give up the frames it
    // holds.
    drain();
    closeEncoder();
    resetCommonFields();
    frameRateNum = 0;
    frameRateDen = 0;
}

} // namespace avp
