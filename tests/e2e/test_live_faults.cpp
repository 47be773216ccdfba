// The live pipeline on the virtual rig when its peers fail: a server that never answers,
// one that stops reading, one that is killed, a disk that fills, a process that is killed or
// stalled.
// Every file left behind is checked with ffprobe and a full decode.

#include "avp/AudioVideoReader3.h"
#include "avp/AudioVideoWriter3.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "engine/log/Log.h"
#include "task/LiveOutputRules.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include "support/AvpTestFrames.h"
#include "support/DropLines.h"
#include "support/FaultInjection.h"
#include "support/EngineLog.h"
#include "support/LocalPeers.h"
#include "e2e/LiveRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#ifndef ZTVO_LIVE_VIRTUAL_RIG
#error "ZTVO_LIVE_VIRTUAL_RIG must name the example program"
#endif

namespace fs = std::filesystem;
using namespace ztvo_test;
using Clock = std::chrono::steady_clock;

namespace
{

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<std::string> recordings(const std::string& dir)
{
    std::vector<std::string> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Every file of the folder has video and audio and decodes without an error.
void expectEveryFilePlays(const std::string& dir)
{
    for (const std::string& f : recordings(dir))
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(f.substr(f.size() - 4), ".mp4");
        std::vector<ProbedStream> streams = probeStreams(f);
        EXPECT_GT(std::atoi(field(findStream(streams, "video"), "nb_read_frames").c_str()), 0);
        EXPECT_NE(findStream(streams, "audio"), nullptr);
        EXPECT_EQ(decodeErrors(f), "");
    }
}

// Relays one client to a server on 127.0.0.1 and can stop reading from the client, as a
// server does whose process hangs. Its small receive buffer makes the client's writes
// block soon after.
// Whether fd is a socket connected to 127.0.0.1:port.
bool isConnectedTo(int fd, int port)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    return getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port;
}

// The socket of this process connected to 127.0.0.1:port, -1 when there is none.
int socketConnectedTo(int port)
{
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::atoi(e.path().filename().c_str());
        if (isConnectedTo(fd, port))
            return fd;
    }
    return -1;
}

// A duplicate of the socket of process pid connected to 127.0.0.1:port (the caller closes
// it), -1 when there is none. Options set on it are the process's socket's.
int socketOfProcessConnectedTo(pid_t pid, int port)
{
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return -1;
    int found = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    {
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, std::atoi(e.path().filename().c_str()), 0));
        if (fd < 0)
            continue;
        if (found < 0 && isConnectedTo(fd, port))
            found = fd;
        else
            close(fd);
    }
    close(process);
    return found;
}

// Bytes a socket holds that its peer has not taken.
int unsentBytes(int fd)
{
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// Whether a write to the socket would find room.
bool socketTakesMore(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

class StallingRelay
{
public:
    explicit StallingRelay(int serverPort) : target(serverPort)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int small = 8192;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(listener, (sockaddr*)&a, sizeof(a)) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, (sockaddr*)&a, &len) == 0)
            port = ntohs(a.sin_port);
        worker = std::thread([this] { run(); });
    }
    ~StallingRelay()
    {
        done = 1;
        worker.join();
        for (int fd : {listener, client, server})
        {
            if (fd >= 0)
                close(fd);
        }
    }
    void stall() { stalled = 1; }
    int port = -1;

private:
    void run()
    {
        char buf[16384];
        while (!done)
        {
            if (client < 0)
            {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 50) > 0)
                {
                    client = accept(listener, nullptr, nullptr);
                    server = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(static_cast<uint16_t>(target));
                    connect(server, (sockaddr*)&a, sizeof(a));
                }
                continue;
            }
            pollfd p[2] = {{client, static_cast<short>(stalled ? 0 : POLLIN), 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i)
            {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(p[i].fd, buf, sizeof(buf));
                if (n <= 0)
                {
                    // one side left: the relay stays as it is, without reading any more
                    stalled = 1;
                    continue;
                }
                (void)!write(i == 0 ? server : client, buf, static_cast<size_t>(n));
            }
        }
    }

    int target;
    int listener = -1, client = -1, server = -1;
    std::atomic<int> stalled{0}, done{0};
    std::thread worker;
};

// Frames the live queue dropped, summed over the task log's reports.
long long droppedLiveFrames(const std::string& log)
{
    long long total = 0;
    const std::string head = getTaskMessage(60) + ": cameras";
    for (size_t p = log.find(head); p != std::string::npos; p = log.find(head, p + 1))
    {
        size_t live = log.find(", live ", p);
        if (live != std::string::npos && live < log.find('\n', p))
            total += std::atoll(log.c_str() + live + 7);
    }
    return total;
}

class LiveFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        ASSERT_FALSE(dir.path().empty());
        recDir = dir.file("rec");
        fs::create_directories(recDir);
    }
    void TearDown() override { task.closeAll(); }

    void startStitchingAndRecording(int segmentSeconds = 300)
    {
        ASSERT_TRUE(task.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, true,
            avp::getVirtualRigMicrophone(), 44100));
        ASSERT_TRUE(task.beginVideoStitch(avp::getVirtualRigParamFile(), panoWidth, panoHeight, false));
        ASSERT_TRUE(task.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000,
            segmentSeconds));
        recordingStarted = Clock::now();
    }

    std::pair<int, std::string> waitAsyncError(int timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && !task.hasAsyncErrorMessage())
        {
            collectLog();
            sleepMs(20);
        }
        std::string text;
        int kind = -1;
        task.getAsyncErrorMessage(text, kind);
        return {kind, text};
    }

    // The task log so far (getLog empties it, so it is gathered here).
    const std::string& collectLog()
    {
        std::string part;
        task.getLog(part);
        if (!part.empty())
            log += part + "\n";
        return log;
    }

    // Frames the live stream lost so far, by the task's count (drop lines come at most every
    // 10 s, so the log says it later).
    long long liveDrops()
    {
        std::vector<std::pair<std::string, long long>> counts;
        task.getDroppedFrameCounts(counts);
        for (const auto& c : counts)
            if (c.first == "live")
                return c.second;
        return 0;
    }

    // Waits until the task log has a drop line with lost live frames; their number.
    long long waitForLiveDropLine(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && droppedLiveFrames(collectLog()) == 0)
            sleepMs(50);
        return droppedLiveFrames(log);
    }

    // The time stamp of a panorama stitched after the call; -1 when none came in timeoutMs.
    int64_t freshPanoramaStamp(int timeoutMs = 30000)
    {
        avp::AudioVideoFrame frame;
        while (task.getStitchedVideoFrame(frame))
        {
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline)
        {
            if (task.getStitchedVideoFrame(frame))
                return frame.timeStamp;
            sleepMs(10);
        }
        return -1;
    }

    // Stitching and recording still run: a fresh panorama arrives and no output failed.
    // The panorama's time stamp.
    int64_t expectStitchingAndRecordingGoOn()
    {
        const int64_t stamp = freshPanoramaStamp();
        EXPECT_GE(stamp, 0) << "no panorama stitched in 30 s";
        EXPECT_FALSE(task.hasAsyncErrorMessage());
        return stamp;
    }

    TempDir dir;
    std::string recDir;
    std::string log;
    Clock::time_point recordingStarted;
    PanoramaLiveStreamTask2 task;
};

} // namespace

TEST_F(LiveFaults, ServerThatNeverAnswersFailsTheOpenWithinSeconds)
{
    SilentServer server;
    ASSERT_GT(server.port, 0);
    startStitchingAndRecording();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/SECRETKEY";
    EngineLog engineLog;
    AvpLogCapture avpLog;
    const auto start = Clock::now();
    EXPECT_FALSE(task.openLiveStream(url, 0, panoWidth, panoHeight, 1000000, "libx264", "ultrafast", 96000));
    EXPECT_LT(secondsSince(start), 8.0);
    std::string text;
    task.getLastSyncErrorMessage(text);
    EXPECT_EQ(text.substr(0, text.find('\n')), getTaskMessage(35)) << text;
    EXPECT_EQ((text + EngineLog::text() + avpLog.log()).find("SECRETKEY"), std::string::npos);
    expectStitchingAndRecordingGoOn();
    task.stopSaveToDisk();
    expectEveryFilePlays(recDir);
}

TEST_F(LiveFaults, ServerThatStopsReadingEndsOnlyTheLiveStream)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    StallingRelay relay(server.port());
    ASSERT_GT(relay.port, 0);
    startStitchingAndRecording();
    ASSERT_TRUE(task.openLiveStream("rtmp://127.0.0.1:" + std::to_string(relay.port) + "/live/pano", 0, panoWidth,
        panoHeight, 4000000, "libx264", "ultrafast", 96000));
    sleepMs(1500);
    relay.stall();
    const auto stalled = Clock::now();
    std::pair<int, std::string> error = waitAsyncError(60000);
    EXPECT_EQ(error.first, AsyncErrorLiveStream);
    // the message says what happened
    EXPECT_EQ(error.second, getTaskMessage(62));
    // the send buffers (some MB) fill first at the stream's rate, then the write's time-out
    // (5 s) runs; the writer's own test pins the time-out itself
    EXPECT_LT(secondsSince(stalled), 40.0);
    // meanwhile the blocked writer's queue dropped frames, and the task log says so
    EXPECT_GT(liveDrops(), 0);
    EXPECT_GT(waitForLiveDropLine(15000), 0) << log;

    const auto closing = Clock::now();
    task.closeLiveStream();
    EXPECT_LT(secondsSince(closing), 2.5);
    expectStitchingAndRecordingGoOn();
    task.stopSaveToDisk();
    std::vector<std::string> files = recordings(recDir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(videoSeconds(files[0]), secondsSince(recordingStarted) - 4.0);
    expectEveryFilePlays(recDir);
}

