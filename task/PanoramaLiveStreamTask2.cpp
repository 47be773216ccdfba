/*
 * Forwards every public operation of the task unchanged to its Impl, which holds all state,
 * threads and queues. This class adds no checks of its own. Each operation's preconditions and
 * error reporting are those of the Impl method of the same name.
 */
#include "task/PanoramaLiveStreamTask2.h"

#include "task/PanoramaLiveStreamTask2Impl.h"

// Impl's constructor runs initAll, so a new task starts with sources closed, stitching and both
// outputs stopped, and empty logs.
PanoramaLiveStreamTask2::PanoramaLiveStreamTask2() : ptrImpl(new Impl) {}

// Defined here, where Impl is complete. Impl's destructor runs closeAll, so destroying the task
// closes the sources and joins the stitching thread and any output thread.
PanoramaLiveStreamTask2::~PanoramaLiveStreamTask2() = default;

bool PanoramaLiveStreamTask2::openAudioVideoSources(const std::vector<DeviceRecord>& videoDevices, int width,
    int height, int frameRate, bool openAudio, const DeviceRecord& audioDevice, int audioSampleRate)
{
    return ptrImpl->openAudioVideoSources(videoDevices, width, height, frameRate, openAudio, audioDevice,
        audioSampleRate);
}

bool PanoramaLiveStreamTask2::beginVideoStitch(const std::string& paramFile, int width, int height,
    bool highQualityBlend)
{
    return ptrImpl->beginVideoStitch(paramFile, width, height, highQualityBlend);
}

void PanoramaLiveStreamTask2::stopVideoStitch() { ptrImpl->stopVideoStitch(); }

bool PanoramaLiveStreamTask2::getStitchedVideoFrame(avp::AudioVideoFrame& frame)
{
    return ptrImpl->getStitchedVideoFrame(frame);
}

bool PanoramaLiveStreamTask2::openLiveStream(const std::string& url, int panoType, int width, int height,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate)
{
    return ptrImpl->openLiveStream(url, panoType, width, height, videoBitRate, encoder, preset, audioBitRate);
}

void PanoramaLiveStreamTask2::closeLiveStream() { ptrImpl->closeLiveStream(); }

bool PanoramaLiveStreamTask2::beginSaveToDisk(const std::string& dir, int panoType, int width, int height,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate, int segmentSeconds)
{
    return ptrImpl->beginSaveToDisk(dir, panoType, width, height, videoBitRate, encoder, preset, audioBitRate,
        segmentSeconds);
}

void PanoramaLiveStreamTask2::stopSaveToDisk() { ptrImpl->stopSaveToDisk(); }

bool PanoramaLiveStreamTask2::calcExposures(std::vector<double>& exposures)
{
    return ptrImpl->calcExposures(exposures);
}

bool PanoramaLiveStreamTask2::setExposures(const std::vector<double>& exposures)
{
    return ptrImpl->setExposures(exposures);
}

double PanoramaLiveStreamTask2::getVideoStitchFrameRate() { return ptrImpl->getVideoStitchFrameRate(); }

// The Impl folds pending losses into the totals before they are read, so the counts are current at
// the moment of the call.
void PanoramaLiveStreamTask2::getDroppedFrameCounts(std::vector<std::pair<std::string, long long>>& counts)
{
    ptrImpl->getDroppedFrameCounts(counts);
}

void PanoramaLiveStreamTask2::getLastSyncErrorMessage(std::string& text) { ptrImpl->getLastSyncErrorMessage(text); }

bool PanoramaLiveStreamTask2::hasAsyncErrorMessage() { return ptrImpl->hasAsyncErrorMessage(); }

// Takes one queued report per call. Once none is left, kind is AsyncErrorNone and text is empty.
void PanoramaLiveStreamTask2::getAsyncErrorMessage(std::string& text, int& kind)
{
    ptrImpl->getAsyncErrorMessage(text, kind);
}

// Reading the log empties it. Any due drop line is appended first, so it is part of what is
// returned.
void PanoramaLiveStreamTask2::getLog(std::string& text) { ptrImpl->getLog(text); }

bool PanoramaLiveStreamTask2::getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames)
{
    return ptrImpl->getVideoSourceFrames(frames);
}

void PanoramaLiveStreamTask2::initAll() { ptrImpl->initAll(); }

void PanoramaLiveStreamTask2::closeAll() { ptrImpl->closeAll(); }

int PanoramaLiveStreamTask2::getNumVideos() { return ptrImpl->getNumVideos(); }
