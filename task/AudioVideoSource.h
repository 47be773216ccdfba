#pragma once

// Capture sources of the live task: one capture thread per camera, one audio thread and
// the synchronising thread that turns the cameras' frames into sets, one frame per camera,
// aligned on their time stamps.

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "avp/AudioVideoReader3.h"
#include "avp/devices/DeviceListing.h"
#include "task/DropAccounting.h"
#include "task/FrameQueues.h"
#include "task/PinnedFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

typedef ForShowFrameBuffer<std::vector<avp::AudioVideoFrame>> FrameSetBufferForShow;
typedef BoundedFrameQueue<avp::AudioVideoFrame> CameraFrameQueue;

// What the synchronising loop reads from and writes to. The capture source binds it to its
// camera queues, its flags and the task's containers; tests bind it to scripted cameras.
class FrameSetSyncPort
{
public:
    virtual ~FrameSetSyncPort() = default;
    // The next frame of a camera, waiting for it; false once that camera's queue is stopped.
    virtual bool pull(int camera, avp::AudioVideoFrame& frame) = 0;
    // One synchronised set, one frame per camera in camera order.
    virtual void deliver(const std::vector<avp::AudioVideoFrame>& frames) = 0;
    virtual bool captureEnded() = 0;
    virtual bool videoStopped() = 0;
    // Marks the capture as over: every capture thread ends at its next check.
    virtual void endCapture() = 0;
    // A frame of a camera that a re-alignment pulled and dropped: lost, as the first
    // alignment's are not (nothing was delivered yet).
    virtual void passedOver(int camera) = 0;
};

// Largest camera time-stamp difference (microseconds) that still counts as synchronised:
// 1.1 frame intervals (44000 at 25 fps, 36667 at 30 fps).
int64_t syncThreshold(double frameRate);

// Number of steady-state sets between two synchronisation checks: 60 x roundFps.
int syncCheckInterval(int roundFps);

// Frames a camera may be pulled while it chases the reference time stamp during alignment
// (five seconds of its video) before the alignment gives up on it and takes its latest.
int maxChaseFrames(int roundFps);

// The synchronising loop (the body of the videoSink thread): aligns the cameras on the
// largest first time stamp, then delivers one set per frame interval and re-aligns when a
// periodic check finds a camera too far from camera 0. Returns false when it found the
// capture already ended or stopped and did nothing, true once it ran and left.
bool runFrameSetSync(FrameSetSyncPort& port, int numVideos, double frameRate);

// The abstract capture source with its synchronising thread.
class AudioVideoSource
{
public:
    // The containers and the finish flag belong to the task and must outlive the source.
    AudioVideoSource(FrameSetBufferForShow* syncedFramesBufferForShow, SyncedFrameSetQueue* procQueue,
        PinnedFrameQueue* sendQueue, PinnedFrameQueue* saveQueue, std::atomic<bool>* finishFlag);
    virtual ~AudioVideoSource();
    AudioVideoSource(const AudioVideoSource&) = delete;
    AudioVideoSource& operator=(const AudioVideoSource&) = delete;

    virtual int getNumVideos() const = 0;
    virtual int getVideoWidth() const = 0;
    virtual int getVideoHeight() const = 0;
    virtual double getVideoFrameRate() const = 0;
    virtual int getAudioSampleRate() const = 0;
    virtual int getAudioSampleType() const = 0;
    virtual int getAudioNumChannels() const = 0;
    virtual int getAudioChannelLayout() const = 0;
    virtual void close() = 0;

    // True once any capture thread has ended or the source was closed.
    bool isCaptureEnded() const { return captureEnded.load() != 0; }
    // True once the first synchronised set has been delivered.
    bool isFirstSetDelivered() const { return firstSetDelivered.load() != 0; }
    // Frames each camera lost since the last call: dropped by its full queue, missing from
    // the gaps in its time stamps (the device delivered nothing for them), or pulled and
    // dropped by a re-alignment once a set was delivered.
    std::vector<long long> takeDroppedCameraFrames();
    // Audio frames missing from the gaps in the microphone's time stamps since the last call.
    long long takeMissingSoundFrames() { return soundGaps.take(); }

protected:
    // The synchronising thread: runs runFrameSetSync on the camera queues, delivers to the
    // preview buffer and the stitching queue, and stops the stitching queue when it leaves.
    void videoSink();
    // Stops every camera queue, waking its consumer.
    void stopVideoFrameQueues();
    void raiseFinishFlag();

