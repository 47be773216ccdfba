#pragma once

// Frames the live task lost, by place, and the drop lines of the task log that report them.
// DropAccounting belongs to the GUI thread; a StampGapCounter is added to by one capture
// thread and taken from by the GUI thread.

#include "platform/base/LossCounter.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DropAccounting
{
public:
    using Clock = std::chrono::steady_clock;

    // Frames lost at each place: cameras (in camera order), the stitching input, the live
    // stream's and the recording's pictures, and sound (audio frames, as the microphone
    // delivered them, that an output's queue dropped or its writer skipped, or that the
    // microphone's stamps miss).
    struct Counts
    {
        std::vector<long long> cameras;
        long long stitching = 0;
        long long live = 0;
        long long recording = 0;
        long long sound = 0;
        long long total() const;
    };

    // Starts afresh (the sources opened): no totals, nothing waiting for a line.
    void reset(int numCameras);
    // Adds losses found since the last call.
    void collect(const Counts& lost);
    // The drop line for the losses since the last line, then counted as reported; empty when
    // nothing was lost or, unless forced, the last line is less than 10 s old.
    std::string takeLine(Clock::time_point now, bool force);
    // Everything lost since the reset.
    const Counts& totals() const { return all; }
    // The totals by name: "camera N" for each camera, then "stitching input", "live",
    // "recording" and "sound".
    std::vector<std::pair<std::string, long long>> namedTotals() const;

private:
    static void add(Counts& to, const Counts& lost);

    Counts all;
    Counts unreported;
    bool lineWritten = false;
    Clock::time_point lastLine;
};

// Frames a capture device never delivered, found from the gaps in its time stamps
// (avp::framesMissingBetween) with the interval of the frame before each gap.
class StampGapCounter
{
public:
    // frameRate gives every frame's interval; 0 leaves it to add.
    explicit StampGapCounter(double frameRate = 0);
    // Capture thread: the device's next time stamp, and the frame's own duration in
    // microseconds when it has one (a microphone's frame: its samples over the rate) for the
    // gap after it. -1 (unknown) counts nothing and the gap across it is not counted either.
    // A gap before a stamp that is not counted (the capture is not delivering yet) is no loss.
    void add(int64_t timeStamp, bool counted = true, double duration = 0);
    // Missing frames since the counter was made, and since the last take.
    long long total() const { return missed.total(); }
    long long take() { return missed.take(); }

private:
    double interval;
    int64_t last = -1;
    LossCounter missed;
};
