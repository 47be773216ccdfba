// The stitching, streaming and recording threads driven directly on the task's state.

#include "task/PanoramaLiveStreamTask2Impl.h"

#include "avp/devices/CaptureDeviceProvider.h"
#include "task/AudioVideoSource.h"
#include "task/TaskMessage.h"

#include "support/EngineLog.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using Impl = PanoramaLiveStreamTask2::Impl;
using namespace ztvo_test;

// OpenCV's thread pool synchronises in ways the thread sanitizer cannot see; the image work
// of these tests runs on the calling thread so that only the task's own threads are checked.
static const int serialImageWork = (cv::setNumThreads(0), 0);

namespace
{

const int camWidth = 640, camHeight = 480, panoWidth = 256, panoHeight = 128;
const int64_t audioFrame = 1024 * 1000000LL / 44100;

std::vector<avp::AudioVideoFrame> cameraSet(int count, int width, int height, int64_t ts)
{
    std::vector<avp::AudioVideoFrame> set(count);
    for (int i = 0; i < count; ++i)
    {
        set[i].createVideo(avp::PixelTypeBGR32, width, height, ts, 0);
        cv::Mat(height, width, CV_8UC4, set[i].data[0], set[i].steps[0]).setTo(cv::Scalar(60 + 40 * i, 90, 120, 0));
    }
    return set;
}

std::pair<int, std::string> takeAsync(Impl& impl)
{
    std::string text;
    int kind = -1;
    impl.getAsyncErrorMessage(text, kind);
    return {kind, text};
}

// The packets' times of a file's "audio" or "video" in seconds, in order.
std::vector<double> seconds(const std::string& f, const char* type)
{
    return packetTimes(f, probeStreams(f), type);
}

// Recordings in the order they were opened: "...-42.mp4" before "...-42-1.mp4".
void sortByOpening(std::vector<std::string>& files)
{
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
}

bool queueStopped(PinnedFrameQueue& q)
{
    PinnedFrame f;
    return !q.pop(f);
}

class LiveTaskThreads : public ::testing::Test
{
protected:
    void SetUp() override { setMessageLanguage(false); }

    // The state beginVideoStitch leaves for the virtual rig, without capture sources.
    void prepareStitching()
    {
        impl.numVideos = 4;
        impl.width = camWidth;
        impl.height = camHeight;
        impl.frameRate = 25;
        impl.stitchWidth = panoWidth;
        impl.stitchHeight = panoHeight;
        ASSERT_TRUE(impl.renderer.prepare(avp::getVirtualRigParamFile(), 0, cv::Size(camWidth, camHeight),
            cv::Size(panoWidth, panoHeight)));
        ASSERT_TRUE(impl.procFramePool.init(avp::PixelTypeBGR32, panoWidth, panoHeight));
        impl.renderPrepared = 1;
        impl.stitchStopped = 0;
    }

    // The recording as beginSaveToDisk leaves it: 64 x 32 pictures for the software encoder,
    // files of a second into dir.
    void prepareRecording(const TempDir& dir)
    {
        impl.save.running = 1;
        impl.save.dir = dir.path() + "/";
        impl.save.format = {0, 64, 32, true, nullptr};
        impl.save.videoEncoder = "h264";
        impl.save.preset = "ultrafast";
        impl.save.videoBitRate = 200000;
        impl.save.segmentSeconds = 1;
        impl.save.frameRate = 25;
    }

    // As prepareRecording, with stereo sound at 44100 Hz as copied from sources that opened
    // (there is no source object), and a queue that drops nothing.
    void prepareRecordingWithSound(const TempDir& dir)
    {
        prepareRecording(dir);
        impl.save.queue.setMaxSize(200);
        impl.save.audio = {true, avp::SampleTypeS16, 3 /* stereo */, 44100};
        impl.save.audioBitRate = 64000;
    }