TEST_F(LiveFaults, CloseWhileAWriteIsBlockedEndsWithinTheTimeOutsAsAnError)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    StallingRelay relay(server.port());
    startStitchingAndRecording();
    // A high bit rate makes each picture's packet (some 20 KB) larger than the room the two
    // kernels' queues still find after the relay stops reading: a blocked write stays blocked.
    ASSERT_TRUE(task.openLiveStream("rtmp://127.0.0.1:" + std::to_string(relay.port) + "/live/pano", 0, panoWidth,
        panoHeight, 20000000, "libx264", "ultrafast", 96000));
    // The writer's socket gets a small send buffer, so that a stalled relay blocks the very
    // next picture's write (the default buffer takes seconds of stream to fill).
    const int writerSocket = socketConnectedTo(relay.port);
    ASSERT_GE(writerSocket, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(writerSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    sleepMs(1500);
    relay.stall();
    // Stitched pictures alone do not show the writer blocked: the relay's kernel goes on taking
    // data into its receive queue for a while after the relay stops reading. The writer is
    // blocked once its socket is full and nothing enters or leaves it while two more pictures
    // are stitched, each of which gives the writer a packet to send.
    avp::AudioVideoFrame frame;
    int stitched = 0, stitchedAtLastMove = 0, lastQueued = -1;
    bool blocked = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!blocked && Clock::now() < deadline && !task.hasAsyncErrorMessage())
    {
        while (task.getStitchedVideoFrame(frame))
            stitched++;
        const int queued = unsentBytes(writerSocket);
        if (queued != lastQueued || socketTakesMore(writerSocket))
        {
            lastQueued = queued;
            stitchedAtLastMove = stitched;
        }
        blocked = stitched - stitchedAtLastMove >= 2;
        sleepMs(10);
    }
    ASSERT_FALSE(task.hasAsyncErrorMessage()) << collectLog();
    ASSERT_TRUE(blocked) << "the writer's socket still moved after 60 s";
    const auto closing = Clock::now();
    task.closeLiveStream();
    // the blocked write gets its time-out (5 s), the trailer its own (1.5 s)
    EXPECT_LT(secondsSince(closing), 10.0);
    // a stop sends no failure, but its log says the stream's end was lost
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    collectLog();
    EXPECT_NE(log.find(getTaskMessage(61)), std::string::npos) << log;
    EXPECT_EQ(log.find(getTaskMessage(38)), std::string::npos) << log;
    EXPECT_EQ(log.find(getTaskMessage(39)), std::string::npos) << log;
}

TEST_F(LiveFaults, KilledServerEndsOnlyTheLiveStream)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    startStitchingAndRecording();
    // the first panorama stitched while recording
    const int64_t recorded = freshPanoramaStamp();
    ASSERT_GE(recorded, 0);
    ASSERT_TRUE(task.openLiveStream(server.url("pano"), 0, panoWidth, panoHeight, 1000000, "libx264", "ultrafast",
        96000));
    sleepMs(1500);
    const pid_t pid = server.pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    std::pair<int, std::string> error = waitAsyncError(60000);
    EXPECT_EQ(error.first, AsyncErrorLiveStream);
    EXPECT_EQ(error.second, getTaskMessage(58));
    task.closeLiveStream();
    const int64_t afterFailure = expectStitchingAndRecordingGoOn();
    sleepMs(3000);
    task.stopSaveToDisk();
    std::vector<std::string> files = recordings(recDir);
    ASSERT_EQ(files.size(), 1u);
    // the recording went on past the live failure: it holds the panoramas stitched after it
    // (3 s more were recorded, time enough for them to reach the file)
    EXPECT_GT(videoSeconds(files[0]), (afterFailure - recorded) / 1e6)
        << "panoramas stitched from " << recorded << " to " << afterFailure << " us";
    expectEveryFilePlays(recDir);

    // a new recording starts and records: its first fragment reaches the disk
    const std::string again = dir.file("again");
    fs::create_directories(again);
    ASSERT_TRUE(task.beginSaveToDisk(again, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000, 300));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto fragmentWritten = [&] {
        const std::vector<std::string> f = recordings(again);
        return f.size() == 1 && fs::file_size(f[0]) > 4096;
    };
    while (Clock::now() < deadline && !fragmentWritten())
        sleepMs(20);
    EXPECT_TRUE(fragmentWritten());
    task.stopSaveToDisk();
    // with video and audio, and it plays
    ASSERT_EQ(recordings(again).size(), 1u);
    expectEveryFilePlays(again);
}

