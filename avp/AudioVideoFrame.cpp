/*
 * Holds video or audio frames as plane pointers and line sizes, plus an optional shared buffer
 * that owns the memory. The plane-pointer constructors only wrap the caller's memory. createVideo
 * and createAudio allocate and own it, and they keep the existing buffer when the format already
 * matches. deepCopyTo copies into a destination made this way. The pool hands out frames that
 * share one buffer with a stored copy and reuses a stored frame once the pool holds the only
 * reference to its buffer.
 */
#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <climits>
#include <cstdlib>
#include <cstring>

namespace avp
{

bool isAcceptedPixelType(int pixelType)
{
    return pixelType == PixelTypeYUV420P || pixelType == PixelTypeBGR24 || pixelType == PixelTypeNV12 ||
           pixelType == PixelTypeBGR32;
}

AudioVideoFrame::AudioVideoFrame(unsigned char** data_, int* steps_, int mediaType_, int pixelType_,
    int width_, int height_, int sampleType_, int numChannels_, int channelLayout_, int numSamples_,
    int64_t timeStamp_, int frameIndex_)
    : mediaType(mediaType_), pixelType(pixelType_), width(width_), height(height_),
      sampleType(sampleType_), numChannels(numChannels_), channelLayout(channelLayout_),
      numSamples(numSamples_), timeStamp(timeStamp_), frameIndex(frameIndex_)
{
    std::memset(data, 0, sizeof(data));
    std::memset(steps, 0, sizeof(steps));
    // Video keeps up to 4 planes with a line size each. Audio takes 8 plane pointers, so data_
    // must have 8 entries, but only one step. Any other media type leaves both arrays zeroed.
    if (mediaType == MediaTypeVideo)
    {
        for (int i = 0; i < 4; i++)
        {
            if (data_)
                data[i] = data_[i];
            if (steps_)
                steps[i] = steps_[i];
        }
    }
    else if (mediaType == MediaTypeAudio)
    {
        if (data_)
        {
            for (int i = 0; i < 8; i++)
                data[i] = data_[i];
        }
        if (steps_)
            steps[0] = steps_[0];
    }
}

AudioVideoFrame::AudioVideoFrame(unsigned char** data_, int step, int sampleType_, int numChannels_,
    int channelLayout_, int numSamples_, int64_t timeStamp_, int frameIndex_)
    : AudioVideoFrame(data_, &step, MediaTypeAudio, -1, 0, 0, sampleType_, numChannels_,
          channelLayout_, numSamples_, timeStamp_, frameIndex_)
{
}

AudioVideoFrame::AudioVideoFrame(unsigned char** data_, int* steps_, int pixelType_, int width_,
    int height_, int64_t timeStamp_, int frameIndex_)
    : AudioVideoFrame(data_, steps_, MediaTypeVideo, pixelType_, width_, height_, -1, 0, 0, 0,
          timeStamp_, frameIndex_)
{
}

void AudioVideoFrame::reset()
{
    *this = AudioVideoFrame();
}

bool AudioVideoFrame::createVideo(int pixelType_, int width_, int height_, int64_t timeStamp_, int frameIndex_)
{
    // A matching frame keeps its buffer, and possibly that buffer's current contents, and only
    // gets new stamps.
    if (mediaType == MediaTypeVideo && pixelType == pixelType_ && width == width_ && height == height_ && data[0])
    {
        timeStamp = timeStamp_;
        frameIndex = frameIndex_;
        return true;
    }

    // Cleared first, so every failure below leaves an empty frame; copies that share the old
    // buffer keep it alive.
    reset();
    if (pixelType_ == PixelTypeBGR24 || pixelType_ == PixelTypeBGR32)
    {
        if (width_ < 1 || height_ < 1)
            return false;
        // 64-bit arithmetic: the line size and the block must fit their types.
        const int64_t bytesPerPixel = pixelType_ == PixelTypeBGR24 ? 3 : 4;
        // The line size is rounded up to 128 bytes; BGR24 at width 100 gives 300, then 384. Every
        // row then starts 128-aligned, and the total size is a multiple of 128, which
        // aligned_alloc requires.
        const int64_t step = (bytesPerPixel * width_ + 127) / 128 * 128;
        if (step > INT_MAX)
            return false;
        const int64_t size = step * height_;
        if (static_cast<uint64_t>(size) > SIZE_MAX)
            return false;
        void* block = std::aligned_alloc(128, static_cast<size_t>(size));
        if (!block)
            return false;
        buffer.reset(static_cast<unsigned char*>(block), [](unsigned char* p) { std::free(p); });
        data[0] = static_cast<unsigned char*>(block);
        steps[0] = static_cast<int>(step);
    }
    else
    {
        const int avFormat = toAVPixelFormat(pixelType_);
        if (avFormat < 0)
            return false;
        uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
        int lineSizes[4] = {0, 0, 0, 0};
        if (av_image_alloc(planes, lineSizes, width_, height_, static_cast<AVPixelFormat>(avFormat), 16) < 0)
            return false;
        // av_image_alloc puts every plane in one block that starts at planes[0], so owning that
        // pointer frees them all.
        buffer.reset(planes[0], [](unsigned char* p) { av_free(p); });
        for (int i = 0; i < 4; i++)
        {
            data[i] = planes[i];
            steps[i] = lineSizes[i];
        }
    }
    mediaType = MediaTypeVideo;
    pixelType = pixelType_;
    width = width_;
    height = height_;
    timeStamp = timeStamp_;
    frameIndex = frameIndex_;
    return true;
}

bool isPlanarSampleType(int sampleType)
{
    // av_sample_fmt_is_planar is given only codes inside FFmpeg's range.
    if (sampleType < 0 || sampleType >= AV_SAMPLE_FMT_NB)
        return false;
    return av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleType)) != 0;
}