    // Queues a picture at each stamp and the sound frames of 1024 samples from 5 s up to
    // soundEnd (the last picture when -1), each kind in the order of its stamps: sound
    // stamped t comes at t + soundLag, beside the picture stamped then (after a picture of
    // the same moment).
    void queueRecording(const std::vector<int64_t>& pictures, int64_t soundLag = 0, int64_t soundEnd = -1)
    {
        if (soundEnd < 0)
            soundEnd = pictures.empty() ? 0 : pictures.back();
        struct Item
        {
            int64_t arrival;
            bool sound;
            int64_t ts;
        };
        std::vector<Item> items;
        for (int64_t ts : pictures)
            items.push_back({ts, false, ts});
        for (int64_t audioTs = 5000000; audioTs < soundEnd; audioTs += audioFrame)
            items.push_back({audioTs + soundLag, true, audioTs});
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.arrival != b.arrival ? a.arrival < b.arrival : !a.sound && b.sound;
        });
        for (const Item& item : items)
        {
            if (item.sound)
            {
                PinnedFrame a;
                a.frame.createAudio(avp::SampleTypeS16, 2, 3, 1024, item.ts);
                std::memset(a.frame.data[0], 0, 1024 * 4);
                impl.save.queue.push(a);
                continue;
            }
            PinnedFrame f(avp::PixelTypeYUV420P, 64, 32);
            f.planes[0].createMatHeader().setTo(static_cast<int>(item.ts / 40000 % 200));
            f.planes[1].createMatHeader().setTo(128);
            f.planes[2].createMatHeader().setTo(128);
            f.frame.timeStamp = item.ts;
            impl.save.queue.push(f);
        }
    }

    // Runs the recording thread until it has written the queue, stops it and lists the files.
    std::vector<std::string> recordQueued(const TempDir& dir)
    {
        std::thread t([&] { impl.save.run(impl.outputHost); });
        while (impl.save.queue.size() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        impl.save.stop = 1;
        impl.save.queue.stopQueue();
        t.join();
        EXPECT_FALSE(impl.hasAsyncErrorMessage());
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir.path()))
            files.push_back(e.path().string());
        return files;
    }

    // Waits for procVideo to end by itself.
    bool joinWithin(std::thread& t, int ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!impl.finishFlag && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool ended = impl.finishFlag != 0;
        if (!ended)
        {
            impl.procStop = 1;
            impl.procQueue.stopQueue();
        }
        t.join();
        return ended;
    }

    Impl impl;
};

} // namespace

TEST_F(LiveTaskThreads, StitchingFailuresEndThePipelineWithKindOne)
{
    struct Case
    {
        const char* name;
        std::function<void(Impl&)> arrange;
        std::vector<avp::AudioVideoFrame> set;
        const char* logged;
    } cases[] = {
        {"camera frames of another size", [](Impl&) {}, cameraSet(4, 320, 240, 1000), "render failed\n"},
        {"stitched frames of another size", [](Impl& i) { i.procFramePool.init(298, 128, 64); },
         cameraSet(4, camWidth, camHeight, 1000),
         "render frame obtained from proc frame pool not satisfied, width = 128, height = 64, pixel type = 298, "
         "requires width = 256, height = 128, pixel type = 298\n"},
        {"a cube output without maps",
         [](Impl& i) {
             auto s = std::make_shared<OutputSettings>();
             s->format = {1, 768, 128, true, std::make_shared<PinnedFramePool>()};
             s->format.pool->init(0, 768, 128);
             i.live.settings = s;
             i.live.running = 1;
         },
         cameraSet(4, camWidth, camHeight, 1000), "exception caught: "},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        impl.initAll();
        impl.live.settings.reset();
        impl.procQueue.clear();
        impl.live.queue.clear();
        impl.save.queue.clear();
        prepareStitching();
        c.arrange(impl);
        ztvo_test::EngineLog log;
        std::thread t(&Impl::procVideo, &impl);
        ASSERT_TRUE(impl.procQueue.push(c.set));
        ASSERT_TRUE(joinWithin(t, 10000));
        std::pair<int, std::string> error = takeAsync(impl);
        EXPECT_EQ(error.first, AsyncErrorStitch);
        EXPECT_EQ(error.second, getTaskMessage(MsgStitchFrameFailed));
        EXPECT_FALSE(impl.hasAsyncErrorMessage());
        EXPECT_NE(log.text().find(std::string("PanoramaLiveStreamTask2::Impl::procVideo [")), std::string::npos);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        // the outputs' threads are released
        EXPECT_TRUE(queueStopped(impl.live.queue));
        EXPECT_TRUE(queueStopped(impl.save.queue));
        // the thread never changes the task's state flags
        EXPECT_EQ(impl.stitchStopped, 0);
    }
}

