// The live pipeline on the virtual rig: four 640x480 cameras and a microphone stitched into
// a 1024x512 panorama, recorded into MP4 segments and streamed to nginx-rtmp on 127.0.0.1.

#include "avp/devices/CaptureDeviceProvider.h"
#include "engine/log/Log.h"
#include "task/AudioVideoSource.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/PanoramaLiveStreamTask2Impl.h"
#include "task/TaskMessage.h"

#include "support/DropLines.h"
#include "support/EngineLog.h"
#include "support/LocalPeers.h"
#include "e2e/LiveRig.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace ztvo_test;

namespace
{

// Recordings of a folder in name order.
std::vector<std::string> recordings(const std::string& dir)
{
    std::vector<std::string> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& e : fs::directory_iterator(dir))
    {
        if (e.path().extension() == ".mp4")
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The last decoded picture of a media file.
cv::Mat lastPicture(const std::string& media, const std::string& png)
{
    runCommand("ffmpeg -nostdin -v error -y -sseof -0.5 -i " + shellQuote(media) + " -update 1 " + shellQuote(png));
    return cv::imread(png, cv::IMREAD_COLOR);
}

// "YYYY-MM-DD-hh-mm-ss.mp4", or with "-N" before ".mp4".
bool isTimeName(const std::string& name)
{
    const std::string digits = "dddd-dd-dd-dd-dd-dd";
    if (name.size() < digits.size() + 4)
        return false;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (digits[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != '-')
            return false;
    }
    std::string rest = name.substr(digits.size());
    if (rest == ".mp4")
        return true;
    if (rest.size() < 6 || rest[0] != '-' || rest.compare(rest.size() - 4, 4, ".mp4") != 0)
        return false;
    for (size_t i = 1; i + 4 < rest.size(); ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(rest[i])))
            return false;
    }
    return true;
}

double timeBaseOf(const std::string& text)
{
    int num = 0, den = 1;
    std::sscanf(text.c_str(), "%d/%d", &num, &den);
    return den ? static_cast<double>(num) / den : 0.0;
}

double darkFraction(const cv::Mat& bgr)
{
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(gray < 8) / static_cast<double>(gray.total());
}

class LivePipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        ASSERT_FALSE(dir.path().empty());
        paramFile = avp::getVirtualRigParamFile();
        ASSERT_FALSE(paramFile.empty());
    }

    void TearDown() override { task.closeAll(); }

    void startStitching(bool audio = true, int width = panoWidth, int height = panoHeight)
    {
        ASSERT_TRUE(task.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, audio,
            avp::getVirtualRigMicrophone(), 44100));
        ASSERT_TRUE(task.beginVideoStitch(paramFile, width, height, false));
    }

    // Waits until a stitched panorama arrives and returns a copy of the freshest; with
    // capturedAfter (wall-clock microseconds, the cameras' stamps) one of frames captured later.
    cv::Mat stitchedPicture(int timeoutMs = 10000, int64_t capturedAfter = -1)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        avp::AudioVideoFrame frame;
        cv::Mat last;
        while (std::chrono::steady_clock::now() < deadline)
        {
            while (task.getStitchedVideoFrame(frame))
            {
                if (frame.timeStamp > capturedAfter)
                    last = cv::Mat(frame.height, frame.width, CV_8UC4, frame.data[0], frame.steps[0]).clone();
            }
            if (!last.empty())
                return last;
            sleepMs(20);
        }
        return last;
    }

    // Waits for an asynchronous error; kind -1 when none came.
    std::pair<int, std::string> waitAsyncError(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline && !task.hasAsyncErrorMessage())
            sleepMs(20);
        std::string text;
        int kind = -1;
        task.getAsyncErrorMessage(text, kind);
        return {kind, text};
    }

    std::string taskLog()
    {
        std::string text;
        task.getLog(text);
        return text;
    }

    std::string lastError()
    {
        std::string text;
        task.getLastSyncErrorMessage(text);
        return text;
    }

    TempDir dir;
    std::string paramFile;
    PanoramaLiveStreamTask2 task;
};

} // namespace

