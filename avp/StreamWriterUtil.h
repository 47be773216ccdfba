#pragma once

// Helpers shared by the stream writers (FFmpeg types are only forward-declared here).

#include "avp/FFmpegHandles.h"

#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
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
    const AVCodec** codec, AVStream** stream, CodecContextPtr& context);

// Opens the encoder with a copy of options (null for none) and, once it is open, gives the
// stream the encoder's parameters. Returns avcodec_open2's code.
int openEncoder(AVCodecContext* encoderContext, const AVCodec* codec, const AVDictionary* options,
    AVStream* stream);

// Encodes frame (null drains) and writes the packets; 0 while the encoder took the frame or
// still gave a packet.
typedef int (*PacketWriter)(AVFormatContext*, AVStream*, AVCodecContext*, AVFrame*);

// Drains the encoder into the output until nothing is left (when all three are there).
void drainEncoder(AVFormatContext* formatContext, AVStream* stream, AVCodecContext* encoderContext,
    PacketWriter writePackets);

} // namespace avp
