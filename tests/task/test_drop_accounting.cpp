// The drop accounting on its own: totals since the sources opened, drop lines at most every
// 10 s unless forced, the frames a camera's time stamps show missing and the counter each
// place counts its losses with; and the tests' log helper that leaves the drop lines out.

#include "avp/FrameTiming.h"
#include "task/DropAccounting.h"
#include "task/TaskMessage.h"

#include "support/DropLines.h"

#include <gtest/gtest.h>

namespace
{

using Clock = DropAccounting::Clock;

DropAccounting::Counts lost(std::vector<long long> cameras, long long stitching, long long live,
    long long recording, long long sound = 0)
{
    DropAccounting::Counts c;
    c.cameras = std::move(cameras);
    c.stitching = stitching;
    c.live = live;
    c.recording = recording;
    c.sound = sound;
    return c;
}

std::string line(const std::string& cameras, long long stitching, long long live, long long recording,
    long long sound = 0)
{
    return getTaskMessage(MsgFramesDropped) + ": cameras" + cameras + ", stitching " + std::to_string(stitching) +
        ", live " + std::to_string(live) + ", recording " + std::to_string(recording) + ", sound " +
        std::to_string(sound);
}

} // namespace

TEST(DropAccounting, LinesAtMostEveryTenSecondsUnlessForcedAndTotalsSinceTheReset)
{
    setMessageLanguage(false);
    DropAccounting drops;
    drops.reset(2);
    const Clock::time_point t0 = Clock::now();
    // nothing lost: no line, forced or not
    EXPECT_EQ(drops.takeLine(t0, false), "");
    EXPECT_EQ(drops.takeLine(t0, true), "");

    drops.collect(lost({1, 0}, 2, 0, 3));
    EXPECT_EQ(drops.takeLine(t0, false), line(" 1 0", 2, 0, 3));
    // within 10 s: held back, then written when forced
    drops.collect(lost({0, 4}, 0, 5, 0, 6));
    EXPECT_EQ(drops.takeLine(t0 + std::chrono::milliseconds(9999), false), "");
    drops.collect(lost({0, 1}, 0, 0, 0));
    EXPECT_EQ(drops.takeLine(t0 + std::chrono::seconds(1), true), line(" 0 5", 0, 5, 0, 6));
    // the 10 s count from the forced line
    drops.collect(lost({}, 0, 0, 1));
    EXPECT_EQ(drops.takeLine(t0 + std::chrono::seconds(10), false), "");
    EXPECT_EQ(drops.takeLine(t0 + std::chrono::seconds(11), false), line(" 0 0", 0, 0, 1));

    const DropAccounting::Counts& all = drops.totals();
    EXPECT_EQ(all.cameras, (std::vector<long long>{1, 5}));
    EXPECT_EQ(all.stitching, 2);
    EXPECT_EQ(all.live, 5);
    EXPECT_EQ(all.recording, 4);
    EXPECT_EQ(all.sound, 6);
    EXPECT_EQ(all.total(), 23);
    // the totals by name: every place once, in the line's order
    EXPECT_EQ(drops.namedTotals(), (std::vector<std::pair<std::string, long long>>{{"camera 0", 1}, {"camera 1", 5},
                                       {"stitching input", 2}, {"live", 5}, {"recording", 4}, {"sound", 6}}));

    // a reset forgets the totals and what no line reported yet
    drops.collect(lost({7, 7}, 7, 7, 7));
    drops.reset(3);
    EXPECT_EQ(drops.totals().cameras, (std::vector<long long>{0, 0, 0}));
    EXPECT_EQ(drops.totals().total(), 0);
    EXPECT_EQ(drops.takeLine(t0 + std::chrono::seconds(60), true), "");
}

TEST(DropAccounting, FramesMissingBetweenTwoTimeStamps)
{
    struct Case
    {
        int64_t previous, current;
        double interval;
        long long missing;
    } cases[] = {
        {0, 40000, 40000, 0},       // the next slot
        {0, 60000, 40000, 0},       // 1.5 intervals: a late frame, not a missing one
        {0, 60001, 40000, 1},       // just beyond
        {0, 80000, 40000, 1},       // one slot empty
        {0, 99999, 40000, 1},       // 2.49 intervals
        {0, 100000, 40000, 2},      // 2.5 intervals round up
        {1000, 201000, 40000, 4},   // five intervals
        {0, 66667, 1000000.0 / 30, 1},
        {-1, 400000, 40000, 0},     // no stamp before
        {400000, -1, 40000, 0},     // no stamp now
        {400000, 0, 40000, 0},      // a stamp that goes back
        {0, 400000, 0, 0},          // no frame rate
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.previous) + " -> " + std::to_string(c.current));
        EXPECT_EQ(avp::framesMissingBetween(c.previous, c.current, c.interval), c.missing);
    }
}

