#pragma once

// Real servers on 127.0.0.1 for tests of the media writer: nginx with the RTMP module
// (records every published stream) and a GStreamer RTSP server in record mode. Each one
// runs as a child of the test with its own files in a folder that the test gives it, and
// is stopped by the test or, at the latest, by its destructor.

#include "support/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#ifndef ZTVO_SOURCE_DIR
#error "ZTVO_SOURCE_DIR must name the source tree"
#endif

namespace ztvo_test
{

inline std::string peerScript(const std::string& name)
{
    return std::string(ZTVO_SOURCE_DIR) + "/scripts/peers/" + name;
}

class NginxRtmpServer
{
public:
    static constexpr const char* binary = "/usr/sbin/nginx";
    static constexpr const char* module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

    // Writes the configuration into dir and starts nginx; true once it accepts connections.
    bool start(const std::string& dir, int timeoutMs = 10000)
    {
        dir_ = dir;
        std::filesystem::create_directories(recordDir());
        std::string templ = readTextFile(peerScript("nginx-rtmp.conf.in"));
        if (templ.empty())
            return false;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            port_ = freeLoopbackPort();
            std::string conf = templ;
            replaceAll(conf, "@MODULE@", module);
            replaceAll(conf, "@PREFIX@", dir_);
            replaceAll(conf, "@PORT@", std::to_string(port_));
            replaceAll(conf, "@RECORD_DIR@", recordDir());
            std::ofstream(dir_ + "/nginx.conf") << conf;
            if (!process_.start({binary, "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", "stderr"},
                                dir_ + "/nginx.stderr"))
                return false;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (process_.running() && std::chrono::steady_clock::now() < deadline)
            {
                if (waitForLoopbackPort(port_, 100))
                    return true;
            }
            process_.stop(SIGKILL);
        }
        return false;
    }

    // The server's one process (no master, no daemon), for tests that pause or kill it; known
    // from the start, while nginx writes its pid file only after it listens.
    pid_t pid() const { return process_.pid(); }

    // Graceful stop: nginx ends its sessions and closes the recordings.
    bool stop() { return process_.stop(SIGQUIT, 10000); }

    // Waits until the client that published streamName has disconnected, so everything it
    // sent before closing is in the recording; a stop before that can lose the unread tail.
    bool waitForPublisherGone(const std::string& streamName, int timeoutMs = 10000) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true)
        {
            // "*7 publish: name='key' ..." then later "*7 disconnect, client: ..."
            const std::string text = readTextFile(dir_ + "/error.log");
            const size_t publish = text.find("publish: name='" + streamName + "'");
            if (publish != std::string::npos)
            {
                const size_t star = text.rfind('*', publish);
                if (star != std::string::npos)
                {
                    const std::string id = text.substr(star, text.find(' ', star) - star);
                    if (text.find(id + " disconnect,", publish) != std::string::npos)
                        return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& streamName) const
    {
        return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + streamName;
    }
    std::string recordDir() const { return dir_ + "/record"; }
    std::string recording(const std::string& streamName) const
    {
        return recordDir() + "/" + streamName + ".flv";
    }
    std::string log() const { return readTextFile(dir_ + "/error.log") + readTextFile(dir_ + "/nginx.stderr"); }

private:
    static void replaceAll(std::string& s, const std::string& from, const std::string& to)
    {
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
            s.replace(p, from.size(), to);
    }

    ChildProcess process_;
    std::string dir_;
    int port_ = -1;
};

class RtspRecordServer
{
public:
    // streams: the kinds in the order the client announces them, e.g. "audio,video".
    bool start(const std::string& dir, const std::string& streams, int timeoutMs = 15000)
    {
        dir_ = dir;
        if (!process_.start({"/usr/bin/python3", peerScript("rtsp_record_server.py"), "--output",
                             recording(), "--streams", streams, "--timeout", "120"},
                            dir_ + "/rtsp-server.stderr"))
            return false;
        std::string line;
        if (!process_.waitForLine("port ", timeoutMs, &line))
            return false;
        port_ = std::atoi(line.c_str() + 5);
        return port_ > 0;
    }

    // Waits until a pushed session has been torn down and its recording closed.
    bool waitRecordingDone(int timeoutMs = 10000) { return process_.waitForLine("done", timeoutMs); }

    bool stop() { return process_.stop(SIGTERM, 10000); }

    int port() const { return port_; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live"; }
    std::string recording() const { return dir_ + "/recording.mkv"; }
    std::string log() const { return readTextFile(dir_ + "/rtsp-server.stderr"); }

private:
    ChildProcess process_;
    std::string dir_;
    int port_ = -1;
};

// One stream as ffprobe reports it; missing values stay empty.
using ProbedStream = std::map<std::string, std::string>;

// ffprobe of a media file with decoded frame counts (nb_read_frames) and the first
// packet's presentation time (first_pts, in the stream's time base).
inline std::vector<ProbedStream> probeStreams(const std::string& path)
{
    std::vector<ProbedStream> streams;
    CommandResult r = runCommand(
        "ffprobe -v error -count_frames -show_entries "
        "stream=index,codec_type,codec_name,width,height,pix_fmt,r_frame_rate,avg_frame_rate,"
        "time_base,start_pts,duration,sample_rate,channels,nb_read_frames -of compact=p=0 " +
        shellQuote(path));
    if (r.status != 0)
        return streams;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.find("codec_type=") == std::string::npos)
            continue;
        ProbedStream s;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|'))
        {
            size_t eq = field.find('=');
            if (eq != std::string::npos)
                s[field.substr(0, eq)] = field.substr(eq + 1);
        }
        streams.push_back(s);
    }
    return streams;
}

