#include "avp/VideoStreamWriter.h"

#include "avp/FrameTiming.h"

#include <algorithm>
#include <cmath>

namespace avp
{

bool frameRateToFraction(double frameRate, int& frameRateNum, int& frameRateDen, const char* caller)
{
    int n = int(frameRate + 0.5);
    if (std::fabs(n - frameRate) < 0.0001)
    {
        frameRateNum = n;
        frameRateDen = 1;
        return true;
    }
    n = int(frameRate * 1.001 + 0.5) * 1000;
    if (std::fabs(n - frameRate * 1001) < 10)
    {
        frameRateNum = n;
        frameRateDen = 1001;
        return true;
    }
    logPrintf("Error in %s, input fps converted to fractional %d / %d, invalid, denominator "
              "should be 1 or 1001, add video stream failed.\n",
        caller, int(frameRate * 10000 + 0.5), 10000);
    return false;
}

bool VideoStreamWriterBase::frameMatches(const AudioVideoFrame& frame, const char* functionName, bool ready) const
{
    if (frame.data[0] && frame.mediaType == MediaTypeVideo && frame.width == width && frame.height == height &&
        frame.pixelType == pixelType && ready)
        return true;
    logPrintf("Error in %s, video frame unmatched, frame data %p, media type %d, require %d, "
              "width %d, require %d, height %d, require %d, pixel type %d, require %d, "
              "failed to write\n",
        functionName, (void*)frame.data[0], frame.mediaType, int(MediaTypeVideo), frame.width, width, frame.height,
        height, frame.pixelType, pixelType);
    return false;
}

void VideoStreamWriterBase::storeCommonFields(AVFormatContext* formatContext_, bool useExternalTimeStamp_,
    int64_t* firstTimeStamp_, int pixelType_, int encoderPixelType_, int width_, int height_, double frameRate_)
{
    formatContext = formatContext_;
    useExternalTimeStamp = useExternalTimeStamp_ && firstTimeStamp_;
    firstTimeStamp = firstTimeStamp_;
    pixelType = pixelType_;
    encoderPixelType = encoderPixelType_;
    width = width_;
    height = height_;
    frameRate = frameRate_;
    frameCount = 0;
    lastPts = -1;
    lastTimeStamp = -1;
    skippedFrames.reset();
}

void VideoStreamWriterBase::resetCommonFields()
{
    scaler.reset();
    formatContext = nullptr;
    stream = nullptr;
    pixelType = -1;
    encoderPixelType = -1;
    width = 0;
    height = 0;
    frameCount = 0;
    frameRate = 0;
    useExternalTimeStamp = false;
    firstTimeStamp = nullptr;
    microsecondsPerFrame = 0;
    lastPts = -1;
    lastTimeStamp = -1;
}

int64_t VideoStreamWriterBase::framePts(int64_t timeStamp, const char* functionName)
{
    if (!useExternalTimeStamp)
        return frameCount;
    const double slot = (timeStamp - *firstTimeStamp) / microsecondsPerFrame;
    int64_t pts = int64_t(slot + 0.5);
    // A frame a little late rounds past the next slot: it keeps that slot when it follows the
    // last one by less than a frame and a half and is less than a frame late for it, so that
    // no slot stays empty and the frames after it keep their own.
    if (lastPts >= 0 && pts == lastPts + 2 && timeStamp - lastTimeStamp < microsecondsPerFrame * 1.5 &&
        slot < lastPts + 2)
        pts = lastPts + 1;
    if (lastPts >= 0 && pts <= lastPts)
    {
        // Capture jitter puts two frames in one slot: the later one moves on by a slot. A
        // frame further behind would drift the pictures away from the sound.
        if (pts == lastPts && timeStamp - lastTimeStamp >= microsecondsPerFrame / 2)
            pts = lastPts + 1;
        else
        {
            if (pts == lastPts)
                logPrintf("Warning in %s, incoming video frame pts equals last frame pts (%lld), "
                          "which may cause video encoder warning, skip writing this frame\n",
                    functionName, (long long)pts);
            else
                logPrintf("Warning in %s, incoming video frame pts (%lld) smaller than last frame "
                          "pts (%lld), skip writing this frame\n",
                    functionName, (long long)pts, (long long)lastPts);
            skippedFrames.add();
            return -1;
        }
    }
    // Slots this frame leaves empty that the gap in the stamps does not explain (the frame
    // before it took an earlier slot, or the camera is slower than the rate): lost here.
    if (lastPts >= 0 && pts > lastPts + 1)
        skippedFrames.add(std::max<long long>(0,
            pts - lastPts - 1 - framesMissingBetween(lastTimeStamp, timeStamp, microsecondsPerFrame)));
    lastTimeStamp = timeStamp;
    return pts;
}

} // namespace avp
