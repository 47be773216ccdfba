/*
 * Wraps a libavcodec encoder so callers can hand in NV12 planes and take out Annex B packets. open
 * configures the codec, keeps only the parameter sets from its global header, and sets up an
 * NV12-to-YUV420P converter for codecs that do not take NV12. encode sends one picture and then
 * receive moves every finished packet into a queue, which takePacket empties. flush drains the
 * codec once, and after that encode fails until open is called again. Timestamps enter and leave
 * in the caller's time base and are rescaled to the codec's own time base and back.
 */
#include "avp/testing/SoftwareVideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace avp
{
namespace testing
{

SoftwareVideoEncoder::~SoftwareVideoEncoder()
{
    close();
}

bool SoftwareVideoEncoder::open(const SoftwareEncoderSettings& s)
{
    // Calling close first lets open be called again on an encoder that is already open, starting
    // from a clean state.
    close();
    const char* name = s.codec == "h264" ? "libx264" : s.codec == "hevc" ? "libx265" : "mpeg2video";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return false;
    context.reset(avcodec_alloc_context3(codec));
    picture.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!context || !picture || !packet)
    {
        close();
        return false;
    }
    context->width = s.width;
    context->height = s.height;
    // MPEG-2 takes only its frame rate as time base
    outerTimeBase = AVRational{s.timeBaseNum, s.timeBaseDen};
    // For example, at 30/1 fps MPEG-2 uses a 1/30 time base, so a 90 kHz pts of 3000 becomes 1.
    context->time_base = s.codec == "mpeg2" ? AVRational{s.frameRateDen, s.frameRateNum} : outerTimeBase;
    context->framerate = AVRational{s.frameRateNum, s.frameRateDen};
    context->gop_size = s.gopSize;
    context->max_b_frames = s.bFrames;
    context->thread_count = 1; // one thread: timings that show the writers' own work
    // x264 takes NV12 as it is; the others get it converted to YUV420P
    takesNV12 = s.codec == "h264";
    context->pix_fmt = takesNV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    // The headers go to extradata, where the constructor's code reads them, and not into the
    // stream.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (s.bitRate > 0)
        context->bit_rate = s.bitRate;
    AVDictionary* options = nullptr;
    if (s.codec == "h264")
    {
        // no look-ahead and no frame threads: the only delay is the B frames
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "x264-params", "b-adapt=0:b-pyramid=none:scenecut=0", 0);
        if (!s.profile.empty())
            av_dict_set(&options, "profile", s.profile.c_str(), 0);
    }
    else if (s.codec == "hevc")
    {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params",
            ("log-level=error:rc-lookahead=0:frame-threads=1:b-adapt=0:scenecut=0:bframes=" +
                std::to_string(s.bFrames)).c_str(), 0);
    }
    int ret = avcodec_open2(context.get(), codec, &options);
    DictionaryPtr unused(options); // what the encoder did not take
    if (ret < 0)
    {
        close();
        return false;
    }
    if (context->extradata && context->extradata_size > 0)
        headerBytes.assign(context->extradata, context->extradata + context->extradata_size);
    if (s.codec != "mpeg2")
    {
        // only the parameter sets, as a hardware encoder gives them (no SEI)
        std::vector<uint8_t> sets;
        for (const auto& set : parameterSets())
        {
            // For example, 00 00 00 01 67 has its NAL header at offset 4 and 00 00 01 67 at offset
            // 3. HEVC keeps its type in bits 1 to 6 of that byte, where 32 to 34 are VPS, SPS and
            // PPS.
            const size_t start = set.size() > 3 && set[2] == 1 ? 3 : 4;
            if (set.size() <= start)
                continue;
            const int type = s.codec == "h264" ? (set[start] & 0x1f) : ((set[start] >> 1) & 0x3f);
            const bool parameterSet = s.codec == "h264" ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
            if (parameterSet)
                sets.insert(sets.end(), set.begin(), set.end());
        }
        headerBytes.swap(sets);
    }
    picture->format = context->pix_fmt;
    picture->width = s.width;
    picture->height = s.height;
    if (takesNV12)
        return true;
    scaler.reset(sws_getContext(s.width, s.height, AV_PIX_FMT_NV12, s.width, s.height, AV_PIX_FMT_YUV420P,
        SWS_POINT, nullptr, nullptr, nullptr));
    // The frame gets its own 32-byte-aligned planes only on the conversion path; the NV12 path
    // points the frame at the caller's memory.
    if (!scaler || av_frame_get_buffer(picture.get(), 32) < 0)
    {
        close();
        return false;
    }
    return true;
}

