#pragma once

// Helpers shared by the stream writers (FFmpeg types are only forward-declared here).

#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace avp
{

// av_strerror text of an FFmpeg error code (64-byte buffer of the call's own).
std::string ffmpegErrorText(int errorCode);

// Sends frame to the encoder (null drains) and writes what comes out through the muxer,
// with time stamps rescaled from the encoder's time base to the stream's. A frame gives 0
// once taken; a null frame writes at most one packet and gives 0 when it did, 1 when the
// encoder is empty. Errors are logged with the two formats ("%s" function name, "%s"
// error text) and give 1.
int encodeAndWritePackets(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, const AVFrame* frame, const char* functionName,
    const char* encodeErrorFormat, const char* writeErrorFormat);

// Finds the encoder (by id, or the muxer's default for the media kind when the id is
// AV_CODEC_ID_NONE), adds a stream and allocates an encoder context for it. On failure logs
// one line with functionName and returns false (a stream already added stays with the
// format context, which owns it).
bool addEncoderStream(AVFormatContext* formatContext, int codecId, bool video, const char* functionName,
    const AVCodec** codec, AVStream** stream, AVCodecContext** context);

} // namespace avp