TEST_F(LiveTaskThreads, StitchedSetsReachThePreviewAndTheOutputsAndShortSetsAreDropped)
{
    prepareStitching();
    impl.save.running = 1;
    auto save = std::make_shared<OutputSettings>();
    save->format = {0, 128, 64, false, std::make_shared<PinnedFramePool>()};
    ASSERT_TRUE(save->format.pool->init(avp::PixelTypeNV12, 128, 64));
    impl.save.settings = save;

    std::thread t(&Impl::procVideo, &impl);
    impl.procQueue.push(cameraSet(3, camWidth, camHeight, 500));
    impl.procQueue.push(cameraSet(4, camWidth, camHeight, 777));
    PinnedFrame saved;
    ASSERT_TRUE(impl.save.queue.pop(saved));
    impl.procStop = 1;
    impl.procQueue.stopQueue();
    t.join();

    EXPECT_FALSE(impl.hasAsyncErrorMessage());
    EXPECT_EQ(saved.frame.pixelType, avp::PixelTypeNV12);
    EXPECT_EQ(saved.frame.width, 128);
    EXPECT_EQ(saved.frame.timeStamp, 777);
    avp::AudioVideoFrame pano;
    ASSERT_TRUE(impl.getStitchedVideoFrame(pano));
    EXPECT_EQ(pano.width, panoWidth);
    EXPECT_EQ(pano.height, panoHeight);
    EXPECT_EQ(pano.pixelType, avp::PixelTypeBGR32);
    EXPECT_EQ(pano.timeStamp, 777);
    // the short set made no panorama
    EXPECT_FALSE(impl.getStitchedVideoFrame(pano));
}

