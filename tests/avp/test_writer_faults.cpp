// The media writer when things go wrong: a file cut off by a crash, a disk that fills, a
// server that never answers or stops reading, and key frames when frames arrive late.

#include "avp/AudioVideoWriter3.h"
#include "support/AvpTestFrames.h"
#include "support/FaultInjection.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <csignal>

using namespace ztvo_test;

namespace
{

const bool quiet = (quietFFmpegLog(), true);
const int width = 320, height = 240, layoutStereo = 0x3;
const int64_t clockBase = 7000000000LL;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool openMp4(avp::AudioVideoWriter3& writer, const std::string& path, double fps)
{
    return writer.open(path, "mp4", true, "aac", avp::SampleTypeS16, layoutStereo, 48000, 96000, "h264",
        avp::PixelTypeYUV420P, width, height, fps, 800000, {{"preset", "ultrafast"}});
}

// Writes video frame v (stamped v / fps seconds after clockBase) with the audio up to it.
bool writeUpTo(avp::AudioVideoWriter3& writer, int v, double fps, int64_t& samples)
{
    const int64_t vts = int64_t(v * 1000000.0 / fps);
    while (samples * 1000000 / 48000 <= vts)
    {
        if (!writer.write(makeAudioFrame(avp::SampleTypeS16, 2, layoutStereo, 48000, 480, samples,
                clockBase + samples * 1000000 / 48000)))
            return false;
        samples += 480;
    }
    return writer.write(makeVideoFrame(avp::PixelTypeYUV420P, width, height, clockBase + vts, v));
}

// Times of the key frames of the first video stream.
std::vector<double> keyFrameTimes(const std::string& path)
{
    CommandResult r = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of "
                                 "csv=p=0 " + shellQuote(path));
    std::vector<double> times;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
    {
        size_t comma = line.find(',');
        if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
            times.push_back(std::atof(line.c_str()));
    }
    std::sort(times.begin(), times.end());
    return times;
}

long long fileSize(const std::string& path)
{
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(n);
}

TEST(WriterFaults, FileCutOffAtAnyMomentPlaysUpToItsLastSeconds)
{
    // What a crash leaves is what is on disk while the writer runs: a copy taken after every
    // second of frames must play, cleanly, up to at most a fragment (2 s) before that moment.
    TempDir dir;
    const std::string path = dir.file("crash.mp4");
    const double fps = 25;
    avp::AudioVideoWriter3 writer;
    ASSERT_TRUE(openMp4(writer, path, fps));
    int64_t samples = 0;
    std::vector<std::pair<double, std::string>> copies;
    for (int v = 0; v < 8 * fps; ++v)
    {
        ASSERT_TRUE(writeUpTo(writer, v, fps, samples));
        if ((v + 1) % int(fps) == 0)
        {
            const std::string copy = dir.file("cut" + std::to_string(copies.size()) + ".mp4");
            std::filesystem::copy_file(path, copy);
            copies.emplace_back(v / fps, copy);
        }
    }
    for (const auto& c : copies)
    {
        SCOPED_TRACE(c.second + " cut after " + std::to_string(c.first) + " s");
        if (c.first < 2.0)
            continue; // the first fragment may still be open
        EXPECT_EQ(decodeErrors(c.second), "");
        EXPECT_GE(videoSeconds(c.second), c.first - 2.1);
        EXPECT_NE(findStream(probeStreams(c.second), "audio"), nullptr);
    }
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(decodeErrors(path), "");
    EXPECT_NEAR(videoSeconds(path), 8 - 1 / fps, 0.05);
}

TEST(WriterFaults, KeyFramesComeByTimeWhateverRateArrives)
{
    // The nominal rate is 25 fps; the frames arrive at it, at 5 fps and at 2 fps.
    struct Case
    {
        const char* encoder;
        double arrivingFps;
    };
    const Case cases[] = {{"h264", 25}, {"h264", 5}, {"h264_1", 5}, {"h264", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.encoder) + " at " + std::to_string(c.arrivingFps));
        TempDir dir;
        const std::string path = dir.file("keys.mp4");
        {
            avp::AudioVideoWriter3 writer;
            ASSERT_TRUE(writer.open(path, "mp4", false, "aac", 0, 0, 0, 0, c.encoder, avp::PixelTypeYUV420P, width,
                height, 25, 500000, {{"preset", "ultrafast"}}));
            const int frames = int(12 * c.arrivingFps);
            for (int v = 0; v < frames; ++v)
                ASSERT_TRUE(writer.write(makeVideoFrame(avp::PixelTypeYUV420P, width, height,
                    clockBase + int64_t(v * 1000000.0 / c.arrivingFps), v)));
            ASSERT_TRUE(writer.close());
        }
        std::vector<double> keys = keyFrameTimes(path);
        ASSERT_GE(keys.size(), 2u);
        EXPECT_NEAR(keys.front(), 0.0, 1e-6);
        keys.push_back(videoSeconds(path));
        for (size_t i = 1; i < keys.size(); ++i)
            EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6) << "key frame " << i;
        EXPECT_EQ(decodeErrors(path), "");
    }
}

