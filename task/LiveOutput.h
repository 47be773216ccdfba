#pragma once

// The two outputs of the live task, the live stream and the recording: their parameters,
// queue, writer and thread, their loss rules, the frames procVideo makes for them and the
// frame loop their threads run.

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoWriter3.h"
#include "engine/render/PanoramaOutputConverter.h"
#include "platform/base/LossCounter.h"
#include "platform/gpu/GpuMat.h"
#include "task/FrameQueues.h"
#include "task/LiveOutputRules.h"
#include "task/PinnedFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What an output's thread reports to the task: the finish flag it watches (and raises when
// the whole run must end), the task log and the asynchronous errors.
struct OutputHost
{
    std::atomic<bool>& finishFlag;
    std::function<void(const std::string&)> appendLog;
    std::function<void(const std::string& text, int kind)> setAsyncErrorMessage;
};

// The sources' audio as the writers take it; opened false without audio.
struct SourceAudio
{
    bool opened = false;
    int sampleType = 0;
    int channelLayout = 0;
    int sampleRate = 0;
};

// Frames an output's thread holds before a writer's first frame (at the start of the output
// and past a segment's end) until a picture and sound have both come, so that the writer's
// origin is the earliest of both kinds: pictures come late by the stitching, sound after a
// stall by what waited in the microphone. The other kind is awaited only so long: pictures
// (memory of the output's pool) for 1 s of their stamps, sound for 10 s; without a
// microphone the first picture is enough.
class HeldFrames
{
public:
    explicit HeldFrames(bool withSound) : withSound(withSound) {}
    // Holds f, sharing its buffer; true once the held frames are to be written.
    bool hold(const avp::AudioVideoFrame& f);
    // Stamp of the earliest frame held, -1 when none is.
    int64_t earliest() const;
    // Hands the held frames to write, the earliest first, then the others in the order they
    // came, until write refuses one (false); nothing is held afterwards.
    bool release(const std::function<bool(const avp::AudioVideoFrame&)>& write);

private:
    static constexpr int64_t maxPictureWait = 1000000;
    static constexpr int64_t maxSoundWait = 10000000;
    // The earliest frame held; end() when none is.
    std::vector<avp::AudioVideoFrame>::const_iterator first() const;

    // First and last stamp of the frames of one kind.
    struct Stretch
    {
        int64_t first = -1, last = -1;
        void add(int64_t ts);
        bool empty() const { return first < 0; }
        int64_t length() const { return last - first; }
    };
    bool withSound;
    std::vector<avp::AudioVideoFrame> frames;
    Stretch pictures, sound;
};

// One output. Its parameters are set on the GUI thread before its thread starts and only
// read afterwards.
class LiveOutput
{
public:
    // poolName names the output in procVideo's log lines ("send", "save"), threadName its
    // thread in its own.
    LiveOutput(const char* poolName, const char* threadName);
    virtual ~LiveOutput();
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;

    const char* const poolName;
    const char* const threadName;
    OutputFormat format;
    int videoBitRate = 0;
    std::string videoEncoder; // as the writer names it
    std::string preset;
    int audioBitRate = 0;
    SourceAudio audio;
    double frameRate = 0;
    // The output as procVideo sees it: null while it does not run. Guarded by the task's
    // settingsMutex.
    std::shared_ptr<const OutputSettings> settings;
    PinnedFrameQueue queue;           // procVideo and the audio thread push, the output's thread pops
    std::atomic<bool> running{false}; // opened and not closed: procVideo feeds it
    std::atomic<bool> stop{false};    // raised by the GUI to end the thread
    std::atomic<bool> stopped{true};
    // Called by the output's thread before it hands each frame to its writer, when set
    // before the thread starts: a test holds the writer back with it.
    std::function<void(const avp::AudioVideoFrame&)> beforeWrite;

    // GUI, before the thread starts: drops the frames queued for an earlier run (another
    // size or format) and what the output lost before it started.
    void prepareStart();
    // GUI: starts the output's thread, which reports to host; when it ends, by a stop or on
    // an error, its queue is closed: what still comes is not its loss.
    void start(const OutputHost& host);
    // GUI: raises the stop flag, closes the queue (nothing more reaches the output, and
    // nothing more is its loss), wakes and joins the thread; false when it was not running.
    bool joinThread();
    // GUI, after joinThread, the settings' withdrawal and the last take of its losses: marks
    // the output stopped.
    void markStopped();

    // GUI: the pictures and the sound frames lost since the last call. Pictures are lost at
    // the queue, skipped by the writer or not made for want of a pooled frame; sound at the
    // queue past its bound or skipped by the writer for coming before its origin. An output
    // counts only what it lost while it ran: frames older than its start are not its drops.
    long long takeDrops();
    long long takeSoundDrops();

    // procVideo's conversion state for one output, kept for a run of procVideo: the
    // converter is prepared again whenever the output publishes new settings.
    struct Conversion
    {
        PanoramaOutputConverter converter;
        std::weak_ptr<const OutputSettings> preparedFor;
    };
    // procVideo: a frame of the output's format made from pano and pushed into the queue.
    // Nothing for null settings, settings without a pool or a closed queue; a pool that
    // hands out no frame counts a skipped frame. False (with the log line) for a pooled
    // frame of the wrong format. GPU errors raise the kernels' OpenCV errors.
    bool feed(const std::shared_ptr<const OutputSettings>& s, const gpu::GpuMat& pano, Conversion& work,
        int64_t timeStamp, const char* func, unsigned int tag);

    // The thread's body (start runs it on the output's thread), logging as threadName.
    virtual void run(const OutputHost& host) = 0;

protected:
    // The output's thread: takes the queue's frames until finishFlag or the stop flag is
    // raised (true) or consume refuses a frame (false). Waits while the queue is stopped;
    // skips empty frames, frames of other media and video frames of another format or size.
    bool forEachFrame(const std::atomic<bool>& finishFlag,
        const std::function<bool(const avp::AudioVideoFrame&)>& consume);
    // The output's thread: adds the frames writer skipped since the last call.
    void countWriterSkips(avp::AudioVideoWriter3& writer);

public:
    // Pictures and sound lost besides the queue's drops. The threads add, the GUI takes.
    LossCounter skipped;
    LossCounter skippedSound;
    std::thread thread; // GUI
};

// The live stream: its writer is opened by the GUI, then its thread's (streamSend) until
// the thread closes it.
class LiveStreamOutput : public LiveOutput
{
public:
    LiveStreamOutput();
    std::string url;
    avp::AudioVideoWriter3 writer;
    // GUI: opens the writer on url with the output's format, the sources' audio and frame
    // rate; false with the writer's reason in lastErrorText. Every step on the server is
    // bounded by the writer's time-outs.
    bool open(const std::string& url);
    std::string lastErrorText() const { return writer.lastErrorText(); }
    // Set by the thread when the stream failed or could not be finished; the stop reports it.
    std::atomic<bool> endedWithError{false};

    void run(const OutputHost& host) override;
};

// The recording: MP4 segments named by their start time in dir, each segmentSeconds of frame
// time long, written by its thread (fileSave) with a writer of its own.
class RecordingOutput : public LiveOutput
{
public:
    RecordingOutput();
    std::string dir;
    int segmentSeconds = 0;

    void run(const OutputHost& host) override;
};