TEST_F(LiveTaskThreads, ReopenedOutputNeverMixesFormats)
{
    prepareStitching();
    auto makeSettings = [](int w, int h, int x264) {
        auto s = std::make_shared<OutputSettings>();
        s->format = {0, w, h, x264 != 0, std::make_shared<PinnedFramePool>()};
        s->format.pool->init(s->format.pixelType(), w, h);
        return std::shared_ptr<const OutputSettings>(s);
    };
    impl.save.queue.setMaxSize(1000);
    impl.save.running = 1;
    impl.publishSettings(impl.save.settings, makeSettings(128, 64, 0));

    // every frame that reaches the queue, checked as it arrives
    std::atomic<int> nv12{0}, yuv{0}, wrong{0};
    std::thread collector([&] {
        PinnedFrame f;
        while (impl.save.queue.pop(f))
        {
            const avp::AudioVideoFrame& r = f.frame;
            if (r.pixelType == avp::PixelTypeNV12 && r.width == 128 && r.height == 64)
                ++nv12;
            else if (r.pixelType == avp::PixelTypeYUV420P && r.width == 64 && r.height == 32)
                ++yuv;
            else
                ++wrong;
        }
    });
    std::thread t(&Impl::procVideo, &impl);
    std::atomic<int> feeding{1};
    std::thread feeder([&] {
        for (int64_t ts = 0; feeding; ts += 40000)
        {
            impl.procQueue.push(cameraSet(4, camWidth, camHeight, ts));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // the output is reopened with another size and format again and again while sets pass
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; (i < 60 || nv12 < 3 || yuv < 3) && !impl.finishFlag && std::chrono::steady_clock::now() < deadline;
         ++i)
    {
        impl.publishSettings(impl.save.settings, i % 2 ? makeSettings(128, 64, 0) : makeSettings(64, 32, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    feeding = 0;
    feeder.join();
    impl.procStop = 1;
    impl.procQueue.stopQueue();
    t.join(); // stops the save queue, which ends the collector
    collector.join();

    EXPECT_FALSE(impl.hasAsyncErrorMessage());
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(nv12, 3);
    EXPECT_GE(yuv, 3);
}

TEST_F(LiveTaskThreads, LiveWriteFailureIsKindTwoAndEndsOnlyTheLiveStream)
{
    impl.live.format = {0, 64, 32, true, nullptr};
    PinnedFrame frame(avp::PixelTypeYUV420P, 64, 32);
    frame.frame.timeStamp = 0;
    // a frame of another size is skipped; the matching one reaches the (closed) writer
    impl.live.queue.push(PinnedFrame(avp::PixelTypeYUV420P, 128, 64));
    impl.live.queue.push(frame);
    ztvo_test::EngineLog log;
    std::thread t([&] { impl.live.run(impl.outputHost); });
    t.join();
    // stitching and recording go on
    EXPECT_EQ(impl.finishFlag, 0);
    EXPECT_NE(log.text().find("cannot write frame\n"), std::string::npos);
    std::pair<int, std::string> error = takeAsync(impl);
    EXPECT_EQ(error.first, AsyncErrorLiveStream);
    EXPECT_EQ(error.second, getTaskMessage(MsgLiveSendFailed));
}

TEST_F(LiveTaskThreads, RecordingSplitsOnFrameTimeAndNeverOverwrites)
{
    TempDir dir;
    prepareRecordingWithSound(dir);
    // the sound's format is the recording's own copy: there is no source object at all
    ASSERT_EQ(impl.source, nullptr);
    // frames up to exactly one second after the first stay in the first file
    std::vector<int64_t> stamps;
    for (int64_t ts = 5000000; ts <= 6000000; ts += 40000)
        stamps.push_back(ts);
    stamps.push_back(6000001);
    for (int i = 0; i < 10; ++i)
        stamps.push_back(6040000 + 40000 * i);
    queueRecording(stamps);
    std::vector<std::string> files = recordQueued(dir);
    ASSERT_EQ(files.size(), 2u);
    // both opened within the same second or one apart; the later one never replaced the first
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    std::vector<int> counts;
    for (const std::string& f : files)
    {
        const ProbedStream* v = nullptr;
        std::vector<ProbedStream> streams = probeStreams(f);
        v = findStream(streams, "video");
        ASSERT_NE(v, nullptr) << f;
        counts.push_back(std::atoi(field(v, "nb_read_frames").c_str()));
        EXPECT_EQ(field(findStream(streams, "audio"), "codec_name"), "aac") << f;
        EXPECT_EQ(field(findStream(streams, "audio"), "sample_rate"), "44100") << f;
    }
    EXPECT_EQ(counts[0], 26);
    EXPECT_EQ(counts[1], 11);
    std::string log;
    impl.getLog(log);
    EXPECT_NE(log.find(files[0] + " " + getTaskMessage(MsgFileBegan) + "\n" + files[0] + " " + getTaskMessage(MsgFileFinished) + "\n" +
                       files[1] + " " + getTaskMessage(MsgFileBegan)),
        std::string::npos)
        << log;
}

// Sound outlives the pictures dropped around a segment's end: the next file still begins
// with the first frame past the end, and the sound past it is not left in the file before.
TEST_F(LiveTaskThreads, TheNextSegmentBeginsWithTheFirstSoundPastTheEnd)
{
    TempDir dir;
    prepareRecordingWithSound(dir);
    // pictures to 5.96 s, none from 6.0 s to 6.5 s (dropped), then on to 6.8 s; sound throughout
    std::vector<int64_t> stamps;
    for (int64_t ts = 5000000; ts <= 6800000; ts += 40000)
    {
        if (ts <= 5960000 || ts >= 6520000)
            stamps.push_back(ts);
    }
    queueRecording(stamps);
    std::vector<std::string> files = recordQueued(dir);
    ASSERT_EQ(files.size(), 2u);
    sortByOpening(files);
    const std::vector<double> firstSound = seconds(files[0], "audio"), secondSound = seconds(files[1], "audio"),
                              secondPictures = seconds(files[1], "video");
    ASSERT_FALSE(firstSound.empty());
    ASSERT_FALSE(secondSound.empty());
    ASSERT_FALSE(secondPictures.empty());
    // the first file's sound ends with its second; the second's begins at its start, half a
    // second before its first picture
    EXPECT_LT(firstSound.back(), 1.0);
    EXPECT_LT(secondSound.front(), 0.001);
    // (in the slots of 25 frames a second)
    EXPECT_NEAR(secondPictures.front(), 6.52 - (5.0 + 44 * audioFrame / 1e6), 0.04);
    EXPECT_EQ(audioHoles(files[0]) + audioHoles(files[1]), 0);
}

// Around a cut either kind may come up to half a second after the other of the same
// moment (pictures through the stitching, sound after a stall out of the microphone's
// buffer): every frame goes into the file of its stamp, and none is skipped.
TEST_F(LiveTaskThreads, EachFrameGoesIntoTheSegmentOfItsStampWhicheverKindComesLate)
{
    struct Case
    {
        const char* name;
        int64_t soundLag;
    };
    for (const Case& c : {Case{"sound late", 450000}, Case{"pictures late", -450000}})
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        impl.save.skipped.reset();
        impl.save.skippedSound.reset();
        prepareRecordingWithSound(dir);
        std::vector<int64_t> stamps;
        for (int64_t ts = 5000000; ts <= 7000000; ts += 40000)
            stamps.push_back(ts);
        queueRecording(stamps, c.soundLag);
        std::vector<std::string> files = recordQueued(dir);
        ASSERT_EQ(files.size(), 2u);
        sortByOpening(files);
        const std::vector<double> sound0 = seconds(files[0], "audio"), pictures0 = seconds(files[0], "video"),
                                  sound1 = seconds(files[1], "audio"), pictures1 = seconds(files[1], "video");
        ASSERT_FALSE(sound0.empty() || pictures0.empty() || sound1.empty() || pictures1.empty());
        // the first file: 5.0 s to 6.0 s of both; the second from the first frame after
        EXPECT_EQ(pictures0.size(), 26u);
        EXPECT_NEAR(pictures0.back(), 1.0, 0.001);
        EXPECT_GT(sound0.back(), 1.0 - 1.5 * audioFrame / 1e6);
        EXPECT_LE(sound0.back(), 1.0);
        const double start1 = std::min(6040000.0, 5000000.0 + 44 * audioFrame) / 1e6;
        // (the encoder's first packet comes a frame early)
        EXPECT_NEAR(sound1.front(), 5.0 + 43 * audioFrame / 1e6 - start1, 0.001);
        EXPECT_NEAR(pictures1.front(), 6.04 - start1, 0.021);
        EXPECT_EQ(audioHoles(files[0]) + audioHoles(files[1]), 0);
        EXPECT_EQ(impl.save.skippedSound.total(), 0);
        EXPECT_EQ(impl.save.skipped.total(), 0);
        impl.save.stop = 0;
        impl.save.queue.clear();
    }
}

// Past the end, frames wait for the other kind only so long: sound for ten seconds, pictures
// for one; then the next file begins without it.
TEST_F(LiveTaskThreads, FramesPastTheEndWaitForTheOtherKindOnlySoLong)
{
    struct Case
    {
        const char* name;
        int64_t lastPicture, lastSound;
    };
    const Case cases[] = {{"sound without pictures", 5960000, 16500000}, {"pictures without sound", 7400000, 5900000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepareRecordingWithSound(dir);
        impl.save.queue.setMaxSoundSamples(1LL << 40);
        std::vector<int64_t> stamps;
        for (int64_t ts = 5000000; ts <= c.lastPicture; ts += 40000)
            stamps.push_back(ts);
        queueRecording(stamps, 0, c.lastSound);
        std::vector<std::string> files = recordQueued(dir);
        ASSERT_EQ(files.size(), 2u);
        sortByOpening(files);
        // nothing past the end in the first file
        const std::vector<double> sound0 = seconds(files[0], "audio"), pictures0 = seconds(files[0], "video");
        ASSERT_FALSE(sound0.empty() || pictures0.empty());
        EXPECT_LE(sound0.back(), 1.0);
        EXPECT_LE(pictures0.back(), 1.0);
        impl.save.stop = 0;
        impl.save.queue.clear();
    }
}

// An output started while stitching runs takes the microphone's sound at once and its first
// picture only once stitched, though that picture is stamped before the sound: each output
// begins with the earliest of them, and nothing is skipped or counted lost.
TEST_F(LiveTaskThreads, OutputsStartedWhileStitchingRunsSkipNothingAtTheirStart)
{
    TempDir dir;
    prepareStitching();
    prepareRecordingWithSound(dir);
    impl.save.segmentSeconds = 300;
    // the live stream in the recording's format, into an FLV file
    LiveStreamOutput& live = impl.live;
    live.format = impl.save.format;
    live.audio = impl.save.audio;
    live.queue.setMaxSize(200);
    const std::string flv = dir.path() + "/live.flv";
    ASSERT_TRUE(live.writer.open(flv, "flv", true, "aac", avp::SampleTypeS16, 3, 44100, 64000, "h264",
        avp::PixelTypeYUV420P, 64, 32, 25, 200000, {{"preset", "ultrafast"}}));
    live.running = true;
    auto settingsOf = [](const OutputFormat& format) {
        auto s = std::make_shared<OutputSettings>();
        s->format = format;
        s->format.pool = std::make_shared<PinnedFramePool>();
        s->format.pool->init(format.pixelType(), format.width, format.height);
        return std::shared_ptr<const OutputSettings>(s);
    };
    auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    // frames each output's thread has taken from its queue
    std::atomic<int> liveTook{0}, saveTook{0};
    live.beforeWrite = [&](const avp::AudioVideoFrame&) { ++liveTook; };
    impl.save.beforeWrite = [&](const avp::AudioVideoFrame&) { ++saveTook; };
    int pushed = 0;
    auto outputsTookEverything = [&] { return liveTook == pushed && saveTook == pushed; };
    int64_t nextSound = 5010000;
    // the microphone's frames up to `until`, into both outputs' queues as the audio thread does
    auto pushSound = [&](int64_t until) {
        for (; nextSound < until; nextSound += audioFrame)
        {
            PinnedFrame a;
            a.frame.createAudio(avp::SampleTypeS16, 2, 3, 1024, nextSound);
            std::memset(a.frame.data[0], 0, 1024 * 4);
            live.queue.push(a);
            impl.save.queue.push(a);
            ++pushed;
        }
    };

    std::thread proc(&Impl::procVideo, &impl);
    impl.startOutput(live, settingsOf(live.format));
    impl.startOutput(impl.save, settingsOf(impl.save.format));
    // what the microphone gave while the first set was stitched reaches the outputs first
    pushSound(5100000);
    ASSERT_TRUE(waitUntil(outputsTookEverything));
    for (int64_t ts = 5000000; ts < 6000000; ts += 40000)
    {
        ASSERT_TRUE(waitUntil([&] { return impl.procQueue.size() == 0; }));
        impl.procQueue.push(cameraSet(4, camWidth, camHeight, ts));
        ++pushed; // the set's picture, once stitched
        pushSound(ts + 100000);
    }
    // a frame taken is written before the thread sees its stop
    ASSERT_TRUE(waitUntil(outputsTookEverything));
    EXPECT_TRUE(impl.stopOutput(live));
    EXPECT_TRUE(impl.stopOutput(impl.save));
    impl.procStop = 1;
    impl.procQueue.stopQueue();
    proc.join();
    EXPECT_FALSE(impl.hasAsyncErrorMessage());

    std::vector<std::pair<std::string, long long>> counts;
    impl.getDroppedFrameCounts(counts);
    for (const auto& c : counts)
        EXPECT_EQ(c.second, 0) << c.first;
    std::vector<std::string> files{flv};
    for (const auto& e : fs::directory_iterator(dir.path()))
    {
        if (e.path().extension() == ".mp4")
            files.push_back(e.path().string());
    }
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files)
    {
        SCOPED_TRACE(f);
        const std::vector<double> pictures = seconds(f, "video"), sound = seconds(f, "audio");
        ASSERT_EQ(pictures.size(), 25u);
        ASSERT_FALSE(sound.empty());
        // the sound begins 10 ms after the first picture (its encoder's first packet a frame
        // early; FLV moves the start of both to 0)
        EXPECT_NEAR(pictures.front() - sound.front(), audioFrame / 1e6 - 0.010, 0.002);
        EXPECT_EQ(audioHoles(f), 0);
    }
}

namespace
{

// Virtual cameras whose source, when closeAll deletes it, hands the recording a frame that
// starts its next file and waits until the recording has taken it: closeAll then goes on
// while the recording opens that file.
class SourceThatCutsTheRecording : public FFmpegAudioVideoSource
{
public:
    SourceThatCutsTheRecording(Impl& impl_, int64_t cutTs_)
        : FFmpegAudioVideoSource(&impl_.syncedFramesBufferForShow, &impl_.procQueue, &impl_.live.queue,
              &impl_.save.queue, &impl_.finishFlag),
          impl(impl_), cutTs(cutTs_)
    {
    }
    ~SourceThatCutsTheRecording() override
    {
        PinnedFrame f(avp::PixelTypeYUV420P, 64, 32);
        f.frame.timeStamp = cutTs;
        impl.save.queue.push(f);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (impl.save.queue.size() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    Impl& impl;
    int64_t cutTs;
};

} // namespace

// closeAll clears the source flags before it stops the outputs; the recording reads them
// when it opens its next file (the thread sanitizer run checks that this is no data race).
TEST_F(LiveTaskThreads, ClosingWhileTheRecordingOpensItsNextFile)
{
    TempDir dir;
    std::vector<DeviceRecord> cameras = avp::getVirtualRigCameras();
    ASSERT_GE(cameras.size(), 2u);
    cameras.resize(2);
    ASSERT_TRUE(impl.openSources(std::make_unique<SourceThatCutsTheRecording>(impl, 7000000), cameras, 64, 48, 25,
        false, avp::getVirtualRigMicrophone(), 0));
    prepareRecording(dir);
    impl.save.stopped = 0;
    impl.save.thread = std::thread([&] { impl.save.run(impl.outputHost); });
    PinnedFrame first(avp::PixelTypeYUV420P, 64, 32);
    first.frame.timeStamp = 5000000;
    impl.save.queue.push(first);
    while (impl.save.queue.size() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    impl.closeAll();
    EXPECT_FALSE(impl.sourcesOpened);
    EXPECT_FALSE(impl.audioOpened);
    EXPECT_FALSE(impl.hasAsyncErrorMessage());
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files.push_back(e.path().string());
    // the frame that started the second file is in it, and both files are finished
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files)
    {
        std::vector<ProbedStream> streams = probeStreams(f);
        const ProbedStream* v = findStream(streams, "video");
        ASSERT_NE(v, nullptr) << f;
        EXPECT_EQ(field(v, "nb_read_frames"), "1") << f;
    }
    std::string log;
    impl.getLog(log);
    for (const std::string& f : files)
        EXPECT_NE(log.find(f + " " + getTaskMessage(MsgFileFinished) + "\n"), std::string::npos) << log;
}

TEST_F(LiveTaskThreads, AsyncFlagStaysRaisedWhileMessagesWait)
{
    impl.setAsyncErrorMessage("first", 3);
    impl.setAsyncErrorMessage("second", 2);
    EXPECT_TRUE(impl.hasAsyncErrorMessage());
    EXPECT_EQ(takeAsync(impl), std::make_pair(3, std::string("first")));
    EXPECT_TRUE(impl.hasAsyncErrorMessage());
    EXPECT_EQ(takeAsync(impl), std::make_pair(2, std::string("second")));
    EXPECT_FALSE(impl.hasAsyncErrorMessage());
    EXPECT_EQ(takeAsync(impl), std::make_pair(-1, std::string()));
}