TEST_F(LiveFaults, FullDiskIsReportedAndEveryFileLeftPlays)
{
    startStitchingAndRecording(4);
    std::pair<int, std::string> error;
    {
        // files may grow past their first fragment (2 s, some 500 KB) but not to a segment
        FileSizeLimit limit(700000);
        error = waitAsyncError(20000);
        task.stopSaveToDisk();
    }
    EXPECT_EQ(error.first, AsyncErrorSaveToDisk);
    // the file and what failed, then the system's reason on a line of its own
    const std::string written = " " + getTaskMessage(57) + "\n", finished = " " + getTaskMessage(59) + "\n";
    const std::string reason = "File too large";
    const bool atWrite = error.second.find(written + reason) == error.second.size() - written.size() - reason.size();
    const bool atClose = error.second.find(finished + reason) == error.second.size() - finished.size() - reason.size();
    EXPECT_TRUE(atWrite || atClose) << error.second;
    const std::string failed = error.second.substr(0, error.second.find(' '));
    collectLog();
    // the failed file is never said to be finished, and no empty next file is left
    EXPECT_EQ(log.find(failed + " " + getTaskMessage(56)), std::string::npos) << log;
    // what is left is cut back to its last whole fragment (or removed when it had none)
    for (const std::string& f : recordings(recDir))
        EXPECT_GT(fs::file_size(f), 0u) << f;
    expectEveryFilePlays(recDir);
    expectStitchingAndRecordingGoOn();
}

TEST(LiveFaultsProcess, KilledOrStoppedRecordingProcessLeavesAFileThatPlays)
{
    struct Case
    {
        int signal;
        bool clean; // the program ends by itself with status 0
    };
    for (const Case& c : {Case{SIGKILL, false}, Case{SIGINT, true}, Case{SIGTERM, true}})
    {
        SCOPED_TRACE(strsignal(c.signal));
        TempDir dir;
        ChildProcess program;
        ASSERT_TRUE(program.start({ZTVO_LIVE_VIRTUAL_RIG, "--seconds", "120", "--dir", dir.file("rec"), "--png",
                                      dir.file("pano.png"), "--size", "1024x512"},
            dir.file("stderr.txt")));
        // the task log line of the first file; then its first fragment (2 s) reaches the disk
        // once the encoder's delay has passed, and 3 s more are recorded
        std::string line;
        ASSERT_TRUE(program.waitForLine(dir.file("rec"), 120000, &line)) << readTextFile(dir.file("stderr.txt"));
        const std::string file = line.substr(0, line.find(' '));
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && !(fs::exists(file) && fs::file_size(file) > 4096))
            sleepMs(20);
        ASSERT_TRUE(fs::exists(file) && fs::file_size(file) > 4096);
        sleepMs(3000);
        // what the file holds so far, in whole fragments
        const double written = videoSeconds(file);
        ASSERT_EQ(kill(program.pid(), c.signal), 0);
        // a stopped program flushes its encoders and writes the file's end first
        deadline = Clock::now() + std::chrono::seconds(60);
        while (program.running() && Clock::now() < deadline)
            sleepMs(20);
        EXPECT_FALSE(program.running());
        if (c.clean)
        {
            EXPECT_TRUE(WIFEXITED(program.exitStatus()));
            EXPECT_EQ(WEXITSTATUS(program.exitStatus()), 0) << readTextFile(dir.file("stderr.txt"));
        }
        program.stop(SIGKILL);

        std::vector<std::string> files = recordings(dir.file("rec"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], file);
        // a killed process loses only the fragment it was writing and what the encoder still
        // held; a stopped one writes those too
        const double left = videoSeconds(files[0]);
        EXPECT_GT(written, 1.5) << "the first fragment holds 2 s";
        if (c.clean)
            EXPECT_GT(left, written) << "the file held " << written << " s before the stop";
        else
            EXPECT_GE(left, written) << "the file held " << written << " s before the kill";
        expectEveryFilePlays(dir.file("rec"));
    }
}

