/*
 * Captures several cameras and an optional audio device through FFmpeg readers, using one reader
 * thread per camera, one sink thread and one audio thread. Each camera thread fills frames from
 * its own pool and pushes them into a bounded per-camera queue. The sink, through runFrameSetSync,
 * pulls from those queues, aligns the cameras, delivers one frame per camera as a set, and
 * re-aligns when the stamps drift. The audio thread copies each sound frame into the send and save
 * queues. Shared atomic flags coordinate the end: open resets them before starting threads, any
 * failing thread raises captureEnded, and close sets the stop flags and joins every thread.
 */
#include "task/AudioVideoSource.h"
#include "task/TaskMessage.h"
#include "task/ThreadTag.h"

#include "engine/log/Log.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{

const char* const sinkName = "AudioVideoSource::videoSink";
const char* const videoName = "FFmpegAudioVideoSource::videoSource";
const char* const audioName = "FFmpegAudioVideoSource::audioSource";

// Rounds half up for non-negative rates: 29.97 gives 30 and 24.5 gives 25.
int roundFrameRate(double frameRate)
{
    return static_cast<int>(frameRate + 0.5);
}

} // namespace

// The largest allowed gap between two cameras' stamps, in microseconds, is 110% of one frame
// period. At 30 fps, 1e6/30 is 33333.3, times 1.1 is 36666.7, which rounds to 36667.
int64_t syncThreshold(double frameRate)
{
    return static_cast<int64_t>(1000000.0 / frameRate * 1.1 + 0.5);
}

// Sets delivered between two sync checks: 60 times the rounded rate, so 1800 sets at 30 fps.
int syncCheckInterval(int roundFps)
{
    return 60 * roundFps;
}

// Frames a lagging camera may read while catching up: 150 at 30 fps. A rate rounding to 0 or below
// still allows 5.
int maxChaseFrames(int roundFps)
{
    return 5 * (roundFps > 0 ? roundFps : 1);
}

