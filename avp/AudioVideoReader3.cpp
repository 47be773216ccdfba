/*
 * Decodes one input through a shared Impl. open resolves the input, including a capture-device
 * fallback when FFmpeg has no dshow demuxer. It then opens the best audio and/or video stream with
 * a stream reader each and caches their formats. read and readTo pull packets from the one
 * AVFormatContext and route each packet to the reader of its stream. A pending flag per reader
 * makes sure frames still buffered from the last packet are taken before the next packet is read.
 * At end of input the readers are drained with an empty packet. close releases the readers before
 * the input and resets every cached value; open calls it first, so a reader can be reopened.
 */
#include "avp/AudioVideoReader3.h"
#include "avp/FFmpegHandles.h"
#include "avp/StreamReader.h"
#include "avp/devices/CaptureDeviceProvider.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <memory>
#include <string>

namespace avp
{

struct AudioVideoReader3::Impl
{
    Impl();
    ~Impl();
    bool open(const char* url, bool openAudio, bool openVideo, int pixelType, const char* formatName,
        const OptionList& options);
    bool read(AudioVideoFrame& frame);
    bool readTo(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType);
    void close();

    InputFormatPtr formatContext;
    int videoIndex;
    int audioIndex;
    AVStream* audioStream;
    AVStream* videoStream;
    std::unique_ptr<AudioStreamReader> audioReader;
    std::unique_ptr<VideoStreamReader> videoReader;
    // The stream's own pixel type before any conversion; pixelType holds what the video reader
    // reports delivering.
    int srcPixelType;
    int pixelType;
    int width, height;
    double frameRate;
    int numVideoFrames;
    int srcSampleType;
    int sampleType;
    int numChannels;
    int channelLayout;
    int sampleRate;
    int numAudioFrames;
    // Gates read and readTo; it is set only at the very end of a fully successful open.
    bool opened;

    // Handed to FFmpeg at every open; aborts blocking reads when it returns non-zero.
    int (*interruptCallback)(void*) = nullptr;
    // Passed back to interruptCallback. Both are copied into the context only when open allocates
    // it, so later changes wait for the next open.
    void* interruptOpaque = nullptr;

