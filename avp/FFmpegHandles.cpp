/*
 * Gives each FFmpeg owner type its release call, passing the pointer's address wherever the
 * library call takes one, and builds an option dictionary from ordered pairs.
 */
#include "avp/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace avp
{

void CodecContextFree::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void FrameFree::operator()(AVFrame* p) const { av_frame_free(&p); }
void PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void ScalerFree::operator()(SwsContext* p) const { sws_freeContext(p); }
void ResamplerFree::operator()(SwrContext* p) const { swr_free(&p); }
void DictionaryFree::operator()(AVDictionary* p) const { av_dict_free(&p); }
void BufferFree::operator()(uint8_t* p) const { av_free(p); }
void InputFormatFree::operator()(AVFormatContext* p) const { avformat_close_input(&p); }
void OutputFormatFree::operator()(AVFormatContext* p) const { avformat_free_context(p); }

DictionaryPtr toDictionary(const std::vector<std::pair<std::string, std::string>>& options)
{
    // Starting from null means an empty list yields an empty handle. av_dict_set creates the
    // dictionary on the first pair, and a repeated key replaces its earlier value.
    AVDictionary* dict = nullptr;
    for (const auto& option : options)
        av_dict_set(&dict, option.first.c_str(), option.second.c_str(), 0);
    return DictionaryPtr(dict);
}

} // namespace avp