namespace
{

// The example program for two minutes unless stopped, at a small size, with standard error
// in the folder's stderr.txt; options in more come after these and override them.
bool startExample(ChildProcess& program, const TempDir& dir, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {ZTVO_LIVE_VIRTUAL_RIG, "--seconds", "120", "--size", "512x256", "--dir",
        dir.file("rec"), "--png", dir.file("pano.png")};
    args.insert(args.end(), more.begin(), more.end());
    return program.start(args, dir.file("stderr.txt"));
}

// The program ended by itself with status 1, naming the failure that begins with failed, and
// not for want of a stitched frame.
void expectExitStatusOne(ChildProcess& program, const TempDir& dir, const std::vector<std::string>& failed)
{
    ASSERT_TRUE(program.waitForExit(60000)) << "still running 60 s after the stop";
    const std::string errors = readTextFile(dir.file("stderr.txt"));
    const std::string lastErrors = errors.substr(errors.size() - std::min<size_t>(errors.size(), 3000));
    ASSERT_TRUE(WIFEXITED(program.exitStatus())) << lastErrors;
    EXPECT_EQ(WEXITSTATUS(program.exitStatus()), 1) << lastErrors;
    EXPECT_TRUE(std::any_of(failed.begin(), failed.end(),
        [&](const std::string& f) { return errors.find("\n" + f) != std::string::npos || errors.rfind(f, 0) == 0; }))
        << lastErrors;
    EXPECT_TRUE(fs::exists(dir.file("pano.png")));
}

// The program's standard output from here until it closes it.
std::string outputUntilClosed(ChildProcess& program)
{
    std::string text, line;
    while (program.waitForLine("", 10000, &line))
        text += line + "\n";
    return text;
}

// The drop lines of the program log in a text: all of them, also those of the last close,
// which no task log hands out any more.
std::string programLogDropLines(const std::string& text)
{
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (isDropLine(line) && line.rfind("Info in ", 0) == 0)
            kept += line + "\n";
    }
    return kept;
}

// A file's sound as decoded: each frame's time stamp (s) and first sample, and the samples of
// all frames mixed to one channel, one frame after the other.
struct DecodedSound
{
    std::vector<double> starts;
    std::vector<size_t> firsts;
    std::vector<int16_t> samples;
    double rate = 0;
};

// Empty when the file's sound could not be decoded; pcm is a scratch file.
DecodedSound decodeSound(const std::string& path, const std::vector<ProbedStream>& streams, const std::string& pcm)
{
    DecodedSound sound;
    const ProbedStream* audio = findStream(streams, "audio");
    int num = 0, den = 1;
    std::sscanf(field(audio, "time_base").c_str(), "%d/%d", &num, &den);
    sound.rate = std::atof(field(audio, "sample_rate").c_str());
    const CommandResult frames = runCommand("ffprobe -v error -select_streams a:0 -show_entries frame=pts,nb_samples "
                                            "-of csv=p=0 " + shellQuote(path));
    size_t total = 0;
    std::istringstream lines(frames.output);
    for (std::string line; std::getline(lines, line);)
    {
        long long pts = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "%lld,%d", &pts, &n) != 2)
        {
            ADD_FAILURE() << "a sound frame without its time stamp: " << line;
            return {};
        }
        sound.starts.push_back(double(pts) * num / den);
        sound.firsts.push_back(total);
        total += static_cast<size_t>(n);
    }
    const CommandResult decoded = runCommand("ffmpeg -nostdin -v error -y -i " + shellQuote(path) +
        " -map 0:a:0 -ac 1 -f s16le " + shellQuote(pcm));
    sound.samples.resize(total);
    std::ifstream in(pcm, std::ios::binary);
    in.read(reinterpret_cast<char*>(sound.samples.data()), static_cast<std::streamsize>(total * sizeof(int16_t)));
    // the samples are the frames' own, with no silence put into the holes
    if (decoded.status != 0 || total == 0 || static_cast<size_t>(in.gcount()) != total * sizeof(int16_t) ||
        in.peek() != std::ifstream::traits_type::eof())
    {
        ADD_FAILURE() << "the decoded sound is not the " << total << " samples of its frames\n" << decoded.output;
        return {};
    }
    return sound;
}

struct TonePhase
{
    double cycles;    // phase at time 0
    double amplitude;
};

