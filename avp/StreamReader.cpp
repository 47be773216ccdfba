/*
 * Decodes one audio or video stream of an opened input, one packet per read. readInputPacket
 * fetches packets, retrying while none are ready. Each reader's readFrame or readTo passes its
 * packet to decodeAndStamp: packets the decoder refuses wait in a queue, are decoded in order, the
 * format is checked to stay constant, and each frame is stamped with a microsecond time and a
 * frame index. The audio reader trims samples the stream marks as skipped; the video reader can
 * convert to a wanted pixel type. open precedes reading, and close, which open and the destructor
 * also run, releases everything.
 */
#include "avp/StreamReader.h"
#include "avp/AudioVideoGlobal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <deque>
#include <utility>

namespace avp
{

namespace
{

// Time base of one microsecond, the unit of every time stamp these readers hand out.
const AVRational microseconds = {1, 1000000};

// buf must hold at least 64 bytes; the callers pass char[64].
void errorText(int code, char* buf)
{
    av_strerror(code, buf, 64);
}

// Opens a decoder context of its own for the stream. openFailedText is the message of a
// decoder that does not open.
bool openDecoder(AVStream* stream, CodecContextPtr& codecContext, const char* funcName, AVMediaType type,
    const char* openFailedText)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
    {
        logPrintf("Error in %s, failed to find %s codec\n", funcName, av_get_media_type_string(type));
        return false;
    }
    codecContext.reset(avcodec_alloc_context3(codec));
    // The decoder takes its size, format and codec settings from the stream's parameters; a failed
    // allocation or copy leads to the same message as a failed open.
    bool ok = codecContext && avcodec_parameters_to_context(codecContext.get(), stream->codecpar) >= 0;
    if (ok)
    {
        // Gives the decoder the stream's time base, so that it can interpret packet times and the
        // skip marks read in trimSkippedSamples.
        codecContext->pkt_timebase = stream->time_base;
        // Audio frames the stream marks as skipped still come out, marked, so that every
        // frame of a packet is seen (see decodeAudio).
        if (type == AVMEDIA_TYPE_AUDIO)
            codecContext->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        ok = avcodec_open2(codecContext.get(), codec, nullptr) >= 0;
    }
    if (!ok)
    {
        logPrintf(openFailedText, funcName, av_get_media_type_string(type));
        return false;
    }
    return true;
}

// An empty packet with no data, size or side data stands for a drain request. A null pointer is
// different: it only polls for a frame and sends nothing.
bool isDrain(const AVPacket* packet)
{
    return packet && !packet->data && packet->size == 0 && packet->side_data_elems == 0;
}

// Sends the packet (when given) and takes one frame: 1 with a frame, 0 without, negative on
// error. A decoder that still holds frames refuses the packet (taken false): one of those
// frames is taken instead and the caller sends the same packet again.
int sendAndReceive(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame, bool& taken)
{
    // Polls and drains count as taken, so no caller keeps them for a later call.
    taken = true;
    if (isDrain(packet))
    {
        // What the decoder holds comes out before the drain goes in: a drain sent while it
        // still holds a packet it has not begun would lose that packet.
        int ret = avcodec_receive_frame(codecContext, decodedFrame);
        // A held frame comes out with the drain not yet sent. The caller repeats the drain until 0
        // comes back.
        if (ret == 0)
            return 1;
        // EOF here means an earlier drain already emptied the decoder; the flush readies it for
        // new packets.
        if (ret == AVERROR_EOF)
        {
            avcodec_flush_buffers(codecContext);
            return 0;
        }
        if (ret != AVERROR(EAGAIN))
            return ret;
    }
    // A second attempt happens only when the packet was refused but no frame came out. If both
    // attempts are refused, the loop ends with 0 and taken false.
    for (int attempt = 0; attempt < 2; attempt++)
    {
        if (packet)
        {
            // A drain is sent as a null packet, which is how the decoder is told to drain.
            int ret = avcodec_send_packet(codecContext, isDrain(packet) ? nullptr : packet);
            taken = ret != AVERROR(EAGAIN);
            // EOF: the drain was already sent; the remaining frames are received below.
            if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
                return ret;
        }
        int ret = avcodec_receive_frame(codecContext, decodedFrame);
        if (ret == AVERROR(EAGAIN))
        {
            // Nothing held after all: the decoder takes the packet now.
            if (!taken)
                continue;
            // The packet was accepted but the decoder needs more input before a frame comes out.
            return 0;
        }
        if (ret == AVERROR_EOF)
        {
            // Drained: ready for new input.
            avcodec_flush_buffers(codecContext);
            return 0;
        }
        if (ret < 0)
            return ret;
        return 1;
    }
    return 0;
}

// Frame index = elapsed seconds x rate / divisor, rounded; -1 without a usable rate.
void stampFrame(const AVFrame* frame, const AVStream* stream, double rate, int divisor,
    int64_t& timeStamp, int& frameIndex)
{
    // best_effort_timestamp is the decoder's guess of the frame's time, or AV_NOPTS_VALUE when it
    // has none.
    const int64_t t = frame->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE)
    {
        timeStamp = -1;
        frameIndex = -1;
        return;
    }
    // timeStamp is the absolute stream time, while the frame index counts from the stream's start
    // time (0 when that is unknown).
    timeStamp = av_rescale_q(t, stream->time_base, microseconds);
    const int64_t s = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t d = av_rescale_q(t - s, stream->time_base, microseconds);
    // Video passes divisor 1: at 25 fps, d = 200000 gives 0.2 × 25 + 0.5, so index 5. Audio passes
    // the frame's sample count: d = 500000 at 48000 Hz with 1024 samples gives 23.4375 + 0.5, so
    // index 23. Requiring divisor ≥ 1 keeps a sample count of 0 out of the division.
    if (rate > 0 && divisor >= 1)
        frameIndex = static_cast<int>(d / 1000000.0 * rate / divisor + 0.5);
    else
        frameIndex = -1;
}