// Returns false only when the capture had already ended or video had stopped before anything ran.
// Every other path returns true, after the capture has been ended by this function or seen as
// ended.
bool runFrameSetSync(FrameSetSyncPort& port, int numVideos, double frameRate)
{
    const uint32_t tag = currentThreadTag();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (port.captureEnded() || port.videoStopped())
        return false;

    const int64_t threshold = syncThreshold(frameRate);
    const int checkInterval = syncCheckInterval(roundFrameRate(frameRate));
    const int chaseLimit = maxChaseFrames(roundFrameRate(frameRate));
    auto over = [&port] { return port.captureEnded() || port.videoStopped(); };
    // One slot per camera, reused for every set. A negative count gives an empty vector.
    std::vector<avp::AudioVideoFrame> frames(numVideos > 0 ? numVideos : 0);
    bool delivered = false;
    // Frames thrown away during alignment are counted as passed over only after the first set has
    // left, so start-up skew is not reported as loss.
    auto drop = [&](int camera) {
        if (delivered)
            port.passedOver(camera);
    };

    while (!over())
    {
        // Alignment: the camera whose first frame is the latest sets the reference.
        if (numVideos <= 0)
        {
            logPrintf("Error in %s [%8x], failed to find the frame with smallest time stamp\n", sinkName, tag);
            port.endCapture();
            return true;
        }
        // Takes one frame from every camera. The latest of these first stamps becomes the
        // reference, because cameras behind it can skip forward to it but none can go back.
        for (int k = 0; k < numVideos; ++k)
        {
            if (!port.pull(k, frames[k]))
            {
                if (!port.videoStopped()) // a stop empties the queues: no failure
                    logPrintf("Error in %s [%8x], pull frame failed\n", sinkName, tag);
                port.endCapture();
                return true;
            }
        }
        // Only a strictly greater stamp replaces ref, so ties keep the lower index. With stamps
        // 100, 250 and 250 the reference is camera 1.
        int ref = 0;
        for (int k = 1; k < numVideos; ++k)
        {
            if (frames[k].timeStamp > frames[ref].timeStamp)
                ref = k;
        }
        // Every frame of this first round is dropped, including the reference camera's. Its next
        // frame fixes the reference stamp below.
        for (int k = 0; k < numVideos; ++k)
        {
            frames[k] = avp::AudioVideoFrame();
            drop(k);
        }
        if (!port.pull(ref, frames[ref]))
        {
            if (!port.videoStopped()) // a stop empties the queues: no failure
                logPrintf("Error in %s [%8x], pull frame failed\n", sinkName, tag);
            port.endCapture();
            return true;
        }
        const int64_t reference = frames[ref].timeStamp;
        logPrintf("Info in %s [%8x], slowest ts = %lld at source index %d\n", sinkName, tag,
            static_cast<long long>(reference), ref);

        // Each other camera drops frames until one reaches the reference stamp, and that frame
        // joins the set.
        for (int k = 0; k < numVideos && !over(); ++k)
        {
            if (k == ref)
                continue;
            avp::AudioVideoFrame frame;
            // pulled counts the frames read from this camera in this chase, starting at 1. With a
            // chaseLimit of 150, the 150th frame still below the reference is kept rather than
            // dropped.
            for (int pulled = 1; !over(); ++pulled)
            {
                // After a failed pull, the break leaves this camera. endCapture makes over() true,
                // so the loops around it stop and the function returns true.
                if (!port.pull(k, frame))
                {
                    if (!port.videoStopped()) // a stop empties the queues: no failure
                        logPrintf("Error in %s [%8x], pull frame failed\n", sinkName, tag);
                    port.endCapture();
                    break;
                }
                logPrintf("Info in %s [%8x], this ts = %lld at source index %d\n", sinkName, tag,
                    static_cast<long long>(frame.timeStamp), k);
                if (frame.timeStamp >= reference)
                {
                    frames[k] = frame;
                    logPrintf("Info in %s [%8x], break\n", sinkName, tag);
                    break;
                }
                if (pulled >= chaseLimit)
                {
                    // A camera whose clock never reaches the reference must not hold the
                    // capture: it joins with its latest frame; the periodic check retries.
                    frames[k] = frame;
                    logPrintf("Info in %s [%8x], source index %d did not reach ts = %lld within %d frames, "
                              "alignment gave up at ts = %lld\n",
                        sinkName, tag, k, static_cast<long long>(reference), chaseLimit,
                        static_cast<long long>(frame.timeStamp));
                    break;
                }
                // Only a frame older than the reference and within the limit reaches this point,
                // and it is dropped.
                drop(k);
            }
        }
        if (over())
            break;
        // Once this first aligned set has been delivered, frames dropped by later alignments are
        // counted.
        port.deliver(frames);
        delivered = true;

        // Steady state: one frame of every camera per set, checked every checkInterval sets.
        for (int j = 0; !over();)
        {
            for (int k = 0; k < numVideos; ++k)
            {
                if (!port.pull(k, frames[k]))
                {
                    if (!port.videoStopped()) // a stop empties the queues: no failure
                        logPrintf("Error in %s [%8x], pull frame failed, buffer index %d\n", sinkName, tag, k);
                    port.endCapture();
                    return true;
                }
            }
            port.deliver(frames);
            // With a checkInterval of 1800, sets 1 to 1799 only increment j and the 1800th is
            // checked. A good check resets j to 0, so the next check comes 1800 sets later.
            if (j + 1 == checkInterval)
            {
                logPrintf("Info in %s [%8x], checking frames synchronization status, ", sinkName, tag);
                bool bad = false;
                for (int k = 1; k < numVideos; ++k)
                {
                    // At 30 fps, a camera 40000 µs away from camera 0 exceeds 36667 and forces a
                    // new alignment. The drifting set has already been delivered.
                    if (std::llabs(frames[k].timeStamp - frames[0].timeStamp) > threshold)
                        bad = true;
                }
                // Breaking returns to the outer loop, which aligns all cameras again before
                // delivering any more sets.
                if (bad)
                {
                    logPrintf("frames badly synchronized, resync\n");
                    break;
                }
                logPrintf("frames well synchronized, continue\n");
                j = 0;
            }
            else
                ++j;
        }
    }
    return true;
}

// Only stores the shared pointers. Any of them may be null, and each use below checks for that.
AudioVideoSource::AudioVideoSource(FrameSetBufferForShow* syncedFramesBufferForShow_,
    SyncedFrameSetQueue* procQueue_, PinnedFrameQueue* sendQueue_, PinnedFrameQueue* saveQueue_,
    std::atomic<bool>* finishFlag_)
    : syncedFramesBufferForShow(syncedFramesBufferForShow_), procQueue(procQueue_), sendQueue(sendQueue_),
      saveQueue(saveQueue_), finishFlag(finishFlag_)
{
}

AudioVideoSource::~AudioVideoSource() = default;

