#pragma once

// Faults for tests to inject: a server that never answers, a disk that fills up, and the
// length of what a media file holds.

#include "support/ChildProcess.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

namespace ztvo_test
{

// A TCP server on 127.0.0.1 that takes connections (the kernel completes them) and never
// answers.
class SilentServer
{
public:
    SilentServer()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(fd, (sockaddr*)&a, sizeof(a)) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, (sockaddr*)&a, &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port = -1;

private:
    int fd = -1;
};

// Lowers the largest file this process may write (a disk that fills up) while alive; writes
// past it fail with EFBIG instead of raising SIGXFSZ. Child processes started meanwhile
// inherit the limit.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previous)(int) = nullptr;
};

// Lowers the largest file a running process may write: its disk fills up from now on. The
// process must ignore SIGXFSZ (one started inside a FileSizeLimit does), so that its writes
// past the limit fail with EFBIG instead of ending it.
inline bool limitFileSize(pid_t pid, rlim_t bytes)
{
    rlimit l{};
    if (prlimit(pid, RLIMIT_FSIZE, nullptr, &l) != 0)
        return false;
    l.rlim_cur = bytes;
    return prlimit(pid, RLIMIT_FSIZE, &l, nullptr) == 0;
}

// Seconds of video in a media file, from its first video packet to its last; -1 when there
// is none.
inline double videoSeconds(const std::string& path)
{
    CommandResult r = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                 shellQuote(path));
    double first = 1e9, last = -1;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line != "N/A")
        {
            first = std::min(first, std::atof(line.c_str()));
            last = std::max(last, std::atof(line.c_str()));
        }
    }
    return last < 0 ? -1 : last - first;
}

} // namespace ztvo_test
