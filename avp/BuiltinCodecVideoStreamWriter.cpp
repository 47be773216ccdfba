/*
 * Implements the two writers on FFmpeg's own encoders and the helpers they share. open checks the
 * pixel type, turns the frame rate into a fraction, adds a YUV420P stream, prepares the input
 * frame (with a scaler for other pixel types) and only then stores the opened state. writeFrame
 * goes through encodeFrame, which converts or borrows the caller's planes, stamps the presentation
 * time, asks for key frames by time and passes the frame to a packet writer. close drains the
 * encoding context and releases everything. The second writer differs only in encoding with a
 * separately opened context; each open begins with close and every failure path ends in close.
 */
#include "avp/BuiltinCodecVideoStreamWriter.h"

#include "avp/StreamWriterUtil.h"
#include "avp/VideoEncoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace avp
{

namespace
{

// Frames in keyFrameSeconds at the nominal rate: the encoder's own limit, which only counts
// frames; encodeFrame asks for key frames by time on top of it.
int keyFrameInterval(double frameRate)
{
    // Rounds to the nearest whole frame: 25 fps gives 25 * 2 + 0.5 = 50.5, so 50; 0.2 fps gives
    // 0.9, so 0, which the next line raises to 1.
    int n = int(frameRate * BuiltinCodecVideoStreamWriter::keyFrameSeconds + 0.5);
    return n >= 1 ? n : 1;
}

int64_t defaultBitRate(int width, int height, int frameRateNum, int frameRateDen)
{
    // A YUV420P frame holds 1.5 samples per pixel, and 15% of that sample rate is used as bits per
    // second: 1280x720 at 30/1 gives 921600 * 30 * 1.5 * 0.15 = 6220800.
    return int64_t((width * height) * double(frameRateNum) / frameRateDen * 3 * 0.5 * 0.15);
}

} // namespace

AVStream* addVideoStream(AVFormatContext* formatContext, int codecId, const AVDictionary* options,
    int pixelFormat, int width, int height, int frameRateNum, int frameRateDen, int gopSize,
    int bitRate, bool openCodec, CodecContextPtr* encoderContext)
{
    const char* functionName = "addVideoStream";
    // Cleared first, so on any failure the caller's handle stays empty.
    if (encoderContext)
        encoderContext->reset();

    const AVCodec* codec = nullptr;
    AVStream* stream = nullptr;
    CodecContextPtr context;
    if (!addEncoderStream(formatContext, codecId, true, functionName, &codec, &stream, context))
        return nullptr;
    AVCodecContext* c = context.get();
    c->codec_id = codec->id;
    c->width = width;
    c->height = height;
    // Any bit rate below 1, including 0, selects the default derived from size and rate.
    c->bit_rate = bitRate >= 1 ? bitRate : defaultBitRate(width, height, frameRateNum, frameRateDen);
    // The time base is the inverse of the frame rate, so one pts unit is one nominal frame time:
    // 30000/1001 fps gives a time base of 1001/30000.
    c->time_base = AVRational{frameRateDen, frameRateNum};
    c->framerate = AVRational{frameRateNum, frameRateDen};
    // Without a given gop size, one second of frames is used: 30000/1001 gives 29.97 + 0.5, so 30.
    c->gop_size = gopSize >= 1 ? gopSize : int(double(frameRateNum) / frameRateDen + 0.5);
    c->pix_fmt = AVPixelFormat(toAVPixelFormat(pixelFormat));
    // Muxers that carry codec headers out of band need the encoder to put them in extradata
    // instead of in each key frame.
    if (formatContext->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The stream starts with the encoder's time base and nominal rate.
    stream->time_base = c->time_base;
    stream->avg_frame_rate = c->framerate;

    // Without openCodec, only the unopened context's parameters are copied to the stream, so the
    // stream still carries codec, size and pixel format.
    if (openCodec)
    {
        int ret = openEncoder(c, codec, options, stream);
        if (ret < 0)
        {
            logPrintf("Error in %s, could not open video codec: %s\n", functionName,
                ffmpegErrorText(ret).c_str());
            return nullptr;
        }
    }
    else
        avcodec_parameters_from_context(stream->codecpar, c);
    // The context is handed over only on success; on the failure paths above it is freed with the
    // local.
    if (encoderContext)
        *encoderContext = std::move(context);
    return stream;
}

FramePtr allocPicture(int width, int height)
{
    FramePtr picture(av_frame_alloc());
    if (!picture)
    {
        logPrintf("Error in %s, could not allocate frame\n", "allocPicture");
        return nullptr;
    }
    // Always YUV420P, the format the writers encode, whatever the caller's pixel type.
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    // Buffers aligned to 32 bytes.
    if (av_frame_get_buffer(picture.get(), 32) < 0)
    {
        logPrintf("Error in %s, could not allocate frame data.\n", "allocPicture");
        return nullptr;
    }
    return picture;
}

// writeVideoFrame and writeVideoFrame2 differ only in their log text; each writer class drains and
// writes with its own.
int writeVideoFrame(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, AVFrame* frame)
{
    return encodeAndWritePackets(formatContext, stream, encoderContext, frame, "writeVideoFrame",
        "Error in %s when encoding video frame: %s\n", "Error in %s, while writing video frame: %s\n");
}

int writeVideoFrame2(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, AVFrame* frame)
{
    return encodeAndWritePackets(formatContext, stream, encoderContext, frame, "writeVideoFrame2",
        "Error in %s when encoding video frame: %s\n", "Error in %s while writing video frame: %s\n");
}

BuiltinCodecVideoStreamWriter::BuiltinCodecVideoStreamWriter()
{
}

BuiltinCodecVideoStreamWriter::~BuiltinCodecVideoStreamWriter()
{
    // Qualified, so the destructor runs this class's close explicitly.
    BuiltinCodecVideoStreamWriter::close();
}

bool BuiltinCodecVideoStreamWriter::open(AVFormatContext* formatContext_,
    const std::string& encoderName, bool useExternalTimeStamp_, int64_t* firstTimeStamp_,
    int pixelType_, int width_, int height_, double frameRate_, int bitRate,
    const OptionList& options)
{
    const char* functionName = "avp::BuiltinCodecVideoStreamWriter::open";
    // Closing first drops any previous encoder, frame and scaler, so a writer can be reopened.
    close();

    if (!isAcceptedPixelType(pixelType_))
    {
        logPrintf("Error in %s, unsupported pixel type %d\n", functionName, pixelType_);
        return false;
    }
    int codecId = videoCodecId(VideoWriterKind::Builtin, encoderName);
    DictionaryPtr dict = toDictionary(options);
    int frameRateNum = 0, frameRateDen = 0;
    if (!frameRateToFraction(frameRate_, frameRateNum, frameRateDen, functionName))
    {
        close();
        return false;
    }
    // The stream is always YUV420P; the caller's pixel type is converted later in encodeFrame. The
    // encoder's gop is the frame-count limit, and encodeFrame adds key frames by time.
    stream = addVideoStream(formatContext_, codecId, dict.get(), PixelTypeYUV420P, width_, height_,
        frameRateNum, frameRateDen, keyFrameInterval(frameRate_), bitRate, true, &codecContext);
    if (!stream)
    {
        logPrintf("Error in %s, could not add video stream.\n", functionName);
        close();
        return false;
    }
    // Stored before prepareFrames, which reads pixelType, width and height.
    pixelType = pixelType_;
    width = width_;
    height = height_;
    if (!prepareFrames(functionName))
    {
        close();
        return false;
    }
    // Reached only when every step succeeded, so a failed open leaves no half-opened state.
    storeOpened(formatContext_, useExternalTimeStamp_, firstTimeStamp_, pixelType_, width_,
        height_, frameRate_);
    return true;
}

bool BuiltinCodecVideoStreamWriter::writeFrame(const AudioVideoFrame& videoFrame)
{
    return encodeFrame(videoFrame, "avp::BuiltinCodecVideoStreamWriter::writeFrame", codecContext.get(),
        writeVideoFrame);
}

void BuiltinCodecVideoStreamWriter::close()
{
    drainEncoder(formatContext, stream, codecContext.get(), writeVideoFrame);
    releaseAll();
}

bool BuiltinCodecVideoStreamWriter::prepareFrames(const char* functionName)
{
    // Other pixel types get a frame with its own buffer plus a scaler of the same size that
    // converts into it.
    if (pixelType != PixelTypeYUV420P)
    {
        frame = allocPicture(width, height);
        if (!frame)
        {
            logPrintf("Error in %s, could not allocate frame\n", functionName);
            return false;
        }
        scaler.reset(sws_getContext(width, height, AVPixelFormat(toAVPixelFormat(pixelType)), width,
            height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
        {
            logPrintf("Error in %s, could not initialize the conversion context\n", functionName);
            return false;
        }
    }
    else
    {
        // YUV420P input needs no buffer: the frame later points at the caller's planes without
        // copying them.
        frame.reset(av_frame_alloc());
        if (!frame)
        {
            logPrintf("Error in %s, could not allocate frame\n", functionName);
            return false;
        }
    }
    return true;
}

void BuiltinCodecVideoStreamWriter::storeOpened(AVFormatContext* formatContext_,
    bool useExternalTimeStamp_, int64_t* firstTimeStamp_, int pixelType_, int width_,
    int height_, double frameRate_)
{
    storeCommonFields(formatContext_, useExternalTimeStamp_, firstTimeStamp_, pixelType_, PixelTypeYUV420P, width_,
        height_, frameRate_);
    // -1 makes the first encoded frame a key frame.
    lastKeyPts = -1;
    keyIntervalPts = keyFrameInterval(frameRate_);
    // 25 fps gives 40000 microseconds per frame.
    microsecondsPerFrame = 1 / frameRate_ * 1000000;
}

bool BuiltinCodecVideoStreamWriter::encodeFrame(const AudioVideoFrame& videoFrame,
    const char* functionName, AVCodecContext* encoder, PacketWriter writePackets)
{
    if (!frameMatches(videoFrame, functionName, encoder && frame))
        return false;

    // A negative pts marks a frame to skip; it counts as success, so the caller goes on with the
    // next frame.
    const int64_t pts = framePts(videoFrame.timeStamp, functionName);
    if (pts < 0)
        return true;

    if (scaler)
    {
        // The encoder may still hold the previous picture.
        if (av_frame_make_writable(frame.get()) < 0)
        {
            logPrintf("Error in %s, could not allocate frame\n", functionName);
            return false;
        }
        // Converts the whole picture, rows 0 to height, from the caller's planes and strides into
        // the frame's buffer.
        sws_scale(scaler.get(), (const uint8_t* const*)videoFrame.data, videoFrame.steps, 0, height,
            frame->data, frame->linesize);
    }
    else
    {
        // The borrowed frame has no buffer of its own, so size, format, planes and strides are set
        // from the current frame on each call.
        frame->width = width;
        frame->height = height;
        frame->format = toAVPixelFormat(encoderPixelType);
        for (int i = 0; i < 4; i++)
        {
            frame->data[i] = videoFrame.data[i];
            frame->linesize[i] = videoFrame.steps[i];
        }
    }
    frame->pts = pts;
    // lastPts follows every frame handed to the encoder, including one whose write fails below.
    lastPts = pts;
    // Frames may arrive slower than the nominal rate: the time since the last key frame,
    // not the number of frames, decides.
    if (lastKeyPts < 0 || pts - lastKeyPts >= keyIntervalPts)
    {
        frame->pict_type = AV_PICTURE_TYPE_I;
        lastKeyPts = pts;
    }
    else
        frame->pict_type = AV_PICTURE_TYPE_NONE;

    // Any nonzero result from the packet writer fails the call; frameCount rises in both cases, so
    // it counts every frame that reached the encoder.
    int ret = writePackets(formatContext, stream, encoder, frame.get());
    if (ret != 0)
    {
        logPrintf("Error in %s, could not write video frame, frameCount = %d\n", functionName,
            frameCount);
        frameCount++;
        return false;
    }
    frameCount++;
    return true;
}

void BuiltinCodecVideoStreamWriter::releaseAll()
{
    frame.reset();
    codecContext.reset();
    resetCommonFields();
    lastKeyPts = -1;
    keyIntervalPts = 0;
}

BuiltinCodecVideoStreamWriter2::BuiltinCodecVideoStreamWriter2()
{
}

BuiltinCodecVideoStreamWriter2::~BuiltinCodecVideoStreamWriter2()
{
    BuiltinCodecVideoStreamWriter2::close();
}

bool BuiltinCodecVideoStreamWriter2::open(AVFormatContext* formatContext_,
    const std::string& encoderName, bool useExternalTimeStamp_, int64_t* firstTimeStamp_,
    int pixelType_, int width_, int height_, double frameRate_, int bitRate,
    const OptionList& options)
{
    const char* functionName = "avp::BuiltinCodecVideoStreamWriter2::open";
    // Closing first drops the previous contexts, frames and scaler before reopening.
    close();

    if (!isAcceptedPixelType(pixelType_))
    {
        logPrintf("Error in %s, unsupported pixel type %d\n", functionName, pixelType_);
        return false;
    }
    int codecId = videoCodecId(VideoWriterKind::Builtin2, encoderName);
    DictionaryPtr dict = toDictionary(options);
    int frameRateNum = 0, frameRateDen = 0;
    // ok chains the steps: each one runs only when all before it succeeded, and one close at the
    // end undoes whatever was set up.
    bool ok = frameRateToFraction(frameRate_, frameRateNum, frameRateDen, functionName);
    if (ok)
    {
        // The stream's own context only describes the stream; the encoder below does the work.
        stream = addVideoStream(formatContext_, codecId, dict.get(), PixelTypeYUV420P, width_, height_,
            frameRateNum, frameRateDen, keyFrameInterval(frameRate_), bitRate, false, &codecContext);
        if (!stream)
        {
            logPrintf("Error in %s, could not add video stream.\n", functionName);
            ok = false;
        }
    }
    const AVCodec* codec = nullptr;
    if (ok)
    {
        // Codec id 0 falls back to the output format's default video codec, as in addVideoStream.
        if (codecId != AV_CODEC_ID_NONE)
        {
            codec = avcodec_find_encoder(AVCodecID(codecId));
            if (!codec)
                logPrintf("Could not find encoder  '%s' by ID\n", avcodec_get_name(AVCodecID(codecId)));
        }
        else
        {
            codec = avcodec_find_encoder(formatContext_->oformat->video_codec);
            if (!codec)
                logPrintf("Could not find encoder '%s' by default AVFormatContext::oformat::video_codec\n",
                    avcodec_get_name(formatContext_->oformat->video_codec));
        }
        ok = codec != nullptr;
    }
    if (ok)
    {
        encoderContext.reset(avcodec_alloc_context3(codec));
        ok = encoderContext != nullptr;
        if (!ok)
            logPrintf("Could not open video codec\n");
    }
    if (ok)
    {
        encoderContext->codec_id = codec->id;
        // Copied from the stream's context, where addVideoStream already replaced a missing bit
        // rate with the default.
        encoderContext->bit_rate = codecContext->bit_rate;
        encoderContext->width = width_;
        encoderContext->height = height_;
        encoderContext->time_base = AVRational{frameRateDen, frameRateNum};
        encoderContext->framerate = AVRational{frameRateNum, frameRateDen};
        // Same gop and YUV420P format as the stream, so the packets match the stream's
        // description.
        encoderContext->gop_size = keyFrameInterval(frameRate_);
        encoderContext->pix_fmt = AV_PIX_FMT_YUV420P;
        if (formatContext_->oformat->flags & AVFMT_GLOBALHEADER)
            encoderContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = openEncoder(encoderContext.get(), codec, dict.get(), stream) >= 0;
        if (!ok)
            logPrintf("Could not open video codec\n");
    }
    if (ok)
    {
        pixelType = pixelType_;
        width = width_;
        height = height_;
        // prepareFrames reads the fields just stored.
        ok = prepareFrames(functionName);
    }
    if (!ok)
    {
        close();
        return false;
    }
    storeOpened(formatContext_, useExternalTimeStamp_, firstTimeStamp_, pixelType_, width_,
        height_, frameRate_);
    return true;
}

bool BuiltinCodecVideoStreamWriter2::writeFrame(const AudioVideoFrame& videoFrame)
{
    return encodeFrame(videoFrame, "avp::BuiltinCodecVideoStreamWriter2::writeFrame",
        encoderContext.get(), writeVideoFrame2);
}

void BuiltinCodecVideoStreamWriter2::close()
{
    // Drains the context that did the encoding; it is freed before releaseAll frees the stream's
    // descriptive context.
    drainEncoder(formatContext, stream, encoderContext.get(), writeVideoFrame2);
    encoderContext.reset();
    releaseAll();
}

} // namespace avp
