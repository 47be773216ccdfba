#pragma once

// Helpers shared by the stream writers (FFmpeg types are only forward-declared here).

#include <string>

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

} // namespace avp
