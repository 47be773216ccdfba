#include "task/PanoramaLiveStreamTask2Impl.h"

#include "avp/AudioVideoGlobal.h"
#include "avp/StreamUrl.h"
#include "engine/params/Log.h"
#include "task/TaskMessage.h"

#define FUNC_NAME(op) "PanoramaLiveStreamTask2::Impl::" op

std::shared_ptr<const OutputSettings> PanoramaLiveStreamTask2::Impl::loadSettings(
    const std::shared_ptr<const OutputSettings>& s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return s;
}

void PanoramaLiveStreamTask2::Impl::publishSettings(std::shared_ptr<const OutputSettings>& slot,
    std::shared_ptr<const OutputSettings> s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    slot.swap(s);
}

std::shared_ptr<const OutputSettings> PanoramaLiveStreamTask2::Impl::makeOutputSettings(int panoType, int width_,
    int height_, const std::string& encoder, std::shared_ptr<PinnedFramePool> pool)
{
    auto s = std::make_shared<OutputSettings>();
    s->panoType = panoType;
    s->width = width_;
    s->height = height_;
    s->x264 = isSoftwareH264(encoder) ? 1 : 0;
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
    std::shared_ptr<const OutputSettings> outputs[2] = {loadSettings(liveSettings), loadSettings(saveSettings)};
    for (int i = 0; i < 2; ++i)
    {
        const std::shared_ptr<const OutputSettings>& s = outputs[i];
        if (!s || s->panoType == 0 || s->panoHeight == stitchHeight)
            continue;
        auto updated = std::make_shared<OutputSettings>(*s);
        updated->mapX = gpu::GpuMat();
        updated->mapY = gpu::GpuMat();
        updated->panoHeight = stitchHeight;
        makeCubeMaps(s->panoType, s->height, stitchHeight, updated->mapX, updated->mapY);
        if (i == 0)
        {
            liveMapX = updated->mapX;
            liveMapY = updated->mapY;
            publishSettings(liveSettings, updated);
        }
        else
        {
            saveMapX = updated->mapX;
            saveMapY = updated->mapY;
            publishSettings(saveSettings, updated);
        }
    }
}

bool PanoramaLiveStreamTask2::Impl::openLiveStream(const std::string& url, int panoType, int width_, int height_,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate)
{
    const char* func = FUNC_NAME("openLiveStream");
    if (!sourcesOpened || !source)
    {
        logPrintf("Error in %s, audio video sources not opened\n", func);
        setLastError(31);
        return false;
    }
    if (!stitchRunning())
    {
        logPrintf("Error in %s, render not running, cannot launch live streaming\n", func);
        setLastError(32);
        return false;
    }
    if (!liveStopped)
    {
        logPrintf("Error in %s, live streaming running, stop before launching new live streaming\n", func);
        setLastError(33);
        return false;
    }
    int acceptedType = 0;
    if (!checkOutputSize(panoType, width_, height_, acceptedType))
    {
        logPrintf("Error in %s, panoType(%d), width(%d), height(%d) not satisfy requirements\n", func, acceptedType,
            width_, height_);
        setLastError(34);
        return false;
    }
    auto pool = std::make_shared<PinnedFramePool>();
    const int x264 = isSoftwareH264(encoder) ? 1 : 0;
    if (!pool->init(x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, width_, height_))
    {
        logPrintf("Error in %s, could not init send frame pool\n", func);
        setLastError(34);
        return false;
    }
    std::shared_ptr<const OutputSettings> settings = makeOutputSettings(acceptedType, width_, height_, encoder, pool);
    liveMapX = settings->mapX;
    liveMapY = settings->mapY;
    liveX264 = x264;
    sendFramePool = pool;
    liveUrl = url;
    livePanoType = acceptedType;
    liveWidth = width_;
    liveHeight = height_;
    liveVideoBitRate = videoBitRate;
    livePreset = normalizePreset(preset);
    liveAudioBitRate = audioBitRate;

    const std::string videoEncoder = liveVideoEncoder(encoder);
    const avp::OptionList options = liveEncoderOptions(videoEncoder, livePreset, liveVideoBitRate);
    const std::string format = liveStreamFormat(url);

    avp::initFFmpeg();
    // closeLiveStream raises sendStop: a connect, handshake or write that blocks on the
    // server ends at once.
    sendStop = 0;
    liveWriter.setStopFlag(&sendStop);
    liveOpened = liveWriter.open(url, format, audioOpened != 0, "aac", audioSampleType, audioChannelLayout,
                     audioOpened ? audioSourceSampleRate : 0, liveAudioBitRate, videoEncoder,
                     liveX264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, liveWidth, liveHeight, frameRate,
                     liveVideoBitRate, options)
        ? 1
        : 0;
    if (!liveOpened)
    {
        logPrintf("Error in %s, Could not open streaming url with frame rate = %f and bit rate = %d\n", func,
            frameRate, liveVideoBitRate);
        appendLog(getTaskMessage(35) + getTaskMessage(2));
        setLastError(35);
        return false;
    }
    logPrintf("Info in %s, live stream params: url %s, pano type %d, width %d, height %d\n", func,
        avp::maskStreamUrl(liveUrl).c_str(), livePanoType, liveWidth, liveHeight);
    appendLog(getTaskMessage(36) + getTaskMessage(2));
    // Frames queued for an earlier output (another size or format) are not sent.
    sendQueue.clear();
    sendStop = 0;
    liveStopped = 0;
    publishSettings(liveSettings, settings);
    sendThread = std::thread(&Impl::streamSend, this);
    appendLog(getTaskMessage(37) + getTaskMessage(2));
    return true;
}

