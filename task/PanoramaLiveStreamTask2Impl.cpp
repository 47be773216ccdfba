/*
 * Runs the live pipeline behind the task. A source fills the show buffer, procQueue and the two
 * output queues. procVideo, the one thread started by beginVideoStitch, pops each synchronised
 * camera set, renders it with the current exposure tables, pushes the panorama for preview and
 * feeds it to the live and recording outputs. Each output's settings are an immutable snapshot
 * swapped under settingsMutex, so the GUI thread can publish new ones while procVideo reads them.
 * Stops collect drop counts before tearing things down, so each loss is counted under the right
 * heading.
 */
#include "task/PanoramaLiveStreamTask2Impl.h"

#include "avp/AudioVideoGlobal.h"
#include "avp/StreamUrl.h"
#include "avp/VideoEncoders.h"
#include "engine/exposure/GainLUT.h"
#include "engine/log/Log.h"
#include "task/AudioVideoSource.h"
#include "task/TaskMessage.h"
#include "task/ThreadTag.h"

#include <chrono>
#include <cstdio>
#include <ctime>

// Builds the qualified name for log lines by string-literal concatenation, e.g.
// FUNC_NAME("closeAll").
#define FUNC_NAME(op) "PanoramaLiveStreamTask2::Impl::" op

PanoramaLiveStreamTask2::Impl::Impl()
{
    initAll();
}

PanoramaLiveStreamTask2::Impl::~Impl()
{
    closeAll();
}

// Keeps only the latest failure: the code's message, followed by a newline message and the reason
// when reason is non-empty.
void PanoramaLiveStreamTask2::Impl::setLastError(TaskMessageCode messageCode, const std::string& reason)
{
    lastSyncErrorMessage = getTaskMessage(messageCode);
    if (!reason.empty())
        lastSyncErrorMessage += getTaskMessage(MsgNewLine) + reason;
}

bool PanoramaLiveStreamTask2::Impl::openAudioVideoSources(const std::vector<DeviceRecord>& videoDevices,
    int width_, int height_, int frameRate_, bool openAudio, const DeviceRecord& audioDevice, int audioSampleRate_)
{
    // A source still held blocks a second open until closeAll resets it, even if that source's own
    // open failed.
    if (source)
    {
        logPrintf("Error in %s, audio video sources should be closed first before open again\n",
            FUNC_NAME("openAudioVideoSources"));
        setLastError(MsgSourcesRunning);
        return false;
    }
    // The source gets pointers to every queue and to finishFlag, so those members must outlive it.
    // closeAll resets the source before it clears them.
    return openSources(
        std::make_unique<FFmpegAudioVideoSource>(&syncedFramesBufferForShow, &procQueue, &live.queue, &save.queue,
            &finishFlag),
        videoDevices, width_, height_, frameRate_, openAudio, audioDevice, audioSampleRate_);
}