inline const ProbedStream* findStream(const std::vector<ProbedStream>& streams, const std::string& type)
{
    for (const ProbedStream& s : streams)
    {
        auto it = s.find("codec_type");
        if (it != s.end() && it->second == type)
            return &s;
    }
    return nullptr;
}

inline std::string field(const ProbedStream* s, const std::string& key)
{
    if (!s)
        return std::string();
    auto it = s->find(key);
    return it == s->end() ? std::string() : it->second;
}

// Presentation times of the packets of the first stream of a kind ("v" or "a"), in file
// order and in the stream's time base.
inline std::vector<long long> packetPts(const std::string& path, const std::string& kind)
{
    std::vector<long long> pts;
    CommandResult r = runCommand("ffprobe -v error -select_streams " + kind + ":0 -show_entries "
                                 "packet=pts -of csv=p=0 " + shellQuote(path));
    if (r.status != 0)
        return pts;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line != "N/A")
            pts.push_back(std::atoll(line.c_str()));
    }
    return pts;
}

// The times (s) of the packets of a file's first stream of a type ("audio", "video"), in
// order; streams are the file's, as probed.
inline std::vector<double> packetTimes(const std::string& path, const std::vector<ProbedStream>& streams,
    const std::string& type)
{
    int num = 0, den = 1;
    std::sscanf(field(findStream(streams, type), "time_base").c_str(), "%d/%d", &num, &den);
    std::vector<double> times;
    for (long long pts : packetPts(path, type.substr(0, 1)))
        times.push_back(double(pts) * num / den);
    std::sort(times.begin(), times.end());
    return times;
}

// Missing pictures between the first and the last video packet of a file, in frames of
// frameRate.
inline long long videoHoles(const std::string& path, double frameRate)
{
    const std::string tb = field(findStream(probeStreams(path), "video"), "time_base");
    int num = 0, den = 1;
    std::sscanf(tb.c_str(), "%d/%d", &num, &den);
    std::vector<long long> times;
    for (long long pts : packetPts(path, "v"))
        times.push_back(std::llround(double(pts) * num / den * frameRate));
    std::sort(times.begin(), times.end());
    long long missing = 0;
    for (size_t k = 1; k < times.size(); ++k)
        missing += std::max(0LL, times[k] - times[k - 1] - 1);
    return missing;
}

// Audio frames of frameSamples missing from a file's sound track, between its first packet
// and its last.
inline long long audioHoles(const std::string& path, int frameSamples = 1024)
{
    const std::vector<ProbedStream> streams = probeStreams(path);
    const ProbedStream* a = findStream(streams, "audio");
    if (!a)
        return 0;
    const double frame = double(frameSamples) / std::atof(field(a, "sample_rate").c_str());
    const std::vector<double> times = packetTimes(path, streams, "audio");
    long long missing = 0;
    for (size_t k = 1; k < times.size(); ++k)
    {
        const double gap = times[k] - times[k - 1];
        if (gap > 1.5 * frame)
            missing += std::llround(gap / frame) - 1;
    }
    return missing;
}

// Decodes every stream of the file and fails on the first error; returns FFmpeg's
// messages (empty on success) or a note that the decode failed.
inline std::string decodeErrors(const std::string& path)
{
    // The null output keeps the file's own time base: at the default (one tick a nominal
    // frame) two pictures of a variable-rate file closer than a tick would share a time stamp
    // there and be reported, although the file itself is sound.
    CommandResult r = runCommand("ffmpeg -nostdin -v error -xerror -i " + shellQuote(path) +
        " -enc_time_base -1 -f null -");
    if (r.status != 0 && r.output.empty())
        return "ffmpeg exited with status " + std::to_string(r.status);
    return r.output;
}

} // namespace ztvo_test