bool AudioVideoFrame::createAudio(int sampleType_, int numChannels_, int channelLayout_, int numSamples_,
    int64_t timeStamp_, int frameIndex_)
{
    // Reuse ignores channelLayout because it does not change the buffer size; the layout is just
    // replaced.
    if (mediaType == MediaTypeAudio && sampleType == sampleType_ && numChannels == numChannels_ &&
        numSamples == numSamples_ && data[0])
    {
        channelLayout = channelLayout_;
        timeStamp = timeStamp_;
        frameIndex = frameIndex_;
        return true;
    }

    reset();
    if (sampleType_ < 0 || sampleType_ >= AV_SAMPLE_FMT_NB || numChannels_ < 1 || numSamples_ < 1)
        return false;
    const bool planar = isPlanarSampleType(sampleType_);
    // One plane pointer per channel: a planar frame holds at most 8 channels.
    if (planar && numChannels_ > 8)
        return false;
    int lineSize = 0;
    // lineSize is the size of one plane when planar, or of the whole interleaved block. Example:
    // FLTP, 2 channels, 1024 samples gives a lineSize of 4096 and planes at block and block +
    // 4096.
    const int size = av_samples_get_buffer_size(&lineSize, numChannels_, numSamples_,
        static_cast<AVSampleFormat>(sampleType_), 0);
    if (size <= 0)
        return false;
    unsigned char* block = static_cast<unsigned char*>(av_malloc(size));
    if (!block)
        return false;
    buffer.reset(block, [](unsigned char* p) { av_free(p); });
    data[0] = block;
    steps[0] = lineSize;
    if (planar)
    {
        for (int i = 1; i < numChannels_; i++)
            data[i] = block + static_cast<size_t>(i) * lineSize;
    }
    mediaType = MediaTypeAudio;
    sampleType = sampleType_;
    numChannels = numChannels_;
    channelLayout = channelLayout_;
    numSamples = numSamples_;
    timeStamp = timeStamp_;
    frameIndex = frameIndex_;
    return true;
}

bool AudioVideoFrame::deepCopyTo(AudioVideoFrame& dst) const
{
    // Copying onto itself changes nothing; the result only says whether the frame holds data.
    if (&dst == this)
        return data[0] != nullptr;
    if (!data[0])
    {
        dst.reset();
        return false;
    }
    if (mediaType == MediaTypeVideo)
    {
        // createVideo may keep dst's existing buffer when its format matches, so the copy writes
        // into that memory.
        if (!dst.createVideo(pixelType, width, height, timeStamp, frameIndex))
            return false;
        const uint8_t* src[4] = {data[0], data[1], data[2], data[3]};
        av_image_copy(dst.data, dst.steps, src, steps, static_cast<AVPixelFormat>(toAVPixelFormat(pixelType)),
            width, height);
        return true;
    }
    if (mediaType == MediaTypeAudio)
    {
        if (!dst.createAudio(sampleType, numChannels, channelLayout, numSamples, timeStamp, frameIndex))
            return false;
        // Copies numSamples samples for each channel from offset 0, planar or interleaved as
        // sampleType says.
        av_samples_copy(dst.data, data, 0, 0, numSamples, numChannels, static_cast<AVSampleFormat>(sampleType));
        return true;
    }
    dst.reset();
    return false;
}

AudioVideoFrame AudioVideoFrame::deepCopy() const
{
    // A failed copy returns an empty frame.
    AudioVideoFrame out;
    deepCopyTo(out);
    return out;
}

AudioVideoFramePool::AudioVideoFramePool()
    : inited(false)
{
}

bool AudioVideoFramePool::initVideo(int pixelType, int width, int height)
{
    std::lock_guard<std::mutex> lock(mtx);
    frames.clear();
    prototype.reset();
    inited = false;
    // The prototype gets a buffer of its own only to prove the format can be allocated; that
    // buffer is never handed out.
    prototype.createVideo(pixelType, width, height, -1, -1);
    if (!prototype.data[0])
        return false;
    inited = true;
    return true;
}

bool AudioVideoFramePool::getFrame(AudioVideoFrame& frame)
{
    std::lock_guard<std::mutex> lock(mtx);
    if (!inited)
    {
        frame.reset();
        return false;
    }
    for (const AudioVideoFrame& f : frames)
    {
        // A use_count of 1 means only the pool's stored copy still holds this buffer, because
        // every frame handed out shares it and raises the count.
        if (f.buffer.use_count() == 1)
        {
            frame = f;
            frame.timeStamp = -1;
            frame.frameIndex = -1;
            return true;
        }
    }
    AudioVideoFrame f;
    // Later frames are built like the prototype: as audio when it is audio, otherwise as video.
    if (prototype.mediaType != MediaTypeAudio)
        f.createVideo(prototype.pixelType, prototype.width, prototype.height, -1, -1);
    else
        f.createAudio(prototype.sampleType, prototype.numChannels, prototype.channelLayout,
            prototype.numSamples, -1, -1);
    if (!f.data[0])
    {
        frame.reset();
        return false;
    }
    // The stored copy and the returned frame share one buffer, and the buffer becomes free again
    // once the caller lets go of it.
    frames.push_back(f);
    frame = f;
    return true;
}

void AudioVideoFramePool::clear()
{
    std::lock_guard<std::mutex> lock(mtx);
    // Frames already handed out keep their buffers through shared ownership; the pool only forgets
    // them.
    frames.clear();
    prototype.reset();
    inited = false;
}

} // namespace avp