TEST(WriterFaults, FullDiskIsReportedAndKeepsWhatWasWhole)
{
    // A run without a limit tells the size once the first fragment is whole, after the last
    // write (before close) and at the end.
    const double fps = 25;
    const int frames = 125;
    long long firstFragment = 0, beforeClose = 0, whole = 0;
    {
        TempDir dir;
        const std::string path = dir.file("free.mp4");
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(openMp4(writer, path, fps));
        const long long header = fileSize(path);
        int64_t samples = 0;
        for (int v = 0; v < frames; ++v)
        {
            ASSERT_TRUE(writeUpTo(writer, v, fps, samples));
            if (firstFragment == 0 && fileSize(path) > header)
                firstFragment = fileSize(path);
        }
        beforeClose = fileSize(path);
        ASSERT_TRUE(writer.close());
        whole = fileSize(path);
    }
    ASSERT_GT(firstFragment, 0);
    ASSERT_GT(beforeClose, firstFragment);
    ASSERT_GT(whole, beforeClose);

    struct Case
    {
        const char* what;
        long long limit;
        bool allWritten;
        double seconds; // video kept, 0 for no file at all
    };
    const Case cases[] = {
        {"full before a fragment is whole", firstFragment / 2, false, 0},
        {"full while writing", (firstFragment + beforeClose) / 2, false, 1.9},
        {"full at close", (beforeClose + whole) / 2, true, 3.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("full.mp4");
        AvpLogCapture log;
        bool opened = false, allWritten = true, closed = true;
        std::string reason; // the writer's, when the write or the close failed
        {
            FileSizeLimit limit(static_cast<rlim_t>(c.limit));
            avp::AudioVideoWriter3 writer;
            opened = openMp4(writer, path, fps);
            if (opened)
            {
                int64_t samples = 0;
                for (int v = 0; v < frames && allWritten; ++v)
                    allWritten = writeUpTo(writer, v, fps, samples);
                if (!allWritten)
                    reason = writer.lastErrorText();
                closed = writer.close();
                if (allWritten)
                    reason = writer.lastErrorText();
            }
        }
        ASSERT_TRUE(opened) << log.log();
        EXPECT_EQ(allWritten, c.allWritten) << log.log();
        EXPECT_FALSE(closed) << log.log();
        EXPECT_EQ(reason, path + ": File too large");
        if (c.seconds == 0)
        {
            // no file that does not play is left behind
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        // what stays is whole and plays
        EXPECT_LE(fileSize(path), c.limit);
        EXPECT_EQ(decodeErrors(path), "");
        EXPECT_GE(videoSeconds(path), c.seconds);
    }
}

TEST(WriterFaults, SilentServerEndsOpenAtTheTimeOut)
{
    SilentServer server;
    ASSERT_GT(server.port, 0);
    const int openTimeoutMs = 1500;
    for (const char* format : {"flv", "rtsp"})
    {
        SCOPED_TRACE(format);
        const std::string url = std::string(format == std::string("flv") ? "rtmp" : "rtsp") + "://127.0.0.1:" +
            std::to_string(server.port) + "/live/SECRETKEY";
        avp::AudioVideoWriter3 writer;
        writer.setTimeouts(openTimeoutMs, 5000, 1000);
        const auto start = Clock::now();
        AvpLogCapture log;
        EXPECT_FALSE(writer.open(url, format, false, "aac", 0, 0, 0, 0, "h264", avp::PixelTypeYUV420P, width,
            height, 25, 500000, {{"preset", "ultrafast"}}));
        const double took = secondsSince(start);
        EXPECT_FALSE(log.contains("SECRETKEY")) << log.log();
        if (std::string(format) == "rtsp")
        {
            // the RTSP probe has a bound of its own
            EXPECT_LT(took, 10.0) << log.log();
            continue;
        }
        EXPECT_LT(took, 3.5) << log.log();
        // a time-out says the peer stopped answering
        EXPECT_TRUE(writer.timedOut());
        EXPECT_TRUE(log.contains("took nothing for " + std::to_string(openTimeoutMs) +
                                 " ms: the peer stopped answering\n"))
            << log.log();
    }
}

TEST(WriterFaults, ServerThatStopsReadingEndsTheWriteAndTheCloseWithinSeconds)
{
    TempDir dir;
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.path())) << server.log();
    const pid_t pid = server.pid();
    ASSERT_GT(pid, 0);

    avp::AudioVideoWriter3 writer;
    writer.setTimeouts(5000, 1500, 1000);
    // noise at a high rate fills the socket buffers fast
    ASSERT_TRUE(writer.open(server.url("a"), "flv", false, "aac", 0, 0, 0, 0, "h264", avp::PixelTypeBGR32, 640,
        480, 25, 20000000, {{"preset", "ultrafast"}, {"crf", "0"}}));
    cv::RNG rng(7);
    auto noiseFrame = [&](int v) {
        avp::AudioVideoFrame f = makeVideoFrame(avp::PixelTypeBGR32, 640, 480, clockBase + v * 40000LL, v);
        for (int y = 0; y < 480; ++y)
            rng.fill(cv::Mat(1, 640 * 4, CV_8UC1, f.data[0] + y * f.steps[0]), cv::RNG::UNIFORM, 0, 256);
        return f;
    };
    for (int v = 0; v < 10; ++v)
        ASSERT_TRUE(writer.write(noiseFrame(v)));

    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto paused = Clock::now();
    bool failed = false;
    for (int v = 10; v < 2000 && !failed && secondsSince(paused) < 60; ++v)
        failed = !writer.write(noiseFrame(v));
    const double toFailure = secondsSince(paused);
    EXPECT_TRUE(failed);
    // the socket buffers take a few seconds of frames first
    EXPECT_LT(toFailure, 10.0);
    EXPECT_TRUE(writer.timedOut());
    const auto closing = Clock::now();
    EXPECT_FALSE(writer.close());
    EXPECT_LT(secondsSince(closing), 2.0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(server.stop());
}

} // namespace