bool PanoramaLiveStreamTask2::Impl::openSources(std::unique_ptr<FFmpegAudioVideoSource> created,
    const std::vector<DeviceRecord>& videoDevices, int width_, int height_, int frameRate_, bool openAudio,
    const DeviceRecord& audioDevice, int audioSampleRate_)
{
    // source takes ownership before open is tried, so a failed open leaves it set, and src still
    // gives its lastErrorText.
    FFmpegAudioVideoSource* src = created.get();
    source = std::move(created);
    if (!src->open(videoDevices, width_, height_, frameRate_, openAudio, audioDevice, audioSampleRate_))
    {
        setLastError(MsgOpenVideoSourcesFailed, src->lastErrorText());
        return false;
    }
    // Sizes, rate and camera count are recorded only after a successful open.
    width = width_;
    height = height_;
    frameRate = frameRate_;
    numVideos = static_cast<int>(videoDevices.size());
    audioSampleRate = audioSampleRate_;
    sourcesOpened = true;
    audioOpened = src->getAudioSampleRate() > 0;
    // The recording thread opens its files long after this; it must never reach into a
    // source that closeAll may already have deleted.
    sourceAudio = SourceAudio();
    if (audioOpened)
        sourceAudio = {true, src->getAudioSampleType(), src->getAudioChannelLayout(), src->getAudioSampleRate()};
    // The per-camera drop counters are sized to the opened cameras and start from zero.
    drops.reset(numVideos);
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
    // Cleared first so that stopVideoStitch does nothing when any preparation step below fails.
    renderPrepared = false;
    // A failed step: its line, "Could not initialize stitching" and what is wrong on a line of its own.
    auto prepareFailed = [&](const char* line, const std::string& reason) {
        logPrintf(line, func);
        setLastError(MsgStitchInitFailed, reason);
        return false;
    };
    // A zero or negative size is rejected before the renderer sees it. For example, 0 x 1080 gives
    // "panorama size 0 x 1080: no picture to stitch".
    if (width_ <= 0 || height_ <= 0)
        return prepareFailed("Error in %s, could not prepare for video stitch\n",
            "panorama size " + std::to_string(width_) + " x " + std::to_string(height_) + ": no picture to stitch");
    // The renderer maps the camera size fixed at open (width, height) onto the requested panorama
    // size; blend mode 1 means high quality.
    if (!renderer.prepare(paramFile, highQualityBlend ? 1 : 0, cv::Size(width, height), cv::Size(width_, height_)))
        return prepareFailed("Error in %s, could not prepare for video stitch\n", renderer.lastErrorText());
    // The parameter file must describe exactly as many cameras as are open, since each set
    // procVideo renders carries one image per camera.
    if (renderer.getNumImages() != numVideos)
        return prepareFailed("Error in %s, num images in render not equal to num videos\n",
            paramFile + ": " + std::to_string(renderer.getNumImages()) + " cameras, but " + std::to_string(numVideos) +
                " cameras are open");
    // Page-locked frames that receive each downloaded panorama for the preview buffer.
    if (!procFramePool.init(sourcePixelType, stitchWidth, stitchHeight))
        return prepareFailed("Error in %s, could not init proc frame pool\n",
            "no page-locked memory for a " + std::to_string(stitchWidth) + " x " + std::to_string(stitchHeight) +
                " panorama");
    // Exposure correction is prepared with a fixed 960 x 480 size, whatever the panorama size.
    if (!visualCorrect.prepare(paramFile, cv::Size(width, height), cv::Size(960, 480)))
        return prepareFailed("Error in %s, could not prepare for exposure correct\n", visualCorrect.lastErrorText());
    renderPrepared = true;

    logPrintf("Info in %s, stitching param: width %d, height %d, high quality blend %d\n", func, stitchWidth,
        stitchHeight, highQualityBlend ? 1 : 0);
    appendLog(getTaskMessage(MsgStitchInitialized) + getTaskMessage(MsgNewLine));

    // Outputs that kept running while stitching was stopped take the new panorama size.
    followStitchSize();

    // Camera sets and previews left from an earlier run are dropped, so the first set popped is a
    // fresh one.
    procQueue.clear();
    stitchedFramesBufferForShow.clear();
    // What a running output still had queued when stitching stopped is its loss.
    live.queue.restart();
    save.queue.restart();
    // Caps the preview buffer and both output queues at 8 frames each.
    stitchedFramesBufferForShow.setMaxSize(8);
    live.queue.setMaxSize(8);
    save.queue.setMaxSize(8);

    procStop = false;
    // what the queue dropped before stitching began is not a loss
    collectDroppedFrames();
    procQueue.takeDropped();
    // Cleared before the thread starts, so collectDroppedFrames counts stitching-queue drops from
    // here on.
    stitchStopped = false;
    // procVideo reads procStop, finishFlag, the renderer and the pools, so all of them are set
    // before the thread starts.
    procThread = std::thread(&Impl::procVideo, this);
    appendLog(getTaskMessage(MsgStitchLaunched) + getTaskMessage(MsgNewLine));
    return true;
}

void PanoramaLiveStreamTask2::Impl::stopVideoStitch()
{
    // Returns at once when preparation failed or stitching is not running.
    if (!renderPrepared || stitchStopped)
        return;
    // The losses of the run; what the queue drops from now on is not one.
    collectDroppedFrames();
    // procStop ends the loop, and stopQueue releases procVideo from its wait on the queue, whose
    // predicate checks procStop.
    procStop = true;
    procQueue.stopQueue();
    // Joined before the renderer, exposure correction and frame pool are cleared, because
    // procVideo uses all three.
    if (procThread.joinable())
        procThread.join();
    renderer.clear();
    visualCorrect.clear();
    renderPrepared = false;
    stitchStopped = true;
    procFramePool.clear();
    appendLog(getTaskMessage(MsgStitchFinished) + getTaskMessage(MsgNewLine));
    reportDroppedFrames(std::chrono::steady_clock::now(), true, FUNC_NAME("stopVideoStitch"));
}