TEST(DropAccounting, StampGapCounterCountsGapsButNotAcrossUnknownStamps)
{
    StampGapCounter gaps(25);
    // before the capture delivers: a gap, but no loss
    gaps.add(0, false);
    gaps.add(400000, false);
    for (int64_t ts : {440000, 480000, 600000}) // two missing
        gaps.add(ts);
    EXPECT_EQ(gaps.take(), 2);
    EXPECT_EQ(gaps.take(), 0);
    // a frame without a stamp: the gaps on either side of it are not known
    for (int64_t ts : {640000, -1, 1000000, 1040000, 1160000}) // two missing after 1040000
        gaps.add(ts);
    EXPECT_EQ(gaps.take(), 2);
    EXPECT_EQ(gaps.total(), 4);
}

// A microphone's frames: each gap is judged by the duration of the frame before it.
TEST(DropAccounting, StampGapCounterTakesEachFramesOwnDuration)
{
    StampGapCounter sound;
    const double d1024 = 1024 * 1000000.0 / 44100; // 23220 us
    sound.add(0, false, d1024);
    // counted from here: 1024 samples, then a jump of three frames of 1024
    sound.add(23220, true, d1024);
    sound.add(23220 + 4 * 23220, true, 2 * d1024); // three missing, judged by the frame before
    EXPECT_EQ(sound.take(), 3);
    // a frame of 2048 samples: a gap of 1.4 of its durations is late, not missing
    sound.add(116100 + 65000, true, d1024);
    EXPECT_EQ(sound.take(), 0);
    // before the first counted stamp nothing is known of the duration: nothing is counted
    StampGapCounter fresh;
    fresh.add(0, true);
    fresh.add(1000000, true, d1024);
    EXPECT_EQ(fresh.take(), 0);
}

// A reset starts a loss counter afresh, as a writer does when it is opened again: the next
// take and the total are what came after it, whatever was taken or left before.
TEST(DropAccounting, LossCounterResetStartsItsTakesAfresh)
{
    struct Case
    {
        long long before, takenBefore, after;
    } cases[] = {
        {5, 5, 2},  // all taken, then fewer added
        {5, 5, 0},  // all taken, nothing since
        {7, 4, 1},  // some left untaken: gone with the reset
        {3, 0, 3},  // never taken
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.takenBefore) + " " + std::to_string(c.after));
        LossCounter lost;
        lost.add(c.takenBefore);
        if (c.takenBefore > 0)
            EXPECT_EQ(lost.take(), c.takenBefore);
        lost.add(c.before - c.takenBefore);
        lost.reset();
        EXPECT_EQ(lost.total(), 0);
        lost.add(c.after);
        EXPECT_EQ(lost.take(), c.after);
        EXPECT_EQ(lost.total(), c.after);
        EXPECT_EQ(lost.take(), 0);
    }
}

// What the tests compare of a log: the lines takeLine makes, in the task log and in the
// program log, go wherever they stand; every other line stays as it was.
TEST(DropAccounting, TestsLogHelperLeavesOutTheDropLinesOnly)
{
    for (const bool chinese : {false, true})
    {
        setMessageLanguage(chinese);
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        DropAccounting drops;
        drops.reset(4);
        drops.collect(lost({3, 6, 4, 5}, 0, 0, 0));
        const std::string drop = drops.takeLine(Clock::now(), true);
        ASSERT_FALSE(drop.empty());
        const std::string a = getTaskMessage(MsgStitchInitialized), b = getTaskMessage(MsgStitchLaunched);
        const std::string info = "Info in PanoramaLiveStreamTask2::Impl::getLog, ";
        struct Case
        {
            std::string log, kept;
        } cases[] = {
            // the task log as getLog hands it out: no final newline
            {drop + "\n" + a + "\n" + b, a + "\n" + b},
            {a + "\n" + drop + "\n" + b, a + "\n" + b},
            {a + "\n" + b + "\n" + drop, a + "\n" + b},
            {drop, ""},
            {drop + "\n" + drop, ""},
            {a + "\n\n" + drop, a + "\n"},
            // the program log: every line ends in a newline
            {info + drop + "\n" + a + "\n", a + "\n"},
            {a + "\n" + info + drop + "\n" + b + "\n", a + "\n" + b + "\n"},
            {a + "\n" + info + drop + "\n", a + "\n"},
            // known by its beginning: a longer line of the same start is one too
            {a + "\n" + drop + ", sound 7\n", a + "\n"},
            // nothing else goes
            {"", ""},
            {a + "\n" + b, a + "\n" + b},
            {a + "\n" + b + "\n", a + "\n" + b + "\n"},
            {"x " + drop + "\n" + "Info in f, x " + drop, "x " + drop + "\n" + "Info in f, x " + drop},
            {"Error in f, " + drop + "\n", "Error in f, " + drop + "\n"},
            {getTaskMessage(MsgFramesDropped) + " " + a, getTaskMessage(MsgFramesDropped) + " " + a},
        };
        for (const Case& c : cases)
            EXPECT_EQ(ztvo_test::withoutDropLines(c.log), c.kept) << c.log;
    }
    setMessageLanguage(false);
}