    int width = 0;
    int height = 0;
    double frameRate = 0;
    int roundFps = 0;
    int numVideos = 0;
    std::atomic<bool> videoOpened{false};
    std::atomic<bool> firstSetDelivered{false};
    std::atomic<bool> videoStop{false};
    std::atomic<bool> videoClosed{false};
    int pixelType = avp::PixelTypeBGR32;
    int audioSampleRate = 0;
    std::atomic<bool> audioOpened{false};
    std::atomic<bool> audioStop{false};
    std::atomic<bool> audioClosed{false};
    std::vector<std::unique_ptr<CameraFrameQueue>> cameraQueues;
    std::vector<std::unique_ptr<avp::AudioVideoFramePool>> cameraPools;
    std::vector<std::unique_ptr<StampGapCounter>> stampGaps; // one per camera
    std::vector<LossCounter> passedOver;                      // by re-alignments, per camera
    StampGapCounter soundGaps;                                // the microphone's
    FrameSetBufferForShow* syncedFramesBufferForShow;
    SyncedFrameSetQueue* procQueue;
    PinnedFrameQueue* sendQueue;
    PinnedFrameQueue* saveQueue;
    std::atomic<bool>* finishFlag;
    std::atomic<bool> captureEnded{false};
};

// Capture source on capture devices opened through the media reader: "video=NAME" and
// "audio=NAME" with format "dshow".
class FFmpegAudioVideoSource : public AudioVideoSource
{
public:
    FFmpegAudioVideoSource(FrameSetBufferForShow* syncedFramesBufferForShow, SyncedFrameSetQueue* procQueue,
        PinnedFrameQueue* sendQueue, PinnedFrameQueue* saveQueue, std::atomic<bool>* finishFlag);
    ~FFmpegAudioVideoSource() override;

    // Opens every camera at width x height and frameRate as BGR32 and, when openAudio, the
    // audio device at audioSampleRate; starts the capture threads. True when every camera
    // opened and delivers the requested size; the audio device is optional.
    bool open(const std::vector<DeviceRecord>& devices, int width, int height, int frameRate,
        bool openAudio = false, const DeviceRecord& audioDevice = DeviceRecord(), int audioSampleRate = 0);
    // Why the last open failed, for the user: each camera that failed and how, one a line.
    const std::string& lastErrorText() const { return lastError; }

    int getNumVideos() const override;
    int getVideoWidth() const override;
    int getVideoHeight() const override;
    double getVideoFrameRate() const override;
    int getAudioSampleRate() const override;
    int getAudioSampleType() const override;
    int getAudioNumChannels() const override;
    int getAudioChannelLayout() const override;
    // Stops and joins every capture thread; never waits on a blocked device, whose read
    // is interrupted. Harmless when called again.
    void close() override;

protected:
    // Opens camera index's reader on its device with the capture options; the reader
    // already carries the interrupt callback. Tests open other inputs here.
    virtual bool openCameraReader(int index, avp::AudioVideoReader3& reader, const avp::OptionList& options);
    // Opens the audio reader on the audio device with the capture options, likewise.
    virtual bool openAudioReader(avp::AudioVideoReader3& reader, const avp::OptionList& options);

private:
    void videoSource(int index);
    void audioSource();
    static int interruptVideo(void* source);
    static int interruptAudio(void* source);

    std::vector<avp::AudioVideoReader3> readers;
    std::vector<DeviceRecord> devices;
    std::vector<std::thread> videoThreads;
    std::thread sinkThread;
    avp::AudioVideoReader3 audioReader;
    DeviceRecord audioDevice;
    std::thread audioThread;
    std::string lastError;
};