TEST_F(LivePipeline, RecordsTimeNamedSegmentsThatEachStartAtZero)
{
    startStitching();
    // stitching runs before the recording starts
    ASSERT_FALSE(stitchedPicture(60000).empty());
    const std::string recDir = dir.file("rec");
    fs::create_directories(recDir);
    ASSERT_TRUE(task.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000, 1));
    // two whole segments of 1 s and the start of a third
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recordings(recDir).size() < 3 && std::chrono::steady_clock::now() < deadline)
        sleepMs(20);
    task.stopSaveToDisk();

    std::vector<std::string> files = recordings(recDir);
    ASSERT_GE(files.size(), 3u) << "segments begun in 60 s";
    const std::string log = taskLog();
    for (const std::string& f : files)
    {
        SCOPED_TRACE(f);
        EXPECT_TRUE(isTimeName(fs::path(f).filename().string()));
        EXPECT_NE(log.find(f + " " + getTaskMessage(MsgFileBegan)), std::string::npos);
        EXPECT_NE(log.find(f + " " + getTaskMessage(MsgFileFinished)), std::string::npos);
        std::vector<ProbedStream> streams = probeStreams(f);
        const ProbedStream* v = findStream(streams, "video");
        const ProbedStream* a = findStream(streams, "audio");
        ASSERT_NE(v, nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(field(v, "codec_name"), "h264");
        EXPECT_EQ(field(v, "width"), std::to_string(panoWidth));
        EXPECT_EQ(field(v, "height"), std::to_string(panoHeight));
        EXPECT_EQ(field(a, "codec_name"), "aac");
        EXPECT_GT(std::atoi(field(v, "nb_read_frames").c_str()), 0);
        // the file starts at 0 and its video soon after (the first frame of a segment may be
        // audio); in a fragmented file the AAC encoder's priming (1024 samples) shows before 0
        const double start =
            std::atof(runCommand("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + shellQuote(f))
                          .output.c_str());
        EXPECT_LE(start, 0.0);
        EXPECT_GE(start, -1024.0 / 44100 - 0.001);
        std::vector<long long> pts = packetPts(f, "v");
        ASSERT_FALSE(pts.empty());
        const double videoStart = *std::min_element(pts.begin(), pts.end()) * timeBaseOf(field(v, "time_base"));
        EXPECT_LT(videoStart, 1.0) << "a segment is 1 s";
        // a later segment starts with the first frame past the one before: its sound, or the
        // picture that ended the one before, which is then no more than a frame later
        if (f != files.front())
        {
            EXPECT_LT(videoStart, 1.0 / fps + 0.001);
        }
        EXPECT_EQ(decodeErrors(f), "");
    }
    EXPECT_NE(log.find(getTaskMessage(MsgSaveLaunched)), std::string::npos);
    EXPECT_NE(log.find(getTaskMessage(MsgSaveFinished)), std::string::npos);
    // a clean stop is no failure
    EngineLog engineLog;
    const size_t before = EngineLog::text().size();
    task.closeAll();
    const std::string atStop = EngineLog::text().substr(before);
    EXPECT_EQ(atStop.find("Error in"), std::string::npos) << atStop;
}

TEST_F(LivePipeline, LiveStreamArrivesWholeAtTheRtmpServer)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    startStitching();
    ASSERT_FALSE(stitchedPicture(60000).empty());
    ASSERT_TRUE(task.openLiveStream(server.url("pano"), 9, panoWidth / 2, panoHeight / 2, 1000000, "h264",
        "Medium", 96000));
    // 2.5 s and a second's worth of panoramas (fps / 2) at least, however fast they come
    const auto opened = std::chrono::steady_clock::now();
    const auto deadline = opened + std::chrono::seconds(60);
    int stitched = 0;
    avp::AudioVideoFrame frame;
    while (std::chrono::steady_clock::now() < deadline &&
           (stitched < fps || std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(2500)))
    {
        while (task.getStitchedVideoFrame(frame))
            stitched++;
        sleepMs(20);
    }
    const double streamed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    task.closeLiveStream();
    long long dropped = 0;
    std::vector<std::pair<std::string, long long>> drops;
    task.getDroppedFrameCounts(drops);
    for (const auto& d : drops)
        if (d.first == "live")
            dropped = d.second;
    ASSERT_TRUE(server.waitForPublisherGone("pano")) << server.log();
    ASSERT_TRUE(server.stop());

    const std::string flv = server.recording("pano");
    std::vector<ProbedStream> streams = probeStreams(flv);
    const ProbedStream* v = findStream(streams, "video");
    const ProbedStream* a = findStream(streams, "audio");
    ASSERT_NE(v, nullptr) << server.log();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(field(v, "codec_name"), "h264");
    EXPECT_EQ(field(v, "width"), std::to_string(panoWidth / 2));
    EXPECT_EQ(field(v, "height"), std::to_string(panoHeight / 2));
    EXPECT_EQ(field(a, "codec_name"), "aac");
    // the stream carries the panoramas stitched meanwhile, but for those its queue dropped
    // and those still on the way
    EXPECT_GE(std::atoi(field(v, "nb_read_frames").c_str()), (stitched - dropped) / 2)
        << stitched << " panoramas stitched in " << streamed << " s of streaming, " << dropped << " dropped";
    EXPECT_EQ(decodeErrors(flv), "");

    const std::string log = taskLog();
    for (int m : {36, 37, 38, 39})
        EXPECT_NE(log.find(getTaskMessage(m)), std::string::npos) << m;
    EXPECT_FALSE(task.hasAsyncErrorMessage());
}