bool PanoramaLiveStreamTask2::Impl::getStitchedVideoFrame(avp::AudioVideoFrame& frame)
{
    PinnedFrame pinned;
    // Returns at once when the preview buffer is empty. frame is reset so that the caller never
    // sees an old picture.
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
    // Exposure changes are refused while either output runs.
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

    // Preview popping is switched off so that the GUI's getVideoSourceFrames cannot take the set
    // this loop waits for. It is switched back on whatever the outcome.
    sourceFramesForShowEnabled = false;
    std::vector<avp::AudioVideoFrame> frames;
    bool got = false;
    // Waits for one synchronised set, trying up to 32 times at 25 ms intervals, about 0.8 s in
    // all.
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
        // correct fills the exposures member with one value per camera. A failure or exception
        // clears the exposures and the tables, so rendering then runs without correction.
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
    // The new tables take effect from the next set procVideo renders.
    updateExposureLuts();
    return true;
}

bool PanoramaLiveStreamTask2::Impl::setExposures(const std::vector<double>& in)
{
    // Takes one exposure per open camera. A wrong length changes nothing and sets no last error
    // message.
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
    // Tables are built outside the lock and swapped in, so procVideo's copy under exposureMutex
    // waits only for the swap.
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
    // Pending losses are folded in first, so the totals are current.
    collectDroppedFrames();
    counts = drops.namedTotals();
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

void PanoramaLiveStreamTask2::Impl::collectDroppedFrames()
{
    DropAccounting::Counts lost;
    if (source)
        lost.cameras = source->takeDroppedCameraFrames();
    const long long stitching = procQueue.takeDropped();
    // The stitching queue's count is always taken, which resets it, but it is only counted while
    // stitching runs, because drops while stopped are not losses.
    if (!stitchStopped)
        lost.stitching = stitching;
    lost.live = live.takeDrops();
    lost.recording = save.takeDrops();
    // Sound losses from both outputs' queues and writers and from the microphone share one total.
    lost.sound = live.takeSoundDrops() + save.takeSoundDrops() + (source ? source->takeMissingSoundFrames() : 0);
    drops.collect(lost);
}

void PanoramaLiveStreamTask2::Impl::reportDroppedFrames(std::chrono::steady_clock::time_point now, bool force,
    const char* func)
{
    collectDroppedFrames();
    // An empty line means nothing is due now, and then nothing is appended or logged.
    const std::string line = drops.takeLine(now, force);
    if (line.empty())
        return;
    appendLog(line + getTaskMessage(MsgNewLine));
    // The program log keeps every line: after closeAll nothing reads the task log.
    logPrintf("Info in %s, %s\n", func, line.c_str());
}

void PanoramaLiveStreamTask2::Impl::getLog(std::string& text)
{
    // Due drop lines are appended before the log is taken, so they reach the caller.
    reportDroppedFrames(std::chrono::steady_clock::now());
    std::lock_guard<std::mutex> lock(logMutex);
    if (log.empty())
    {
        text.clear();
        return;
    }
    // Returns everything but the final character and empties the log, so the next call starts
    // fresh.
    text = log.substr(0, log.size() - 1);
    log.clear();
}

void PanoramaLiveStreamTask2::Impl::setAsyncErrorMessage(const std::string& text, int kind)
{
    std::lock_guard<std::mutex> lock(asyncMutex);
    hasAsyncError = true;
    // Reports queue up, and hasAsyncError stays set until the last one is taken.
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
    // The flag is cleared only when the queue is empty, so hasAsyncErrorMessage keeps reporting
    // until every message is read.
    if (asyncMessages.size() == 0)
        hasAsyncError = false;
}

bool PanoramaLiveStreamTask2::Impl::getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames)
{
    // While calcExposures waits for a set, the GUI gets nothing and the buffer is left for
    // calcExposures.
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
    // Puts every flag back in the stopped state: stitchStopped and both outputs' stopped are true,
    // and running is false.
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
    save.segmentSeconds = 0;
    save.running = false;
    save.stop = false;
    save.stopped = true;
    sourcePixelType = avp::PixelTypeBGR32;
    sourceMatType = CV_8UC4;
    // finishFlag, set by closeAll or by a failed frame, stays true until this line clears it, and
    // procVideo's loop does not run while it is true.
    finishFlag = false;
    sourceFramesForShowEnabled = true;
}

