/*
 * Opens, starts and stops the task's two outputs on the GUI thread, and publishes the settings
 * procVideo reads for each. Settings sit in a shared_ptr slot guarded by settingsMutex:
 * loadSettings copies it under the lock and publishSettings swaps in a new object, so a reader
 * keeps what it loaded while new settings are published. openLiveStream and beginSaveToDisk check
 * and configure an output through openOutput, then startOutput publishes its settings and starts
 * its thread. closeLiveStream and stopSaveToDisk go through stopOutput, which ends the thread
 * before it withdraws the settings.
 */
#include "task/PanoramaLiveStreamTask2Impl.h"

#include "avp/AudioVideoGlobal.h"
#include "avp/StreamUrl.h"
#include "engine/log/Log.h"
#include "task/TaskMessage.h"

// Adjacent string literals join, so FUNC_NAME("openLiveStream") is one literal with the class
// prefix, usable in the static kind tables.
#define FUNC_NAME(op) "PanoramaLiveStreamTask2::Impl::" op

std::shared_ptr<const OutputSettings> PanoramaLiveStreamTask2::Impl::loadSettings(
    const std::shared_ptr<const OutputSettings>& s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // The copy is made under the lock, and the returned shared_ptr keeps the settings alive after
    // the slot is swapped.
    return s;
}

void PanoramaLiveStreamTask2::Impl::publishSettings(std::shared_ptr<const OutputSettings>& slot,
    std::shared_ptr<const OutputSettings> s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // Swapping leaves the previous settings in s, so they are released as s goes rather than
    // overwritten inside the slot.
    slot.swap(s);
}

std::shared_ptr<const OutputSettings> PanoramaLiveStreamTask2::Impl::makeOutputSettings(int panoType, int width_,
    int height_, const std::string& encoder, std::shared_ptr<PinnedFramePool> pool)
{
    auto s = std::make_shared<OutputSettings>();
    s->panoType = panoType;
    s->width = width_;
    s->height = height_;
    s->x264 = isSoftwareH264(encoder);
    // The pool's pixel type in openOutput follows the same isSoftwareH264 test, so pooled frames
    // match these settings and pass feed's format check.
    s->pixelType = s->x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12;
    s->panoHeight = stitchHeight;
    if (panoType != 0)
        makeCubeMaps(panoType, height_, stitchHeight, s->mapX, s->mapY);
    s->pool = std::move(pool);
    return s;
}

void PanoramaLiveStreamTask2::Impl::followStitchSize()
{
    // Called on the GUI thread while procVideo is not running.
    for (LiveOutput* output : {&live, &save})
    {
        std::shared_ptr<const OutputSettings> s = loadSettings(output->settings);
        // Only cube-mapped outputs depend on the stitch height. An unchanged height keeps the
        // published settings, so procVideo's converter is not prepared again.
        if (!s || s->panoType == 0 || s->panoHeight == stitchHeight)
            continue;
        // Published settings are not changed in place: a copy with new maps is published, and its
        // new owner makes feed prepare the converter again.
        auto updated = std::make_shared<OutputSettings>(*s);
        updated->mapX = gpu::GpuMat();
        updated->mapY = gpu::GpuMat();
        updated->panoHeight = stitchHeight;
        makeCubeMaps(s->panoType, s->height, stitchHeight, updated->mapX, updated->mapY);
        publishSettings(output->settings, updated);
    }
}

bool PanoramaLiveStreamTask2::Impl::openOutput(LiveOutput& output, const LiveOutputKind& kind, int panoType,
    int width_, int height_, int videoBitRate, const std::string& encoder, const std::string& videoEncoder,
    const std::string& preset, int audioBitRate, std::shared_ptr<const OutputSettings>& settings)
{
    const char* func = kind.functionName;
    // The checks run in this order, and the first failure sets that kind's error code. Nothing of
    // the output changes before all of them pass.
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
    if (!checkOutputSize(panoType, width_, height_, acceptedType))
    {
        logPrintf("Error in %s, panoType(%d), width(%d), height(%d) not satisfy requirements\n", func, acceptedType,
            width_, height_);
        setLastError(kind.badSizeCode);
        return false;
    }
    auto pool = std::make_shared<PinnedFramePool>();
    const bool x264 = isSoftwareH264(encoder);
    // A pool that cannot be set up for this pixel type and size reports the bad-size code, like a
    // rejected size.
    if (!pool->init(x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, width_, height_))
    {
        logPrintf("Error in %s, could not init %s frame pool\n", func, kind.poolName);
        setLastError(kind.badSizeCode);
        return false;
    }
    // settings goes back to the caller unpublished; startOutput publishes it when the thread
    // starts.
    settings = makeOutputSettings(acceptedType, width_, height_, encoder, pool);
    output.x264 = x264;
    output.framePool = pool;
    output.panoType = acceptedType;
    output.width = width_;
    output.height = height_;
    output.videoBitRate = videoBitRate;
    output.videoEncoder = videoEncoder;
    output.preset = normalizePreset(preset);
    output.audioBitRate = audioBitRate;
    return true;
}

void PanoramaLiveStreamTask2::Impl::startOutput(LiveOutput& output, std::shared_ptr<const OutputSettings> settings,
    void (Impl::*run)())
{
    // Frames queued for an earlier output (another size or format) are not sent.
    output.queue.clear();
    // what the output lost before it started is not its loss
    takeOutputDrops(output);
    // The flags are reset and the settings published before the thread starts, so procVideo may
    // already queue frames that the thread takes once it runs.
    output.stop = false;
    output.stopped = false;
    publishSettings(output.settings, std::move(settings));
    output.thread = std::thread(run, this);
}