int channelLayoutOf(const AVChannelLayout& layout)
{
    // A layout in native order carries its channel mask directly. Any other order falls back to
    // the default mask for its channel count, or 0 when there is none.
    if (layout.order == AV_CHANNEL_ORDER_NATIVE)
        return static_cast<int>(layout.u.mask);
    AVChannelLayout def;
    av_channel_layout_default(&def, layout.nb_channels);
    const int mask = def.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int>(def.u.mask) : 0;
    av_channel_layout_uninit(&def);
    return mask;
}

} // namespace

// Base behaviour of a reader with nothing to decode: the packet is released and no frame comes
// out.
bool StreamReader::readFrame(AVPacket* packet, AudioVideoFrame&)
{
    if (packet)
        av_packet_unref(packet);
    return false;
}

bool StreamReader::readTo(AVPacket* packet, AudioVideoFrame&)
{
    if (packet)
        av_packet_unref(packet);
    return false;
}

void StreamReader::getInfo(StreamInfo& info) const
{
    info = StreamInfo();
}

// For example, 30000 / 1001 gives about 29.97. A zero or negative part gives 0, meaning the rate
// is unknown.
double toFrameRate(int numerator, int denominator)
{
    if (numerator <= 0 || denominator <= 0)
        return 0;
    return static_cast<double>(numerator) / denominator;
}

// Retries only on EAGAIN, sleeping 1 ms between reads. With a 5000 µs limit there are six reads
// and five sleeps; a limit of 0 or less allows one read. Every other result, frames, end of file
// and errors alike, returns at once. Without readFunction, packets come from av_read_frame.
int readInputPacket(AVFormatContext* formatContext, AVPacket* packet, ReadPacketFunction readFunction,
    int64_t maxWaitMicroseconds)
{
    if (!readFunction)
        readFunction = &av_read_frame;
    int64_t waited = 0;
    for (;;)
    {
        int ret = readFunction(formatContext, packet);
        if (ret != AVERROR(EAGAIN))
            return ret;
        if (waited >= maxWaitMicroseconds)
            return ret;
        av_usleep(1000);
        waited += 1000;
    }
}

