#pragma once

// Owners of FFmpeg objects: each handle frees its object with the matching FFmpeg call.
// The types are only forward-declared, so headers can hold handles as members.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace avp
{

struct CodecContextFree { void operator()(AVCodecContext* p) const; }; // avcodec_free_context
struct FrameFree { void operator()(AVFrame* p) const; };               // av_frame_free
struct PacketFree { void operator()(AVPacket* p) const; };             // av_packet_free
struct ScalerFree { void operator()(SwsContext* p) const; };           // sws_freeContext
struct ResamplerFree { void operator()(SwrContext* p) const; };        // swr_free
struct DictionaryFree { void operator()(AVDictionary* p) const; };     // av_dict_free
struct BufferFree { void operator()(uint8_t* p) const; };              // av_free
// An input opened with avformat_open_input: avformat_close_input.
struct InputFormatFree { void operator()(AVFormatContext* p) const; };
// An output from avformat_alloc_output_context2: avformat_free_context (its I/O context
// is closed by its user, who needs the result).
struct OutputFormatFree { void operator()(AVFormatContext* p) const; };

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFree>;
using BufferPtr = std::unique_ptr<uint8_t, BufferFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatFree>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFree>;

// Ordered (key, value) options as a dictionary; null when there are none.
DictionaryPtr toDictionary(const std::vector<std::pair<std::string, std::string>>& options);

// Lends a handle's dictionary to one FFmpeg call that takes AVDictionary** (which may
// replace or free it); the handle owns what the call leaves when the argument goes.
class DictionaryArg
{
public:
    explicit DictionaryArg(DictionaryPtr& owner) : owner(owner), raw(owner.release()) {}
    ~DictionaryArg() { owner.reset(raw); }
    DictionaryArg(const DictionaryArg&) = delete;
    DictionaryArg& operator=(const DictionaryArg&) = delete;
    operator AVDictionary**() { return &raw; }

private:
    DictionaryPtr& owner;
    AVDictionary* raw;
};

} // namespace avp
