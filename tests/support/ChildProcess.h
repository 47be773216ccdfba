#pragma once

// Small helpers for tests that drive real programs: a child process with its standard
// output on a pipe, a temporary folder, a free loopback port and a command runner.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ztvo_test
{

class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv[0] (searched in PATH) with standard output on a pipe and standard error
    // into errorLog (or inherited when empty). The child gets SIGTERM when the test dies.
    bool start(const std::vector<std::string>& argv, const std::string& errorLog = std::string())
    {
        stop();
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_t pid = fork();
        if (pid < 0)
        {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (!errorLog.empty())
            {
                int fd = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                {
                    dup2(fd, STDERR_FILENO);
                    close(fd);
                }
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        pid_ = pid;
        out_ = fds[0];
        buffered_.clear();
        return true;
    }

    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
        {
            pid_ = -1;
            exitStatus_ = status;
            return false;
        }
        return true;
    }

    // Reads standard output until a line starting with prefix arrives (that line, without
    // its newline, goes to line). False on time-out or end of output.
    bool waitForLine(const std::string& prefix, int timeoutMs, std::string* line = nullptr)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            size_t nl;
            while ((nl = buffered_.find('\n')) != std::string::npos)
            {
                std::string l = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                if (l.compare(0, prefix.size(), prefix) == 0)
                {
                    if (line)
                        *line = l;
                    return true;
                }
            }
            if (out_ < 0)
                return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(out_, buf, sizeof(buf));
            if (n <= 0)
            {
                close(out_);
                out_ = -1;
                continue;
            }
            buffered_.append(buf, (size_t)n);
        }
    }

    // Waits up to timeoutMs for the child to end, reading its standard output meanwhile (kept
    // for waitForLine), so that a full pipe never holds it up. False while it still runs.
    bool waitForExit(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            if (out_ >= 0)
            {
                pollfd p{out_, POLLIN, 0};
                if (poll(&p, 1, 10) > 0)
                {
                    char buf[4096];
                    ssize_t n = read(out_, buf, sizeof(buf));
                    if (n > 0)
                        buffered_.append(buf, (size_t)n);
                    else
                    {
                        close(out_);
                        out_ = -1;
                    }
                }
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!running())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }

    // Sends sig and waits up to timeoutMs for the child to end, then kills it. Returns
    // true when the child ended on its own after sig.
    bool stop(int sig = SIGTERM, int timeoutMs = 5000)
    {
        bool clean = true;
        if (pid_ > 0)
        {
            kill(pid_, sig);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (pid_ > 0)
            {
                clean = false;
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        if (out_ >= 0)
        {
            close(out_);
            out_ = -1;
        }
        return clean;
    }

    pid_t pid() const { return pid_; }
    // waitpid status of a child that has ended (after running() returned false).
    int exitStatus() const { return exitStatus_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int exitStatus_ = 0;
    std::string buffered_;
};

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ztvo-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int freeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    int port = -1;
    if (bind(s, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True once a TCP connection to 127.0.0.1:port succeeds, trying until timeoutMs.
inline bool waitForLoopbackPort(int port, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
        close(s);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct CommandResult
{
    int status = -1; // exit status, -1 when the command could not run or was killed
    std::string output; // standard output and standard error
};

// Runs a shell command line (bounded by timeoutSeconds through coreutils' timeout).
inline CommandResult runCommand(const std::string& command, int timeoutSeconds = 60)
{
    CommandResult result;
    std::string line = "timeout -k 5 " + std::to_string(timeoutSeconds) + " " + command + " 2>&1";
    FILE* f = popen(line.c_str(), "r");
    if (!f)
        return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        result.output.append(buf, n);
    int status = pclose(f);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
    {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline std::string readTextFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace ztvo_test