TEST_F(LivePipeline, CubeRecordingHasTheLayoutSizeAndFollowsANewStitchSize)
{
    startStitching(false);
    const std::string recDir = dir.file("cube");
    fs::create_directories(recDir);
    // 3x2 cube of 256-pixel faces
    ASSERT_TRUE(task.beginSaveToDisk(recDir, 2, 768, 512, 2000000, "libx264", "ultrafast", 128000, 300));
    sleepMs(1500);
    // stitching restarts at another size while the recording runs on
    task.stopVideoStitch();
    ASSERT_TRUE(task.beginVideoStitch(paramFile, panoWidth / 2, panoHeight / 2, false));
    sleepMs(1500);
    task.stopSaveToDisk();

    std::vector<std::string> files = recordings(recDir);
    ASSERT_EQ(files.size(), 1u);
    std::vector<ProbedStream> streams = probeStreams(files[0]);
    const ProbedStream* v = findStream(streams, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(field(v, "width"), "768");
    EXPECT_EQ(field(v, "height"), "512");
    EXPECT_EQ(findStream(streams, "audio"), nullptr);
    EXPECT_EQ(decodeErrors(files[0]), "");

    // the faces after the restart are as full as those of the panorama before it
    cv::Mat first;
    runCommand("ffmpeg -nostdin -v error -y -i " + shellQuote(files[0]) + " -frames:v 1 " +
               shellQuote(dir.file("first.png")));
    first = cv::imread(dir.file("first.png"), cv::IMREAD_COLOR);
    cv::Mat last = lastPicture(files[0], dir.file("last.png"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    EXPECT_NEAR(darkFraction(last), darkFraction(first), 0.05);
}

TEST_F(LivePipeline, KilledRtmpServerEndsTheStreamAndKeepsTheRecordingPlayable)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.file("nginx")));
    startStitching();
    const std::string recDir = dir.file("rec");
    fs::create_directories(recDir);
    ASSERT_TRUE(task.beginSaveToDisk(recDir, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000, 300));
    ASSERT_TRUE(task.openLiveStream(server.url("pano"), 0, panoWidth, panoHeight, 1000000, "libx264", "ultrafast",
        96000));
    sleepMs(1500);

    const pid_t pid = server.pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    std::pair<int, std::string> error = waitAsyncError(15000);
    EXPECT_EQ(error.first, AsyncErrorLiveStream);
    EXPECT_EQ(error.second, getTaskMessage(MsgLiveSendFailed));
    // what the application does on kind 2
    task.closeLiveStream();
    task.stopSaveToDisk();

    std::vector<std::string> files = recordings(recDir);
    ASSERT_EQ(files.size(), 1u);
    std::vector<ProbedStream> streams = probeStreams(files[0]);
    const ProbedStream* v = findStream(streams, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_GT(std::atoi(field(v, "nb_read_frames").c_str()), 0);
    EXPECT_NE(findStream(streams, "audio"), nullptr);
    EXPECT_EQ(decodeErrors(files[0]), "");
}

// The message names the file on its first line, the system's reason follows on the next; the
// task log keeps the first line only.
TEST_F(LivePipeline, RecordingFolderThatCannotTakeAFileIsReportedAsKindThreeWithItsReason)
{
    startStitching(false);
    std::ofstream(dir.file("plain")) << "x";
    struct Case
    {
        std::string folder;
        const char* reason;
    } cases[] = {{dir.file("does-not-exist"), "No such file or directory"},
                 {dir.file("plain") + "/rec", "Not a directory"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        taskLog();
        ASSERT_TRUE(task.beginSaveToDisk(c.folder, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000,
            300));
        std::pair<int, std::string> error = waitAsyncError(10000);
        EXPECT_EQ(error.first, AsyncErrorSaveToDisk);
        const std::string::size_type newline = error.second.find('\n');
        ASSERT_NE(newline, std::string::npos) << error.second;
        const std::string first = error.second.substr(0, newline);
        EXPECT_EQ(error.second.substr(newline + 1), c.reason);
        const std::string suffix = " " + getTaskMessage(MsgFileOpenFailed);
        ASSERT_GT(first.size(), suffix.size());
        EXPECT_EQ(first.substr(first.size() - suffix.size()), suffix);
        EXPECT_EQ(first.rfind(c.folder + "/", 0), 0u) << first;
        const std::string log = taskLog() + "\n"; // its lines, each with its end
        EXPECT_NE(log.find(first + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find(c.reason), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(c.folder));
        task.stopSaveToDisk();
    }
    // stitching goes on
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    EXPECT_FALSE(stitchedPicture().empty());
}

TEST_F(LivePipeline, ComputedAndSetExposuresChangeThePanorama)
{
    startStitching(false);
    cv::Mat before = stitchedPicture();
    ASSERT_FALSE(before.empty());

    std::vector<double> gains;
    ASSERT_TRUE(task.calcExposures(gains)) << lastError();
    ASSERT_EQ(gains.size(), 4u);
    for (double g : gains)
        EXPECT_GT(g, 0.0);

    std::vector<double> brighter;
    for (double g : gains)
        brighter.push_back(g * 1.6);
    ASSERT_TRUE(task.setExposures(brighter));
    // a panorama of frames captured after the change, however far stitching lags behind
    const int64_t changed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    cv::Mat after = stitchedPicture(60000, changed);
    ASSERT_FALSE(after.empty());
    EXPECT_GT(cv::mean(after)[1], cv::mean(before)[1] * 1.15);

    // exposures cannot be computed while an output runs
    ASSERT_TRUE(task.beginSaveToDisk(dir.path(), 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000,
        300));
    gains = {1.0};
    EXPECT_FALSE(task.calcExposures(gains));
    EXPECT_TRUE(gains.empty());
    EXPECT_EQ(lastError(), getTaskMessage(MsgExposureSaveRunning));
    task.stopSaveToDisk();
}

TEST_F(LivePipeline, ControlChecksWhileStitching)
{
    startStitching(false);
    // drop lines may come at any moment on a busy machine
    std::string log = taskLog();
    EXPECT_EQ(withoutDropLines(log), getTaskMessage(MsgStitchInitialized) + "\n" + getTaskMessage(MsgStitchLaunched))
        << log;
    EXPECT_EQ(withoutDropLines(taskLog()), "");

    EXPECT_FALSE(task.beginVideoStitch(paramFile, panoWidth, panoHeight, false));
    EXPECT_EQ(lastError(), getTaskMessage(MsgStitchRunning));
    EXPECT_FALSE(task.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, false,
        avp::getVirtualRigMicrophone(), 0));
    EXPECT_EQ(lastError(), getTaskMessage(MsgSourcesRunning));
    {
        EngineLog engineLog;
        EXPECT_FALSE(task.openLiveStream("rtmp://127.0.0.1:1/live/x", 9, 2048, 1000, 1000000, "h264", "fast", 96000));
        EXPECT_NE(EngineLog::text().find("Error in PanoramaLiveStreamTask2::Impl::openLiveStream, panoType(0), "
                                         "width(2048), height(1000) not satisfy requirements\n"),
            std::string::npos)
            << EngineLog::text();
    }

    struct Case
    {
        int panoType, width, height;
    } refused[] = {
        {9, 2048, 1000}, // size rule
        {0, 0, 0},       // nothing to encode
        {0, 1026, 513},  // no frames of an odd height
    };
    for (const Case& c : refused)
    {
        EXPECT_FALSE(task.openLiveStream("rtmp://127.0.0.1:1/live/x", c.panoType, c.width, c.height, 1000000,
            "h264", "fast", 96000));
        EXPECT_EQ(lastError(), getTaskMessage(MsgLiveBadParams)) << c.width << "x" << c.height;
        EXPECT_FALSE(task.beginSaveToDisk(dir.path(), c.panoType, c.width, c.height, 1000000, "h264", "fast",
            128000, 300));
        EXPECT_EQ(lastError(), getTaskMessage(MsgSaveBadParams)) << c.width << "x" << c.height;
    }
    // nothing listens there
    EXPECT_FALSE(task.openLiveStream("rtmp://127.0.0.1:1/live/x", 0, 512, 256, 1000000, "h264", "fast", 96000));
    // and the writer's reason on a second line, the stream key masked
    EXPECT_EQ(lastError(), getTaskMessage(MsgLiveLaunchFailed) + "\nrtmp://127.0.0.1:1/live/****: Connection refused");
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    EXPECT_GT(task.getNumVideos(), 0);

    // a parameter file for three cameras on a rig of four
    task.stopVideoStitch();
    std::ifstream in(paramFile);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t last = xml.rfind("<POSITION>");
    size_t end = xml.find("</POSITION>", last);
    ASSERT_NE(last, std::string::npos);
    xml.erase(last, end + std::string("</POSITION>").size() - last);
    const std::string three = dir.file("three.ztvo");
    std::ofstream(three) << xml;
    EXPECT_FALSE(task.beginVideoStitch(three, panoWidth, panoHeight, false));
    EXPECT_EQ(lastError(), getTaskMessage(MsgStitchInitFailed) + "\n" + three + ": 3 cameras, but 4 cameras are open");
    EXPECT_TRUE(task.beginVideoStitch(paramFile, panoWidth, panoHeight, false));

    // closing everything twice is harmless, and after initAll the sources open again
    task.closeAll();
    task.closeAll();
    task.initAll();
    EXPECT_EQ(task.getNumVideos(), 0);
    EXPECT_TRUE(task.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, false,
        avp::getVirtualRigMicrophone(), 0));
    EXPECT_EQ(task.getNumVideos(), 4);
}

// A step of beginVideoStitch that fails: message 5, then the file and what is wrong with it
// (or the size); stitching stays stopped and starts with a good file.
TEST_F(LivePipeline, StitchingThatCannotStartSaysWhy)
{
    ASSERT_TRUE(task.openAudioVideoSources(avp::getVirtualRigCameras(), camWidth, camHeight, fps, false,
        avp::getVirtualRigMicrophone(), 0));
    const std::string bad = dir.file("bad.ztvo"), missing = dir.file("missing.ztvo");
    std::ofstream(bad) << "These are my notes about the rig.\n";
    struct Case
    {
        std::string file;
        int width, height;
        std::string reason; // the start of the second line
    } cases[] = {
        {bad, panoWidth, panoHeight, bad + ": not a parameter file: no XML element"},
        {missing, panoWidth, panoHeight, missing + ": not readable as XML"},
        {paramFile, 1000, 512, "panorama size 1000 x 512: the width must be twice the height, both even"},
        {paramFile, 0, 0, "panorama size 0 x 0: no picture to stitch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file + " " + std::to_string(c.width));
        EngineLog log;
        EXPECT_FALSE(task.beginVideoStitch(c.file, c.width, c.height, false));
        const std::string first = getTaskMessage(MsgStitchInitFailed) + "\n";
        EXPECT_EQ(lastError().substr(0, first.size() + c.reason.size()), first + c.reason) << lastError();
        EXPECT_EQ(lastError().find('\n', first.size()), std::string::npos) << lastError();
        EXPECT_NE(log.text().find("Error in PanoramaLiveStreamTask2::Impl::beginVideoStitch, could not prepare for "
                                  "video stitch\n"),
            std::string::npos)
            << log.text();
        EXPECT_EQ(withoutDropLines(taskLog()), "");
    }
    EXPECT_TRUE(task.beginVideoStitch(paramFile, panoWidth, panoHeight, false));
}

// A mistyped address is a failed open with its reason, and nothing is written for it where
// the program runs; an address that passes reaches the writer.
TEST_F(LivePipeline, AddressesThatAreNoServersFailTheOpenAndWriteNothing)
{
    startStitching(false);
    taskLog();
    TempDir cwd;
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    // the refusal says what an address must look like
    const char* const noServer = "not a live stream address: expected a lower-case rtmp, rtmps, rtmpt, rtmpts or "
                                 "rtsp address with a server, such as rtmp://host/app/key";
    struct Case
    {
        const char* url;
        const char* reason;
    } cases[] = {
        {"rtmp.127.0.0.1", noServer},
        {"rtmp//host/live", noServer},
        {"rtmpx", noServer},
        {"http://x", noServer},
        {"pano", noServer},
        {"rtmp://", noServer},
        {"RTMP://127.0.0.1/live", noServer},
        // the typed address is not shown: a stream key may be in it
        {"rtmp.host/live/SECRET", noServer},
        // accepted, so the writer's own reason: nothing listens there
        {"rtmp://127.0.0.1:1/live/x", "rtmp://127.0.0.1:1/live/****: Connection refused"},
    };
    for (const Case& c : cases)
    {
        EngineLog log;
        EXPECT_FALSE(task.openLiveStream(c.url, 0, 512, 256, 1000000, "h264", "fast", 96000)) << c.url;
        EXPECT_EQ(lastError(), getTaskMessage(MsgLiveLaunchFailed) + "\n" + c.reason) << c.url;
        EXPECT_NE(log.text().find("Error in PanoramaLiveStreamTask2::Impl::openLiveStream, Could not open streaming url "
                                  "with frame rate = 25.000000 and bit rate = 1000000\n"),
            std::string::npos)
            << log.text();
        EXPECT_EQ(withoutDropLines(taskLog()), getTaskMessage(MsgLiveLaunchFailed)) << c.url;
        EXPECT_TRUE(fs::is_empty(cwd.path())) << c.url;
    }
    fs::current_path(before);
    // the stream can still start, and stitching went on
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    EXPECT_FALSE(stitchedPicture().empty());
}

namespace
{

// The virtual rig whose first camera stops delivering after a number of frames.
class RigWithStoppingCamera : public FFmpegAudioVideoSource
{
public:
    RigWithStoppingCamera(PanoramaLiveStreamTask2::Impl& impl, int framesOfCameraZero)
        : FFmpegAudioVideoSource(&impl.syncedFramesBufferForShow, &impl.procQueue, &impl.live.queue, &impl.save.queue,
              &impl.finishFlag),
          frames(framesOfCameraZero)
    {
    }

protected:
    bool openCameraReader(int index, avp::AudioVideoReader3& reader, const avp::OptionList& options) override
    {
        if (index != 0)
            return FFmpegAudioVideoSource::openCameraReader(index, reader, options);
        const std::string graph = avp::virtualCameraGraph(avp::getVirtualRig(), 0, camWidth, camHeight, fps, 1) +
            ",trim=end_frame=" + std::to_string(frames);
        return reader.open(graph.c_str(), false, true, avp::PixelTypeBGR32, "lavfi");
    }

private:
    int frames;
};

} // namespace

TEST(LivePipelineCamera, CameraThatStopsEndsThePipelineAndTheRecordingIsFinalised)
{
    setMessageLanguage(false);
    TempDir dir;
    PanoramaLiveStreamTask2::Impl impl;
    // Camera 0 stops after 10 s: time enough for stitching and recording to start on a
    // loaded machine, where the sanitizer tree takes seconds to open the encoders.
    const int cameraZeroFrames = 10 * fps;
    ASSERT_TRUE(impl.openSources(std::make_unique<RigWithStoppingCamera>(impl, cameraZeroFrames),
        avp::getVirtualRigCameras(), camWidth, camHeight, fps, true, avp::getVirtualRigMicrophone(), 44100));
    ASSERT_TRUE(impl.beginVideoStitch(avp::getVirtualRigParamFile(), panoWidth, panoHeight, false));
    // a frame left from an earlier recording, stamped long before the running cameras: written
    // first, it would start a segment that the next frame ends at once
    PinnedFrame stale(avp::PixelTypeYUV420P, panoWidth, panoHeight);
    stale.frame.timeStamp = 0;
    impl.save.queue.push(stale);
    ASSERT_TRUE(impl.beginSaveToDisk(dir.path(), 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000,
        300));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!impl.finishFlag && std::chrono::steady_clock::now() < deadline)
        sleepMs(20);
    ASSERT_EQ(impl.finishFlag, 1);

    // the recording thread finishes its file by itself, before any stop operation
    std::vector<std::string> files;
    std::string log;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::string part;
        impl.getLog(part);
        log += part + "\n";
        if (log.find(getTaskMessage(MsgFileFinished)) != std::string::npos)
            break;
        sleepMs(20);
    }
    sleepMs(300);
    files = recordings(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(log.find(files[0] + " " + getTaskMessage(MsgFileFinished)), std::string::npos) << log;
    std::vector<ProbedStream> streams = probeStreams(files[0]);
    const ProbedStream* v = findStream(streams, "video");
    ASSERT_NE(v, nullptr);
    const int frames = std::atoi(field(v, "nb_read_frames").c_str());
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, cameraZeroFrames);
    EXPECT_NE(findStream(streams, "audio"), nullptr);
    EXPECT_EQ(decodeErrors(files[0]), "");
    // a capture failure sends nothing to the GUI
    EXPECT_FALSE(impl.hasAsyncErrorMessage());
    // an output started now would get no frame: it is refused, and leaves no file
    const std::string later = dir.file("later");
    fs::create_directories(later);
    EXPECT_FALSE(impl.beginSaveToDisk(later, 0, panoWidth, panoHeight, 2000000, "libx264", "ultrafast", 128000, 300));
    EXPECT_EQ(impl.lastSyncErrorMessage, getTaskMessage(MsgSaveNoStitch));
    EXPECT_FALSE(impl.openLiveStream("rtmp://127.0.0.1:1/live/x", 0, panoWidth, panoHeight, 1000000, "libx264",
        "ultrafast", 96000));
    EXPECT_EQ(impl.lastSyncErrorMessage, getTaskMessage(MsgLiveNoStitch));
    EXPECT_TRUE(recordings(later).empty());

    impl.stopSaveToDisk();
    impl.closeAll();
    EXPECT_EQ(recordings(dir.path()).size(), 1u);
}
