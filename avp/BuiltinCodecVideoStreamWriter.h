#pragma once

#include "avp/FFmpegHandles.h"
#include "avp/StreamWriterUtil.h"
#include "avp/VideoStreamWriter.h"

struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVStream;
struct SwsContext;

namespace avp
{

// Video writer on FFmpeg's own encoders ("h264" selects H.264, any other name the output
// format's default video codec). Frames of the four pixel types are accepted; all but
// YUV420P are converted with swscale. Presentation times come from the frame time stamps
// relative to the writer's origin; a frame whose presentation time does not increase is
// skipped. Key frames come by time: at most keyFrameSeconds apart whatever frame rate
// actually arrives.
class BuiltinCodecVideoStreamWriter : public VideoStreamWriterBase
{
public:
    BuiltinCodecVideoStreamWriter();
    ~BuiltinCodecVideoStreamWriter() override;
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close() override;
    bool open(AVFormatContext* formatContext, const std::string& encoderName,
        bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType, int width,
        int height, double frameRate, int bitRate, const OptionList& options) override;

protected:
    // Steps shared by both built-in writers.
    bool prepareFrames(const char* functionName);
    void storeOpened(AVFormatContext* formatContext, bool useExternalTimeStamp,
        int64_t* firstTimeStamp, int pixelType, int width, int height, double frameRate);
    bool encodeFrame(const AudioVideoFrame& frame, const char* functionName,
        AVCodecContext* encoder, PacketWriter writePackets);
    void releaseAll();

    CodecContextPtr codecContext; // the stream's encoder context
    FramePtr frame;
    int64_t lastKeyPts = -1; // presentation time of the last key frame asked for, -1 before the first
    int64_t keyIntervalPts = 0; // longest distance of two key frames, in frame times

public:
    static constexpr double keyFrameSeconds = 2.0;
};

// Same as BuiltinCodecVideoStreamWriter, chosen by the name "h264_1" (H.264): encodes
// with an encoder context of its own; the stream's context only describes the stream.
class BuiltinCodecVideoStreamWriter2 : public BuiltinCodecVideoStreamWriter
{
public:
    BuiltinCodecVideoStreamWriter2();
    ~BuiltinCodecVideoStreamWriter2() override;
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close() override;
    bool open(AVFormatContext* formatContext, const std::string& encoderName,
        bool useExternalTimeStamp, int64_t* firstTimeStamp, int pixelType, int width,
        int height, double frameRate, int bitRate, const OptionList& options) override;

private:
    CodecContextPtr encoderContext; // does the encoding
};

// Adds a video stream with an encoder context for it (handed to encoderContext when
// given; opened when openCodec) and copies the encoder's parameters to the stream.
// codecId 0 takes the output format's default video codec; pixelFormat is a pixel type
// code of the system. Null on failure.
AVStream* addVideoStream(AVFormatContext* formatContext, int codecId, const AVDictionary* options,
    int pixelFormat, int width, int height, int frameRateNum, int frameRateDen, int gopSize,
    int bitRate, bool openCodec, CodecContextPtr* encoderContext);

// A new YUV420P frame of that size with its own buffer, or null.
FramePtr allocPicture(int width, int height);

// Encodes frame (null drains) with the encoder context and writes the packets. 0 when the
// frame was taken or a null frame still drained a packet; 1 on an error or when a null
// frame drained nothing.
int writeVideoFrame(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, AVFrame* frame);
int writeVideoFrame2(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, AVFrame* frame);

} // namespace avp
