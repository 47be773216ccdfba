#include "task/PanoramaLiveStreamTask2Impl.h"

#include "engine/exposure/GainLUT.h"
#include "engine/log/Log.h"
#include "task/AudioVideoSource.h"
#include "task/TaskMessage.h"

#include <chrono>

#define FUNC_NAME(op) "PanoramaLiveStreamTask2::Impl::" op

PanoramaLiveStreamTask2::Impl::Impl()
{
    initAll();
}

PanoramaLiveStreamTask2::Impl::~Impl()
{
    closeAll();
}

void PanoramaLiveStreamTask2::Impl::setLastError(TaskMessageCode messageCode)
{
    lastSyncErrorMessage = getTaskMessage(messageCode);
}

bool PanoramaLiveStreamTask2::Impl::openAudioVideoSources(const std::vector<DeviceRecord>& videoDevices,
    int width_, int height_, int frameRate_, bool openAudio, const DeviceRecord& audioDevice, int audioSampleRate_)
{
    if (source)
    {
        logPrintf("Error in %s, audio video sources should be closed first before open again\n",
            FUNC_NAME("openAudioVideoSources"));
        setLastError(MsgSourcesRunning);
        return false;
    }
    return openSources(
        std::make_unique<FFmpegAudioVideoSource>(&syncedFramesBufferForShow, &procQueue, &live.queue, &save.queue,
            &finishFlag),
        videoDevices, width_, height_, frameRate_, openAudio, audioDevice, audioSampleRate_);
}

bool PanoramaLiveStreamTask2::Impl::openSources(std::unique_ptr<FFmpegAudioVideoSource> created,
    const std::vector<DeviceRecord>& videoDevices, int width_, int height_, int frameRate_, bool openAudio,
    const DeviceRecord& audioDevice, int audioSampleRate_)
{
    FFmpegAudioVideoSource* src = created.get();
    source = std::move(created);
    if (!src->open(videoDevices, width_, height_, frameRate_, openAudio, audioDevice, audioSampleRate_))
        return false;
    width = width_;
    height = height_;
    frameRate = frameRate_;
    numVideos = static_cast<int>(videoDevices.size());
    audioSampleRate = audioSampleRate_;
    sourcesOpened = true;
    audioOpened = src->getAudioSampleRate() > 0;
    // The recording thread opens its files long after this; it must never reach into a
    // source that closeAll may already have deleted.
    audioSampleType = audioOpened ? src->getAudioSampleType() : 0;
    audioChannelLayout = audioOpened ? src->getAudioChannelLayout() : 0;
    audioSourceSampleRate = audioOpened ? src->getAudioSampleRate() : 0;
    return true;
}

bool PanoramaLiveStreamTask2::Impl::beginVideoStitch(const std::string& paramFile_, int width_, int height_,
    bool highQualityBlend)
{
    const char* func = FUNC_NAME("beginVideoStitch");
    if (!sourcesOpened || !source)
    {
        logPrintf("Error in %s, audio video sources not opened\n", func);
        setLastError(MsgStitchNoSources);
        return false;
    }
    if (!stitchStopped)
    {
        logPrintf("Error in %s, stitching running, stop before launching new stitching\n", func);
        setLastError(MsgStitchRunning);
        return false;
    }

    paramFile = paramFile_;
    stitchWidth = width_;
    stitchHeight = height_;
    renderPrepared = false;
    if (width_ <= 0 || height_ <= 0 ||
        !renderer.prepare(paramFile, highQualityBlend ? 1 : 0, cv::Size(width, height), cv::Size(width_, height_)))
    {
        logPrintf("Error in %s, could not prepare for video stitch\n", func);
        setLastError(MsgStitchInitFailed);
        return false;
    }
    if (renderer.getNumImages() != numVideos)
    {
        logPrintf("Error in %s, num images in render not equal to num videos\n", func);
        setLastError(MsgStitchInitFailed);
        return false;
    }
    if (!procFramePool.init(sourcePixelType, stitchWidth, stitchHeight))
    {
        logPrintf("Error in %s, could not init proc frame pool\n", func);
        setLastError(MsgStitchInitFailed);
        return false;
    }
    if (!visualCorrect.prepare(paramFile, cv::Size(width, height), cv::Size(960, 480)))
    {
        logPrintf("Error in %s, could not prepare for exposure correct\n", func);
        setLastError(MsgStitchInitFailed);
        return false;
    }
    renderPrepared = true;

    logPrintf("Info in %s, stitching param: width %d, height %d, high quality blend %d\n", func, stitchWidth,
        stitchHeight, highQualityBlend ? 1 : 0);
    appendLog(getTaskMessage(MsgStitchInitialized) + getTaskMessage(MsgNewLine));

    // Outputs that kept running while stitching was stopped take the new panorama size.
    followStitchSize();

    procQueue.clear();
    stitchedFramesBufferForShow.clear();
    live.queue.clear();
    save.queue.clear();
    stitchedFramesBufferForShow.setMaxSize(8);
    live.queue.setMaxSize(8);
    save.queue.setMaxSize(8);

    procStop = false;
    // what the queue dropped before stitching began is not a loss
    collectDroppedFrames();
    stitchingUnreported = 0;
    procQueue.takeDropped();
    stitchStopped = false;
    procThread = std::thread(&Impl::procVideo, this);
    appendLog(getTaskMessage(MsgStitchLaunched) + getTaskMessage(MsgNewLine));
    return true;
}

