#include "avp/AudioVideoWriter3.h"

#include "avp/AudioStreamWriter.h"
#include "avp/BuiltinCodecVideoStreamWriter.h"
#include "avp/FFmpegHandles.h"
#include "avp/HardwareVideoWriters.h"
#include "avp/RtspProbe.h"
#include "avp/StreamUrl.h"
#include "avp/StreamWriterUtil.h"
#include "avp/VideoEncoders.h"
#include "platform/base/LossCounter.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace avp
{

struct AudioVideoWriter3::Impl
{
    Impl() = default;
    ~Impl() { close(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool open(const std::string& url, const std::string& format, bool openAudio,
        const std::string& audioEncoder, int sampleType, int channelLayout, int sampleRate,
        int audioBitRate, const std::string& videoEncoder, int pixelType, int width, int height,
        double frameRate, int videoBitRate, const OptionList& options);
    bool write(const AudioVideoFrame& frame);
    bool close();

    // FFmpeg's interrupt callback: ends a blocked network step once its deadline has passed.
    static int interrupted(void* opaque);
    void startStep(int timeoutMs);
    // Cuts a local file back to its last whole fragment after a failed write.
    void keepWrittenPart();

    OutputFormatPtr formatContext;
    std::unique_ptr<VideoStreamWriter> videoWriter;
    std::unique_ptr<AudioStreamWriter> audioWriter;
    bool useExternalTimeStamp = false;
    int64_t firstTimeStamp = -1;
    bool firstTimeStampSet = false;
    bool opened = false;

    int openTimeoutMs = 5000, writeTimeoutMs = 5000, closeTimeoutMs = 1500;
    std::atomic<int64_t> deadline{0}; // steady clock, nanoseconds; 0 for none
    std::string localFile;  // path of a local file output, else empty
    bool fragmented = false; // fragmented MP4: every successful write ends on a whole fragment
    int64_t goodSize = -1;  // bytes of the local file known to be whole
    int64_t headerSize = 0; // bytes written by open
    bool broken = false;    // a write failed on the output itself: nothing more goes in
    std::atomic<bool> expired{false}; // the current step ran past its deadline
    bool stepTimedOut = false;        // the last failed write or close did
    std::string maskedUrl;
    long long videoEncoded = 0;
    LossCounter videoSkipped;
    LossCounter audioSkipped; // stamped before the origin
    // Takes what the video writer did since it was last asked; called after every video
    // write and before the writer goes.
    void takeVideoCounts();
    // After a failed write or close: when the step ran out of time, says the peer stopped
    // answering.
    // True when it did.
    bool noteTimeout(const char* functionName, int timeoutMs);
    std::string lastError;  // why the last open, write or close failed on its peer, url masked
    // The reason of a failed step on the output: the peer's silence or FFmpeg's error text.
    void noteFailure(int error, const char* functionName, int timeoutMs);
};

namespace
{

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int AudioVideoWriter3::Impl::interrupted(void* opaque)
{
    Impl* impl = static_cast<Impl*>(opaque);
    int64_t d = impl->deadline.load();
    if (d > 0 && steadyNanoseconds() > d)
    {
        impl->expired = true;
        return 1;
    }
    return 0;
}

void AudioVideoWriter3::Impl::takeVideoCounts()
{
    if (!videoWriter)
        return;
    videoEncoded = videoWriter->frameCountSinceOpen();
    videoSkipped.add(videoWriter->takeSkippedFrames());
}

bool AudioVideoWriter3::Impl::noteTimeout(const char* functionName, int timeoutMs)
{
    if (!expired || maskedUrl.empty())
        return false;
    stepTimedOut = true;
    logPrintf("Error in %s, %s took nothing for %d ms: the peer stopped answering\n", functionName,
        maskedUrl.c_str(), timeoutMs);
    return true;
}

void AudioVideoWriter3::Impl::noteFailure(int error, const char* functionName, int timeoutMs)
{
    lastError = maskedUrl + ": " + ffmpegErrorText(error);
    if (noteTimeout(functionName, timeoutMs))
        lastError = maskedUrl + ": the peer stopped answering";
}

void AudioVideoWriter3::Impl::startStep(int timeoutMs)
{
    expired = false;
    deadline = timeoutMs > 0 ? steadyNanoseconds() + int64_t(timeoutMs) * 1000000 : 0;
}

void AudioVideoWriter3::Impl::keepWrittenPart()
{
    if (localFile.empty() || !fragmented || goodSize < 0)
        return;
    // Before the first whole fragment the file holds nothing that plays.
    if (goodSize <= headerSize)
    {
        unlink(localFile.c_str());
        return;
    }
    if (truncate(localFile.c_str(), goodSize) != 0)
        logPrintf("Warning in %s, could not cut '%s' back to its last whole fragment\n",
            "avp::AudioVideoWriter3::Impl", localFile.c_str());
}

namespace
{

std::unique_ptr<VideoStreamWriter> createVideoWriter(const std::string& encoderName)
{
    switch (videoWriterKind(encoderName))
    {
    case VideoWriterKind::QuickSync:
        return createQsvVideoStreamWriter();
    case VideoWriterKind::Nvenc:
        return createNvVideoStreamWriter();
    case VideoWriterKind::Builtin2:
        return std::unique_ptr<VideoStreamWriter>(new BuiltinCodecVideoStreamWriter2);
    case VideoWriterKind::Builtin:
        break;
    }
    return std::unique_ptr<VideoStreamWriter>(new BuiltinCodecVideoStreamWriter);
}

} // namespace

bool AudioVideoWriter3::Impl::open(const std::string& url, const std::string& format,
    bool openAudio, const std::string& audioEncoder, int sampleType, int channelLayout,
    int sampleRate, int audioBitRate, const std::string& videoEncoder, int pixelType, int width,
    int height, double frameRate, int videoBitRate, const OptionList& options)
{
    const char* functionName = "avp::AudioVideoWriter3::Impl::open";
    close();
    videoEncoded = 0;
    videoSkipped.reset();
    audioSkipped.reset();
    stepTimedOut = false;
    lastError.clear();

    if (openAudio && (sampleRate <= 0 || audioBitRate <= 0))
    {
        logPrintf("Error in %s, audio sample rate and audio bit rate should be larger than zero\n",
            functionName);
        return false;
    }
    if (!(frameRate > 0) || videoBitRate <= 0)
    {
        logPrintf("Error in %s, video frame rate and video bit rate should be larger than zero\n",
            functionName);
        return false;
    }
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1))
    {
        logPrintf("Error in %s, video width and height should be positive even numbers, but now %d %d\n",
            functionName, width, height);
        return false;
    }
    if (!isAcceptedPixelType(pixelType))
    {
        logPrintf("Error in %s, invalid pixel type %d\n", functionName, pixelType);
        return false;
    }

    const std::string loggedUrl = maskStreamUrl(url);
    maskedUrl = loggedUrl;
    if (isRtspOutput(url, format))
    {
        if (!probeRtspUrl(url))
        {
            logPrintf("Error in %s, cannot connect to url %s\n", functionName, loggedUrl.c_str());
            lastError = loggedUrl + ": no RTSP server answers";
            return false;
        }
    }

    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, format.empty() ? nullptr : format.c_str(), url.c_str());
    formatContext.reset(output);
    if (!formatContext)
    {
        logPrintf("Error in %s, could not alloc output format context\n", functionName);
        close();
        return false;
    }

    if (openAudio)
    {
        audioWriter.reset(new AudioStreamWriter);
        if (!audioWriter->open(output, audioEncoder, &firstTimeStamp, sampleType,
                channelLayout, sampleRate, audioBitRate))
        {
            logPrintf("Error in %s, could not open audio stream\n", functionName);
            close();
            return false;
        }
    }

    videoWriter = createVideoWriter(videoEncoder);
    if (!videoWriter ||
        !videoWriter->open(output, videoEncoder, true, &firstTimeStamp, pixelType, width,
            height, frameRate, videoBitRate, options))
    {
        logPrintf("Error in %s, could not open video stream\n", functionName);
        close();
        return false;
    }

    av_dump_format(output, 0, loggedUrl.c_str(), 1);

    // Every blocking step on a peer ends at its deadline.
    formatContext->interrupt_callback.callback = &Impl::interrupted;
    formatContext->interrupt_callback.opaque = this;
    startStep(openTimeoutMs);

    OptionList muxerOptionList;
    const char* muxerName = formatContext->oformat->name;
    if (strcmp(muxerName, "mp4") == 0 || strcmp(muxerName, "mov") == 0)
    {
        // Fragments cut at key frames and after 2 s at the latest, each flushed as it is
        // cut: a file cut off by a crash plays up to its last fragment. The index of the
        // fragments is written at close.
        fragmented = true;
        muxerOptionList = {{"movflags", "frag_keyframe+delay_moov+default_base_moof"}, {"frag_duration", "2000000"}};
        formatContext->flush_packets = 1;
    }

    // Packets leave in time order however long the video encoder holds its first packet:
    // with pictures far slower than their rate its look-ahead can pass the muxer's 10 s
    // default, sound would go out alone and fix the start before the pictures' first
    // decode stamps, which FLV refuses.
    formatContext->max_interleave_delta = 0;

    bool createdFile = false;
    if (!(formatContext->oformat->flags & AVFMT_NOFILE))
    {
        const char* protocol = avio_find_protocol_name(url.c_str());
        if (protocol && strcmp(protocol, "file") == 0)
        {
            localFile = url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
            struct stat st;
            createdFile = stat(localFile.c_str(), &st) != 0;
        }
        int ret = avio_open2(&formatContext->pb, url.c_str(), AVIO_FLAG_WRITE,
            &formatContext->interrupt_callback, nullptr);
        if (ret < 0)
        {
            logPrintf("Error in %s, could not open '%s': %s\n", functionName, loggedUrl.c_str(),
                ffmpegErrorText(ret).c_str());
            noteFailure(ret, functionName, openTimeoutMs);
            close();
            return false;
        }
    }

    DictionaryPtr muxerOptions = toDictionary(muxerOptionList);
    int ret = avformat_write_header(output, DictionaryArg(muxerOptions));
    if (ret >= 0 && formatContext->pb)
    {
        avio_flush(formatContext->pb);
        if (formatContext->pb->error < 0)
            ret = formatContext->pb->error;
    }
    if (ret < 0)
    {
        logPrintf("Error occurred in %s when opening output file: %s\n", functionName,
            ffmpegErrorText(ret).c_str());
        noteFailure(ret, functionName, openTimeoutMs);
        const std::string created = createdFile ? localFile : std::string();
        close();
        // Nothing of a half-opened output stays, not even an empty file.
        if (!created.empty())
            unlink(created.c_str());
        return false;
    }

    if (fragmented && formatContext->pb)
        headerSize = goodSize = avio_tell(formatContext->pb);
    deadline = 0;
    useExternalTimeStamp = true;
    opened = true;
    return true;
}

bool AudioVideoWriter3::Impl::write(const AudioVideoFrame& frame)
{
    const char* functionName = "avp::AudioVideoWriter3::Impl::write";
    if (!opened)
        return false;
    if (!frame.data[0])
    {
        logPrintf("Error in %s, frame data NULL, cannot write\n", functionName);
        return false;
    }
    if (frame.mediaType != MediaTypeAudio && frame.mediaType != MediaTypeVideo)
    {
        logPrintf("Error in %s, frame neither audio nor video, cannot write\n", functionName);
        return false;
    }
    if (useExternalTimeStamp)
    {
        if (!firstTimeStampSet)
        {
            firstTimeStamp = frame.timeStamp;
            firstTimeStampSet = true;
            logPrintf("Info in %s, use extern time stamp, first pts %s %lld\n", functionName,
                frame.mediaType == MediaTypeAudio ? "audio" : "video", (long long)frame.timeStamp);
        }
        if (frame.timeStamp < firstTimeStamp)
        {
            logPrintf("Info in %s, current frame time stamp %lld smaller than first time stamp %lld, "
                      "skip writing this frame\n",
                functionName, (long long)frame.timeStamp, (long long)firstTimeStamp);
            (frame.mediaType == MediaTypeAudio ? audioSkipped : videoSkipped).add();
            return true;
        }
    }
    if (broken)
        return false;
    startStep(writeTimeoutMs);
    bool ok;
    if (frame.mediaType == MediaTypeAudio)
        ok = audioWriter ? audioWriter->writeFrame(frame) : false;
    else
    {
        ok = videoWriter ? videoWriter->writeFrame(frame) : false;
        takeVideoCounts();
    }
    deadline = 0;
    if (!ok)
        noteFailure(formatContext->pb && formatContext->pb->error < 0 ? formatContext->pb->error : AVERROR_UNKNOWN,
            functionName, writeTimeoutMs);
    if (fragmented && formatContext->pb)
    {
        if (ok && formatContext->pb->error >= 0)
            goodSize = avio_tell(formatContext->pb);
        else if (formatContext->pb->error < 0)
        {
            if (ok)
                lastError = maskedUrl + ": " + ffmpegErrorText(formatContext->pb->error);
            // The output cannot take more: keep what is whole and write nothing further.
            ok = false;
            broken = true;
            keepWrittenPart();
        }
    }
    return ok;
}

bool AudioVideoWriter3::Impl::close()
{
    const char* functionName = "avp::AudioVideoWriter3::Impl::close";
    // Draining the encoders is encoding work besides its writes: it gets the write time-out,
    // the trailer and the last flush the close time-out.
    startStep(writeTimeoutMs);
    bool ok = true;
    if (audioWriter)
    {
        audioWriter->close();
        audioWriter.reset();
    }
    if (videoWriter)
    {
        takeVideoCounts();
        videoWriter->close();
        videoWriter.reset();
    }
    const bool drainExpired = expired;
    startStep(closeTimeoutMs);
    expired = drainExpired;
    if (opened && !broken)
    {
        int ret = av_write_trailer(formatContext.get());
        if (ret < 0)
        {
            logPrintf("Error in %s, could not write the trailer: %s\n", functionName, ffmpegErrorText(ret).c_str());
            lastError = maskedUrl + ": " + ffmpegErrorText(ret);
            ok = false;
        }
    }
    if (formatContext)
    {
        if (!(formatContext->oformat->flags & AVFMT_NOFILE) && formatContext->pb)
        {
            avio_flush(formatContext->pb);
            int ret = formatContext->pb->error;
            int closeRet = avio_closep(&formatContext->pb);
            if (ret >= 0)
                ret = closeRet;
            if (ret < 0 && opened && ok)
            {
                logPrintf("Error in %s, could not finish the output: %s\n", functionName,
                    ffmpegErrorText(ret).c_str());
                lastError = maskedUrl + ": " + ffmpegErrorText(ret);
                ok = false;
            }
        }
        formatContext.reset();
    }
    if (opened && (broken || !ok))
    {
        ok = false;
        if (noteTimeout(functionName, closeTimeoutMs))
            lastError = maskedUrl + ": the peer stopped answering";
        keepWrittenPart();
    }
    useExternalTimeStamp = false;
    firstTimeStamp = -1;
    firstTimeStampSet = false;
    opened = false;
    localFile.clear();
    fragmented = false;
    goodSize = -1;
    headerSize = 0;
    broken = false;
    deadline = 0;
    maskedUrl.clear();
    return ok;
}

AudioVideoWriter3::AudioVideoWriter3() : ptrImpl(std::make_shared<Impl>())
{
}

bool AudioVideoWriter3::open(const std::string& url, const std::string& format, bool openAudio,
    const std::string& audioEncoder, int sampleType, int channelLayout, int sampleRate,
    int audioBitRate, const std::string& videoEncoder, int pixelType, int width, int height,
    double frameRate, int videoBitRate, const OptionList& options)
{
    return ptrImpl->open(url, format, openAudio, audioEncoder, sampleType, channelLayout,
        sampleRate, audioBitRate, videoEncoder, pixelType, width, height, frameRate, videoBitRate,
        options);
}

bool AudioVideoWriter3::write(const AudioVideoFrame& frame)
{
    return ptrImpl->write(frame);
}

bool AudioVideoWriter3::close()
{
    return ptrImpl->close();
}

std::string AudioVideoWriter3::lastErrorText() const
{
    return ptrImpl->lastError;
}

void AudioVideoWriter3::setTimeouts(int openMs, int writeMs, int closeMs)
{
    ptrImpl->openTimeoutMs = openMs;
    ptrImpl->writeTimeoutMs = writeMs;
    ptrImpl->closeTimeoutMs = closeMs;
}

void AudioVideoWriter3::getVideoFrameCounts(long long& encoded, long long& skipped) const
{
    encoded = ptrImpl->videoEncoded;
    skipped = ptrImpl->videoSkipped.total();
}

long long AudioVideoWriter3::takeSkippedVideoFrames()
{
    return ptrImpl->videoSkipped.take();
}

long long AudioVideoWriter3::takeSkippedAudioFrames()
{
    return ptrImpl->audioSkipped.take();
}

bool AudioVideoWriter3::timedOut() const
{
    return ptrImpl->stepTimedOut;
}

bool isEncoderSupported(int encoderType)
{
    if (encoderType >= EncoderTypeBuiltinFirst && encoderType <= EncoderTypeBuiltinLast)
        return true;
    if (encoderType == EncoderTypeNvenc)
        return probeNvEncoder();
    if (encoderType == EncoderTypeQuickSync)
        return probeQsvEncoder();
    return false;
}

} // namespace avp
