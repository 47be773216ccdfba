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
    av_strerror(errorCode, buf, sizeof(buf));
    return buf;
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
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return written;
        if (ret < 0)
        {
            logPrintf(encodeErrorFormat, functionName, ffmpegErrorText(ret).c_str());
            return -1;
        }
        av_packet_rescale_ts(packet, encoderContext->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_interleaved_write_frame(formatContext, packet);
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
    AVPacket* packet = av_packet_alloc();
    if (!packet)
    {
        logPrintf(encodeErrorFormat, functionName, ffmpegErrorText(AVERROR(ENOMEM)).c_str());
        return 1;
    }
    int result = 0;
    for (;;)
    {
        int ret = avcodec_send_frame(encoderContext, frame);
        if (ret == AVERROR_EOF && !frame)
            ret = 0; // already draining
        if (ret == AVERROR(EAGAIN))
        {
            // The encoder wants its output taken first.
            int n = receiveAndWrite(formatContext, stream, encoderContext, packet, false,
                functionName, encodeErrorFormat, writeErrorFormat);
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
        int n = receiveAndWrite(formatContext, stream, encoderContext, packet, !frame,
            functionName, encodeErrorFormat, writeErrorFormat);
        if (n < 0 || (!frame && n == 0))
            result = 1;
        break;
    }
    av_packet_free(&packet);
    return result;
}

} // namespace avp