// The tone of frequency hz fitted by least squares (a sine and a cosine) to count samples from
// first on, the first of them played at time start (s).
TonePhase fitTone(const DecodedSound& sound, size_t first, size_t count, double start, double hz)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t k = 0; k < count; ++k)
    {
        const double w = 2 * M_PI * std::fmod(hz * (start + double(k) / sound.rate), 1.0);
        const double sn = std::sin(w), cs = std::cos(w), x = sound.samples[first + k];
        ss += sn * sn;
        cc += cs * cs;
        sc += sn * cs;
        xs += x * sn;
        xc += x * cs;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return {std::atan2(b, a) / (2 * M_PI), std::hypot(a, b)};
}

// The stretches of the sound between its holes (gaps of more than 1.5 frames between frames'
// stamps), as ranges of frames, each with the time of its first sample. The samples of a
// stretch follow each other, so its time comes from all its frames' stamps together (an FLV
// stamps whole milliseconds, 0.44 of the tone's cycle).
struct Stretch
{
    size_t begin, end;
    double start;
};

std::vector<Stretch> stretches(const DecodedSound& sound)
{
    const double frame = 1024 / sound.rate;
    std::vector<Stretch> found;
    for (size_t begin = 0; begin < sound.starts.size();)
    {
        size_t end = begin + 1;
        while (end < sound.starts.size() && sound.starts[end] - sound.starts[end - 1] <= 1.5 * frame)
            ++end;
        double start = 0;
        for (size_t f = begin; f < end; ++f)
            start += sound.starts[f] - double(sound.firsts[f] - sound.firsts[begin]) / sound.rate;
        found.push_back({begin, end, start / double(end - begin)});
        begin = end;
    }
    return found;
}

// Every hole in the sound is sound lost: the tone goes on after it in phase with the time, as if
// the missing samples had been played. The phase is fitted 2048 samples away from each hole,
// past the decoder's smear of a discontinuity, on stretches long enough for that. Returns the
// largest step of the phase across a hole (cycles).
double expectHolesLoseOnlySound(const DecodedSound& sound, double hz)
{
    const size_t margin = 2048, window = 2048;
    double largest = 0;
    bool fitted = false;
    TonePhase before{};
    double lastStamp = 0;
    for (const Stretch& s : stretches(sound))
    {
        const size_t first = sound.firsts[s.begin];
        const size_t last = s.end < sound.firsts.size() ? sound.firsts[s.end] : sound.samples.size();
        if (last - first < 2 * margin + window)
            continue;
        const TonePhase after = fitTone(sound, first + margin, window, s.start + margin / sound.rate, hz);
        // the tone plays at an eighth of full scale
        EXPECT_GT(after.amplitude, 1000) << "no tone at " << sound.starts[s.begin] << " s";
        if (fitted)
        {
            const double step = after.cycles - before.cycles - std::round(after.cycles - before.cycles);
            EXPECT_LT(std::fabs(step), 0.05) << "the tone's phase steps by " << step << " cycles across the hole from "
                                             << lastStamp << " s to " << sound.starts[s.begin] << " s";
            largest = std::max(largest, std::fabs(step));
        }
        const size_t tail = last - margin - window;
        before = fitTone(sound, tail, window, s.start + double(tail - first) / sound.rate, hz);
        lastStamp = sound.starts[s.end - 1];
        fitted = true;
    }
    return largest;
}

// The sound stops when the pictures stop: at each hole in the sound, the last picture before it
// is less than 0.5 s older than the sound's last sample, or than twice the longest spacing of
// the ten pictures before it (a slow machine stitches fewer). Returns the largest such age (s).
double expectSoundStopsWithThePictures(const DecodedSound& sound, const std::vector<double>& pictures)
{
    double largest = 0;
    const std::vector<Stretch> found = stretches(sound);
    for (size_t k = 1; k < found.size(); ++k)
    {
        const size_t f = found[k - 1].end - 1;
        const double stopped = sound.starts[f] + double(sound.firsts[f + 1] - sound.firsts[f]) / sound.rate;
        const auto after = std::upper_bound(pictures.begin(), pictures.end(), stopped);
        if (after == pictures.begin())
            continue;
        const auto last = after - 1;
        double spacing = 0;
        for (auto p = last; p != pictures.begin() && last - p < 10; --p)
            spacing = std::max(spacing, *p - *(p - 1));
        const double age = stopped - *last;
        EXPECT_LT(age, std::max(0.5, 2 * spacing))
            << "the sound stops at " << stopped << " s, the pictures at " << *last << " s";
        largest = std::max(largest, age);
    }
    return largest;
}

} // namespace