// 0 on success (taken tells whether the decoder took the packet), negative on failure.
static int decodeVideo(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int width, int height, int srcAVPixelFormat, SwsContext* scaler,
    unsigned char** dstPlanes, int* dstSteps, int& gotFrame, bool& taken)
{
    gotFrame = 0;
    int ret = sendAndReceive(packet, codecContext, decodedFrame, taken);
    if (ret < 0)
    {
        char buf[64];
        errorText(ret, buf);
        logPrintf("Error in %s when decoding video frame (%s)\n", "decodeVideoPacket", buf);
        return ret;
    }
    if (ret == 0)
        return 0;
    // Width, height and format are fixed at open, since the conversion buffer and scaler depend on
    // them. A frame that differs is dropped and the read fails.
    if (decodedFrame->width != width || decodedFrame->height != height || decodedFrame->format != srcAVPixelFormat)
    {
        const char* oldName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(srcAVPixelFormat));
        const char* newName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(decodedFrame->format));
        logPrintf("Error in %s, Width, height and pixel format have to be constant, but the width, height "
                  "or pixel format of the input video changed:\nold: width = %d, height = %d, format = %s\n"
                  "new: width = %d, height = %d, format = %s\n",
            "decodeVideoPacket", width, height, oldName ? oldName : "none", decodedFrame->width,
            decodedFrame->height, newName ? newName : "none");
        av_frame_unref(decodedFrame);
        return -1;
    }
    gotFrame = 1;
    // With a scaler, the frame is converted into dstPlanes. Without one, it stays in decodedFrame
    // for the caller to use.
    if (scaler)
        sws_scale(scaler, decodedFrame->data, decodedFrame->linesize, 0, height, dstPlanes, dstSteps);
    return 0;
}

// The old decoding calls' result: the bytes of the packet taken, or the error.
static int packetResult(int ret, const AVPacket* packet, bool taken)
{
    // A 1500-byte packet that was taken gives 1500. A refused packet gives 0, so the caller sends
    // it again. Polls and drains also give 0.
    if (ret < 0)
        return ret;
    return taken && packet ? packet->size : 0;
}

int decodeVideoPacket(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int width, int height, int srcAVPixelFormat, SwsContext* scaler,
    unsigned char** dstPlanes, int* dstSteps, int& gotFrame)
{
    bool taken = true;
    int ret = decodeVideo(packet, codecContext, decodedFrame, width, height, srcAVPixelFormat, scaler, dstPlanes,
        dstSteps, gotFrame, taken);
    return packetResult(ret, packet, taken);
}

// Cuts from a decoded audio frame the samples the stream marks as skipped (the encoder's
// start-up, the padding at its end), as the decoder does when it is left to: the count to
// skip at the start carries over to the next frames (skipLeft). False when nothing is left.
static bool trimSkippedSamples(AVFrame* frame, const AVCodecContext* codecContext, int& skipLeft)
{
    // skip starts from the count carried over from earlier frames.
    int64_t skip = skipLeft;
    int64_t padding = 0;
    if (const AVFrameSideData* marks = av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES))
    {
        // Every frame carries the marks, with a start of 0 when its packet marks none.
        if (marks->size >= 10)
        {
            // Only a nonzero start count replaces the carried one, since frames whose packet marks
            // nothing carry a start of 0.
            if (AV_RL32(marks->data) > 0)
                skip = AV_RL32(marks->data);
            padding = AV_RL32(marks->data + 4);
        }
        // The marks are removed once applied, so the samples cannot be cut twice.
        av_frame_remove_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
    }
    const int64_t count = frame->nb_samples;
    // For example, with 2112 samples to skip and frames of 1024: the first frame leaves 1088 to
    // skip, the second leaves 64, and the third loses 64 samples and keeps 960.
    if ((frame->flags & AV_FRAME_FLAG_DISCARD) || skip >= count)
    {
        skipLeft = static_cast<int>(skip > count ? skip - count : 0);
        return false;
    }
    skipLeft = 0;
    if (skip > 0)
    {
        // The kept samples are moved to the start of each plane, so the frame's data pointers stay
        // valid.
        av_samples_copy(frame->extended_data, frame->extended_data, 0, static_cast<int>(skip),
            static_cast<int>(count - skip), frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
        if (codecContext->pkt_timebase.num && codecContext->sample_rate)
        {
            // The time stamps move forward by the skipped time. For example, 64 samples at 48000
            // Hz with a packet time base of 1/48000 give a shift of 64.
            const int64_t shift = av_rescale_q(skip, AVRational{1, codecContext->sample_rate}, codecContext->pkt_timebase);
            if (frame->pts != AV_NOPTS_VALUE)
                frame->pts += shift;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                frame->best_effort_timestamp += shift;
        }
        frame->nb_samples -= static_cast<int>(skip);
    }
    // Padding that equals the remaining samples leaves nothing, so no frame comes out. Padding
    // larger than the remaining samples is ignored.
    if (padding > 0 && padding <= frame->nb_samples)
    {
        if (padding == frame->nb_samples)
            return false;
        frame->nb_samples -= static_cast<int>(padding);
    }
    return true;
}