// Stops every camera queue. A sink pull from a stopped queue fails, which runFrameSetSync handles
// as the end of capture.
void AudioVideoSource::stopVideoFrameQueues()
{
    for (auto& q : cameraQueues)
        q->stopQueue();
}

void AudioVideoSource::raiseFinishFlag()
{
    if (finishFlag)
        finishFlag->store(true);
}

void AudioVideoSource::videoSink()
{
    const uint32_t tag = currentThreadTag();
    logPrintf("Thread %s [%8x] started\n", sinkName, tag);

    // Adapts this source to FrameSetSyncPort. pull pops a camera queue, and deliver pushes the set
    // to whichever of the show buffer and processing queue exist, then marks the first set as
    // delivered.
    struct Port : FrameSetSyncPort
    {
        AudioVideoSource& s;
        explicit Port(AudioVideoSource& source) : s(source) {}
        bool pull(int camera, avp::AudioVideoFrame& frame) override { return s.cameraQueues[camera]->pop(frame); }
        void deliver(const std::vector<avp::AudioVideoFrame>& frames) override
        {
            if (s.syncedFramesBufferForShow)
                s.syncedFramesBufferForShow->push(frames);
            if (s.procQueue)
                s.procQueue->push(frames);
            s.firstSetDelivered.store(true);
        }
        bool captureEnded() override { return s.captureEnded.load(); }
        bool videoStopped() override { return s.videoStop.load(); }
        void endCapture() override { s.captureEnded.store(true); }
        void passedOver(int camera) override { s.passedOver[camera].add(); }
    } port(*this);

    // The processing queue is stopped after the last set, but not when the sync never ran because
    // the capture was already over.
    if (runFrameSetSync(port, numVideos, frameRate) && procQueue)
        procQueue->stopQueue();
    logPrintf("Thread %s [%8x] end\n", sinkName, tag);
}

FFmpegAudioVideoSource::FFmpegAudioVideoSource(FrameSetBufferForShow* syncedFramesBufferForShow_,
    SyncedFrameSetQueue* procQueue_, PinnedFrameQueue* sendQueue_, PinnedFrameQueue* saveQueue_,
    std::atomic<bool>* finishFlag_)
    : AudioVideoSource(syncedFramesBufferForShow_, procQueue_, sendQueue_, saveQueue_, finishFlag_)
{
}

// close runs first, so every thread is joined before the readers, queues and pools it uses are
// destroyed.
FFmpegAudioVideoSource::~FFmpegAudioVideoSource()
{
    close();
    readers.clear();
    devices.clear();
    cameraQueues.clear();
    cameraPools.clear();
}

// The camera readers' interrupt callback. A non-zero result aborts a blocking read, so a close or
// the end of capture wakes every camera read.
int FFmpegAudioVideoSource::interruptVideo(void* source)
{
    const FFmpegAudioVideoSource* s = static_cast<const FFmpegAudioVideoSource*>(source);
    return s->videoStop.load() || s->captureEnded.load();
}

// Aborts audio reads on an audio stop or on the end of capture, but not on a video stop alone.
int FFmpegAudioVideoSource::interruptAudio(void* source)
{
    const FFmpegAudioVideoSource* s = static_cast<const FFmpegAudioVideoSource*>(source);
    return s->audioStop.load() || s->captureEnded.load();
}

bool FFmpegAudioVideoSource::openCameraReader(int index, avp::AudioVideoReader3& reader,
    const avp::OptionList& options)
{
    const std::string url = "video=" + devices[index].name;
    return reader.open(url.c_str(), false, true, pixelType, "dshow", options);
}

bool FFmpegAudioVideoSource::openAudioReader(avp::AudioVideoReader3& reader, const avp::OptionList& options)
{
    const std::string url = "audio=" + audioDevice.name;
    return reader.open(url.c_str(), true, false, -1, "dshow", options);
}

