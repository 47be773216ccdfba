// The live pipeline on the virtual rig when its peers fail: a server that never answers,
// one that stops reading, one that is killed, a disk that fills, a process that is killed.
// Every file left behind is checked with ffprobe and a full decode.

#include "avp/AudioVideoReader3.h"
#include "avp/AudioVideoWriter3.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "engine/log/Log.h"
#include "task/LiveOutputRules.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include "support/AvpTestFrames.h"
#include "support/FaultInjection.h"
#include "support/EngineLog.h"
#include "support/LocalPeers.h"
#include "e2e/LiveRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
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
// in the folder's stderr.txt.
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
