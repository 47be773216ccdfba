/*
 * Encodes audio into one stream of an FFmpeg output. open adds the stream, builds a resampler from
 * the caller's format to the one the encoder accepts, and allocates two frames: one that receives
 * converted samples and one fixed-size frame that the chunker fills. writeFrame runs each input
 * block through resample, chunk, stamp and encode. Presentation times count samples at the
 * encoder's rate, either from the encoder's own sample count or from an external origin shared
 * through a pointer. close drains the encoder before freeing anything and returns every field to
 * its constructed value, so open can run again.
 */
#include "avp/AudioStreamWriter.h"

#include "avp/AudioVideoGlobal.h"
#include "avp/StreamUrl.h"
#include "avp/StreamWriterUtil.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace avp
{

namespace
{

// Turns a channel bit mask into a layout. A mask FFmpeg rejects yields a zeroed layout with
// nb_channels 0.
AVChannelLayout layoutFromBits(int channelLayout)
{
    AVChannelLayout layout;
    memset(&layout, 0, sizeof(layout));
    if (av_channel_layout_from_mask(&layout, uint64_t(uint32_t(channelLayout))) < 0)
        memset(&layout, 0, sizeof(layout));
    return layout;
}

int layoutBits(const AVChannelLayout& layout)
{
    // Only native-order layouts are bit masks; any other order reports 0.
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? int(layout.u.mask) : 0;
}

std::string layoutName(const AVChannelLayout& layout)
{
    char buf[64] = {0};
    // Gives an empty name when the layout cannot be described.
    if (av_channel_layout_describe(&layout, buf, sizeof(buf)) < 0)
        buf[0] = 0;
    return buf;
}

} // namespace

AVStream* addAudioStream(AVFormatContext* formatContext, int codecId, int sampleType,
    int sampleRate, int channelLayout, int bitRate, CodecContextPtr* encoderContext)
{
    const char* functionName = "addAudioStream";
    // Cleared first, so on every failure path the caller ends up holding no context.
    if (encoderContext)
        encoderContext->reset();

    const AVCodec* codec = nullptr;
    AVStream* stream = nullptr;
    CodecContextPtr context;
    if (!addEncoderStream(formatContext, codecId, false, functionName, &codec, &stream, context))
        return nullptr;
    AVCodecContext* c = context.get();

    int actualSampleType = sampleType;
    // sample_fmts is terminated by AV_SAMPLE_FMT_NONE; an encoder that lists formats but not the
    // requested one gets its first listed format.
    if (codec->sample_fmts)
    {
        bool listed = false;
        for (int i = 0; codec->sample_fmts[i] != AV_SAMPLE_FMT_NONE; i++)
            listed = listed || codec->sample_fmts[i] == sampleType;
        if (!listed)
            actualSampleType = codec->sample_fmts[0];
    }
    if (actualSampleType != sampleType)
        logPrintf("Info in %s, requested sample format %d, acutal sample format %d\n", functionName,
            sampleType, actualSampleType);

    int actualSampleRate = sampleRate;
    // supported_samplerates ends with 0; an unlisted rate falls back to the first entry, for
    // example 22050 to 96000 if that is listed first.
    if (codec->supported_samplerates)
    {
        bool listed = false;
        for (int i = 0; codec->supported_samplerates[i]; i++)
            listed = listed || codec->supported_samplerates[i] == sampleRate;
        if (!listed)
            actualSampleRate = codec->supported_samplerates[0];
    }
    if (actualSampleRate != sampleRate)
        logPrintf("Info in %s, requested sample rate %d, actual sample rate %d\n", functionName,
            sampleRate, actualSampleRate);

    AVChannelLayout requested = layoutFromBits(channelLayout);
    AVChannelLayout actual = requested;
    // The list ends with a layout of 0 channels. If the requested layout is unlisted, the listed
    // layout with the most channels is used, and the first one wins a tie.
    if (codec->ch_layouts)
    {
        const AVChannelLayout* most = nullptr;
        bool listed = false;
        for (int i = 0; codec->ch_layouts[i].nb_channels; i++)
        {
            const AVChannelLayout& l = codec->ch_layouts[i];
            if (av_channel_layout_compare(&l, &requested) == 0)
                listed = true;
            if (!most || l.nb_channels > most->nb_channels)
                most = &l;
        }
        if (!listed && most)
            av_channel_layout_copy(&actual, most);
    }
    if (av_channel_layout_compare(&actual, &requested) != 0)
        logPrintf("Info in %s, requested channel layout %s(%d), actual channel layout %s(%d)\n",
            functionName, layoutName(requested).c_str(), channelLayout, layoutName(actual).c_str(),
            layoutBits(actual));

    c->sample_fmt = AVSampleFormat(actualSampleType);
    c->sample_rate = actualSampleRate;
    av_channel_layout_copy(&c->ch_layout, &actual);
    c->bit_rate = bitRate;
    // Time stamps count samples at the rate the encoder really runs at.
    c->time_base = AVRational{1, actualSampleRate > 0 ? actualSampleRate : 1};
    stream->time_base = c->time_base;
    // Containers that keep codec headers globally need the encoder to emit extradata instead of
    // in-band headers.
    if (formatContext->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Both layouts are copies made here, so they are released before the encoder opens; the codec
    // context keeps its own copy.
    av_channel_layout_uninit(&requested);
    av_channel_layout_uninit(&actual);

    int ret = openEncoder(c, codec, nullptr, stream);
    if (ret < 0)
    {
        logPrintf("Error in %s, could not open audio codec: %s\n", functionName,
            ffmpegErrorText(ret).c_str());
        return nullptr;
    }
    // The context moves out only on success; otherwise it is freed when context leaves scope.
    if (encoderContext)
        *encoderContext = std::move(context);
    return stream;
}

FramePtr allocAudioFrame(int sampleType, int sampleRate, int channelLayout, int numSamples)
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
    {
        logPrintf("Error in %s, allocating an audio frame\n", "allocAudioFrame");
        return nullptr;
    }
    frame->format = sampleType;
    frame->sample_rate = sampleRate;
    AVChannelLayout layout = layoutFromBits(channelLayout);
    av_channel_layout_copy(&frame->ch_layout, &layout);
    frame->nb_samples = numSamples;
    // With numSamples 0 the frame carries format fields but no buffer.
    if (numSamples && av_frame_get_buffer(frame.get(), 0) < 0)
    {
        logPrintf("Error in %s, allocating an audio buffer\n", "allocAudioFrame");
        return nullptr;
    }
    return frame;
}

int writeAudioFrame(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, AVFrame* frame)
{
    return encodeAndWritePackets(formatContext, stream, encoderContext, frame, "writeAudioFrame",
        "Error in %s when encoding audio frame: %s\n", "Error in %s while writing audio frame: %s\n");
}

AudioStreamWriter::AudioStreamWriter()
    : formatContext(nullptr), stream(nullptr), convertedCapacity(0), frameSize(0), srcSampleType(-1), srcSampleRate(0), srcNumChannels(0), srcChannelLayout(0), sampleType(-1),
      sampleRate(0), numChannels(0), channelLayout(0), inputSampleCount(0), outputSampleCount(0),
      sampleCount(0), useExternalTimeStamp(false), firstTimeStamp(nullptr), microsecondsPerSample(0),
      lastPts(-1)
{
}

AudioStreamWriter::~AudioStreamWriter()
{
    close();
}

bool AudioStreamWriter::open(AVFormatContext* formatContext_, const std::string& encoderName,
    int64_t* firstTimeStamp_, int sampleType_, int channelLayout_, int sampleRate_, int bitRate)
{
    const char* functionName = "avp::AudioStreamWriter::open";
    close();

    // Any other encoder name passes AV_CODEC_ID_NONE, which leaves the codec choice to
    // addEncoderStream.
    int codecId = AV_CODEC_ID_NONE;
    if (encoderName == "aac")
        codecId = AV_CODEC_ID_AAC;
    else if (encoderName == "mp3")
        codecId = AV_CODEC_ID_MP3;

    srcSampleType = sampleType_;
    srcSampleRate = sampleRate_;
    srcChannelLayout = channelLayout_;
    {
        AVChannelLayout layout = layoutFromBits(channelLayout_);
        // An invalid or zero mask gives 0 channels, and then writeFrame accepts only frames that
        // also claim 0 channels.
        srcNumChannels = layout.nb_channels;
    }

    // FLV carries AAC at 44100 Hz.
    int encoderRate = srcSampleRate;
    std::string url = formatContext_->url ? formatContext_->url : "";
    if (isFlvOutput(url, formatContext_->oformat->name))
        encoderRate = 44100;

    stream = addAudioStream(formatContext_, codecId, srcSampleType, encoderRate, srcChannelLayout,
        bitRate, &codecContext);
    if (!stream)
    {
        logPrintf("Error in %s, ould not add audio stream.\n", functionName);
        close();
        return false;
    }
    // The encoder's real format can differ from the request; the resampler and both frames are
    // built from these values.
    sampleType = codecContext->sample_fmt;
    sampleRate = codecContext->sample_rate;
    numChannels = codecContext->ch_layout.nb_channels;
    channelLayout = layoutBits(codecContext->ch_layout);

    AVChannelLayout inLayout = layoutFromBits(srcChannelLayout);
    SwrContext* newResampler = nullptr;
    // The resampler maps the caller's layout, format and rate onto the encoder's.
    // swr_alloc_set_opts2 may leave a context even when it fails, so it is handed to the owner
    // before the check.
    int ret = swr_alloc_set_opts2(&newResampler, &codecContext->ch_layout, codecContext->sample_fmt,
        sampleRate, &inLayout, AVSampleFormat(srcSampleType), srcSampleRate, 0, nullptr);
    resampler.reset(newResampler);
    if (ret < 0 || !resampler)
    {
        logPrintf("Error in %s, ould not allocate resampler context\n", functionName);
        close();
        return false;
    }
    if (swr_init(resampler.get()) < 0)
    {
        logPrintf("Error in %s, failed to initialize the resampling context\n", functionName);
        close();
        return false;
    }

    // An encoder that leaves frame_size 0 takes frames of any length; 1024 samples per chunk is
    // then used.
    frameSize = codecContext->frame_size > 0 ? codecContext->frame_size : 1024;
    chunkFrame = allocAudioFrame(sampleType, sampleRate, channelLayout, frameSize);
    if (chunkFrame)
        chunker.init(chunkFrame->data, sampleRate, sampleType, numChannels, frameSize);
    // Twice a chunk is the first guess for one converted block; writeFrame grows it when a block
    // needs more.
    convertedCapacity = 2 * frameSize;
    convertedFrame = chunkFrame ? allocAudioFrame(sampleType, sampleRate, channelLayout, convertedCapacity)
                                : nullptr;
    if (!chunkFrame || !convertedFrame)
    {
        logPrintf("Error in %s, could not allocate audio frame\n", functionName);
        close();
        return false;
    }

    formatContext = formatContext_;
    // Example: at 48000 Hz one sample is 20.833 microseconds.
    microsecondsPerSample = 1 / double(sampleRate) * 1000000;
    // The origin is read through the pointer at every chunk, so its value when frames are written
    // counts, not its value here.
    useExternalTimeStamp = firstTimeStamp_ != nullptr;
    firstTimeStamp = firstTimeStamp_;
    return true;
}

bool AudioStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* functionName = "avp::AudioStreamWriter::writeFrame";
    if (!frame.data[0] || frame.mediaType != MediaTypeAudio || frame.numChannels != srcNumChannels ||
        frame.channelLayout != srcChannelLayout || frame.sampleType != srcSampleType || !resampler)
    {
        logPrintf("Error in %s, audio frame unmatched, frame data %p, media type %d, require %d, "
                  "num channels %d, required %d, channle layout %d, require %d, sample type %d, "
                  "require %d,  failed to write\n",
            functionName, (void*)frame.data[0], frame.mediaType, int(MediaTypeAudio),
            frame.numChannels, srcNumChannels, frame.channelLayout, srcChannelLayout,
            frame.sampleType, srcSampleType);
        return false;
    }

    // The upper bound on output samples for this call: the samples still held in the resampler
    // plus this frame, rescaled to the encoder rate and rounded up. With no delay, 1024 samples
    // from 44100 to 48000 give 1024 * 48000 / 44100 = 1114.6, so 1115.
    int64_t needed = av_rescale_rnd(swr_get_delay(resampler.get(), srcSampleRate) + frame.numSamples,
        sampleRate, srcSampleRate, AV_ROUND_UP);
    if (needed > convertedCapacity)
    {
        convertedFrame.reset();
        convertedCapacity = 0;
        // The 32 extra samples give room to spare so slightly larger blocks do not reallocate
        // every time.
        convertedFrame = allocAudioFrame(sampleType, sampleRate, channelLayout, int(needed + 32));
        if (!convertedFrame)
        {
            logPrintf("Error in %s, could not allocate audio frame\n", functionName);
            return false;
        }
        convertedCapacity = int(needed + 32);
    }

    int converted = swr_convert(resampler.get(), convertedFrame->data, int(needed),
        (const uint8_t**)frame.data, frame.numSamples);
    if (converted < 0)
    {
        logPrintf("Error in %s, could not convert audio samples\n", functionName);
        return false;
    }

    // The resampler holds samples back: the block starts that much earlier than the frame.
    int64_t blockTimeStamp = int64_t(
        (double(outputSampleCount) / sampleRate - double(inputSampleCount) / srcSampleRate) * 1000000 +
        frame.timeStamp + 0.5);
    // The chunker points into convertedFrame, so the block must be used up by the loop below
    // before the next call converts into the same buffer.
    chunker.push(convertedFrame->data, sampleRate, sampleType, numChannels, converted, blockTimeStamp);
    inputSampleCount += frame.numSamples;
    outputSampleCount += converted;

    while (chunker.pop())
    {
        // Without an external origin, pts is the number of samples already sent to the encoder,
        // which matches the time base of 1/sampleRate.
        int64_t pts = sampleCount;
        if (useExternalTimeStamp)
            pts = int64_t((chunker.chunkTimeStamp() - *firstTimeStamp) / microsecondsPerSample + 0.5);
        // Encoder frames never overlap or go backwards, whatever the jitter of the stamps.
        if (lastPts >= 0 && pts < lastPts + frameSize)
            pts = lastPts + frameSize;
        chunkFrame->pts = pts;
        lastPts = pts;
        int ret = writeAudioFrame(formatContext, stream, codecContext.get(), chunkFrame.get());
        int64_t countBefore = sampleCount;
        // The count advances even when writing failed; countBefore keeps the failed chunk's start
        // for the log.
        sampleCount += frameSize;
        if (ret != 0)
        {
            logPrintf("Error in %s, could not write audio frame, sampleCount = %d\n", functionName,
                int(countBefore));
            return false;
        }
        // The encoder may keep a reference to the chunk it was given.
        if (!av_frame_is_writable(chunkFrame.get()))
        {
            // av_frame_make_writable gives the frame a new buffer holding a copy of the data, so
            // the chunker must be pointed at the new planes, or the next chunk would write into
            // memory the encoder still holds.
            if (av_frame_make_writable(chunkFrame.get()) < 0)
            {
                logPrintf("Error in %s, could not allocate audio frame\n", functionName);
                return false;
            }
            chunker.setChunkPlanes(chunkFrame->data);
        }
    }
    return true;
}

void AudioStreamWriter::close()
{
    // Flushing comes first because it needs the codec context, stream and format context that are
    // freed or cleared below.
    drainEncoder(formatContext, stream, codecContext.get(), writeAudioFrame);
    convertedFrame.reset();
    chunkFrame.reset();
    resampler.reset();
    codecContext.reset();
    formatContext = nullptr;
    stream = nullptr;
    convertedCapacity = 0;
    frameSize = 0;
    srcSampleType = -1;
    srcSampleRate = 0;
    srcNumChannels = 0;
    srcChannelLayout = 0;
    sampleType = -1;
    sampleRate = 0;
    numChannels = 0;
    channelLayout = 0;
    inputSampleCount = 0;
    outputSampleCount = 0;
    sampleCount = 0;
    // The chunker keeps pointers into chunkFrame, which was just freed, so it is reset with it.
    chunker = AudioSampleChunker();
    useExternalTimeStamp = false;
    firstTimeStamp = nullptr;
    microsecondsPerSample = 0;
    lastPts = -1;
}

} // namespace avp
