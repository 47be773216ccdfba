#include "task/AudioVideoSource.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "task/TaskMessage.h"

#include "support/EngineLog.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

DeviceRecord device(int type, const std::string& name, int number)
{
    DeviceRecord d;
    d.type = type;
    d.name = name;
    d.deviceNumber = std::to_string(number);
    return d;
}

// The first n cameras of the virtual rig.
std::vector<DeviceRecord> virtualCameras(int n)
{
    std::vector<DeviceRecord> cams = avp::getVirtualRigCameras();
    if (static_cast<int>(cams.size()) < n)
        ADD_FAILURE() << "the virtual rig has " << cams.size() << " cameras, " << n << " wanted";
    cams.resize(std::min<size_t>(cams.size(), n));
    return cams;
}

// The task's containers a source delivers into.
struct TaskContainers
{
    FrameSetBufferForShow forShow;
    SyncedFrameSetQueue procQueue;
    PinnedFrameQueue sendQueue;
    PinnedFrameQueue saveQueue;
    std::atomic<bool> finish{false};
};

// A source whose cameras listed in `inputs` are opened on another input (url, format)
// instead of their device.
struct SourceWithInputs : FFmpegAudioVideoSource
{
    std::map<int, std::pair<std::string, std::string>> inputs;

    explicit SourceWithInputs(TaskContainers& c)
        : FFmpegAudioVideoSource(&c.forShow, &c.procQueue, &c.sendQueue, &c.saveQueue, &c.finish)
    {
    }
    ~SourceWithInputs() override { close(); }

    bool openCameraReader(int index, avp::AudioVideoReader3& reader, const avp::OptionList& options) override
    {
        auto it = inputs.find(index);
        if (it == inputs.end())
            return FFmpegAudioVideoSource::openCameraReader(index, reader, options);
        return reader.open(it->second.first.c_str(), false, true, avp::PixelTypeBGR32, it->second.second.c_str());
    }
    // The microphone on input -1, when listed.
    bool openAudioReader(avp::AudioVideoReader3& reader, const avp::OptionList& options) override
    {
        auto it = inputs.find(-1);
        if (it == inputs.end())
            return FFmpegAudioVideoSource::openAudioReader(reader, options);
        return reader.open(it->second.first.c_str(), true, false, -1, it->second.second.c_str());
    }
};

// Serves one TCP connection on 127.0.0.1: sends `bytes`, then keeps the connection open
// without sending anything until release().
class StallingServer
{
public:
    explicit StallingServer(std::string bytes) : data(std::move(bytes))
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listener, 1);
        socklen_t len = sizeof(addr);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        worker = std::thread([this] {
            const int conn = accept(listener, nullptr, nullptr);
            if (conn >= 0)
            {
                size_t sent = 0;
                while (sent < data.size())
                {
                    const ssize_t n = send(conn, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<size_t>(n);
                }
                std::unique_lock<std::mutex> lock(mutex);
                cond.wait(lock, [this] { return released; });
                ::close(conn);
            }
        });
    }
    ~StallingServer()
    {
        release();
        shutdown(listener, SHUT_RDWR);
        ::close(listener);
        worker.join();
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cond.notify_all();
    }
    int port = 0;

private:
    std::string data;
    int listener = -1;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable cond;
    bool released = false;
};

