/*
 * Keeps two tallies of lost frames: everything since reset, and what is still unreported since the
 * last drop line. A member-pointer table makes total, add, takeLine and namedTotals walk the
 * non-camera places in one order. StampGapCounter turns device time stamps into counts of missing
 * frames.
 */
#include "task/DropAccounting.h"

#include "avp/FrameTiming.h"
#include "task/TaskMessage.h"

namespace
{

// The places after the cameras, in the order of the drop line: the name among the totals,
// the name in the line, and the count.
const struct Place
{
    const char* totalName;
    const char* lineName;
    long long DropAccounting::Counts::*count;
} places[] = {
    {"stitching input", "stitching", &DropAccounting::Counts::stitching},
    {"live", "live", &DropAccounting::Counts::live},
    {"recording", "recording", &DropAccounting::Counts::recording},
    {"sound", "sound", &DropAccounting::Counts::sound},
};

} // namespace

long long DropAccounting::Counts::total() const
{
    long long n = 0;
    for (long long c : cameras)
        n += c;
    for (const Place& p : places)
        n += this->*p.count;
    return n;
}

void DropAccounting::reset(int numCameras)
{
    all = Counts();
    // A negative count gives no cameras; unreported copies the zeroed all, so both start with the
    // same cameras.
    all.cameras.assign(numCameras > 0 ? numCameras : 0, 0);
    unreported = all;
}

void DropAccounting::add(Counts& to, const Counts& lost)
{
    // A report with more cameras grows the list rather than being cut short; cameras absent from
    // lost stay as they were.
    if (to.cameras.size() < lost.cameras.size())
        to.cameras.resize(lost.cameras.size(), 0);
    for (std::size_t i = 0; i < lost.cameras.size(); ++i)
        to.cameras[i] += lost.cameras[i];
    for (const Place& p : places)
        to.*p.count += lost.*p.count;
}

void DropAccounting::collect(const Counts& lost)
{
    add(all, lost);
    add(unreported, lost);
}

std::string DropAccounting::takeLine(Clock::time_point now, bool force)
{
    // The first line is never held back, as lineWritten starts false. Example: cameras {2, 0} and
    // sound 3 give the two messages, then cameras 2 0, stitching 0, live 0, recording 0, sound 3.
    if (unreported.total() == 0 || (!force && lineWritten && now - lastLine < std::chrono::seconds(10)))
        return std::string();
    std::string line = getTaskMessage(MsgFramesDropped) + getTaskMessage(MsgColon) + " cameras";
    for (long long n : unreported.cameras)
        line += " " + std::to_string(n);
    for (const Place& p : places)
        line += std::string(", ") + p.lineName + " " + std::to_string(unreported.*p.count);
    unreported = Counts();
    // One zero per camera known to all, which add may have grown.
    unreported.cameras.assign(all.cameras.size(), 0);
    lineWritten = true;
    lastLine = now;
    return line;
}

std::vector<std::pair<std::string, long long>> DropAccounting::namedTotals() const
{
    std::vector<std::pair<std::string, long long>> named;
    for (std::size_t i = 0; i < all.cameras.size(); ++i)
        named.emplace_back("camera " + std::to_string(i), all.cameras[i]);
    for (const Place& p : places)
        named.emplace_back(p.totalName, all.*p.count);
    return named;
}

// The interval is in microseconds, so 25 fps gives 40000; a rate of 0 or less gives 0 until add
// brings a duration.
StampGapCounter::StampGapCounter(double frameRate) : interval(frameRate > 0 ? 1000000.0 / frameRate : 0)
{
}

void StampGapCounter::add(int64_t timeStamp, bool counted, double duration)
{
    if (counted)
        missed.add(avp::framesMissingBetween(last, timeStamp, interval));
    last = timeStamp;
    if (duration > 0)
        interval = duration;
}