// Opens every camera at the requested size and rate and fails as a whole if any one cannot deliver
// that size and pixel type. Threads start only after that. Audio is optional, and its failure does
// not fail open.
bool FFmpegAudioVideoSource::open(const std::vector<DeviceRecord>& devices_, int width_, int height_,
    int frameRate_, bool openAudio, const DeviceRecord& audioDevice_, int audioSampleRate_)
{
    const char* funcName = "FFmpegAudioVideoSource::open";
    lastError.clear();
    // The closed flags stay true after close, so a source that was opened and closed refuses a new
    // open.
    if (videoOpened.load() || audioOpened.load() || videoClosed.load() || audioClosed.load())
    {
        logPrintf("Error in %s, the source has already been opened\n", funcName);
        lastError = "the sources have already been opened";
        return false;
    }
    // Reset before any capture thread exists, so that no thread's ending is overwritten.
    captureEnded.store(false);
    if (devices_.empty())
    {
        logPrintf("Error in %s, %s\n", funcName, getTaskMessage(MsgVideoUrlsEmpty).c_str());
        lastError = getTaskMessage(MsgVideoUrlsEmpty);
        return false;
    }

    devices = devices_;
    width = width_;
    height = height_;
    frameRate = frameRate_;
    roundFps = roundFrameRate(frameRate);
    numVideos = static_cast<int>(devices.size());

    avp::initFFmpeg();
    char rateText[64];
    // Formatted with %f, so a rate of 30 is passed as "30.000000".
    std::snprintf(rateText, sizeof(rateText), "%f", frameRate);
    const std::string sizeText = std::to_string(width) + "x" + std::to_string(height);

    readers.clear();
    for (int i = 0; i < numVideos; ++i)
        readers.emplace_back();
    bool allOpened = true;
    // Every failing camera is reported, each on its own line of lastError, rather than stopping at
    // the first.
    auto cameraFailed = [&](int i, const std::string& why) {
        if (!lastError.empty())
            lastError += "\n";
        lastError += "video device " + devices[i].name + " [" + devices[i].deviceNumber + "]: " + why;
        allOpened = false;
    };
    for (int i = 0; i < numVideos; ++i)
    {
        avp::OptionList options;
        options.emplace_back("framerate", rateText);
        options.emplace_back("video_size", sizeText);
        options.emplace_back("video_device_number", devices[i].deviceNumber);
        readers[i].setInterruptCallback(&FFmpegAudioVideoSource::interruptVideo, this);
        if (!openCameraReader(i, readers[i], options))
        {
            logPrintf("Error in %s, could not open DirectShow video device %s[%s] with framerate = %s and "
                      "video_size = %s\n",
                funcName, devices[i].name.c_str(), devices[i].deviceNumber.c_str(), rateText, sizeText.c_str());
            cameraFailed(i, "could not be opened at " + sizeText + ", " + std::to_string(frameRate_) + " fps");
            continue;
        }
        const int gotWidth = readers[i].getVideoWidth();
        const int gotHeight = readers[i].getVideoHeight();
        // Frames of another size or pixel type would not fit the pools, which are initialised for
        // width x height in pixelType.
        if (gotWidth != width || gotHeight != height || readers[i].getVideoPixelType() != pixelType)
        {
            logPrintf("Error in %s, DirectShow video device %s[%s] delivers %dx%d frames, not the requested "
                      "video_size = %s\n",
                funcName, devices[i].name.c_str(), devices[i].deviceNumber.c_str(), gotWidth, gotHeight,
                sizeText.c_str());
            readers[i].close();
            cameraFailed(i, "delivers " + std::to_string(gotWidth) + "x" + std::to_string(gotHeight) +
                    " frames, not " + sizeText);
        }
    }
    // Any failure closes every reader, including those that opened. No thread starts, and
    // videoOpened stays false.
    if (!allOpened)
    {
        for (avp::AudioVideoReader3& r : readers)
            r.close();
        return false;
    }

    videoOpened.store(true);
    cameraQueues.clear();
    cameraPools.clear();
    stampGaps.clear();
    // Index k of each of these containers belongs to camera k, matching readers.
    passedOver.assign(numVideos, LossCounter());
    for (int i = 0; i < numVideos; ++i)
    {
        stampGaps.emplace_back(new StampGapCounter(frameRate));
        cameraQueues.emplace_back(new CameraFrameQueue);
        cameraQueues.back()->setMaxSize(36);
        cameraPools.emplace_back(new avp::AudioVideoFramePool);
        cameraPools.back()->initVideo(pixelType, width, height);
    }
    if (syncedFramesBufferForShow)
        syncedFramesBufferForShow->clear();
    if (procQueue)
        procQueue->clear();
    // The flags are reset before any thread starts, because each thread reads them from its first
    // frame.
    videoStop.store(false);
    videoClosed.store(false);
    firstSetDelivered.store(false);
    // Camera threads start before the sink, whose first pulls wait on their queues.
    for (int i = 0; i < numVideos; ++i)
        videoThreads.emplace_back(&FFmpegAudioVideoSource::videoSource, this, i);
    sinkThread = std::thread([this] { videoSink(); });

    if (openAudio)
    {
        audioDevice = audioDevice_;
        audioSampleRate = audioSampleRate_;
        avp::OptionList options;
        options.emplace_back("ar", std::to_string(audioSampleRate));
        options.emplace_back("audio_device_number", audioDevice.deviceNumber);
        audioReader.setInterruptCallback(&FFmpegAudioVideoSource::interruptAudio, this);
        // A failed audio open only logs. The video capture keeps running, and open still returns
        // true.
        audioOpened.store(openAudioReader(audioReader, options));
        if (audioOpened.load())
        {
            // Ten seconds of sound wait for a slow output before its oldest goes.
            for (PinnedFrameQueue* q : {sendQueue, saveQueue})
            {
                if (!q)
                    continue;
                q->clear();
                // At 48000 Hz the cap is 480000 samples. A non-positive rate leaves the queues'
                // cap unchanged.
                if (audioSampleRate > 0)
                    q->setMaxSoundSamples(10LL * audioSampleRate);
            }
            audioStop.store(false);
            audioClosed.store(false);
            audioThread = std::thread(&FFmpegAudioVideoSource::audioSource, this);
        }
        else
            logPrintf("Error in %s, could not open DirectShow audio device %s[%s], skip\n", funcName,
                audioDevice.name.c_str(), audioDevice.deviceNumber.c_str());
    }
    return true;
}