// Output of an ffmpeg command line (the container bytes it writes to standard output).
std::string ffmpegOutput(const std::string& args)
{
    std::string out;
    FILE* p = popen(("ffmpeg -v error -nostdin " + args + " -").c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Each camera's drops, taken after every set until camera 0's stamp reaches `until`, and once
// more after the source is closed.
std::vector<long long> dropsUntilClosed(FFmpegAudioVideoSource& source, TaskContainers& c, int64_t until)
{
    std::vector<long long> drops(source.getNumVideos(), 0);
    auto take = [&] {
        const std::vector<long long> now = source.takeDroppedCameraFrames();
        EXPECT_EQ(now.size(), drops.size());
        for (size_t k = 0; k < now.size() && k < drops.size(); ++k)
            drops[k] += now[k];
    };
    std::vector<gpu::HostMem> images;
    std::vector<int64_t> stamps;
    do
    {
        if (!c.procQueue.pop(images, stamps))
        {
            ADD_FAILURE() << "the capture ended before camera 0 reached " << until;
            break;
        }
        take();
    } while (stamps[0] < until);
    source.close();
    take();
    return drops;
}

// A small scene opens the virtual cameras quickly, so that they start close together.
struct SmallVirtualRig : testing::Environment
{
    void SetUp() override
    {
        avp::VirtualRigConfig rig;
        rig.sceneWidth = 256;
        avp::setVirtualRig(rig);
    }
};
testing::Environment* const smallRig = testing::AddGlobalTestEnvironment(new SmallVirtualRig);

} // namespace

TEST(FFmpegAudioVideoSource, CapturesAlignedSetsFromTheVirtualRig)
{
    TaskContainers c;
    {
        FFmpegAudioVideoSource source(&c.forShow, &c.procQueue, &c.sendQueue, &c.saveQueue, &c.finish);
        ASSERT_TRUE(source.open(virtualCameras(4), 128, 96, 10, true, avp::getVirtualRigMicrophone(), 44100));
        EXPECT_EQ(source.getNumVideos(), 4);
        EXPECT_EQ(source.getVideoWidth(), 128);
        EXPECT_EQ(source.getVideoHeight(), 96);
        EXPECT_EQ(source.getVideoFrameRate(), 10.0);
        EXPECT_EQ(source.getAudioSampleRate(), 44100);
        EXPECT_EQ(source.getAudioSampleType(), avp::SampleTypeS16);
        EXPECT_EQ(source.getAudioNumChannels(), 2);
        EXPECT_EQ(source.getAudioChannelLayout(), 3);

        std::vector<std::vector<int64_t>> sets;
        for (int s = 0; s < 10; ++s)
        {
            std::vector<gpu::HostMem> images;
            std::vector<int64_t> stamps;
            ASSERT_TRUE(c.procQueue.pop(images, stamps)) << s;
            ASSERT_EQ(images.size(), 4u);
            ASSERT_EQ(stamps.size(), 4u);
            sets.push_back(stamps);
            for (const gpu::HostMem& image : images)
            {
                EXPECT_EQ(image.size(), cv::Size(128, 96));
                EXPECT_EQ(image.type(), CV_8UC4);
            }
            // Each camera looks another way.
            EXPECT_GT(cv::norm(images[0].createMatHeader(), images[1].createMatHeader(), cv::NORM_L1), 0);
        }
        // A set holds each camera's frames of one moment: they lie within the frame interval
        // the cameras delivered (the largest step a camera made from one set to the next; a
        // loaded machine makes it longer than the 100 ms asked for, or skips a frame).
        int64_t delivered = 0;
        for (size_t s = 1; s < sets.size(); ++s)
        {
            for (size_t k = 0; k < 4; ++k)
            {
                EXPECT_GT(sets[s][k], sets[s - 1][k]) << "set " << s << ", camera " << k;
                delivered = std::max(delivered, sets[s][k] - sets[s - 1][k]);
            }
        }
        const int64_t bound = std::max(syncThreshold(10), delivered * 11 / 10);
        for (size_t s = 0; s < sets.size(); ++s)
        {
            const auto range = std::minmax_element(sets[s].begin(), sets[s].end());
            EXPECT_LE(*range.second - *range.first, bound)
                << "set " << s << ", the cameras delivered a frame every " << delivered << " us at most";
        }
        EXPECT_TRUE(source.isFirstSetDelivered());

        std::vector<avp::AudioVideoFrame> shown;
        ASSERT_TRUE(c.forShow.pop(shown));
        ASSERT_EQ(shown.size(), 4u);
        for (const avp::AudioVideoFrame& f : shown)
        {
            EXPECT_EQ(f.pixelType, avp::PixelTypeBGR32);
            EXPECT_EQ(f.width, 128);
            EXPECT_NE(f.data[0], nullptr);
        }
        for (PinnedFrameQueue* q : {&c.sendQueue, &c.saveQueue})
        {
            PinnedFrame audio;
            ASSERT_TRUE(q->pop(audio));
            EXPECT_EQ(audio.frame.mediaType, avp::MediaTypeAudio);
            EXPECT_NE(audio.frame.data[0], nullptr);
            EXPECT_TRUE(audio.planes[0].empty());
        }

        source.close();
        EXPECT_TRUE(source.isCaptureEnded());
        EXPECT_EQ(c.finish.load(), 1);
        EXPECT_EQ(source.getNumVideos(), 0);
        EXPECT_EQ(source.getAudioSampleRate(), 0);
        EXPECT_EQ(source.getAudioNumChannels(), 0);
        source.close(); // harmless
    }
    // The synchronising and audio threads stopped their queues when they ended.
    std::vector<gpu::HostMem> images;
    std::vector<int64_t> stamps;
    EXPECT_FALSE(c.procQueue.pop(images, stamps));
    PinnedFrame f;
    EXPECT_FALSE(c.sendQueue.pop(f));
    EXPECT_FALSE(c.saveQueue.pop(f));
}

TEST(FFmpegAudioVideoSource, ACameraThatStopsEndsTheCapture)
{
    ztvo_test::EngineLog log;
    TaskContainers c;
    SourceWithInputs source(c);
    // Camera 1 delivers one frame, then its input ends; camera 0 and the microphone go on.
    source.inputs[1] = {"testsrc2=size=64x48:rate=25:duration=0.04", "lavfi"};
    ASSERT_TRUE(source.open(virtualCameras(2), 64, 48, 25, true, avp::getVirtualRigMicrophone(), 44100));

    // The audio thread stops the send queue once the capture has ended; nothing else does.
    PinnedFrame audio;
    while (c.sendQueue.pop(audio))
        ;
    EXPECT_EQ(c.finish.load(), 1);
    EXPECT_TRUE(source.isCaptureEnded());
    EXPECT_TRUE(log.contains("Error in FFmpegAudioVideoSource::videoSource ["));
    EXPECT_TRUE(log.contains("], cannot read video frame\n"));
    source.close();
    EXPECT_TRUE(log.contains("Thread AudioVideoSource::videoSink ["));
    EXPECT_TRUE(log.contains("Thread FFmpegAudioVideoSource::audioSource ["));
}

TEST(FFmpegAudioVideoSource, WarnsOfAFrameRateFarFromTheRequestedOne)
{
    // At 1 fps requested, frames that arrive as fast as they are generated are far too many
    // a second; the rate is first measured at frame 6 (the clock starts at frame 5).
    struct Case
    {
        const char* input;
        const char* waitFor;
        bool warned;
    } cases[] = {
        // Five frames, then the input ends: a thread end line shows they were all read.
        {"testsrc2=size=64x48:rate=1:duration=5", "] end\n", false},
        {"testsrc2=size=64x48:rate=1", "], actual fps = ", true},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.input);
        ztvo_test::EngineLog log;
        TaskContainers c;
        SourceWithInputs source(c);
        source.inputs[0] = {cs.input, "lavfi"};
        ASSERT_TRUE(source.open(virtualCameras(1), 64, 48, 1));
        EXPECT_TRUE(log.waitFor(cs.waitFor, 20000ms)) << log.text();
        source.close();
        EXPECT_EQ(log.contains("far away from the set one"), cs.warned);
    }
}