    // Reading state: the packet in use, and which decoder may still hold frames of the
    // last packet it was given.
    PacketPtr packet;
    // True while the reader that was handed the last packet may still produce frames from it. Such
    // a reader is asked again with a null packet until it returns false.
    bool audioPending;
    bool videoPending;
};

AudioVideoReader3::Impl::Impl()
    : videoIndex(-1), audioIndex(-1), audioStream(nullptr), videoStream(nullptr), srcPixelType(-1), pixelType(-1), width(0), height(0),
      frameRate(0), numVideoFrames(0), srcSampleType(-1), sampleType(-1), numChannels(0), channelLayout(0),
      sampleRate(0), numAudioFrames(0), opened(false), audioPending(false), videoPending(false)
{
}

AudioVideoReader3::Impl::~Impl()
{
    close();
}

void AudioVideoReader3::Impl::close()
{
    // The decoders go before the input whose streams they read.
    audioReader.reset();
    videoReader.reset();
    formatContext.reset();
    // The reused packet goes with the input; open allocates a new one.
    packet.reset();
    videoIndex = -1;
    audioIndex = -1;
    audioStream = nullptr;
    videoStream = nullptr;
    srcPixelType = -1;
    pixelType = -1;
    width = 0;
    height = 0;
    frameRate = 0;
    numVideoFrames = 0;
    srcSampleType = -1;
    sampleType = -1;
    numChannels = 0;
    channelLayout = 0;
    sampleRate = 0;
    numAudioFrames = 0;
    opened = false;
    audioPending = false;
    videoPending = false;
}

bool AudioVideoReader3::Impl::open(const char* url, bool openAudio, bool openVideo, int wantedPixelType,
    const char* formatName, const OptionList& options)
{
    const char* funcName = "avp::AudioVideoReader3::Impl::open";
    // Closing first makes open restartable, and every failure below returns with the reader
    // closed.
    close();
    if (!openAudio && !openVideo)
    {
        logPrintf("Error in %s, at least audio or video should be opened\n", funcName);
        return false;
    }
    if (!url)
    {
        logPrintf("Error in %s, could not open source file %s\n", funcName, "(null)");
        return false;
    }
    initFFmpeg();

    // Only the capture fallback fills these. 0/0 leaves the stream's probed rate alone.
    int declaredRateNum = 0, declaredRateDen = 0;
    std::string inputUrl = url;
    std::string inputFormat = formatName ? formatName : "";
    OptionList inputOptions = options;
    // When FFmpeg has its own dshow demuxer, only "ar" is renamed and all other options pass
    // through unchanged.
    if (inputFormat == "dshow" && av_find_input_format("dshow"))
    {
        // The device's own name of the sample-rate option.
        for (auto& kv : inputOptions)
        {
            if (kv.first == "ar")
                kv.first = "sample_rate";
        }
    }
    else if (inputFormat == "dshow")
    {
        ResolvedInput resolved;
        if (!resolveCaptureInput(inputUrl, options, resolved))
        {
            logPrintf("Error in %s, could not open source file %s\n", funcName, url);
            return false;
        }
        inputUrl = resolved.url;
        inputFormat = resolved.formatName;
        inputOptions = resolved.options;
        declaredRateNum = resolved.frameRateNum;
        declaredRateDen = resolved.frameRateDen;
    }

    const AVInputFormat* format = nullptr;
    // An empty or unknown format name leaves format null, so FFmpeg probes the input itself.
    if (!inputFormat.empty())
    {
        format = av_find_input_format(inputFormat.c_str());
        if (format)
            logPrintf("Info in %s, input format %s found, used to open file %s\n", funcName, inputFormat.c_str(),
                inputUrl.c_str());
    }

    DictionaryPtr dict = toDictionary(inputOptions);
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
    {
        logPrintf("Error in %s, could not open source file %s\n", funcName, url);
        return false;
    }
    // Set before avformat_open_input so that the callback can also abort a connect or probe that
    // blocks.
    input->interrupt_callback.callback = interruptCallback;
    input->interrupt_callback.opaque = interruptOpaque;
    // Frees the context itself on failure.
    int ret = avformat_open_input(&input, inputUrl.c_str(), format, DictionaryArg(dict));
    if (ret < 0)
    {
        logPrintf("Error in %s, could not open source file %s\n", funcName, url);
        return false;
    }

    // From here on the context is owned by formatContext. Later failures only clear ok, so that
    // the single close() below releases whatever was opened.
    formatContext.reset(input);
    bool ok = true;
    if (avformat_find_stream_info(formatContext.get(), nullptr) < 0)
    {
        logPrintf("Error in %s, could not find stream information\n", funcName);
        ok = false;
    }
    if (ok && openAudio)
    {
        // The index of the best audio stream, or a negative error when there is none; the same
        // call picks the video stream below.
        ret = av_find_best_stream(formatContext.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (ret < 0)
        {
            logPrintf("Error in %s, could not find audio stream\n", funcName);
            ok = false;
        }
        else
        {
            audioIndex = ret;
            audioStream = formatContext->streams[audioIndex];
            audioReader.reset(new AudioStreamReader);
            if (!audioReader->open(formatContext.get(), audioIndex))
            {
                logPrintf("Error in %s, could not open audio stream\n", funcName);
                ok = false;
            }
            else
            {
                StreamInfo info;
                audioReader->getInfo(info);
                srcSampleType = info.sampleType;
                sampleType = info.sampleType;
                numChannels = info.numChannels;
                channelLayout = info.channelLayout;
                sampleRate = info.sampleRate;
                numAudioFrames = info.numFrames;
            }
        }
    }
    if (ok && openVideo)
    {
        ret = av_find_best_stream(formatContext.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (ret < 0)
        {
            logPrintf("Error in %s, could not find video stream\n", funcName);
            ok = false;
        }
        else
        {
            videoIndex = ret;
            videoStream = formatContext->streams[videoIndex];
            // A rate declared by the capture device is written into the stream before the video
            // reader is opened on it. For example, 30/1 replaces both the real and the average
            // rate.
            if (declaredRateNum > 0 && declaredRateDen > 0)
            {
                videoStream->r_frame_rate = AVRational{declaredRateNum, declaredRateDen};
                videoStream->avg_frame_rate = videoStream->r_frame_rate;
            }
            videoReader.reset(new VideoStreamReader);
            if (!videoReader->open(formatContext.get(), videoIndex, wantedPixelType))
            {
                logPrintf("Error in %s, could not open video stream\n", funcName);
                ok = false;
            }
            else
            {
                StreamInfo info;
                videoReader->getInfo(info);
                // Read from the stream parameters, not from the reader, so it keeps the decoder's
                // format even when wantedPixelType asks for a conversion.
                srcPixelType = fromAVPixelFormat(videoStream->codecpar->format);
                pixelType = info.pixelType;
                width = info.width;
                height = info.height;
                frameRate = info.frameRate;
                numVideoFrames = info.numFrames;
            }
        }
    }
    if (ok)
    {
        // One packet is allocated here and reused for every read; if the allocation fails, the
        // open fails.
        packet.reset(av_packet_alloc());
        ok = packet != nullptr;
    }
    if (!ok)
    {
        close();
        return false;
    }
    // Prints the input's layout through FFmpeg's logging.
    av_dump_format(formatContext.get(), 0, inputUrl.c_str(), 0);
    opened = true;
    return true;
}

bool AudioVideoReader3::Impl::read(AudioVideoFrame& frame)
{
    if (!opened)
        return false;
    // Loops until a frame comes out or the input ends. Packets of unopened streams, and packets
    // that yield no frame, simply lead to the next read.
    for (;;)
    {
        // Frames a decoder still holds from the last packet come first.
        if (audioPending)
        {
            if (audioReader->readFrame(nullptr, frame))
                return true;
            audioPending = false;
        }
        if (videoPending)
        {
            if (videoReader->readFrame(nullptr, frame))
                return true;
            videoPending = false;
        }

        // Any negative result is treated as end of input.
        if (readInputPacket(formatContext.get(), packet.get()) < 0)
        {
            // End of input: drain the decoders, audio first, one frame per call.
            AVPacket* flush = packet.get();
            // The packet is emptied, and that empty packet is what the readers get for draining.
            av_packet_unref(flush);
            // Every call after end of input reads again and comes back here. Audio is therefore
            // asked first each time, and video only once audio has nothing left.
            if (audioReader && audioReader->readFrame(flush, frame))
                return true;
            if (!videoReader)
                return false;
            return videoReader->readFrame(flush, frame);
        }
        // The reader consumes the packet; pending stays set only if a frame came out, so the next
        // call asks this reader again before reading on.
        if (audioReader && packet->stream_index == audioIndex)
        {
            audioPending = audioReader->readFrame(packet.get(), frame);
            if (audioPending)
                return true;
        }
        else if (videoReader && packet->stream_index == videoIndex)
        {
            videoPending = videoReader->readFrame(packet.get(), frame);
            if (videoPending)
                return true;
        }
        else
            av_packet_unref(packet.get());
    }
}

// Same loop as read, but each frame is written into the caller's frame of its kind. mediaType
// names the frame that was filled and is left untouched when the call returns false.
bool AudioVideoReader3::Impl::readTo(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType)
{
    if (!opened)
        return false;
    for (;;)
    {
        if (audioPending)
        {
            if (audioReader->readTo(nullptr, audioFrame))
            {
                mediaType = MediaTypeAudio;
                return true;
            }
            audioPending = false;
        }
        if (videoPending)
        {
            if (videoReader->readTo(nullptr, videoFrame))
            {
                mediaType = MediaTypeVideo;
                return true;
            }
            videoPending = false;
        }

        if (readInputPacket(formatContext.get(), packet.get()) < 0)
        {
            AVPacket* flush = packet.get();
            av_packet_unref(flush);
            if (audioReader && audioReader->readTo(flush, audioFrame))
            {
                mediaType = MediaTypeAudio;
                return true;
            }
            if (!videoReader)
                return false;
            if (videoReader->readTo(flush, videoFrame))
            {
                mediaType = MediaTypeVideo;
                return true;
            }
            // Both readers are drained: the input is finished.
            return false;
        }
        if (audioReader && packet->stream_index == audioIndex)
        {
            audioPending = audioReader->readTo(packet.get(), audioFrame);
            if (audioPending)
            {
                mediaType = MediaTypeAudio;
                return true;
            }
        }
        else if (videoReader && packet->stream_index == videoIndex)
        {
            videoPending = videoReader->readTo(packet.get(), videoFrame);
            if (videoPending)
            {
                mediaType = MediaTypeVideo;
                return true;
            }
        }
        else
            av_packet_unref(packet.get());
    }
}

// Copies of the reader share this Impl, so closing or reopening one copy affects them all.
AudioVideoReader3::AudioVideoReader3()
    : impl(std::make_shared<Impl>())
{
}

bool AudioVideoReader3::open(const char* url, bool openAudio, bool openVideo, int pixelType,
    const char* formatName, const OptionList& options)
{
    return impl->open(url, openAudio, openVideo, pixelType, formatName, options);
}

bool AudioVideoReader3::read(AudioVideoFrame& frame)
{
    return impl->read(frame);
}

bool AudioVideoReader3::readTo(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType)
{
    return impl->readTo(audioFrame, videoFrame, mediaType);
}

void AudioVideoReader3::close()
{
    impl->close();
}

// Only stored here; open copies the callback into the next context it allocates.
void AudioVideoReader3::setInterruptCallback(int (*callback)(void*), void* opaque)
{
    impl->interruptCallback = callback;
    impl->interruptOpaque = opaque;
}

// Each getter returns what open cached. After close or a failed open that is 0, or -1 for the type
// codes.
bool AudioVideoReader3::isOpened() const { return impl->opened; }
int AudioVideoReader3::getVideoPixelType() const { return impl->pixelType; }
int AudioVideoReader3::getVideoWidth() const { return impl->width; }
int AudioVideoReader3::getVideoHeight() const { return impl->height; }
double AudioVideoReader3::getVideoFrameRate() const { return impl->frameRate; }
int AudioVideoReader3::getVideoNumFrames() const { return impl->numVideoFrames; }
int AudioVideoReader3::getAudioSampleType() const { return impl->sampleType; }
int AudioVideoReader3::getAudioNumChannels() const { return impl->numChannels; }
int AudioVideoReader3::getAudioChannelLayout() const { return impl->channelLayout; }
int AudioVideoReader3::getAudioSampleRate() const { return impl->sampleRate; }
int AudioVideoReader3::getAudioNumFrames() const { return impl->numAudioFrames; }

} // namespace avp