void SoftwareVideoEncoder::close()
{
    context.reset();
    picture.reset();
    packet.reset();
    scaler.reset();
    headerBytes.clear();
    packets.clear();
    flushed = false;
    takesNV12 = false;
}

std::vector<std::vector<uint8_t>> SoftwareVideoEncoder::parameterSets() const
{
    // split the Annex B headers at their start codes
    std::vector<std::vector<uint8_t>> sets;
    const std::vector<uint8_t>& h = headerBytes;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= h.size(); i++)
    {
        if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1)
        {
            // A zero just before 00 00 01 belongs to a 4-byte start code, so the set starts one
            // byte earlier. Skipping two bytes means the same code is not found twice.
            starts.push_back(i > 0 && h[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); k++)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : h.size();
        sets.emplace_back(h.begin() + starts[k], h.begin() + end);
    }
    return sets;
}

bool SoftwareVideoEncoder::receive()
{
    for (;;)
    {
        int ret = avcodec_receive_packet(context.get(), packet.get());
        // EAGAIN means the codec needs more input and EOF means the flush has finished. Both end
        // the drain without an error.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return false;
        SoftwarePacket p;
        p.data.assign(packet->data, packet->data + packet->size);
        // Timestamps are rescaled back to the caller's base, so the packet's pts matches what was
        // passed to encode.
        p.pts = av_rescale_q(packet->pts, context->time_base, outerTimeBase);
        p.dts = av_rescale_q(packet->dts, context->time_base, outerTimeBase);
        p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        packets.push_back(std::move(p));
        // Unreferencing the packet lets the same AVPacket be reused on the next loop.
        av_packet_unref(packet.get());
    }
}

bool SoftwareVideoEncoder::encode(const uint8_t* y, const uint8_t* uv, int pitch, int64_t pts)
{
    if (!context || flushed)
        return false;
    if (takesNV12)
    {
        // the encoder copies the picture before the call returns
        picture->data[0] = (uint8_t*)y;
        picture->data[1] = (uint8_t*)uv;
        picture->linesize[0] = picture->linesize[1] = pitch;
    }
    else
    {
        // The codec may still hold a reference to the last buffer, so a new one is taken before it
        // is overwritten.
        if (av_frame_make_writable(picture.get()) < 0)
            return false;
        const uint8_t* src[4] = {y, uv, nullptr, nullptr};
        int srcSteps[4] = {pitch, pitch, 0, 0};
        sws_scale(scaler.get(), src, srcSteps, 0, context->height, picture->data, picture->linesize);
    }
    picture->pts = av_rescale_q(pts, outerTimeBase, context->time_base);
    if (avcodec_send_frame(context.get(), picture.get()) < 0)
        return false;
    return receive();
}

bool SoftwareVideoEncoder::flush()
{
    if (!context)
        return false;
    // After the first null frame libavcodec rejects another one with EOF, so a second flush just
    // reports success.
    if (flushed)
        return true;
    flushed = true;
    if (avcodec_send_frame(context.get(), nullptr) < 0)
        return false;
    return receive();
}

SoftwarePacket SoftwareVideoEncoder::takePacket()
{
    // The caller must check hasPacket first, because front() on an empty queue is undefined.
    SoftwarePacket p = std::move(packets.front());
    packets.pop_front();
    return p;
}

} // namespace testing
} // namespace avp