void FFmpegAudioVideoSource::videoSource(int index)
{
    const uint32_t tag = currentThreadTag();
    logPrintf("Thread %s [%8x] started, index = %d\n", videoName, tag, index);

    avp::AudioVideoReader3& reader = readers[index];
    CameraFrameQueue& queue = *cameraQueues[index];
    avp::AudioVideoFramePool& pool = *cameraPools[index];
    // Rate measurement starts at frame 5 x roundFps, which is 150 at 30 fps, skipping the first
    // seconds.
    const int clockStartFrame = 5 * roundFps;
    std::chrono::steady_clock::time_point clockStart;
    long long count = 0;
    for (;;)
    {
        avp::AudioVideoFrame frame;
        // A frame is taken from the pool for the reader to fill. Reads repeat until the media type
        // is video. An empty pool or a failed read ends the thread.
        bool got = pool.getFrame(frame);
        if (got)
        {
            avp::AudioVideoFrame unused;
            int mediaType = avp::MediaTypeNone;
            do
                got = reader.readTo(unused, frame, mediaType);
            while (got && mediaType != avp::MediaTypeVideo);
        }
        if (!got)
        {
            // A read interrupted by close is no failure of the device.
            if (!videoStop.load() && !captureEnded.load())
                logPrintf("Error in %s [%8x], cannot read video frame\n", videoName, tag);
            break;
        }

        // What a camera missed before the first set left (the cameras opened one by one, the
        // frames waiting meanwhile were discarded) is no loss of the capture.
        stampGaps[index]->add(frame.timeStamp, firstSetDelivered.load());
        ++count;
        // At 30 fps the clock starts at frame 150. At frame 180 the rate is 30 frames over the
        // elapsed seconds, and it is measured again every 30 frames. A gap of more than 2 fps is
        // logged only once the first set has left.
        if (roundFps > 0 && count == clockStartFrame)
            clockStart = std::chrono::steady_clock::now();
        else if (roundFps > 0 && count > clockStartFrame && count % roundFps == 0)
        {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
            const double actual = seconds > 0 ? (count - clockStartFrame) / seconds : 0;
            if (std::fabs(actual - frameRate) > 2.0 && firstSetDelivered.load())
                logPrintf("Error in %s [%8x], actual fps = %f, far away from the set one\n", videoName, tag, actual);
        }

        queue.push(frame);
        // The flags are checked after the push, so the last frame read still reaches the queue.
        if (captureEnded.load() || videoStop.load())
            break;
    }
    // The flags go up before the queues stop, so whoever is woken sees them.
    raiseFinishFlag();
    // Any camera ending, even on a failed read, ends the whole capture, because the other cameras,
    // the audio thread and the sink all watch captureEnded.
    captureEnded.store(true);
    stopVideoFrameQueues();
    reader.close();
    logPrintf("Thread %s [%8x] end\n", videoName, tag);
}

