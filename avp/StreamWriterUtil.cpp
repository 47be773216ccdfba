/*
 * Sets up encoder streams on an output and moves encoded packets into its muxer. addEncoderStream
 * picks the encoder, adds the stream and allocates a codec context. openEncoder then opens that
 * context and copies its settings into the stream's parameters. encodeAndWritePackets sends one
 * frame, or null to drain, and writes what comes out through receiveAndWrite. drainEncoder repeats
 * a packet writer until it returns anything but 0.
 */
#include "avp/StreamWriterUtil.h"

#include "avp/AudioVideoGlobal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avp
{

std::string ffmpegErrorText(int errorCode)
{
    char buf[64] = {0};
    // Messages longer than the buffer are cut to 63 characters.
    av_strerror(errorCode, buf, sizeof(buf));
    return buf;
}

bool addEncoderStream(AVFormatContext* formatContext, int codecId, bool video, const char* functionName,
    const AVCodec** codec, AVStream** stream, CodecContextPtr& context)
{
    *codec = nullptr;
    *stream = nullptr;
    // All three outputs start empty, so a failure at any step leaves the later ones null for the
    // caller to test.
    context.reset();
    if (codecId != AV_CODEC_ID_NONE)
    {
        *codec = avcodec_find_encoder(AVCodecID(codecId));
        if (!*codec)
        {
            logPrintf("Error in %s, could not find encoder '%s' by name and encoder '%s' by ID\n",
                functionName, "(null)", avcodec_get_name(AVCodecID(codecId)));
            return false;
        }
    }
    else
    {
        // With no codec id, the output format's default encoder for that kind of stream is used.
        AVCodecID defaultId = video ? formatContext->oformat->video_codec : formatContext->oformat->audio_codec;
        *codec = avcodec_find_encoder(defaultId);
        if (!*codec)
        {
            logPrintf(video ? "Error in %s, could not find encoder '%s' by default "
                              "AVFormatContext::oformat::video_codec\n"
                            : "Error in %s, could not find encoder '%s' by default "
                              "AVFormatContext::oformat::audio_codec\n",
                functionName, avcodec_get_name(defaultId));
            return false;
        }
    }

    *stream = avformat_new_stream(formatContext, nullptr);
    if (!*stream)
    {
        logPrintf("Error in %s, could not allocate stream\n", functionName);
        return false;
    }
    (*stream)->id = formatContext->nb_streams - 1;

    context.reset(avcodec_alloc_context3(*codec));
    if (!context)
    {
        logPrintf(video ? "Error in %s, could not open video codec: %s\n" : "Error in %s, could not open audio codec: %s\n",
            functionName, ffmpegErrorText(AVERROR(ENOMEM)).c_str());
        return false;
    }
    return true;
}

int openEncoder(AVCodecContext* encoderContext, const AVCodec* codec, const AVDictionary* options,
    AVStream* stream)
{
    AVDictionary* copy = nullptr;
    // avcodec_open2 takes the dictionary by address and leaves in it only the entries it did not
    // use, so it works on a copy and the caller's options stay as they were.
    av_dict_copy(&copy, options, 0);
    DictionaryPtr owned(copy); // what the encoder did not take
    int ret = avcodec_open2(encoderContext, codec, DictionaryArg(owned));
    // The stream's parameters are filled only from an encoder that opened, so a failed open leaves
    // them untouched.
    if (ret >= 0)
        avcodec_parameters_from_context(stream->codecpar, encoderContext);
    return ret;
}

void drainEncoder(AVFormatContext* formatContext, AVStream* stream, AVCodecContext* encoderContext,
    PacketWriter writePackets)
{
    // Every output is drained, also those without a file of their own (RTSP).
    if (formatContext && stream && encoderContext)
    {
        // The loop stops at the first nonzero result, so a writer must return 0 only while it
        // still gives output.
        while (writePackets(formatContext, stream, encoderContext, nullptr) == 0)
        {
        }
    }
}

namespace
{

// Receives packets and writes them; stops after one packet when only one is wanted.
// Returns the number written, or -1 on an error.
int receiveAndWrite(AVFormatContext* formatContext, AVStream* stream, AVCodecContext* encoderContext,
    AVPacket* packet, bool onlyOne, const char* functionName, const char* encodeErrorFormat,
    const char* writeErrorFormat)
{
    int written = 0;
    for (;;)
    {
        int ret = avcodec_receive_packet(encoderContext, packet);
        // EAGAIN (more input needed) and EOF (fully drained) end the loop normally, with the count
        // so far.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return written;
        if (ret < 0)
        {
            logPrintf(encodeErrorFormat, functionName, ffmpegErrorText(ret).c_str());
            return -1;
        }
        // Packets come out in the encoder's time base, and the muxer expects the stream's.
        av_packet_rescale_ts(packet, encoderContext->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_interleaved_write_frame(formatContext, packet);
        // Unref leaves the packet blank for the next receive, whether or not the write consumed
        // it.
        av_packet_unref(packet);
        if (ret < 0)
        {
            logPrintf(writeErrorFormat, functionName, ffmpegErrorText(ret).c_str());
            return -1;
        }
        ++written;
        if (onlyOne)
            return written;
    }
}

} // namespace

int encodeAndWritePackets(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, const AVFrame* frame, const char* functionName,
    const char* encodeErrorFormat, const char* writeErrorFormat)
{
    PacketPtr packetHandle(av_packet_alloc());
    AVPacket* packet = packetHandle.get();
    if (!packet)
    {
        logPrintf(encodeErrorFormat, functionName, ffmpegErrorText(AVERROR(ENOMEM)).c_str());
        // The result is 0 on success and 1 on any failure, this allocation failure included.
        return 1;
    }
    int result = 0;
    for (;;)
    {
        int ret = avcodec_send_frame(encoderContext, frame);
        // Sending null to an encoder that is already draining reports EOF; that counts as sent, so
        // the receive below decides the result.
        if (ret == AVERROR_EOF && !frame)
            ret = 0; // already draining
        if (ret == AVERROR(EAGAIN))
        {
            // The encoder wants its output taken first.
            int n = receiveAndWrite(formatContext, stream, encoderContext, packet, false,
                functionName, encodeErrorFormat, writeErrorFormat);
            // An encoder that refused input yet gave no packet can make no progress, so this is a
            // failure rather than an endless retry.
            if (n <= 0)
            {
                if (n == 0)
                    logPrintf(encodeErrorFormat, functionName, ffmpegErrorText(ret).c_str());
                result = 1;
                break;
            }
            continue;
        }
        if (ret < 0)
        {
            logPrintf(encodeErrorFormat, functionName, ffmpegErrorText(ret).c_str());
            result = 1;
            break;
        }
        // For a frame, every ready packet is taken; for null, only one. A drain call thus returns
        // 0 after writing exactly one packet and 1 once none is left, which ends a loop like
        // drainEncoder's.
        int n = receiveAndWrite(formatContext, stream, encoderContext, packet, !frame,
            functionName, encodeErrorFormat, writeErrorFormat);
        if (n < 0 || (!frame && n == 0))
            result = 1;
        break;
    }
    return result;
}

} // namespace avp