// 0 on success (taken tells whether the decoder took the packet), negative on failure.
// skipLeft, when given, is the caller's count of samples still to skip: frames marked as
// skipped are then trimmed (and give no frame when nothing is left); without it they come as
// the decoder gives them.
static int decodeAudio(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int sampleRate, int sampleType, int numChannels, int* numSamples, int* skipLeft, int& gotFrame, bool& taken)
{
    gotFrame = 0;
    int ret = sendAndReceive(packet, codecContext, decodedFrame, taken);
    if (ret < 0)
    {
        char buf[64];
        errorText(ret, buf);
        logPrintf("Error in %s when decoding audio frame (%s)\n", "decodeAudioPacket", buf);
        return ret;
    }
    // The check runs only when a data packet was taken; polls, drains and refused packets are not
    // checked.
    if (taken && packet && !isDrain(packet))
    {
        // One packet, one frame, whether or not a frame came out or keeps samples: a packet
        // with more in it (another frame, or data that does not decode) is refused with all
        // of it.
        FramePtr extra(av_frame_alloc());
        // If the probe frame cannot be allocated, the check treats the decoder as holding nothing
        // more.
        int more = extra ? avcodec_receive_frame(codecContext, extra.get()) : AVERROR(EAGAIN);
        // EAGAIN and EOF both mean nothing more came from the packet. Anything else, whether a
        // second frame or an error, fails the read.
        if (more != AVERROR(EAGAIN) && more != AVERROR_EOF)
        {
            // The decoder is emptied and its frames thrown away, and the first frame goes too, so
            // nothing of the packet remains.
            while (avcodec_receive_frame(codecContext, extra.get()) == 0)
                av_frame_unref(extra.get());
            av_frame_unref(decodedFrame);
            logPrintf("Error in %s, decoded num of bytes not equal to packet size, such packet containing "
                      "multiple frames is not supported in this library\n",
                "decodeAudioPacket");
            return -1;
        }
    }
    if (ret == 0)
        return 0;
    // Without skipLeft (the decodeAudioPacket calls), frames come out untrimmed.
    if (skipLeft && !trimSkippedSamples(decodedFrame, codecContext, *skipLeft))
    {
        av_frame_unref(decodedFrame);
        return 0;
    }
    if (decodedFrame->sample_rate != sampleRate || decodedFrame->format != sampleType ||
        decodedFrame->ch_layout.nb_channels != numChannels)
    {
        const char* oldName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(sampleType));
        const char* newName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(decodedFrame->format));
        logPrintf("Error in %s, Sample rate, sample format and number of channels have to be Constant in "
                  "the whole media file:\nold sample rate = %d, sample format = %s, number of channels = %d\n"
                  ",new sample rate = %d, sample format = %s, number of channels = %d\n",
            "decodeAudioPacket", sampleRate, oldName ? oldName : "none", numChannels, decodedFrame->sample_rate,
            newName ? newName : "none", decodedFrame->ch_layout.nb_channels);
        av_frame_unref(decodedFrame);
        return -1;
    }
    gotFrame = 1;
    // numSamples follows each frame, so a reader's count of samples per frame tracks the last
    // frame decoded.
    if (numSamples)
        *numSamples = decodedFrame->nb_samples;
    return 0;
}