TEST(FFmpegAudioVideoSource, RefusesCamerasItCannotUse)
{
    setMessageLanguage(false);
    struct Case
    {
        const char* name;
        std::vector<DeviceRecord> cameras;
        std::map<int, std::pair<std::string, std::string>> inputs;
        std::string logged;
    } cases[] = {
        {"no cameras", {}, {}, "Error in FFmpegAudioVideoSource::open, Video sources URLs are empty, please reset\n"},
        {"unknown camera", {virtualCameras(1)[0], device(1, "No Such Camera", 0)}, {},
            "Error in FFmpegAudioVideoSource::open, could not open DirectShow video device No Such Camera[0] with "
            "framerate = 25.000000 and video_size = 64x48\n"},
        {"another size", virtualCameras(2), {{1, {"testsrc2=size=80x60:rate=25", "lavfi"}}},
            "Error in FFmpegAudioVideoSource::open, DirectShow video device Virtual Fisheye Camera[1] delivers "
            "80x60 frames, not the requested video_size = 64x48\n"},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        ztvo_test::EngineLog log;
        TaskContainers c;
        SourceWithInputs source(c);
        source.inputs = cs.inputs;
        EXPECT_FALSE(source.open(cs.cameras, 64, 48, 25));
        EXPECT_TRUE(log.contains(cs.logged)) << log.text();
        EXPECT_EQ(source.getNumVideos(), 0);
        EXPECT_FALSE(log.contains("Thread ")); // nothing started
        EXPECT_EQ(c.finish.load(), 0);
    }
}

