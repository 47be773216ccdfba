// procVideo's frames for one output: each made for the settings published at that moment,
// a reopened output (new settings) never gets frames converted for the old ones; the sound
// its queue drops, counted only while it runs; and the sound its writer skips, counted as
// sound.

#include "task/LiveOutput.h"

#include "engine/render/PanoramaOutputConverter.h"
#include "support/EngineLog.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace
{

std::shared_ptr<const OutputSettings> outputSettings(int panoType, int width, int height, bool x264)
{
    auto s = std::make_shared<OutputSettings>();
    s->format = {panoType, width, height, x264, std::make_shared<PinnedFramePool>()};
    if (panoType != 0)
    {
        // any lookup into the 256 x 128 panorama does
        cv::Mat x(height, width, CV_32FC1), y(height, width, CV_32FC1);
        cv::RNG rng(panoType);
        rng.fill(x, cv::RNG::UNIFORM, 0.0, 255.0);
        rng.fill(y, cv::RNG::UNIFORM, 0.0, 127.0);
        s->mapX.upload(x);
        s->mapY.upload(y);
    }
    s->format.pool->init(s->format.pixelType(), width, height);
    return s;
}

// A 64 x 32 picture for the software encoder.
PinnedFrame picture(int64_t ts)
{
    PinnedFrame f(avp::PixelTypeYUV420P, 64, 32);
    f.planes[0].createMatHeader().setTo(static_cast<int>(ts / 40000 % 200));
    f.planes[1].createMatHeader().setTo(128);
    f.planes[2].createMatHeader().setTo(128);
    f.frame.timeStamp = ts;
    return f;
}

// 1024 samples of stereo silence.
PinnedFrame silence(int64_t ts)
{
    PinnedFrame a;
    a.frame.createAudio(avp::SampleTypeS16, 2, 3, 1024, ts);
    std::memset(a.frame.data[0], 0, 1024 * 4);
    return a;
}

} // namespace

TEST(LiveOutput, EveryFrameIsMadeForTheSettingsOfItsMoment)
{
    cv::Mat host(128, 256, CV_8UC4);
    cv::RNG(3).fill(host, cv::RNG::UNIFORM, 0, 256);
    gpu::GpuMat pano;
    pano.upload(host);

    // an output reopened again and again, back to an earlier format too
    const std::shared_ptr<const OutputSettings> runs[] = {
        outputSettings(0, 256, 128, true), outputSettings(0, 128, 64, false), outputSettings(1, 384, 64, true),
        outputSettings(2, 192, 128, false), outputSettings(0, 256, 128, true)};
    LiveStreamOutput output;
    LiveOutput::Conversion work;
    for (int i = 0; i < 5; ++i)
    {
        const OutputSettings& run = *runs[i];
        const OutputFormat& s = run.format;
        SCOPED_TRACE(i);
        ASSERT_TRUE(output.feed(runs[i], pano, work, 1000 + i, "f", 0));
        PinnedFrame frame;
        ASSERT_TRUE(output.queue.pop(frame));
        EXPECT_EQ(frame.frame.timeStamp, 1000 + i);
        EXPECT_EQ(frame.frame.pixelType, s.pixelType());

        PanoramaOutputConverter fresh;
        if (s.panoType != 0)
            fresh.prepare(run.mapX, run.mapY, s.x264);
        else
            fresh.prepare(cv::Size(s.width, s.height), s.x264);
        PinnedFrame expected(s.pixelType(), s.width, s.height);
        cv::Mat planes[3];
        for (int k = 0; k < fresh.planeCount(); ++k)
            planes[k] = expected.planes[k].createMatHeader();
        fresh.convert(pano, planes);
        for (int k = 0; k < fresh.planeCount(); ++k)
            EXPECT_EQ(cv::norm(frame.planes[k].createMatHeader(), planes[k], cv::NORM_INF), 0) << "plane " << k;
    }
    EXPECT_EQ(output.skipped.total(), 0);
}

TEST(LiveOutput, FeedWithoutAFrameOrOfTheWrongFormat)
{
    gpu::GpuMat pano(64, 128, CV_8UC4);
    pano.setTo(cv::Scalar(10, 20, 30, 0));
    RecordingOutput output;
    LiveOutput::Conversion work;

    // not running: nothing made, nothing lost
    EXPECT_TRUE(output.feed(nullptr, pano, work, 0, "f", 0));
    // a pool that hands out nothing: the frame is lost to the output
    auto noPool = std::make_shared<OutputSettings>(*outputSettings(0, 128, 64, false));
    noPool->format.pool = std::make_shared<PinnedFramePool>();
    EXPECT_TRUE(output.feed(noPool, pano, work, 0, "f", 0));
    EXPECT_EQ(output.skipped.total(), 1);
    EXPECT_EQ(output.queue.size(), 0);

    // a pooled frame of another size is a failure, with its line
    auto wrongPool = std::make_shared<OutputSettings>(*outputSettings(0, 128, 64, false));
    wrongPool->format.pool = std::make_shared<PinnedFramePool>();
    wrongPool->format.pool->init(avp::PixelTypeNV12, 64, 32);
    ztvo_test::EngineLog log;
    EXPECT_FALSE(output.feed(wrongPool, pano, work, 0, "F", 0x2a));
    EXPECT_EQ(output.queue.size(), 0);
    EXPECT_EQ(log.text(), "Error in F [      2a], save frame obtained from save frame pool not satisfied, width = 64, "
                          "height = 32, pixel type = 25, requires width = 128, height = 64, pixel type = 25\n");
}