// Also reports the frame's sample count through numSamples.
int decodeAudioPacket(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int sampleRate, int sampleType, int numChannels, int& numSamples, int& gotFrame)
{
    bool taken = true;
    int ret = decodeAudio(packet, codecContext, decodedFrame, sampleRate, sampleType, numChannels, &numSamples,
        nullptr, gotFrame, taken);
    return packetResult(ret, packet, taken);
}

// Like the overload above, but without reporting the sample count.
int decodeAudioPacket(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int sampleRate, int sampleType, int numChannels, int& gotFrame)
{
    bool taken = true;
    int ret = decodeAudio(packet, codecContext, decodedFrame, sampleRate, sampleType, numChannels, nullptr,
        nullptr, gotFrame, taken);
    return packetResult(ret, packet, taken);
}

// Hands the decoder first the packets it refused earlier, in order, then the new one. A
// packet it refuses (it still held frames, one of which comes out) waits for the next call,
// and so does a new packet that arrives behind waiting ones. Drains and polls never wait.
template <class Decode>
int decodeInOrder(std::deque<PacketPtr>& waiting, AVPacket* packet, int& gotFrame, Decode decode)
{
    // Keeps a new reference to the packet's data in the queue, since the caller releases its own
    // packet after the call.
    auto keep = [&waiting](AVPacket* p) {
        PacketPtr copy(av_packet_alloc());
        if (copy && av_packet_ref(copy.get(), p) == 0)
            waiting.push_back(std::move(copy));
    };
    // Polls (null) and drains carry no data, so they never join the queue.
    const auto isData = [](const AVPacket* p) { return p && (p->data || p->side_data_elems); };
    // A new data packet goes behind the waiting ones, and this call then acts as a poll.
    if (isData(packet) && !waiting.empty())
    {
        keep(packet);
        packet = nullptr;
    }
    for (;;)
    {
        const bool fromWaiting = !waiting.empty();
        AVPacket* p = fromWaiting ? waiting.front().get() : packet;
        bool taken = true;
        int ret = decode(p, gotFrame, taken);
        if (fromWaiting && taken)
            waiting.pop_front();
        else if (!fromWaiting && !taken && isData(p))
            keep(p);
        // The loop continues only while a waiting packet was taken without giving a frame. For
        // example, with A waiting and B new: B joins the queue; A is taken and popped, then B, and
        // a final poll returns.
        if (ret < 0 || gotFrame || !fromWaiting || !taken)
            return ret;
    }
}

// One read of a stream reader: the packets in order through decode, the packet released, a
// failure logged, and the frame that came out stamped. False without a frame. divisor is read
// after decoding, which may change it (the audio sample count).
template <class Decode>
bool decodeAndStamp(std::deque<PacketPtr>& waiting, AVPacket* packet, Decode decode, const char* funcName,
    AVMediaType type, const AVFrame* decodedFrame, const AVStream* stream, double rate, const int& divisor,
    int64_t& timeStamp, int& frameIndex)
{
    // gotFrame is 0 unless decoding produces a frame.
    int gotFrame = 0;
    int ret = decodeInOrder(waiting, packet, gotFrame, decode);
    // The caller's packet is released whatever happened; the queue holds its own references.
    if (packet)
        av_packet_unref(packet);
    if (ret < 0)
    {
        logPrintf("Error in %s, decoding %s packet failed\n", funcName, av_get_media_type_string(type));
        return false;
    }
    if (!gotFrame)
        return false;
    stampFrame(decodedFrame, stream, rate, divisor, timeStamp, frameIndex);
    return true;
}

// ---------------------------------------------------------------------------------

AudioStreamReader::AudioStreamReader()
    : formatContext(nullptr), stream(nullptr), streamIndex(-1), numFrames(0), numSamples(0), srcSampleType(-1), sampleType(-1), numChannels(0), channelLayout(0),
      sampleRate(0)
{
}

// Closing releases the decoder, the queue and the frame.
AudioStreamReader::~AudioStreamReader()
{
    close();
}