TEST(FFmpegAudioVideoSource, RunsWithoutAnAudioDeviceThatFailsToOpen)
{
    ztvo_test::EngineLog log;
    TaskContainers c;
    FFmpegAudioVideoSource source(&c.forShow, &c.procQueue, &c.sendQueue, &c.saveQueue, &c.finish);
    ASSERT_TRUE(source.open(virtualCameras(1), 64, 48, 25, true, device(0, "No Such Microphone", 0), 44100));
    EXPECT_TRUE(log.contains("Error in FFmpegAudioVideoSource::open, could not open DirectShow audio device No Such "
                             "Microphone[0], skip\n"));
    EXPECT_EQ(source.getAudioSampleRate(), 0);
    EXPECT_EQ(source.getAudioSampleType(), 0);
    EXPECT_EQ(source.getAudioNumChannels(), 0);
    EXPECT_EQ(source.getAudioChannelLayout(), 0);
    std::vector<gpu::HostMem> images;
    std::vector<int64_t> stamps;
    EXPECT_TRUE(c.procQueue.pop(images, stamps));
    EXPECT_EQ(source.getNumVideos(), 1);

    // A running source is not opened again; its capture goes on.
    EXPECT_FALSE(source.open(virtualCameras(2), 64, 48, 25));
    EXPECT_TRUE(log.contains("Error in FFmpegAudioVideoSource::open, the source has already been opened\n"));
    EXPECT_FALSE(source.isCaptureEnded());
    EXPECT_TRUE(c.procQueue.pop(images, stamps));
    EXPECT_EQ(source.getNumVideos(), 1);
}

TEST(FFmpegAudioVideoSource, CloseInterruptsAStalledStream)
{
    // Camera 0 reads a stream that sends 100 frames and then stalls with its connection open.
    const std::string stream = ffmpegOutput(
        "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 100 -c:v rawvideo -pix_fmt bgr0 -f nut");
    ASSERT_GT(stream.size(), 100u * 64 * 48 * 4);
    StallingServer server(stream);
    TaskContainers c;
    SourceWithInputs source(c);
    source.inputs[0] = {"tcp://127.0.0.1:" + std::to_string(server.port), "nut"};
    ASSERT_TRUE(source.open(virtualCameras(1), 64, 48, 25));
    // Wait for the last frame sent: the camera thread is then blocked on the stalled read.
    std::vector<gpu::HostMem> images;
    std::vector<int64_t> stamps;
    do
        ASSERT_TRUE(c.procQueue.pop(images, stamps));
    while (stamps[0] < 99 * 40000);

    auto closing = std::async(std::launch::async, [&] { source.close(); });
    const bool closed = closing.wait_for(10s) == std::future_status::ready;
    server.release(); // lets a hung close finish, so that a failure ends the test
    closing.wait();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(source.isCaptureEnded());
}

// A camera that delivers nothing for some slots: the gap in its time stamps counts as its
// drops once the first set has left; the frames the alignment passes over do not.
TEST(FFmpegAudioVideoSource, GapsInACamerasTimeStampsAreItsDrops)
{
    TaskContainers c;
    SourceWithInputs source(c);
    // Camera 0 skips frames 1 to 3 and 20 to 22; camera 1 starts 100 ms later, so the alignment
    // passes over camera 0's first frames. The first gap always comes before the first set:
    // the alignment drops every camera's first frame, so camera 0's member of the first set is
    // at best frame 4, whose stamp reached the gap counter before the frame was queued.
    source.inputs[0] = {
        "testsrc2=size=64x48:rate=50,select='not(between(n,1,3)+between(n,20,22))',realtime", "lavfi"};
    source.inputs[1] = {"testsrc2=size=64x48:rate=50,setpts=PTS+0.1/TB,realtime", "lavfi"};
    ASSERT_TRUE(source.open(virtualCameras(2), 64, 48, 50));
    // until camera 0 is past its gap (frame 30 of the sets)
    EXPECT_EQ(dropsUntilClosed(source, c, 30 * 20000), (std::vector<long long>{3, 0}));
}

