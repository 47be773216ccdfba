// The live task's drop lines in its logs. A busy machine loses frames at any moment (gaps in
// the cameras' time stamps count), so a drop line may come between any two lines of the task
// log and of the program log: tests that compare a log exactly compare it without them.
#pragma once

#include "task/TaskMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace ztvo_test
{

// A drop line of the task log ("Frames dropped since the last report: cameras ...") or of the
// program log ("Info in <operation>, " and the same text), known by its beginning only.
inline bool isDropLine(const std::string& line)
{
    const std::string head = getTaskMessage(MsgFramesDropped) + getTaskMessage(MsgColon);
    if (line.compare(0, head.size(), head) == 0)
        return true;
    const std::string info = "Info in ";
    if (line.compare(0, info.size(), info) != 0)
        return false;
    const std::string::size_type comma = line.find(", ");
    return comma != std::string::npos && line.compare(comma + 2, head.size(), head) == 0;
}

// The log without its drop lines; every other line stays as it was, with its end. A text
// without a final newline (what getLog hands out) keeps having none.
inline std::string withoutDropLines(const std::string& log)
{
    std::string kept;
    std::string::size_type from = 0;
    while (from < log.size())
    {
        const std::string::size_type newline = log.find('\n', from);
        const std::string::size_type end = newline == std::string::npos ? log.size() : newline;
        if (!isDropLine(log.substr(from, end - from)))
            kept.append(log, from, end + 1 - from);
        from = end + 1;
    }
    if (!log.empty() && log.back() != '\n' && !kept.empty() && kept.back() == '\n')
        kept.pop_back();
    return kept;
}

// The frames the drop lines in a text report, summed by place; a line counts in either form.
struct DropSums
{
    std::vector<long long> cameras;
    long long stitching = 0, live = 0, recording = 0, sound = 0;
    int lines = 0;
    long long total() const
    {
        long long n = stitching + live + recording + sound;
        for (long long c : cameras)
            n += c;
        return n;
    }
};

inline DropSums sumDropLines(const std::string& text)
{
    DropSums sum;
    const std::string head = getTaskMessage(MsgFramesDropped) + ": cameras";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at))
    {
        at += head.size();
        const std::string rest = text.substr(at, text.find('\n', at) - at);
        const size_t comma = rest.find(',');
        std::istringstream cameras(rest.substr(0, comma));
        long long n = 0;
        for (size_t k = 0; cameras >> n; ++k)
        {
            if (sum.cameras.size() <= k)
                sum.cameras.push_back(0);
            sum.cameras[k] += n;
        }
        long long st = 0, lv = 0, rc = 0, sd = 0;
        EXPECT_EQ(std::sscanf(rest.c_str() + comma, ", stitching %lld, live %lld, recording %lld, sound %lld", &st,
                      &lv, &rc, &sd),
            4)
            << rest;
        sum.stitching += st;
        sum.live += lv;
        sum.recording += rc;
        sum.sound += sd;
        ++sum.lines;
    }
    return sum;
}

} // namespace ztvo_test