void FFmpegAudioVideoSource::audioSource()
{
    const uint32_t tag = currentThreadTag();
    logPrintf("Thread %s [%8x] started\n", audioName, tag);
    while (!captureEnded.load() && !audioStop.load())
    {
        avp::AudioVideoFrame frame;
        bool got = audioReader.isOpened();
        // Reads until an audio frame arrives. A reader that is not open counts as a failed read.
        while (got && (got = audioReader.read(frame)) && frame.mediaType != avp::MediaTypeAudio)
            ;
        if (!got)
        {
            // A read interrupted by a stop ends the thread as the stop itself would.
            if (audioStop.load() || captureEnded.load())
                break;
            logPrintf("Error in %s [%8x], cannot read audio frame\n", audioName, tag);
            // A failing audio device ends the whole capture, video included.
            captureEnded.store(true);
            raiseFinishFlag();
            break;
        }
        // Counted, as for the cameras, once the first set has left.
        soundGaps.add(frame.timeStamp, firstSetDelivered.load(),
            audioSampleRate > 0 ? frame.numSamples * 1000000.0 / audioSampleRate : 0);
        PinnedFrame carried;
        // One deep copy is made per frame and pushed to whichever of the send and save queues
        // exist.
        carried.frame = frame.deepCopy();
        if (sendQueue)
            sendQueue->push(carried);
        if (saveQueue)
            saveQueue->push(carried);
    }
    // Both queues are stopped whatever ended the loop, so their consumers are released.
    if (sendQueue)
        sendQueue->stopQueue();
    if (saveQueue)
        saveQueue->stopQueue();
    logPrintf("Thread %s [%8x] end\n", audioName, tag);
}

// Each camera's count sums three things: its queue's takeDropped, its stamp-gap counter and its
// passed-over counter. A null queue adds 0.
std::vector<long long> AudioVideoSource::takeDroppedCameraFrames()
{
    std::vector<long long> counts;
    for (const std::unique_ptr<CameraFrameQueue>& q : cameraQueues)
        counts.push_back(q ? q->takeDropped() : 0);
    // open makes one of each per camera
    for (std::size_t k = 0; k < counts.size() && k < stampGaps.size(); ++k)
        counts[k] += stampGaps[k]->take() + passedOver[k].take();
    return counts;
}

// A second call finds both closed flags set and only sets captureEnded again.
void FFmpegAudioVideoSource::close()
{
    if (videoOpened.load() && !videoClosed.load())
    {
        // The stop aborts blocked camera reads through interruptVideo. Each camera thread then
        // stops the queues on its way out, which releases the sink, so the sink is joined after
        // the cameras.
        videoStop.store(true);
        for (std::thread& t : videoThreads)
        {
            if (t.joinable())
                t.join();
        }
        if (sinkThread.joinable())
            sinkThread.join();
        videoThreads.clear();
        sinkThread = std::thread();
        videoOpened.store(false);
        videoClosed.store(true);
    }
    if (audioOpened.load() && !audioClosed.load())
    {
        audioStop.store(true);
        if (audioThread.joinable())
            audioThread.join();
        audioThread = std::thread();
        audioReader.close();
        audioOpened.store(false);
        audioClosed.store(true);
    }
    // Set in every case, so the end of capture is visible even when nothing was open.
    captureEnded.store(true);
}

// These getters return 0 unless the matching part is open, and so also after close.
int FFmpegAudioVideoSource::getNumVideos() const
{
    return videoOpened.load() ? numVideos : 0;
}

int FFmpegAudioVideoSource::getVideoWidth() const
{
    return videoOpened.load() ? width : 0;
}

int FFmpegAudioVideoSource::getVideoHeight() const
{
    return videoOpened.load() ? height : 0;
}

double FFmpegAudioVideoSource::getVideoFrameRate() const
{
    return videoOpened.load() ? frameRate : 0;
}

int FFmpegAudioVideoSource::getAudioSampleRate() const
{
    return audioOpened.load() ? audioSampleRate : 0;
}

int FFmpegAudioVideoSource::getAudioSampleType() const
{
    return audioOpened.load() ? audioReader.getAudioSampleType() : 0;
}

int FFmpegAudioVideoSource::getAudioNumChannels() const
{
    return audioOpened.load() ? audioReader.getAudioNumChannels() : 0;
}

int FFmpegAudioVideoSource::getAudioChannelLayout() const
{
    return audioOpened.load() ? audioReader.getAudioChannelLayout() : 0;
}