// A camera whose clock drifts from camera 0's by more than the threshold is re-aligned at the
// first check, 60 sets after the first at 1 fps: every frame the re-alignment pulls and drops
// is its camera's drop. Stamps 1.03 s or 0.96 s apart leave no gap.
TEST(FFmpegAudioVideoSource, FramesARealignmentDropsAreTheCamerasDrops)
{
    struct Case
    {
        const char* stamps; // camera 1's
        std::vector<long long> drops;
    } cases[] = {
        // The first set is frame 1 of each. After set 61 camera 0 is at 61 s, camera 1 at
        // 62.83 s: both next frames (62 s, 63.86 s) go, camera 1's next (64.89 s) is the
        // reference, camera 0 drops 63 s and 64 s and joins at 65 s.
        {"settb=1/1000,setpts=N*1030", {3, 1}},
        // The first set is camera 0's frame 1 (1 s) and camera 1's frame 2 (1.92 s). After set
        // 61 camera 0 is at 61 s, camera 1 at 59.52 s: both next frames (62 s, 60.48 s) go,
        // camera 0's next (63 s) is the reference, camera 1 drops 61.44 s and 62.40 s and
        // joins at 63.36 s.
        {"settb=1/1000,setpts=N*960", {1, 3}},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.stamps);
        TaskContainers c;
        SourceWithInputs source(c);
        // 25 frames a second of wall time; the next check comes at camera 0's 125 s
        source.inputs[0] = {"testsrc2=size=64x48:rate=1,realtime=speed=25", "lavfi"};
        source.inputs[1] = {std::string("testsrc2=size=64x48:rate=1,realtime=speed=25,") + cs.stamps, "lavfi"};
        ASSERT_TRUE(source.open(virtualCameras(2), 64, 48, 1));
        EXPECT_EQ(dropsUntilClosed(source, c, 66 * 1000000LL), cs.drops);
    }
}

// The microphone's frames missing from its stamps are sound lost, judged by each frame's
// samples, once the first set has left.
TEST(FFmpegAudioVideoSource, GapsInTheMicrophonesTimeStampsAreSoundLost)
{
    TaskContainers c;
    SourceWithInputs source(c);
    // 1024 samples a frame at 44100 Hz: frames 1 to 3 are missing long before the first set
    // (camera 0 chases camera 1's stamps, 1.2 s ahead, for 1.2 s), frames 110 to 112 (2.55 s)
    // long after it
    source.inputs[-1] = {"sine=sample_rate=44100:samples_per_frame=1024,"
                         "aselect='not(between(n,1,3)+between(n,110,112))',arealtime",
        "lavfi"};
    source.inputs[0] = {"testsrc2=size=64x48:rate=25,realtime", "lavfi"};
    source.inputs[1] = {"testsrc2=size=64x48:rate=25,setpts=PTS+1.2/TB,realtime", "lavfi"};
    ASSERT_TRUE(source.open(virtualCameras(2), 64, 48, 25, true, avp::getVirtualRigMicrophone(), 44100));
    ASSERT_EQ(source.getAudioSampleRate(), 44100);
    // the first set leaves, then the microphone passes its gap
    std::vector<gpu::HostMem> images;
    std::vector<int64_t> stamps;
    ASSERT_TRUE(c.procQueue.pop(images, stamps));
    long long lost = source.takeMissingSoundFrames();
    PinnedFrame audio;
    do
    {
        ASSERT_TRUE(c.sendQueue.pop(audio));
        lost += source.takeMissingSoundFrames();
    } while (audio.frame.timeStamp < 120 * 1024 * 1000000LL / 44100);
    source.close();
    EXPECT_EQ(lost + source.takeMissingSoundFrames(), 3);
}

// A microphone faster than anyone takes its frames: each output queue keeps the newest ten
// seconds of samples and drops, each counted, only what lies beyond them.
TEST(FFmpegAudioVideoSource, OutputQueuesHoldTenSecondsOfTheMicrophone)
{
    ztvo_test::EngineLog log;
    TaskContainers c;
    SourceWithInputs source(c);
    // 1000 frames of 1024 samples as fast as they are made, then the input ends
    source.inputs[-1] = {"sine=sample_rate=44100:samples_per_frame=1024,atrim=end_sample=1024000", "lavfi"};
    source.inputs[0] = {"testsrc2=size=64x48:rate=25,realtime", "lavfi"};
    ASSERT_TRUE(source.open(virtualCameras(1), 64, 48, 25, true, avp::getVirtualRigMicrophone(), 44100));
    ASSERT_EQ(source.getAudioSampleRate(), 44100);
    // the audio thread pushes every frame it reads before the read that finds the end
    ASSERT_TRUE(log.waitFor("], cannot read audio frame\n", 60000ms)) << log.text();
    // floor(441000 / 1024) frames fit in ten seconds
    for (PinnedFrameQueue* q : {&c.sendQueue, &c.saveQueue})
    {
        EXPECT_EQ(q->size(), 430);
        EXPECT_EQ(q->droppedSound(), 1000 - 430);
    }
    source.close();
}
