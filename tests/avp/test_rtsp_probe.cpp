// The RTSP probe against real sockets on 127.0.0.1: a refused port, a server that never
// answers, servers that answer with a given status line, and a real RTSP server.

#include "avp/RtspProbe.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace
{

// Accepts connections and answers every request with one fixed status line; an empty
// status line means never answering (the connection stays open until the server stops).
class ScriptedRtspServer
{
public:
    explicit ScriptedRtspServer(std::string statusLine) : statusLine_(std::move(statusLine))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(listener_, (sockaddr*)&a, sizeof(a)) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, (sockaddr*)&a, &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedRtspServer()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live/stream"; }
    std::vector<std::string> methods()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return methods_;
    }

private:
    void run()
    {
        std::vector<int> clients;
        std::vector<std::string> pending;
        while (!stop_)
        {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int c : clients)
                fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
            {
                int c = accept(listener_, nullptr, nullptr);
                if (c >= 0)
                {
                    clients.push_back(c);
                    pending.emplace_back();
                }
            }
            for (size_t i = 1; i < fds.size(); ++i)
            {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[2048];
                ssize_t n = recv(clients[i - 1], buf, sizeof(buf), 0);
                if (n <= 0)
                    continue;
                std::string& request = pending[i - 1];
                request.append(buf, (size_t)n);
                size_t end;
                while ((end = request.find("\r\n\r\n")) != std::string::npos)
                {
                    std::string head = request.substr(0, end);
                    request.erase(0, end + 4);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        methods_.push_back(head.substr(0, head.find(' ')));
                    }
                    if (statusLine_.empty())
                        continue;
                    std::string cseq = "0";
                    size_t p = head.find("CSeq:");
                    if (p != std::string::npos)
                        cseq = head.substr(p + 5, head.find("\r\n", p) - p - 5);
                    std::string reply = statusLine_ + "\r\nCSeq:" + cseq +
                                        "\r\nPublic: OPTIONS, ANNOUNCE, RECORD, TEARDOWN\r\n\r\n";
                    send(clients[i - 1], reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
        }
        for (int c : clients)
            close(c);
    }

    std::string statusLine_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> methods_;
    std::thread thread_;
};

TEST(RtspProbe, RefusedPortIsUnreachable)
{
    int port = ztvo_test::freeLoopbackPort();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(avp::probeRtspUrl("rtsp://127.0.0.1:" + std::to_string(port) + "/live"));
}

TEST(RtspProbe, SilentServerTimesOut)
{
    ScriptedRtspServer server("");
    ASSERT_GT(server.port(), 0);
    EXPECT_FALSE(avp::probeRtspUrl(server.url()));
    std::vector<std::string> methods = server.methods();
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0], "OPTIONS");
}

TEST(RtspProbe, OnlyA2xxReplyToOptionsCountsAsReachable)
{
    struct Case
    {
        const char* statusLine;
        bool reachable;
        bool teardown; // sent after an RTSP reply of any status
    };
    const Case cases[] = {
        {"RTSP/1.0 200 OK", true, true},
        {"RTSP/1.0 204 No Content", true, true},
        {"RTSP/1.0 301 Moved Permanently", false, true},
        {"RTSP/1.0 401 Unauthorized", false, true},
        {"RTSP/1.0 404 Not Found", false, true},
        {"RTSP/1.0 454 Session Not Found", false, true},
        {"RTSP/1.0 503 Service Unavailable", false, true},
        {"HTTP/1.1 200 OK", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.statusLine);
        ScriptedRtspServer server(c.statusLine);
        ASSERT_GT(server.port(), 0);
        EXPECT_EQ(avp::probeRtspUrl(server.url()), c.reachable);
        // OPTIONS first; TEARDOWN follows whatever the status, and its reply is not judged.
        std::vector<std::string> expected{"OPTIONS"};
        if (c.teardown)
            expected.push_back("TEARDOWN");
        EXPECT_EQ(server.methods(), expected);
    }
}

TEST(RtspProbe, RealRtspServerIsReachable)
{
    ztvo_test::TempDir dir;
    ztvo_test::RtspRecordServer server;
    ASSERT_TRUE(server.start(dir.path(), "video")) << server.log();
    EXPECT_TRUE(avp::probeRtspUrl(server.url()));
    EXPECT_TRUE(server.stop());
}

} // namespace