void PanoramaLiveStreamTask2::Impl::stopVideoStitch()
{
    if (!renderPrepared || stitchStopped)
        return;
    procStop = true;
    procQueue.stopQueue();
    if (procThread.joinable())
        procThread.join();
    renderer.clear();
    visualCorrect.clear();
    renderPrepared = false;
    stitchStopped = true;
    procFramePool.clear();
    appendLog(getTaskMessage(MsgStitchFinished) + getTaskMessage(MsgNewLine));
}

bool PanoramaLiveStreamTask2::Impl::getStitchedVideoFrame(avp::AudioVideoFrame& frame)
{
    PinnedFrame pinned;
    if (!stitchedFramesBufferForShow.pop(pinned))
    {
        frame = avp::AudioVideoFrame();
        return false;
    }
    frame = pinned.frame;
    return true;
}

bool PanoramaLiveStreamTask2::Impl::calcExposures(std::vector<double>& out)
{
    const char* func = FUNC_NAME("calcExposures");
    out.clear();
    if (!sourcesOpened || !source)
    {
        logPrintf("Error in %s, audio video sources not opened\n", func);
        setLastError(MsgExposureNoSources);
        return false;
    }
    if (!stitchRunning())
    {
        logPrintf("Error in %s, render not running, cannot apply exposure correct\n", func);
        setLastError(MsgExposureNoStitch);
        return false;
    }
    if (!live.stopped)
    {
        logPrintf("Error in %s, live streaming running, stop before applying exposure correct\n", func);
        setLastError(MsgExposureLiveRunning);
        return false;
    }
    if (!save.stopped)
    {
        logPrintf("Error in %s, saving to disk running, stop before applying exposure correct\n", func);
        setLastError(MsgExposureSaveRunning);
        return false;
    }

    sourceFramesForShowEnabled = false;
    std::vector<avp::AudioVideoFrame> frames;
    bool got = false;
    for (int attempt = 0; attempt < 32; ++attempt)
    {
        if (syncedFramesBufferForShow.pop(frames))
        {
            got = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    sourceFramesForShowEnabled = true;
    if (!got)
    {
        logPrintf("Error in %s, could not get frames from synced frames buffer for show, so exposure correct "
                  "failed\n",
            func);
        setLastError(MsgExposureFailed);
        return false;
    }

    std::vector<cv::Mat> images;
    for (const avp::AudioVideoFrame& f : frames)
        images.emplace_back(f.height, f.width, sourceMatType, f.data[0], static_cast<size_t>(f.steps[0]));
    bool ok = false;
    try
    {
        ok = visualCorrect.correct(images, exposures);
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s, exception caught: %s\n", func, e.what());
        ok = false;
    }
    if (!ok)
    {
        setLastError(MsgExposureFailed);
        clearExposures();
        logPrintf("Error in %s, exposure correct failed\n", func);
        return false;
    }
    out = exposures;
    updateExposureLuts();
    return true;
}

bool PanoramaLiveStreamTask2::Impl::setExposures(const std::vector<double>& in)
{
    if (static_cast<int>(in.size()) != numVideos)
    {
        logPrintf("Error in %s, input exposures vector length invalid\n", FUNC_NAME("setExposures"));
        return false;
    }
    exposures = in;
    updateExposureLuts();
    return true;
}

void PanoramaLiveStreamTask2::Impl::updateExposureLuts()
{
    std::vector<std::vector<unsigned char>> tables;
    getLUTs(exposures, tables);
    std::lock_guard<std::mutex> lock(exposureMutex);
    luts.swap(tables);
}

void PanoramaLiveStreamTask2::Impl::clearExposures()
{
    exposures.clear();
    std::lock_guard<std::mutex> lock(exposureMutex);
    luts.clear();
}

double PanoramaLiveStreamTask2::Impl::getVideoStitchFrameRate()
{
    return stitchFrameRate;
}

void PanoramaLiveStreamTask2::Impl::getDroppedFrameCounts(std::vector<std::pair<std::string, long long>>& counts)
{
    counts.clear();
    if (source)
    {
        const std::vector<long long> cameras = source->getDroppedCameraFrames();
        for (std::size_t i = 0; i < cameras.size(); ++i)
            counts.emplace_back("camera " + std::to_string(i), cameras[i]);
    }
    counts.emplace_back("stitching input", procQueue.dropped());
    collectDroppedFrames();
    counts.emplace_back("live", live.drops);
    counts.emplace_back("recording", save.drops);
}

void PanoramaLiveStreamTask2::Impl::getLastSyncErrorMessage(std::string& text)
{
    text = lastSyncErrorMessage;
}

void PanoramaLiveStreamTask2::Impl::appendLog(const std::string& text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    log += text;
}

void PanoramaLiveStreamTask2::Impl::takeOutputDrops(LiveOutput& output)
{
    const long long skipped = output.skipped.load();
    const long long lost = output.queue.takeDropped() + skipped - output.skippedTaken;
    output.skippedTaken = skipped;
    // A queue without its consumer drops everything it is given; that is no loss.
    if (output.stopped)
        return;
    output.drops += lost;
    output.unreported += lost;
}

void PanoramaLiveStreamTask2::Impl::addWriterSkips(const avp::AudioVideoWriter3& writer, long long& seen,
    LiveOutput& output)
{
    long long encoded = 0, skipped = 0;
    writer.getVideoFrameCounts(encoded, skipped);
    output.skipped += skipped - seen;
    seen = skipped;
}

void PanoramaLiveStreamTask2::Impl::collectDroppedFrames()
{
    const std::vector<long long> cameras = source ? source->takeDroppedCameraFrames() : std::vector<long long>();
    if (camerasUnreported.size() != cameras.size())
        camerasUnreported.assign(cameras.size(), 0);
    for (std::size_t i = 0; i < cameras.size(); ++i)
        camerasUnreported[i] += cameras[i];
    const long long stitching = procQueue.takeDropped();
    if (!stitchStopped)
        stitchingUnreported += stitching;
    takeOutputDrops(live);
    takeOutputDrops(save);
}

void PanoramaLiveStreamTask2::Impl::reportDroppedFrames(std::chrono::steady_clock::time_point now)
{
    collectDroppedFrames();
    if (dropLineWritten && now - lastDropLine < std::chrono::seconds(10))
        return;
    long long total = stitchingUnreported + live.unreported + save.unreported;
    std::string line = getTaskMessage(MsgFramesDropped) + getTaskMessage(MsgColon) + " cameras";
    for (long long n : camerasUnreported)
    {
        total += n;
        line += " " + std::to_string(n);
    }
    if (total == 0)
        return;
    line += ", stitching " + std::to_string(stitchingUnreported) + ", live " + std::to_string(live.unreported) +
        ", recording " + std::to_string(save.unreported);
    appendLog(line + getTaskMessage(MsgNewLine));
    camerasUnreported.assign(camerasUnreported.size(), 0);
    stitchingUnreported = live.unreported = save.unreported = 0;
    dropLineWritten = true;
    lastDropLine = now;
}

void PanoramaLiveStreamTask2::Impl::getLog(std::string& text)
{
    reportDroppedFrames(std::chrono::steady_clock::now());
    std::lock_guard<std::mutex> lock(logMutex);
    if (log.empty())
    {
        text.clear();
        return;
    }
    text = log.substr(0, log.size() - 1);
    log.clear();
}

void PanoramaLiveStreamTask2::Impl::setAsyncErrorMessage(const std::string& text, int kind)
{
    std::lock_guard<std::mutex> lock(asyncMutex);
    hasAsyncError = true;
    asyncMessages.push(kind, text);
}

bool PanoramaLiveStreamTask2::Impl::hasAsyncErrorMessage()
{
    return hasAsyncError;
}

void PanoramaLiveStreamTask2::Impl::getAsyncErrorMessage(std::string& text, int& kind)
{
    std::lock_guard<std::mutex> lock(asyncMutex);
    if (!hasAsyncError)
    {
        text.clear();
        kind = AsyncErrorNone;
        return;
    }
    std::pair<int, std::string> message;
    asyncMessages.pop(message);
    kind = message.first;
    text = message.second;
    if (asyncMessages.size() == 0)
        hasAsyncError = false;
}

bool PanoramaLiveStreamTask2::Impl::getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames)
{
    if (!sourceFramesForShowEnabled)
    {
        frames.clear();
        return false;
    }
    return syncedFramesBufferForShow.pop(frames);
}

int PanoramaLiveStreamTask2::Impl::getNumVideos()
{
    return numVideos;
}

void PanoramaLiveStreamTask2::Impl::initAll()
{
    stitchFrameRate = 0;
    lastSyncErrorMessage.clear();
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        hasAsyncError = false;
        asyncMessages.clear();
    }
    {
        std::lock_guard<std::mutex> lock(logMutex);
        log.clear();
    }
    frameRate = 0;
    numVideos = 0;
    sourcesOpened = false;
    audioSampleRate = 0;
    audioOpened = false;
    renderPrepared = false;
    procStop = false;
    stitchStopped = true;
    live.videoBitRate = 0;
    live.audioBitRate = 0;
    live.running = false;
    live.stop = false;
    live.stopped = true;
    save.videoBitRate = 0;
    save.audioBitRate = 0;
    segmentSeconds = 0;
    save.running = false;
    save.stop = false;
    save.stopped = true;
    sourcePixelType = avp::PixelTypeBGR32;
    sourceMatType = CV_8UC4;
    finishFlag = false;
    sourceFramesForShowEnabled = true;
}

