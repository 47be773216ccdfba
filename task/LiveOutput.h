#pragma once

// One output of the live task (the live stream or the recording): its parameters, its
// queue and thread, its drop accounting, the frames procVideo makes for it and the frame
// loop its thread runs.

#include "avp/AudioVideoFrame.h"
#include "engine/render/PanoramaOutputConverter.h"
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

namespace avp
{
class AudioVideoWriter3;
}

// The output's parameters are set on the GUI thread before its thread starts and only
// read afterwards.
struct LiveOutput
{
    // poolName names the output in procVideo's log lines ("send", "save").
    explicit LiveOutput(const char* poolName_) : poolName(poolName_) {}

    const char* const poolName;
    OutputFormat format;
    int videoBitRate = 0;
    std::string videoEncoder; // as the writer names it
    std::string preset;
    int audioBitRate = 0;
    // The output as procVideo sees it: null while it does not run. Guarded by the task's
    // settingsMutex.
    std::shared_ptr<const OutputSettings> settings;
    BoundedFrameQueue<PinnedFrame> queue; // procVideo pushes, the output's thread pops
    std::thread thread;                   // GUI
    std::atomic<bool> running{false};     // opened and not closed: procVideo feeds it
    std::atomic<bool> stop{false};        // raised by the GUI to end the thread
    std::atomic<bool> stopped{true};
    // Frames lost to the output besides its queue's drops: skipped by its writer, or not
    // sent for want of a pooled frame. Its threads add, the GUI takes.
    std::atomic<long long> skipped{0};
    long long skippedTaken = 0; // GUI
    // Set by the output's thread when its output failed or could not be finished.
    std::atomic<bool> endedWithError{false};

    // GUI, before the thread starts: drops the frames queued for an earlier run (another
    // size or format) and what the output lost before it started.
    void prepareStart();
    // GUI: raises the stop flag, closes the queue (nothing more reaches the output, and
    // nothing more is its loss), wakes and joins the thread; false when it was not running.
    bool joinThread();
    // GUI, after joinThread, the settings' withdrawal and the last takeDrops: marks the output
    // stopped.
    void markStopped();

    // GUI: the frames lost since the last call. An output counts only what it lost while it
    // ran: frames older than its start are not its drops.
    long long takeDrops();
    // The output's thread: adds the frames writer skipped since seen (its count at the last
    // call).
    void countWriterSkips(const avp::AudioVideoWriter3& writer, long long& seen);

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

    // The output's thread: takes the queue's frames until finishFlag or the stop flag is
    // raised (true) or consume refuses a frame (false). Waits while the queue is stopped;
    // skips empty frames, frames of other media and video frames of another format or size.
    // Closes the queue when it ends: the output takes nothing more.
    bool forEachFrame(const std::atomic<bool>& finishFlag,
        const std::function<bool(const avp::AudioVideoFrame&)>& consume);
};