// A stop while the live stream's write is blocked on a server that stopped reading: the
// stream ends with an error that only its close learns (no message reports an end the stop
// asked for), and the exit status is 1. Should the write's time-out (5 s) come before the
// stop, its message makes the status 1 as well: the verdict does not hang on the timing.
TEST(LiveFaultsProcess, StopWhileTheLiveWriteIsBlockedExitsWithStatusOne)
{
    setMessageLanguage(false);
    TempDir dir;
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    StallingRelay relay(server.port());
    ASSERT_GT(relay.port, 0);
    ChildProcess program;
    ASSERT_TRUE(startExample(program, dir, {"--url", "rtmp://127.0.0.1:" + std::to_string(relay.port) + "/live/pano"}));
    ASSERT_TRUE(program.waitForLine(getTaskMessage(MsgLiveLaunched), 120000)) << readTextFile(dir.file("stderr.txt"));
    // The program's socket gets the smallest send buffer, so that the stalled relay blocks a
    // write at once (the default buffer takes seconds of stream to fill), and what a close
    // still has to send (the encoder's delayed pictures, the stream's end) cannot fit in it.
    const int writer = socketOfProcessConnectedTo(program.pid(), relay.port);
    ASSERT_GE(writer, 0) << "the program's socket to the relay";
    const int small = 1;
    ASSERT_EQ(setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    relay.stall();
    // Blocked: the socket has no room, and nothing enters or leaves it for a second while
    // pictures (25 a second) and sound keep coming to the writer.
    const int stillChecks = 40;
    int still = 0, lastQueued = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (still < stillChecks && Clock::now() < deadline && !program.waitForExit(25))
    {
        const int queued = unsentBytes(writer);
        still = queued == lastQueued && !socketTakesMore(writer) ? still + 1 : 0;
        lastQueued = queued;
    }
    close(writer);
    ASSERT_EQ(still, stillChecks) << "the program's socket still moved after 60 s, or the program ended\n"
                                  << readTextFile(dir.file("stderr.txt"));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    expectExitStatusOne(program, dir,
        {"error: " + getTaskMessage(MsgLiveEndedWithError), "error (2): " + getTaskMessage(MsgServerNotAnswering)});
}

// A recording whose last file cannot be finished: the disk is full from the file's first
// fragment on, so the file's end cannot be written when the stop closes it; only the stop
// learns that, and the exit status is 1. Should the next fragment's write (2 s of frames
// later) fail before the stop, its message makes the status 1 as well.
TEST(LiveFaultsProcess, RecordingWhoseLastFileCannotBeFinishedExitsWithStatusOne)
{
    setMessageLanguage(false);
    TempDir dir;
    ChildProcess program;
    {
        // started ignoring SIGXFSZ; the limit comes later
        FileSizeLimit none(RLIM_INFINITY);
        ASSERT_TRUE(startExample(program, dir));
    }
    std::string line;
    ASSERT_TRUE(program.waitForLine(dir.file("rec"), 120000, &line)) << readTextFile(dir.file("stderr.txt"));
    const std::string file = line.substr(0, line.find(' '));
    auto written = [&] { return fs::exists(file) && fs::file_size(file) > 4096; };
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!written() && Clock::now() < deadline && !program.waitForExit(20))
    {
    }
    ASSERT_TRUE(written()) << readTextFile(dir.file("stderr.txt"));
    ASSERT_TRUE(limitFileSize(program.pid(), fs::file_size(file)));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    expectExitStatusOne(program, dir, {"error (3): " + file + " "});
}