void PanoramaLiveStreamTask2::Impl::closeAll()
{
    // The source is closed first so that it stops filling the queues before anything downstream is
    // stopped.
    if (source)
    {
        source->close();
        // The cameras' last losses are the source's: reported before it goes.
        reportDroppedFrames(std::chrono::steady_clock::now(), true, FUNC_NAME("closeAll"));
        source.reset();
        sourcesOpened = false;
        audioOpened = false;
    }
    // Each stop checks its own state, so closeAll works whether or not stitching and the outputs
    // are running.
    stopVideoStitch();
    closeLiveStream();
    stopSaveToDisk();
    // Set after every thread is joined, and it stays set until initAll clears it.
    finishFlag = true;
    syncedFramesBufferForShow.clear();
    procQueue.clear();
    procFramePool.clear();
    stitchedFramesBufferForShow.clear();
    live.queue.clear();
    save.queue.clear();
}

std::shared_ptr<const OutputSettings> PanoramaLiveStreamTask2::Impl::loadSettings(
    const std::shared_ptr<const OutputSettings>& s)
{
    // Copies the pointer under settingsMutex, so a reader gets a whole snapshot even while
    // publishSettings swaps the slot. The copy keeps that snapshot alive after a swap.
    std::lock_guard<std::mutex> lock(settingsMutex);
    return s;
}

void PanoramaLiveStreamTask2::Impl::publishSettings(std::shared_ptr<const OutputSettings>& slot,
    std::shared_ptr<const OutputSettings> s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // The old snapshot moves into s and is released when s is destroyed, after the lock. procVideo
    // may still hold its own copy until its feed returns.
    slot.swap(s);
}

std::shared_ptr<const OutputSettings> PanoramaLiveStreamTask2::Impl::makeOutputSettings(const OutputFormat& format)
{
    auto s = std::make_shared<OutputSettings>();
    s->format = format;
    // Cube maps depend on the panorama height, so the snapshot records which height they were made
    // for.
    s->panoHeight = stitchHeight;
    if (format.panoType != 0)
        makeCubeMaps(format.panoType, format.height, stitchHeight, s->mapX, s->mapY);
    return s;
}

void PanoramaLiveStreamTask2::Impl::followStitchSize()
{
    // Called on the GUI thread while procVideo is not running.
    for (LiveOutput* output : {static_cast<LiveOutput*>(&live), static_cast<LiveOutput*>(&save)})
    {
        std::shared_ptr<const OutputSettings> s = loadSettings(output->settings);
        // Skips outputs that are closed, equirectangular, or already built for this height. For
        // example, a 3x2 output made for a 1920-row panorama stays as it is when stitching
        // restarts at 1920 rows.
        if (!s || s->format.panoType == 0 || s->panoHeight == stitchHeight)
            continue;
        // A copy with new maps is published instead of the snapshot being changed in place,
        // because published snapshots are never changed.
        auto updated = std::make_shared<OutputSettings>(*s);
        updated->mapX = gpu::GpuMat();
        updated->mapY = gpu::GpuMat();
        updated->panoHeight = stitchHeight;
        makeCubeMaps(s->format.panoType, s->format.height, stitchHeight, updated->mapX, updated->mapY);
        publishSettings(output->settings, updated);
    }
}

