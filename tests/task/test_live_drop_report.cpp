// The task's drop lines: one only when frames were lost, at most one every 10 s with the
// totals since the line before, and an output counts only what it lost while it ran.

#include "task/PanoramaLiveStreamTask2Impl.h"
#include "task/TaskMessage.h"

#include <gtest/gtest.h>

namespace
{

using Impl = PanoramaLiveStreamTask2::Impl;
using Clock = std::chrono::steady_clock;

// Pushes items into an output's queue (8 at most) so that it drops dropped of them.
void dropAt(LiveOutput& output, int dropped)
{
    output.queue.setMaxSize(8);
    output.queue.clear();
    for (int i = 0; i < 8 + dropped; ++i)
        output.queue.push(PinnedFrame());
}

std::string takeLog(Impl& impl)
{
    std::lock_guard<std::mutex> lock(impl.logMutex);
    std::string text = impl.log;
    impl.log.clear();
    return text;
}

std::string dropLine(long long live, long long recording)
{
    return getTaskMessage(MsgFramesDropped) + ": cameras, stitching 0, live " + std::to_string(live) +
        ", recording " + std::to_string(recording) + "\n";
}

long long countOf(Impl& impl, const std::string& name)
{
    std::vector<std::pair<std::string, long long>> counts;
    impl.getDroppedFrameCounts(counts);
    for (const auto& c : counts)
        if (c.first == name)
            return c.second;
    return -1;
}

} // namespace

TEST(LiveDropReport, OneLineAtMostEveryTenSecondsWithTheTotalsSinceTheLast)
{
    setMessageLanguage(false);
    Impl impl;
    const Clock::time_point t0 = Clock::now();
    // nothing lost: no line
    impl.reportDroppedFrames(t0);
    EXPECT_EQ(takeLog(impl), "");

    // running outputs: queue drops and the frames their writers skipped both count
    impl.live.stopped = false;
    impl.save.stopped = false;
    dropAt(impl.live, 2);
    impl.save.skipped += 3;
    impl.reportDroppedFrames(t0 + std::chrono::seconds(1));
    EXPECT_EQ(takeLog(impl), dropLine(2, 3));

    // within 10 s of that line: no line, the losses wait
    dropAt(impl.live, 4);
    impl.reportDroppedFrames(t0 + std::chrono::seconds(6));
    impl.live.skipped += 1;
    impl.reportDroppedFrames(t0 + std::chrono::milliseconds(10900));
    EXPECT_EQ(takeLog(impl), "");
    impl.reportDroppedFrames(t0 + std::chrono::seconds(11));
    EXPECT_EQ(takeLog(impl), dropLine(5, 0));

    // long quiet: no line; the next loss is reported at once
    impl.reportDroppedFrames(t0 + std::chrono::seconds(40));
    EXPECT_EQ(takeLog(impl), "");
    impl.save.skipped += 1;
    impl.reportDroppedFrames(t0 + std::chrono::seconds(41));
    EXPECT_EQ(takeLog(impl), dropLine(0, 1));

    EXPECT_EQ(countOf(impl, "live"), 7);
    EXPECT_EQ(countOf(impl, "recording"), 4);
}

TEST(LiveDropReport, AnOutputDoesNotCountWhatWasLostBeforeItStarted)
{
    setMessageLanguage(false);
    Impl impl;
    const Clock::time_point t0 = Clock::now();
    // the stopped recording's queue overflows (the audio thread feeds it all the time)
    dropAt(impl.save, 42);
    // the output starts (its thread ends at once: nothing was opened)
    impl.startOutput(impl.save, nullptr, &Impl::fileSave);
    impl.save.thread.join();
    impl.reportDroppedFrames(t0);
    EXPECT_EQ(takeLog(impl), "");
    EXPECT_EQ(countOf(impl, "recording"), 0);

    // lost while it ran, then stopped before the next line: still reported
    impl.save.running = true;
    dropAt(impl.save, 5);
    impl.stopOutput(impl.save);
    dropAt(impl.save, 9); // stopped again: not its loss
    impl.reportDroppedFrames(t0 + std::chrono::seconds(1));
    EXPECT_EQ(takeLog(impl), dropLine(0, 5));
    EXPECT_EQ(countOf(impl, "recording"), 5);
}