bool AudioStreamReader::open(AVFormatContext* formatContext_, int streamIndex_)
{
    const char* funcName = "avp::AudioStreamReader::open";
    // Reopening starts from a cleared state.
    close();
    // A null context or a stream index out of range fails without logging.
    if (!formatContext_ || streamIndex_ < 0 || streamIndex_ >= static_cast<int>(formatContext_->nb_streams))
        return false;
    formatContext = formatContext_;
    streamIndex = streamIndex_;
    stream = formatContext->streams[streamIndex];
    if (!openDecoder(stream, codecContext, funcName, AVMEDIA_TYPE_AUDIO, "Error in %s, ailed to open %s codec\n"))
    {
        close();
        return false;
    }
    // nb_frames comes from the container and may be 0 when it is unknown.
    numFrames = static_cast<int>(stream->nb_frames);
    // frame_size is the decoder's fixed sample count per frame. It may be 0, in which case
    // readFrame replaces it with each frame's real count.
    numSamples = codecContext->frame_size;
    sampleRate = codecContext->sample_rate;
    srcSampleType = codecContext->sample_fmt;
    numChannels = codecContext->ch_layout.nb_channels;
    // Audio is never converted, so the output sample type is always the decoder's.
    sampleType = srcSampleType;
    channelLayout = channelLayoutOf(codecContext->ch_layout);
    decodedFrame.reset(av_frame_alloc());
    if (!decodedFrame)
    {
        logPrintf("Error in %s, could not allocate frame\n", funcName);
        close();
        return false;
    }
    return true;
}

bool AudioStreamReader::readFrame(AVPacket* packet, AudioVideoFrame& out)
{
    if (!codecContext)
        return StreamReader::readFrame(packet, out);
    int64_t timeStamp;
    int frameIndex;
    // numSamples is updated by decoding and then read by reference as the divisor of the frame
    // index.
    const auto decode = [&](AVPacket* p, int& got, bool& taken) {
        return decodeAudio(p, codecContext.get(), decodedFrame.get(), sampleRate, srcSampleType, numChannels,
            &numSamples, &skipLeft, got, taken);
    };
    if (!decodeAndStamp(waitingPackets, packet, decode, "avp::AudioStreamReader::readFrame", AVMEDIA_TYPE_AUDIO,
            decodedFrame.get(), stream, sampleRate, numSamples, timeStamp, frameIndex))
        return false;
    // linesize[0] is the size of each audio plane.
    out = AudioVideoFrame(decodedFrame->data, decodedFrame->linesize[0], sampleType, numChannels,
        channelLayout, numSamples, timeStamp, frameIndex);
    return true;
}

bool AudioStreamReader::readTo(AVPacket* packet, AudioVideoFrame& target)
{
    if (!codecContext)
        return StreamReader::readTo(packet, target);
    // The target must match the stream exactly and have its buffer in place. On a mismatch the
    // packet is released and nothing is decoded.
    if (target.mediaType != MediaTypeAudio || target.sampleType != sampleType ||
        target.numChannels != numChannels || target.channelLayout != channelLayout ||
        target.numSamples != numSamples || !target.data[0])
    {
        logPrintf("Error in %s, buffer not satisfied\n", "avp::AudioStreamReader::readTo");
        if (packet)
            av_packet_unref(packet);
        return false;
    }
    // Passing null for the sample count keeps numSamples fixed, so it goes on describing the
    // target's buffer.
    const auto decode = [&](AVPacket* p, int& got, bool& taken) {
        return decodeAudio(p, codecContext.get(), decodedFrame.get(), sampleRate, srcSampleType, numChannels,
            nullptr, &skipLeft, got, taken);
    };
    if (!decodeAndStamp(waitingPackets, packet, decode, "avp::AudioStreamReader::readTo", AVMEDIA_TYPE_AUDIO,
            decodedFrame.get(), stream, sampleRate, numSamples, target.timeStamp, target.frameIndex))
        return false;
    // Never read beyond the decoded samples; a shorter frame is padded with silence.
    const int count = decodedFrame->nb_samples < numSamples ? decodedFrame->nb_samples : numSamples;
    // For example, with numSamples 1024 and a trimmed frame of 960, 960 samples are copied and 64
    // filled with silence. A longer frame is cut to 1024.
    av_samples_copy(target.data, decodedFrame->extended_data, 0, 0, count, numChannels,
        static_cast<AVSampleFormat>(sampleType));
    if (count < numSamples)
        av_samples_set_silence(target.data, count, numSamples - count, numChannels,
            static_cast<AVSampleFormat>(sampleType));
    return true;
}