bool PanoramaLiveStreamTask2::Impl::openOutput(LiveOutput& output, const LiveOutputKind& kind, int panoType,
    int width_, int height_, int videoBitRate, const std::string& encoder, const std::string& videoEncoder,
    const std::string& preset, int audioBitRate, std::shared_ptr<const OutputSettings>& settings)
{
    const char* func = kind.functionName;
    if (!sourcesOpened || !source)
    {
        logPrintf("Error in %s, audio video sources not opened\n", func);
        setLastError(kind.noSourcesCode);
        return false;
    }
    if (!stitchRunning())
    {
        logPrintf("Error in %s, render not running, cannot launch %s\n", func, kind.activity);
        setLastError(kind.notStitchingCode);
        return false;
    }
    if (!output.stopped)
    {
        logPrintf("Error in %s, %s running, stop before launching new %s\n", func, kind.activity, kind.activity);
        setLastError(kind.runningCode);
        return false;
    }
    int acceptedType = 0;
    // An unknown panoType passes as equirectangular when width = 2 x height, and acceptedType
    // carries 0 onward.
    if (!checkOutputSize(panoType, width_, height_, acceptedType))
    {
        logPrintf("Error in %s, panoType(%d), width(%d), height(%d) not satisfy requirements\n", func, acceptedType,
            width_, height_);
        setLastError(kind.badSizeCode);
        return false;
    }
    // Each open gets its own page-locked pool sized to the output. Its pixel type depends on
    // whether the encoder is the software H.264 one.
    OutputFormat format{acceptedType, width_, height_, avp::isSoftwareH264(encoder),
        std::make_shared<PinnedFramePool>()};
    if (!format.pool->init(format.pixelType(), width_, height_))
    {
        logPrintf("Error in %s, could not init %s frame pool\n", func, output.poolName);
        setLastError(kind.badSizeCode);
        return false;
    }
    // settings is built here but published by startOutput only once the output is ready.
    settings = makeOutputSettings(format);
    output.format = format;
    output.videoBitRate = videoBitRate;
    output.videoEncoder = videoEncoder;
    output.preset = normalizePreset(preset);
    output.audioBitRate = audioBitRate;
    // An output opened without audio gets an empty SourceAudio, so it carries no sound format.
    output.audio = audioOpened ? sourceAudio : SourceAudio();
    // The frame rate is the sources' rate, not an output setting.
    output.frameRate = frameRate;
    return true;
}

void PanoramaLiveStreamTask2::Impl::startOutput(LiveOutput& output, std::shared_ptr<const OutputSettings> settings)
{
    // prepareStart runs first, then the snapshot is published, then the thread starts, so the
    // snapshot is in place before the thread runs.
    output.prepareStart();
    publishSettings(output.settings, std::move(settings));
    output.start(outputHost);
}

bool PanoramaLiveStreamTask2::Impl::stopOutput(LiveOutput& output)
{
    // When joinThread returns false nothing else is done, and the caller logs nothing.
    if (!output.joinThread())
        return false;
    // Settings are dropped only after the thread is joined, and drops are collected before
    // markStopped.
    publishSettings(output.settings, nullptr);
    collectDroppedFrames();
    output.markStopped();
    return true;
}

bool PanoramaLiveStreamTask2::Impl::openLiveStream(const std::string& url, int panoType, int width_, int height_,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate)
{
    static const LiveOutputKind kind = {FUNC_NAME("openLiveStream"), "live streaming", MsgLiveNoSources,
        MsgLiveNoStitch, MsgLiveRunning, MsgLiveBadParams};
    const char* func = kind.functionName;
    std::shared_ptr<const OutputSettings> settings;
    // The media library maps the encoder name to the one the writer uses. All shared checks run
    // before any connection is tried.
    if (!openOutput(live, kind, panoType, width_, height_, videoBitRate, encoder, avp::outputVideoEncoder(encoder),
            preset, audioBitRate, settings))
        return false;
    // A failed open: the task's message, and the reason on a line of its own.
    auto openFailed = [&](const std::string& reason) {
        logPrintf("Error in %s, Could not open streaming url with frame rate = %f and bit rate = %d\n", func,
            frameRate, live.videoBitRate);
        appendLog(getTaskMessage(MsgLiveLaunchFailed) + getTaskMessage(MsgNewLine));
        setLastError(MsgLiveLaunchFailed, reason);
        return false;
    };
    // Handed to FFmpeg, any other address is written as a local file or sent to the wrong peer.
    // Not echoed: what a mistyped address holds cannot be masked reliably.
    if (!avp::isLiveStreamAddress(url))
        return openFailed(std::string("not a live stream address: expected ") + avp::liveStreamAddressForm());

    // A stop does not cut a write short, so that the stream's end reaches the server.
    if (!live.open(url))
        return openFailed(live.lastErrorText());
    logPrintf("Info in %s, live stream params: url %s, pano type %d, width %d, height %d\n", func,
        avp::maskStreamUrl(live.url).c_str(), live.format.panoType, live.format.width, live.format.height);
    appendLog(getTaskMessage(MsgLiveConnected) + getTaskMessage(MsgNewLine));
    // The snapshot is published and the thread started only after the connection is open, so a
    // failed open leaves the output stopped.
    startOutput(live, settings);
    appendLog(getTaskMessage(MsgLiveLaunched) + getTaskMessage(MsgNewLine));
    return true;
}