void PanoramaLiveStreamTask2::Impl::closeLiveStream()
{
    if (!liveOpened || liveStopped)
        return;
    sendStop = 1;
    sendQueue.stopQueue();
    if (sendThread.joinable())
        sendThread.join();
    publishSettings(liveSettings, nullptr);
    liveStopped = 1;
    liveOpened = 0;
    if (sendFramePool)
        sendFramePool->clear();
    appendLog(getTaskMessage(38) + getTaskMessage(2));
    appendLog(getTaskMessage(39) + getTaskMessage(2));
}

bool PanoramaLiveStreamTask2::Impl::beginSaveToDisk(const std::string& dir, int panoType, int width_, int height_,
    int videoBitRate, const std::string& encoder, const std::string& preset, int audioBitRate, int segmentSeconds_)
{
    const char* func = FUNC_NAME("beginSaveToDisk");
    if (!sourcesOpened || !source)
    {
        logPrintf("Error in %s, audio video sources not opened\n", func);
        setLastError(40);
        return false;
    }
    if (!stitchRunning())
    {
        logPrintf("Error in %s, render not running, cannot launch saving to disk\n", func);
        setLastError(41);
        return false;
    }
    if (!saveStopped)
    {
        logPrintf("Error in %s, saving to disk running, stop before launching new saving to disk\n", func);
        setLastError(42);
        return false;
    }
    int acceptedType = 0;
    if (!checkOutputSize(panoType, width_, height_, acceptedType))
    {
        logPrintf("Error in %s, panoType(%d), width(%d), height(%d) not satisfy requirements\n", func, acceptedType,
            width_, height_);
        setLastError(43);
        return false;
    }
    auto pool = std::make_shared<PinnedFramePool>();
    const int x264 = isSoftwareH264(encoder) ? 1 : 0;
    if (!pool->init(x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, width_, height_))
    {
        logPrintf("Error in %s, could not init save frame pool\n", func);
        setLastError(43);
        return false;
    }
    std::shared_ptr<const OutputSettings> settings = makeOutputSettings(acceptedType, width_, height_, encoder, pool);
    saveMapX = settings->mapX;
    saveMapY = settings->mapY;
    saveX264 = x264;
    saveFramePool = pool;

    saveDir = recordingDir(dir);
    savePanoType = acceptedType;
    saveWidth = width_;
    saveHeight = height_;
    saveVideoBitRate = videoBitRate;
    saveEncoder = saveVideoEncoder(encoder);
    savePreset = normalizePreset(preset);
    saveAudioBitRate = audioBitRate;
    segmentSeconds = segmentSeconds_;

    saveRunning = 1;
    logPrintf("Info in %s, save to disk params: dir %s, pano type %d, width %d, height %d\n", func, saveDir.c_str(),
        savePanoType, saveWidth, saveHeight);
    // Frames queued for an earlier recording are not written into this one.
    saveQueue.clear();
    saveStop = 0;
    saveStopped = 0;
    publishSettings(saveSettings, settings);
    saveThread = std::thread(&Impl::fileSave, this);
    appendLog(getTaskMessage(44) + getTaskMessage(2));
    return true;
}

void PanoramaLiveStreamTask2::Impl::stopSaveToDisk()
{
    if (!saveRunning || saveStopped)
        return;
    saveStop = 1;
    saveQueue.stopQueue();
    if (saveThread.joinable())
        saveThread.join();
    publishSettings(saveSettings, nullptr);
    saveStopped = 1;
    saveRunning = 0;
    if (saveFramePool)
        saveFramePool->clear();
    appendLog(getTaskMessage(45) + getTaskMessage(2));
}
