#include "task/DropAccounting.h"

#include "avp/FrameTiming.h"
#include "task/TaskMessage.h"

#include <algorithm>

long long DropAccounting::Counts::total() const
{
    long long n = stitching + live + recording;
    for (long long c : cameras)
        n += c;
    return n;
}

void DropAccounting::reset(int numCameras)
{
    all = Counts();
    all.cameras.assign(numCameras > 0 ? numCameras : 0, 0);
    unreported = all;
}

void DropAccounting::add(Counts& to, const Counts& lost)
{
    if (to.cameras.size() < lost.cameras.size())
        to.cameras.resize(lost.cameras.size(), 0);
    for (std::size_t i = 0; i < lost.cameras.size(); ++i)
        to.cameras[i] += lost.cameras[i];
    to.stitching += lost.stitching;
    to.live += lost.live;
    to.recording += lost.recording;
}

void DropAccounting::collect(const Counts& lost)
{
    add(all, lost);
    add(unreported, lost);
}

std::string DropAccounting::takeLine(Clock::time_point now, bool force)
{
    if (unreported.total() == 0 || (!force && lineWritten && now - lastLine < std::chrono::seconds(10)))
        return std::string();
    std::string line = getTaskMessage(MsgFramesDropped) + getTaskMessage(MsgColon) + " cameras";
    for (long long n : unreported.cameras)
        line += " " + std::to_string(n);
    line += ", stitching " + std::to_string(unreported.stitching) + ", live " + std::to_string(unreported.live) +
        ", recording " + std::to_string(unreported.recording);
    std::fill(unreported.cameras.begin(), unreported.cameras.end(), 0);
    unreported.stitching = unreported.live = unreported.recording = 0;
    lineWritten = true;
    lastLine = now;
    return line;
}

StampGapCounter::StampGapCounter(double frameRate) : interval(frameRate > 0 ? 1000000.0 / frameRate : 0)
{
}

void StampGapCounter::add(int64_t timeStamp, bool counted)
{
    if (counted)
        missed += avp::framesMissingBetween(last, timeStamp, interval);
    last = timeStamp;
}

long long StampGapCounter::take()
{
    const long long now = missed.load();
    return now - taken.exchange(now);
}