bool PanoramaLiveStreamTask2::Impl::stopOutput(LiveOutput& output)
{
    // Returns false without changes when the output is not running or is already stopped.
    if (!output.running || output.stopped)
        return false;
    output.stop = true;
    // The thread is joined before the settings are withdrawn. The drops are taken before stopped
    // is set, and the pool is cleared last.
    output.queue.stopQueue();
    if (output.thread.joinable())
        output.thread.join();
    publishSettings(output.settings, nullptr);
    takeOutputDrops(output);
    output.stopped = true;
    output.running = false;
    if (output.framePool)
        output.framePool->clear();
    return true;
}

bool PanoramaLiveStreamTask2::Impl::openLiveStream(const std::string& url, int panoType, int width_, int height_,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate)
{
    static const LiveOutputKind kind = {FUNC_NAME("openLiveStream"), "live streaming", "send", MsgLiveNoSources,
        MsgLiveNoStitch, MsgLiveRunning, MsgLiveBadParams};
    const char* func = kind.functionName;
    std::shared_ptr<const OutputSettings> settings;
    if (!openOutput(live, kind, panoType, width_, height_, videoBitRate, encoder, liveVideoEncoder(encoder), preset,
            audioBitRate, settings))
        return false;
    liveUrl = url;

    const avp::OptionList options = liveEncoderOptions(live.videoEncoder, live.preset, live.videoBitRate);
    const std::string format = liveStreamFormat(url);

    avp::initFFmpeg();
    // Every step on the server is bounded by the writer's time-outs; a stop does not cut a
    // write short, so that the stream's end reaches the server.
    live.stop = false;
    live.endedWithError = false;
    // Without audio the sample rate passed is 0, and the pixel type follows the same encoder test
    // as the pool's.
    live.running = liveWriter.open(url, format, audioOpened, "aac", audioSampleType, audioChannelLayout,
        audioOpened ? audioSourceSampleRate : 0, live.audioBitRate, live.videoEncoder,
        live.x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, live.width, live.height, frameRate,
        live.videoBitRate, options);
    // On failure no thread starts and no settings are published, so the output stays stopped for
    // the next attempt.
    if (!live.running)
    {
        logPrintf("Error in %s, Could not open streaming url with frame rate = %f and bit rate = %d\n", func,
            frameRate, live.videoBitRate);
        appendLog(getTaskMessage(MsgLiveLaunchFailed) + getTaskMessage(MsgNewLine));
        setLastError(MsgLiveLaunchFailed);
        // The writer's reason on a line of its own.
        const std::string reason = liveWriter.lastErrorText();
        if (!reason.empty())
            lastSyncErrorMessage += getTaskMessage(MsgNewLine) + reason;
        return false;
    }
    // The URL reaches the log only through maskStreamUrl.
    logPrintf("Info in %s, live stream params: url %s, pano type %d, width %d, height %d\n", func,
        avp::maskStreamUrl(liveUrl).c_str(), live.panoType, live.width, live.height);
    appendLog(getTaskMessage(MsgLiveConnected) + getTaskMessage(MsgNewLine));
    startOutput(live, settings, &Impl::streamSend);
    appendLog(getTaskMessage(MsgLiveLaunched) + getTaskMessage(MsgNewLine));
    return true;
}

void PanoramaLiveStreamTask2::Impl::closeLiveStream()
{
    if (!stopOutput(live))
        return;
    // When the thread flagged a failure, only the ended-with-error line is logged, not the
    // finished and disconnected lines.
    if (live.endedWithError)
    {
        appendLog(getTaskMessage(MsgLiveEndedWithError) + getTaskMessage(MsgNewLine));
        return;
    }
    appendLog(getTaskMessage(MsgLiveFinished) + getTaskMessage(MsgNewLine));
    appendLog(getTaskMessage(MsgLiveDisconnected) + getTaskMessage(MsgNewLine));
}

bool PanoramaLiveStreamTask2::Impl::beginSaveToDisk(const std::string& dir, int panoType, int width_, int height_,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate, int segmentSeconds_)
{
    static const LiveOutputKind kind = {FUNC_NAME("beginSaveToDisk"), "saving to disk", "save", MsgSaveNoSources,
        MsgSaveNoStitch, MsgSaveRunning, MsgSaveBadParams};
    std::shared_ptr<const OutputSettings> settings;
    if (!openOutput(save, kind, panoType, width_, height_, videoBitRate, encoder, saveVideoEncoder(encoder), preset,
            audioBitRate, settings))
        return false;
    saveDir = recordingDir(dir);
    segmentSeconds = segmentSeconds_;

    // No writer is opened on the GUI thread for the recording; running is set directly before the
    // thread starts.
    save.running = true;
    logPrintf("Info in %s, save to disk params: dir %s, pano type %d, width %d, height %d\n", kind.functionName,
        saveDir.c_str(), save.panoType, save.width, save.height);
    startOutput(save, settings, &Impl::fileSave);
    appendLog(getTaskMessage(MsgSaveLaunched) + getTaskMessage(MsgNewLine));
    return true;
}

void PanoramaLiveStreamTask2::Impl::stopSaveToDisk()
{
    // Nothing is logged unless stopOutput actually stopped a running recording.
    if (!stopOutput(save))
        return;
    appendLog(getTaskMessage(MsgSaveFinished) + getTaskMessage(MsgNewLine));
}