// A queue without its consumer drops its sound, which is no loss: an output counts the sound
// dropped while it runs, none before its start and none once stopped.
TEST(LiveOutput, CountsTheSoundItsQueueDropsOnlyWhileItRuns)
{
    RecordingOutput output;
    output.queue.setMaxSoundSamples(2000); // two frames of 1000 samples
    int64_t ts = 0;
    auto pushSound = [&](int frames) {
        for (int i = 0; i < frames; ++i)
        {
            PinnedFrame f;
            f.frame.createAudio(avp::SampleTypeS16, 1, 4, 1000, ts++);
            ASSERT_TRUE(output.queue.push(f));
        }
    };
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        // stopped: what the queue drops is not counted, nor taken before the start
        pushSound(5);
        EXPECT_EQ(output.takeSoundDrops(), 0);
        pushSound(4);
        output.prepareStart();
        EXPECT_EQ(output.takeSoundDrops(), 0);
        // running: the start emptied the queue, so two of seven fit
        pushSound(7);
        EXPECT_EQ(output.takeSoundDrops(), 5);
        pushSound(1);
        EXPECT_EQ(output.takeSoundDrops(), 1);
        output.markStopped();
    }
}

// The writer takes the first frame it is given as the file's origin and skips any frame
// stamped before it. Pictures spanning more than a second come before any sound, so the first
// picture is the origin: the sound stamped before it is the output's sound lost, and no
// picture is lost.
TEST(LiveOutput, SoundTheWriterSkipsBeforeTheOriginIsSoundLost)
{
    const int64_t audioFrame = 1024 * 1000000LL / 44100;
    const int earlySound = 4;
    ztvo_test::TempDir liveDir, recordingDir;
    LiveStreamOutput live;
    RecordingOutput recording;
    struct Case
    {
        const char* name;
        LiveOutput& output;
        const ztvo_test::TempDir& dir;
        std::function<bool()> open;
    } cases[] = {
        {"live stream", live, liveDir,
            [&] {
                avp::OptionList options;
                options.emplace_back("preset", "ultrafast");
                return live.writer.open(liveDir.file("live.flv"), "flv", true, "aac", avp::SampleTypeS16, 3, 44100,
                    live.audioBitRate, "h264", live.format.pixelType(), 64, 32, 25, live.videoBitRate, options);
            }},
        {"recording", recording, recordingDir,
            [&] {
                // opens its file itself
                recording.dir = recordingDir.path() + "/";
                recording.segmentSeconds = 300;
                recording.videoEncoder = "h264";
                recording.preset = "ultrafast";
                return true;
            }},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LiveOutput& output = c.output;
        output.format = {0, 64, 32, true, nullptr};
        output.audio = {true, avp::SampleTypeS16, 3 /* stereo */, 44100};
        output.audioBitRate = 64000;
        output.videoBitRate = 200000;
        output.frameRate = 25;
        output.running = true;
        output.prepareStart();
        output.queue.setMaxSize(200);
        ASSERT_TRUE(c.open());
        // pictures from 5 s to 6.08 s, then sound from before them and after them
        int pictures = 0;
        for (int64_t ts = 5000000; ts <= 6080000; ts += 40000, ++pictures)
            output.queue.push(picture(ts));
        for (int i = 0; i < earlySound; ++i)
            output.queue.push(silence(4800000 + i * audioFrame));
        for (int i = 0; i < 4; ++i)
            output.queue.push(silence(6100000 + i * audioFrame));

        std::atomic<bool> finish{false}, ended{false};
        std::vector<std::string> errors;
        OutputHost host{
            finish, [](const std::string&) {}, [&](const std::string& text, int) { errors.push_back(text); }};
        std::thread t([&] {
            output.run(host);
            ended = true;
        });
        // every frame taken (the one in hand is written before the stop is seen), then stop
        while (output.queue.size() > 0 && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        output.stop = true;
        output.queue.stopQueue();
        t.join();

        EXPECT_EQ(output.takeSoundDrops(), earlySound);
        EXPECT_EQ(output.takeDrops(), 0);
        EXPECT_EQ(errors, std::vector<std::string>());
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(c.dir.path()))
            files.push_back(e.path().string());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(ztvo_test::packetTimes(files[0], ztvo_test::probeStreams(files[0]), "video").size(),
            static_cast<size_t>(pictures));
    }
}