void PanoramaLiveStreamTask2::Impl::closeAll()
{
    if (source)
    {
        source->close();
        source.reset();
        sourcesOpened = false;
        audioOpened = false;
    }
    stopVideoStitch();
    closeLiveStream();
    stopSaveToDisk();
    finishFlag = true;
    syncedFramesBufferForShow.clear();
    procQueue.clear();
    procFramePool.clear();
    stitchedFramesBufferForShow.clear();
    live.queue.clear();
    save.queue.clear();
}

PanoramaLiveStreamTask2::PanoramaLiveStreamTask2() : ptrImpl(new Impl) {}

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

void PanoramaLiveStreamTask2::getDroppedFrameCounts(std::vector<std::pair<std::string, long long>>& counts)
{
    ptrImpl->getDroppedFrameCounts(counts);
}

void PanoramaLiveStreamTask2::getLastSyncErrorMessage(std::string& text) { ptrImpl->getLastSyncErrorMessage(text); }

bool PanoramaLiveStreamTask2::hasAsyncErrorMessage() { return ptrImpl->hasAsyncErrorMessage(); }

void PanoramaLiveStreamTask2::getAsyncErrorMessage(std::string& text, int& kind)
{
    ptrImpl->getAsyncErrorMessage(text, kind);
}

void PanoramaLiveStreamTask2::getLog(std::string& text) { ptrImpl->getLog(text); }

bool PanoramaLiveStreamTask2::getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames)
{
    return ptrImpl->getVideoSourceFrames(frames);
}

void PanoramaLiveStreamTask2::initAll() { ptrImpl->initAll(); }

void PanoramaLiveStreamTask2::closeAll() { ptrImpl->closeAll(); }

int PanoramaLiveStreamTask2::getNumVideos() { return ptrImpl->getNumVideos(); }