void PanoramaLiveStreamTask2::Impl::closeLiveStream()
{
    if (!stopOutput(live))
        return;
    // An error end logs one line; a normal end logs both the finished and the disconnected
    // messages.
    if (live.endedWithError)
        appendLog(getTaskMessage(MsgLiveEndedWithError) + getTaskMessage(MsgNewLine));
    else
    {
        appendLog(getTaskMessage(MsgLiveFinished) + getTaskMessage(MsgNewLine));
        appendLog(getTaskMessage(MsgLiveDisconnected) + getTaskMessage(MsgNewLine));
    }
    reportDroppedFrames(std::chrono::steady_clock::now(), true, FUNC_NAME("closeLiveStream"));
}

bool PanoramaLiveStreamTask2::Impl::beginSaveToDisk(const std::string& dir, int panoType, int width_, int height_,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate, int segmentSeconds_)
{
    static const LiveOutputKind kind = {FUNC_NAME("beginSaveToDisk"), "saving to disk", MsgSaveNoSources,
        MsgSaveNoStitch, MsgSaveRunning, MsgSaveBadParams};
    std::shared_ptr<const OutputSettings> settings;
    if (!openOutput(save, kind, panoType, width_, height_, videoBitRate, encoder, avp::outputVideoEncoder(encoder),
            preset, audioBitRate, settings))
        return false;
    save.dir = recordingDir(dir);
    save.segmentSeconds = segmentSeconds_;

    // running is set before the thread starts, so procVideo may feed this output as soon as the
    // snapshot is published.
    save.running = true;
    logPrintf("Info in %s, save to disk params: dir %s, pano type %d, width %d, height %d\n", kind.functionName,
        save.dir.c_str(), save.format.panoType, save.format.width, save.format.height);
    startOutput(save, settings);
    appendLog(getTaskMessage(MsgSaveLaunched) + getTaskMessage(MsgNewLine));
    return true;
}

void PanoramaLiveStreamTask2::Impl::stopSaveToDisk()
{
    if (!stopOutput(save))
        return;
    appendLog(getTaskMessage(MsgSaveFinished) + getTaskMessage(MsgNewLine));
    reportDroppedFrames(std::chrono::steady_clock::now(), true, FUNC_NAME("stopSaveToDisk"));
}

unsigned int liveTaskThreadTag()
{
    return currentThreadTag();
}

