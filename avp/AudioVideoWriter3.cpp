#include "avp/AudioVideoWriter3.h"

#include "avp/AudioStreamWriter.h"
#include "avp/BuiltinCodecVideoStreamWriter.h"
#include "avp/HardwareVideoWriters.h"
#include "avp/RtspProbe.h"
#include "avp/StreamUrl.h"
#include "avp/StreamWriterUtil.h"

#include <strings.h>

extern "C" {
#include <libavformat/avformat.h>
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
    void close();

    AVFormatContext* formatContext = nullptr;
    std::unique_ptr<VideoStreamWriter> videoWriter;
    std::unique_ptr<AudioStreamWriter> audioWriter;
    int useExternalTimeStamp = 0;
    int64_t firstTimeStamp = -1;
    int firstTimeStampSet = 0;
    int opened = 0;
};

namespace
{

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

VideoStreamWriter* createVideoWriter(const std::string& encoderName)
{
    if (encoderName == "h264_qsv" || encoderName == "mpeg2_qsv")
        return createQsvVideoStreamWriter();
    if (encoderName == "nvenc_h264" || encoderName == "nvenc_hevc")
        return createNvVideoStreamWriter();
    if (encoderName == "h264_1")
        return new BuiltinCodecVideoStreamWriter2;
    return new BuiltinCodecVideoStreamWriter;
}

} // namespace

bool AudioVideoWriter3::Impl::open(const std::string& url, const std::string& format,
    bool openAudio, const std::string& audioEncoder, int sampleType, int channelLayout,
    int sampleRate, int audioBitRate, const std::string& videoEncoder, int pixelType, int width,
    int height, double frameRate, int videoBitRate, const OptionList& options)
{
    const char* functionName = "avp::AudioVideoWriter3::Impl::open";
    close();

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
    if (pixelType != PixelTypeYUV420P && pixelType != PixelTypeBGR24 && pixelType != PixelTypeNV12 &&
        pixelType != PixelTypeBGR32)
    {
        logPrintf("Error in %s, invalid pixel type %d\n", functionName, pixelType);
        return false;
    }

    const std::string loggedUrl = maskStreamUrl(url);
    if (startsWithNoCase(url, "rtsp") || strcasecmp(format.c_str(), "rtsp") == 0)
    {
        if (!probeRtspUrl(url))
        {
            logPrintf("Error in %s, cannot connect to url %s\n", functionName, loggedUrl.c_str());
            return false;
        }
    }

    avformat_alloc_output_context2(&formatContext, nullptr, format.empty() ? nullptr : format.c_str(),
        url.c_str());
    if (!formatContext)
    {
        logPrintf("Error in %s, could not alloc output format context\n", functionName);
        close();
        return false;
    }

    if (openAudio)
    {
        audioWriter.reset(new AudioStreamWriter);
        if (!audioWriter->open(formatContext, audioEncoder, &firstTimeStamp, sampleType,
                channelLayout, sampleRate, audioBitRate))
        {
            logPrintf("Error in %s, could not open audio stream\n", functionName);
            close();
            return false;
        }
    }

    videoWriter.reset(createVideoWriter(videoEncoder));
    if (!videoWriter ||
        !videoWriter->open(formatContext, videoEncoder, true, &firstTimeStamp, pixelType, width,
            height, frameRate, videoBitRate, options))
    {
        logPrintf("Error in %s, could not open video stream\n", functionName);
        close();
        return false;
    }

    av_dump_format(formatContext, 0, loggedUrl.c_str(), 1);

    if (!(formatContext->oformat->flags & AVFMT_NOFILE))
    {
        int ret = avio_open(&formatContext->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0)
        {
            logPrintf("Error in %s, could not open '%s': %s\n", functionName, loggedUrl.c_str(),
                ffmpegErrorText(ret).c_str());
            close();
            return false;
        }
    }

    int ret = avformat_write_header(formatContext, nullptr);
    if (ret < 0)
    {
        logPrintf("Error occurred in %s when opening output file: %s\n", functionName,
            ffmpegErrorText(ret).c_str());
        close();
        return false;
    }

    useExternalTimeStamp = 1;
    opened = 1;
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
            firstTimeStampSet = 1;
            logPrintf("Info in %s, use extern time stamp, first pts %s %lld\n", functionName,
                frame.mediaType == MediaTypeAudio ? "audio" : "video", (long long)frame.timeStamp);
        }
        if (frame.timeStamp < firstTimeStamp)
        {
            logPrintf("Info in %s, current frame time stamp %lld smaller than first time stamp %lld, "
                      "skip writing this frame\n",
                functionName, (long long)frame.timeStamp, (long long)firstTimeStamp);
            return true;
        }
    }
    if (frame.mediaType == MediaTypeAudio)
        return audioWriter ? audioWriter->writeFrame(frame) : false;
    return videoWriter ? videoWriter->writeFrame(frame) : false;
}

void AudioVideoWriter3::Impl::close()
{
    if (audioWriter)
    {
        audioWriter->close();
        audioWriter.reset();
    }
    if (videoWriter)
    {
        videoWriter->close();
        videoWriter.reset();
    }
    if (opened)
        av_write_trailer(formatContext);
    if (formatContext)
    {
        if (!(formatContext->oformat->flags & AVFMT_NOFILE))
            avio_closep(&formatContext->pb);
        avformat_free_context(formatContext);
    }
    formatContext = nullptr;
    useExternalTimeStamp = 0;
    firstTimeStamp = -1;
    firstTimeStampSet = 0;
    opened = 0;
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

void AudioVideoWriter3::close()
{
    ptrImpl->close();
}

bool isEncoderSupported(int encoderType)
{
    switch (encoderType)
    {
    case 0:
    case 1:
    case 2:
        return true;
    case 3:
        return probeNvEncoder();
    case 4:
        return probeQsvEncoder();
    default:
        return false;
    }
}

} // namespace avp