// The sample count reported is the current one, which readFrame may change from frame to frame.
void AudioStreamReader::getInfo(StreamInfo& info) const
{
    info = StreamInfo();
    info.mediaType = MediaTypeAudio;
    info.numFrames = numFrames;
    info.sampleType = sampleType;
    info.sampleRate = sampleRate;
    info.numChannels = numChannels;
    info.channelLayout = channelLayout;
    info.numSamples = numSamples;
}

void AudioStreamReader::close()
{
    waitingPackets.clear();
    // A pending skip count must not carry over into another stream.
    skipLeft = 0;
    codecContext.reset();
    decodedFrame.reset();
    formatContext = nullptr;
    stream = nullptr;
    streamIndex = -1;
    numFrames = 0;
    numSamples = 0;
    srcSampleType = -1;
    sampleType = -1;
    numChannels = 0;
    channelLayout = 0;
    sampleRate = 0;
}

// ---------------------------------------------------------------------------------

VideoStreamReader::VideoStreamReader()
    : formatContext(nullptr), stream(nullptr), streamIndex(-1), width(0), height(0), srcPixelType(-1),
      pixelType(-1), srcAVPixelFormat(-1), frameRate(0), numFrames(0)
{
    // Empty planes mark that there is no conversion buffer.
    std::memset(convertedPlanes, 0, sizeof(convertedPlanes));
    std::memset(convertedSteps, 0, sizeof(convertedSteps));
}

VideoStreamReader::~VideoStreamReader()
{
    close();
}

bool VideoStreamReader::open(AVFormatContext* formatContext_, int streamIndex_, int wantedPixelType)
{
    const char* funcName = "avp::VideoStreamReader::open";
    close();
    if (!formatContext_ || streamIndex_ < 0 || streamIndex_ >= static_cast<int>(formatContext_->nb_streams))
        return false;
    formatContext = formatContext_;
    streamIndex = streamIndex_;
    stream = formatContext->streams[streamIndex];
    if (!openDecoder(stream, codecContext, funcName, AVMEDIA_TYPE_VIDEO, "Error in %s, failed to open %s codec\n"))
    {
        close();
        return false;
    }
    width = codecContext->width;
    height = codecContext->height;
    srcAVPixelFormat = codecContext->pix_fmt;
    srcPixelType = fromAVPixelFormat(srcAVPixelFormat);
    // The base rate r_frame_rate comes first, with the average rate as a fallback. When neither is
    // known the rate is 0, and every frame index is -1.
    frameRate = toFrameRate(stream->r_frame_rate.num, stream->r_frame_rate.den);
    if (frameRate <= 0)
        frameRate = toFrameRate(stream->avg_frame_rate.num, stream->avg_frame_rate.den);
    numFrames = static_cast<int>(stream->nb_frames);

    // Conversion happens only for an accepted type that differs from the source; otherwise frames
    // keep the source type.
    const bool convert = isAcceptedPixelType(wantedPixelType) && wantedPixelType != srcPixelType;
    pixelType = convert ? wantedPixelType : srcPixelType;

    if (pixelType != srcPixelType)
    {
        const AVPixelFormat dstFormat = static_cast<AVPixelFormat>(toAVPixelFormat(pixelType));
        // One allocation holds all the planes, with rows aligned to 16 bytes. Since
        // convertedPlanes[0] is its start, convertedBuffer takes ownership through it.
        if (av_image_alloc(convertedPlanes, convertedSteps, width, height, dstFormat, 16) < 0)
        {
            // Cleared on failure so that no plane points at memory that was never allocated.
            std::memset(convertedPlanes, 0, sizeof(convertedPlanes));
            logPrintf("Error in %s, could not allocate raw video buffer\n", funcName);
            close();
            return false;
        }
        convertedBuffer.reset(convertedPlanes[0]);
        scaler.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(srcAVPixelFormat), width, height,
            dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
        {
            logPrintf("Error in %s, could not allocate scale context\n", funcName);
            close();
            return false;
        }
    }
    decodedFrame.reset(av_frame_alloc());
    if (!decodedFrame)
    {
        logPrintf("Error in %s, could not allocate frame\n", funcName);
        close();
        return false;
    }
    return true;
}