void PanoramaLiveStreamTask2::Impl::procVideo()
{
    const char* func = FUNC_NAME("procVideo");
    // The tag identifies this thread's lines in the log.
    const unsigned int tag = liveTaskThreadTag();
    logPrintf("Thread %s [%8x] started\n", func, tag);

    try
    {
        // Camera count and frame rate are read once for the whole run, and sets of another size
        // are skipped.
        const int count = numVideos;
        // The rounded rate bounds a measurement window in frames; for example, 29.97 becomes 30.
        const int roundRate = static_cast<int>(frameRate + 0.5);
        std::vector<cv::Mat> images(count);
        gpu::GpuMat pano;
        // The live stream first, then the recording.
        struct OutputStage
        {
            LiveOutput& output;
            // Each output keeps its own conversion state across frames.
            LiveOutput::Conversion work;
        } outputs[] = {{live, {}}, {save, {}}};
        std::vector<std::vector<unsigned char>> tables;
        std::vector<gpu::HostMem> setImages;
        std::vector<int64_t> setTimeStamps;

        // The first set only starts the clock, and later sets are counted.
        bool clockStarted = false;
        auto windowStart = std::chrono::steady_clock::now();
        int counter = 0;

        while (!finishFlag && !procStop)
        {
            if (!procQueue.pop(setImages, setTimeStamps))
            {
                // An empty pop waits until the queue runs again or the loop must end, then
                // retries.
                procQueue.waitWhileStopped([&] { return finishFlag || procStop; });
                continue;
            }
            if (static_cast<int>(setImages.size()) != count)
                continue;

            if (!clockStarted)
            {
                clockStarted = true;
                windowStart = std::chrono::steady_clock::now();
                counter = 0;
            }
            else
            {
                ++counter;
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
                // A window closes after 30 counted sets at 29.97 fps, or after one second with at
                // least two sets. For example, 30 sets in 1.02 s give a rate of 30 / 1.02, about
                // 29.4.
                if ((seconds >= 1.0 && counter >= 2) || counter == roundRate)
                {
                    std::printf("%d  %f, %f\n", counter, seconds, counter / seconds);
                    std::fflush(stdout);
                    stitchFrameRate = counter / seconds;
                    windowStart = std::chrono::steady_clock::now();
                    counter = 0;
                }
            }

            for (int i = 0; i < count; ++i)
                images[i] = setImages[i].createMatHeader();
            // The first camera's time stamp dates the panorama, and it is -1 when the set has
            // none.
            const int64_t timeStamp = setTimeStamps.empty() ? -1 : setTimeStamps[0];

            bool failed = false;
            try
            {
                tables.clear();
                {
                    // Tables are copied under the lock, so a swap by the GUI thread cannot change
                    // them mid-render. Empty tables mean no correction.
                    std::lock_guard<std::mutex> lock(exposureMutex);
                    if (!luts.empty())
                        tables = luts;
                }
                if (!renderer.render(images, pano, tables))
                {
                    logPrintf("Error in %s [%8x], render failed\n", func, tag);
                    failed = true;
                }

                PinnedFrame stitched;
                if (!failed && !procFramePool.get(stitched))
                {
                    logPrintf("Error in %s [%8x], could not get cpu memory to copy from gpu\n", func, tag);
                    failed = true;
                }
                if (!failed)
                {
                    const avp::AudioVideoFrame& f = stitched.frame;
                    // The pool's frame must match the panorama's size and be BGR32 before the
                    // download writes into it.
                    if (f.width != stitchWidth || f.height != stitchHeight || f.pixelType != avp::PixelTypeBGR32)
                    {
                        logPrintf("Error in %s [%8x], render frame obtained from proc frame pool not satisfied, "
                                  "width = %d, height = %d, pixel type = %d, requires width = %d, height = %d, "
                                  "pixel type = %d\n",
                            func, tag, f.width, f.height, f.pixelType, stitchWidth, stitchHeight,
                            static_cast<int>(avp::PixelTypeBGR32));
                        failed = true;
                    }
                }
                if (!failed)
                {
                    cv::Mat dst = stitched.planes[0].createMatHeader();
                    pano.download(dst);
                    stitched.frame.timeStamp = timeStamp;
                    // The preview buffer gets the pinned frame, carrying the time stamp of its
                    // set.
                    stitchedFramesBufferForShow.push(stitched);
                }

                // The live stream is fed first. Once one output fails, the rest are skipped and
                // the loop ends.
                for (OutputStage& o : outputs)
                {
                    // Each output is fed only while it is running, with a fresh copy of its
                    // snapshot for this frame.
                    if (!failed && o.output.running &&
                        !o.output.feed(loadSettings(o.output.settings), pano, o.work, timeStamp, func, tag))
                        failed = true;
                }
            }
            catch (const std::exception& e)
            {
                logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
                failed = true;
            }
            if (failed)
            {
                // Any failure is reported once as a stitching error and sets finishFlag, which
                // ends this loop and is also held by the source.
                setAsyncErrorMessage(getTaskMessage(MsgStitchFrameFailed), AsyncErrorStitch);
                finishFlag = true;
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        setAsyncErrorMessage(getTaskMessage(MsgStitchFrameFailed), AsyncErrorStitch);
        finishFlag = true;
    }

    // Both output queues are stopped whether the loop ended normally or through a failure.
    live.queue.stopQueue();
    save.queue.stopQueue();
    logPrintf("Thread %s [%8x] end\n", func, tag);
}
