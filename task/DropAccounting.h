#pragma once

// Frames the live task lost, by place, and the drop lines of the task log that report them.
// DropAccounting belongs to the GUI thread; a StampGapCounter is added to by one camera's
// capture thread and taken from by the GUI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class DropAccounting
{
public:
    using Clock = std::chrono::steady_clock;

    // Frames lost at each place: cameras (in camera order), the stitching input, the live
    // stream and the recording.
    struct Counts
    {
        std::vector<long long> cameras;
        long long stitching = 0;
        long long live = 0;
        long long recording = 0;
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

private:
    static void add(Counts& to, const Counts& lost);

    Counts all;
    Counts unreported;
    bool lineWritten = false;
    Clock::time_point lastLine;
};

// Frames one camera never delivered, found from the gaps in its time stamps
// (avp::framesMissingBetween).
class StampGapCounter
{
public:
    explicit StampGapCounter(double frameRate = 0);
    // Capture thread: the camera's next time stamp; -1 (unknown) counts nothing and the gap
    // across it is not counted either. A gap before a stamp that is not counted (the
    // capture is not delivering yet) is no loss.
    void add(int64_t timeStamp, bool counted = true);
    // Missing frames since the counter was made, and since the last take.
    long long total() const { return missed.load(); }
    long long take();

private:
    double interval;
    int64_t last = -1;
    std::atomic<long long> missed{0};
    std::atomic<long long> taken{0};
};