TEST(LiveFaultsServer, StillSceneAt2048x1024StaysWithinTheServersLimitsForAMinute)
{
    // The example's live settings (2048x1024, 4 Mbit/s, 25 fps nominal) with frames arriving at
    // 5 fps, as stitching on this machine delivers them: one minute of stream time, sent
    // faster than real time, to nginx-rtmp with its default limits.
    const bool quiet = (quietFFmpegLog(), true);
    (void)quiet;
    TempDir dir;
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.path()));
    avp::AudioVideoReader3 reader;
    avp::VirtualRigConfig rig = avp::getVirtualRig();
    rig.sceneWidth = 2048;
    ASSERT_TRUE(reader.open(avp::virtualSceneGraph(rig).c_str(), false, true, avp::PixelTypeBGR32, "lavfi"));
    avp::AudioVideoFrame scene;
    ASSERT_TRUE(reader.read(scene));
    ASSERT_EQ(scene.width, 2048);

    const int64_t base = 1000000000LL;
    const double arriving = 5;
    const int frames = static_cast<int>(60 * arriving);
    AvpLogCapture avpLog;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(writer.open(server.url("still"), "flv", true, "aac", avp::SampleTypeS16, 3, 44100, 96000, "h264",
            avp::PixelTypeBGR32, 2048, 1024, 25, 4000000, liveEncoderOptions("h264", "veryfast", 4000000)))
            << avpLog.log();
        int64_t samples = 0;
        for (int v = 0; v < frames; ++v)
        {
            const int64_t vts = static_cast<int64_t>(v * 1000000.0 / arriving);
            while (samples * 1000000 / 44100 <= vts)
            {
                ASSERT_TRUE(writer.write(makeAudioFrame(avp::SampleTypeS16, 2, 3, 44100, 1024, samples,
                    base + samples * 1000000 / 44100)));
                samples += 1024;
            }
            avp::AudioVideoFrame f = scene;
            f.timeStamp = base + vts;
            ASSERT_TRUE(writer.write(f)) << "frame " << v << "\n" << server.log();
        }
        EXPECT_TRUE(writer.close());
    }
    ASSERT_TRUE(server.waitForPublisherGone("still")) << server.log();
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(server.log().find("too big message"), std::string::npos);
    const std::string flv = server.recording("still");
    std::vector<ProbedStream> streams = probeStreams(flv);
    EXPECT_EQ(field(findStream(streams, "video"), "nb_read_frames"), std::to_string(frames));
    EXPECT_EQ(decodeErrors(flv), "");
}

// A program stalled (SIGSTOP) while it records and streams: the microphone's buffer holds half a
// second of a stall, the rest is lost as an overrun loses it. Every hole in the sound, in the
// file and in the server's recording, is sound that was lost (the tone goes on in phase across
// it), the drop lines count those holes, and the sound keeps its time with the pictures: a
// second, longer stall stops the sound where it stops the pictures, as it would not were the
// sound late by the first. (The files' ends cannot show that: a stop drops the pictures still
// being stitched, up to a second of them on a busy machine, and keeps the sound.) A stall that
// the buffer absorbs leaves no hole and passes as well.
TEST(LiveFaultsProcess, AStalledProgramKeepsItsSoundInTimeAndCountsOnlyWhatItLost)
{
    setMessageLanguage(false);
    TempDir dir;
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    ChildProcess program;
    ASSERT_TRUE(startExample(program, dir, {"--size", "1024x512", "--url", server.url("pano")}));
    const std::string errors = dir.file("stderr.txt");
    // the first fragment (2 s) on the disk, then 1.5 s more before the first stall
    const std::string rec = dir.file("rec");
    auto written = [&] {
        const std::vector<std::string> f = recordings(rec);
        return f.size() == 1 && fs::file_size(f[0]) > 4096;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!written() && Clock::now() < deadline && !program.waitForExit(20))
    {
    }
    ASSERT_TRUE(written()) << readTextFile(errors);
    struct Stall
    {
        int afterMs, forMs;
    };
    for (const Stall& stall : {Stall{1500, 1000}, Stall{2500, 1500}})
    {
        ASSERT_FALSE(program.waitForExit(stall.afterMs)) << readTextFile(errors);
        ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
        sleepMs(stall.forMs);
        ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
    }
    ASSERT_FALSE(program.waitForExit(2500)) << readTextFile(errors);
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(program.waitForExit(60000)) << "still running 60 s after SIGTERM";
    const DropSums drops = sumDropLines(programLogDropLines(outputUntilClosed(program)));
    ASSERT_TRUE(server.waitForPublisherGone("pano")) << server.log();
    ASSERT_TRUE(server.stop());

    const std::vector<std::string> files = recordings(rec);
    ASSERT_EQ(files.size(), 1u);
    for (const std::string& f : {files[0], server.recording("pano")})
    {
        SCOPED_TRACE(f);
        const std::vector<ProbedStream> streams = probeStreams(f);
        const DecodedSound sound = decodeSound(f, streams, dir.file("sound.pcm"));
        ASSERT_FALSE(sound.samples.empty());
        EXPECT_GT(videoHoles(f, fps), 0) << "the stalls leave holes in the pictures";
        const double step = expectHolesLoseOnlySound(sound, avp::getVirtualRig().toneFrequency);
        const double age = expectSoundStopsWithThePictures(sound, packetTimes(f, streams, "video"));
        const long long holes = audioHoles(f);
        EXPECT_NEAR(holes, drops.sound, 2) << "frames missing from the sound against the drop lines' count";
        std::printf("[stall] %s: sound holes %lld frames (drop lines: sound %lld), phase steps up to %.3f cycles, "
                    "pictures stop up to %.3f s before the sound\n",
            fs::path(f).extension().c_str(), holes, drops.sound, step, age);
    }
}