bool VideoStreamReader::readFrame(AVPacket* packet, AudioVideoFrame& out)
{
    if (!codecContext)
        return StreamReader::readFrame(packet, out);
    int64_t timeStamp;
    int frameIndex;
    const auto decode = [&](AVPacket* p, int& got, bool& taken) {
        return decodeVideo(p, codecContext.get(), decodedFrame.get(), width, height, srcAVPixelFormat, scaler.get(),
            convertedPlanes, convertedSteps, got, taken);
    };
    // Divisor 1 makes the frame index the elapsed time times the frame rate.
    if (!decodeAndStamp(waitingPackets, packet, decode, "avp::VideoStreamReader::readFrame", AVMEDIA_TYPE_VIDEO,
            decodedFrame.get(), stream, frameRate, 1, timeStamp, frameIndex))
        return false;
    // The converted frame lives in this reader's buffer, which the next read overwrites. The
    // unconverted frame lives in the decoder's frame.
    if (scaler)
        out = AudioVideoFrame(convertedPlanes, convertedSteps, pixelType, width, height, timeStamp, frameIndex);
    else
        out = AudioVideoFrame(decodedFrame->data, decodedFrame->linesize, pixelType, width, height, timeStamp,
            frameIndex);
    return true;
}

bool VideoStreamReader::readTo(AVPacket* packet, AudioVideoFrame& target)
{
    if (!codecContext)
        return StreamReader::readTo(packet, target);
    // A conversion scales into the target's planes, so the target must have the output type and
    // size. On a mismatch the packet is released.
    if (target.mediaType != MediaTypeVideo || target.pixelType != pixelType || target.width != width ||
        target.height != height || !target.data[0])
    {
        logPrintf("Error in %s, buffer not satisfied\n", "avp::VideoStreamReader::readTo");
        if (packet)
            av_packet_unref(packet);
        return false;
    }
    const auto decode = [&](AVPacket* p, int& got, bool& taken) {
        // With a scaler, decodeVideo converts straight into the target's planes.
        return decodeVideo(p, codecContext.get(), decodedFrame.get(), width, height, srcAVPixelFormat, scaler.get(),
            target.data, target.steps, got, taken);
    };
    if (!decodeAndStamp(waitingPackets, packet, decode, "avp::VideoStreamReader::readTo", AVMEDIA_TYPE_VIDEO,
            decodedFrame.get(), stream, frameRate, 1, target.timeStamp, target.frameIndex))
        return false;
    if (!scaler)
    {
        // A copy of the pointers as const, which is the type av_image_copy takes for its source.
        const uint8_t* src[4] = {decodedFrame->data[0], decodedFrame->data[1], decodedFrame->data[2],
            decodedFrame->data[3]};
        // The source format is used because, without a scaler, it is also the output type.
        av_image_copy(target.data, target.steps, src, decodedFrame->linesize,
            static_cast<AVPixelFormat>(srcAVPixelFormat), width, height);
    }
    return true;
}

void VideoStreamReader::getInfo(StreamInfo& info) const
{
    info = StreamInfo();
    info.mediaType = MediaTypeVideo;
    info.numFrames = numFrames;
    info.pixelType = pixelType;
    info.width = width;
    info.height = height;
    info.frameRate = frameRate;
}

void VideoStreamReader::close()
{
    waitingPackets.clear();
    codecContext.reset();
    decodedFrame.reset();
    // The buffer is freed through its owner first; the plane pointers into it are then cleared.
    convertedBuffer.reset();
    std::memset(convertedPlanes, 0, sizeof(convertedPlanes));
    std::memset(convertedSteps, 0, sizeof(convertedSteps));
    scaler.reset();
    formatContext = nullptr;
    stream = nullptr;
    streamIndex = -1;
    width = 0;
    height = 0;
    srcPixelType = -1;
    pixelType = -1;
    srcAVPixelFormat = -1;
    frameRate = 0;
    numFrames = 0;
}

} // namespace avp
