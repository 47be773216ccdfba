#include "task/FrameQueues.h"
#include "task/PinnedFrame.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

TEST(BoundedFrameQueue, DropsOldestAndStopsAndClears)
{
    struct Case
    {
        int capacity;
        int pushes;
        int firstOut;
    } cases[] = {{8, 9, 2}, {8, 8, 1}, {1, 5, 5}, {16, 3, 1}};
    for (const Case& c : cases)
    {
        BoundedFrameQueue<int> q;
        q.setMaxSize(c.capacity);
        for (int i = 1; i <= c.pushes; ++i)
            EXPECT_TRUE(q.push(i));
        EXPECT_EQ(q.size(), std::min(c.capacity, c.pushes));
        EXPECT_EQ(q.dropped(), c.firstOut - 1);
        // every drop is counted once
        EXPECT_EQ(q.takeDropped(), std::max(0, c.pushes - c.capacity));
        EXPECT_EQ(q.takeDropped(), 0);
        int item = 0;
        ASSERT_TRUE(q.pop(item));
        EXPECT_EQ(item, c.firstOut) << c.capacity << " " << c.pushes;
    }

    BoundedFrameQueue<std::string> q;
    q.push("a");
    q.stopQueue();
    std::string s = "x";
    EXPECT_FALSE(q.pop(s)); // stopped with an item left
    EXPECT_TRUE(s.empty());
    q.clear();
    q.push("b");
    EXPECT_TRUE(q.pop(s));
    EXPECT_EQ(s, "b");
}

TEST(BoundedFrameQueue, StopReleasesBlockedConsumer)
{
    BoundedFrameQueue<int> q;
    auto consumer = std::async(std::launch::async, [&] {
        int item = 7;
        bool ok = q.pop(item);
        return std::make_pair(ok, item);
    });
    EXPECT_EQ(consumer.wait_for(50ms), std::future_status::timeout);
    q.stopQueue();
    ASSERT_EQ(consumer.wait_for(5s), std::future_status::ready);
    auto result = consumer.get();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, 0);

    q.clear();
    auto second = std::async(std::launch::async, [&] {
        int item = 0;
        return q.pop(item) ? item : -1;
    });
    q.push(42);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), 42);
}

namespace
{

// A picture or a sound frame of the live and recording queues, stamped ts.
PinnedFrame outputItem(char kind, int64_t ts)
{
    PinnedFrame f;
    if (kind == 's')
        f.frame.createAudio(avp::SampleTypeS16, 1, 4, 1000, ts);
    else
        f.frame.createVideo(avp::PixelTypeNV12, 8, 8, ts, 0);
    return f;
}

} // namespace

// Sound never makes room for a picture: pictures keep their bound and drop their oldest;
// sound has its own bound in samples. Items leave in the order pushed.
TEST(BoundedFrameQueue, OutputQueuesKeepSoundBeforePictures)
{
    struct Case
    {
        const char* pushed;   // p picture, s sound of 1000 samples, in order
        int maxPictures;
        long long maxSamples;
        const char* left;     // what pops out, oldest first, by push index
        long long droppedPictures, droppedSound;
    } cases[] = {
        // nine pictures among sound: the oldest picture goes, every sound frame stays
        {"spspspspspspspspsp", 8, 100000, "0 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", 1, 0},
        // a backlog of sound far beyond eight items
        {"ssssssssssssssssssp", 8, 100000, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 0, 0},
        // past its own bound the oldest sound frame goes, not a picture
        {"psssp", 8, 2000, "0 2 3 4", 0, 1},
        {"sssspp", 1, 3000, "1 2 3 5", 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pushed);
        PinnedFrameQueue q;
        q.setMaxSize(c.maxPictures);
        q.setMaxSoundSamples(c.maxSamples);
        const std::string pushed = c.pushed;
        for (size_t i = 0; i < pushed.size(); ++i)
            ASSERT_TRUE(q.push(outputItem(pushed[i], static_cast<int64_t>(i))));
        std::string left;
        for (PinnedFrame f; q.size() > 0;)
        {
            ASSERT_TRUE(q.pop(f));
            left += (left.empty() ? "" : " ") + std::to_string(f.frame.timeStamp);
            EXPECT_EQ(f.frame.mediaType, pushed[f.frame.timeStamp] == 's' ? avp::MediaTypeAudio : avp::MediaTypeVideo);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(q.takeDropped(), c.droppedPictures);
        EXPECT_EQ(q.droppedSound(), c.droppedSound);
        EXPECT_EQ(q.takeDroppedSound(), c.droppedSound);
    }

    // What a restart discards is counted by kind; a queue without sound bounds everything alike.
    PinnedFrameQueue q;
    for (char k : std::string("spsps"))
        q.push(outputItem(k, 0));
    q.restart();
    EXPECT_EQ(q.takeDropped(), 2);
    EXPECT_EQ(q.takeDroppedSound(), 3);
    BoundedFrameQueue<PinnedFrame> camera;
    camera.setMaxSize(2);
    for (char k : std::string("ssp"))
        camera.push(outputItem(k, 0));
    EXPECT_EQ(camera.size(), 2);
    EXPECT_EQ(camera.takeDropped(), 1);
}

TEST(ForShowFrameBuffer, NeverWaitsAndDropsOldest)
{
    ForShowFrameBuffer<int> b;
    int item = 5;
    EXPECT_FALSE(b.pop(item));
    EXPECT_EQ(item, 0);
    b.setMaxSize(2);
    for (int i = 1; i <= 3; ++i)
        b.push(i);
    EXPECT_TRUE(b.pop(item));
    EXPECT_EQ(item, 2);
    b.clear();
    EXPECT_FALSE(b.pop(item));
}

TEST(AsyncMessageQueue, OldestFirstAndStop)
{
    AsyncMessageQueue q;
    q.push(2, "live");
    q.push(3, "save");
    EXPECT_EQ(q.size(), 2);
    std::pair<int, std::string> m;
    ASSERT_TRUE(q.pop(m));
    EXPECT_EQ(m, std::make_pair(2, std::string("live")));
    q.stopQueue();
    EXPECT_FALSE(q.pop(m));
    EXPECT_EQ(m, std::make_pair(0, std::string()));
    q.clear();
    EXPECT_EQ(q.size(), 0);
}

namespace
{

// One BGR32 camera set: every pixel of camera j in set `value` is (value, j, 7, 0).
std::vector<avp::AudioVideoFrame> makeSet(int numCameras, int width, int height, int value)
{
    std::vector<avp::AudioVideoFrame> set(numCameras);
    for (int j = 0; j < numCameras; ++j)
    {
        EXPECT_TRUE(set[j].createVideo(avp::PixelTypeBGR32, width, height, int64_t(value) * 1000 + j, value));
        cv::Mat(height, width, CV_8UC4, set[j].data[0], set[j].steps[0]).setTo(cv::Scalar(value, j, 7, 0));
    }
    return set;
}

bool holdsValue(const gpu::HostMem& image, int value, int camera)
{
    cv::Mat m = image.createMatHeader();
    cv::Mat expected(m.size(), CV_8UC4, cv::Scalar(value, camera, 7, 0));
    return cv::norm(m, expected, cv::NORM_INF) == 0;
}

} // namespace

TEST(SyncedFrameSetQueue, OverwritesOldestAndCopiesRows)
{
    SyncedFrameSetQueue q;
    // 20 pixels wide: the source rows are padded to 128 bytes, the copies are not.
    for (int v = 1; v <= 5; ++v)
        EXPECT_TRUE(q.push(makeSet(2, 20, 6, v)));
    EXPECT_EQ(q.size(), 4);
    EXPECT_EQ(q.dropped(), 1);
    for (int v = 2; v <= 5; ++v)
    {
        std::vector<gpu::HostMem> images;
        std::vector<int64_t> stamps;
        ASSERT_TRUE(q.pop(images, stamps));
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(stamps, (std::vector<int64_t>{v * 1000, v * 1000 + 1}));
        for (int j = 0; j < 2; ++j)
        {
            EXPECT_EQ(images[j].type(), CV_8UC4);
            EXPECT_EQ(images[j].size(), cv::Size(20, 6));
            EXPECT_TRUE(holdsValue(images[j], v, j)) << v << " " << j;
        }
    }

    q.push(makeSet(1, 4, 4, 9));
    q.stopQueue();
    std::vector<gpu::HostMem> images(1);
    std::vector<int64_t> stamps(1);
    EXPECT_FALSE(q.pop(images, stamps)); // stopped with a set left
    EXPECT_TRUE(images.empty());
    EXPECT_TRUE(stamps.empty());
    q.clear();
    EXPECT_EQ(q.size(), 0);
    q.push(makeSet(1, 4, 4, 10));
    ASSERT_TRUE(q.pop(images, stamps));
    EXPECT_TRUE(holdsValue(images[0], 10, 0));
}

TEST(SyncedFrameSetQueue, HeldImagesAreNeverOverwritten)
{
    SyncedFrameSetQueue q;
    std::vector<gpu::HostMem> held;
    std::vector<int64_t> stamps;
    q.push(makeSet(2, 8, 4, 1));
    ASSERT_TRUE(q.pop(held, stamps));
    // Seven more sets: three new slots fill, then the oldest waiting sets are overwritten;
    // the slot behind `held` is never chosen.
    for (int v = 2; v <= 8; ++v)
        EXPECT_TRUE(q.push(makeSet(2, 8, 4, v)));
    EXPECT_TRUE(holdsValue(held[0], 1, 0));
    EXPECT_TRUE(holdsValue(held[1], 1, 1));
    std::vector<int> got;
    std::vector<gpu::HostMem> images;
    while (q.size() > 0)
    {
        ASSERT_TRUE(q.pop(images, stamps));
        got.push_back(static_cast<int>(stamps[0] / 1000));
        EXPECT_NE(images[0].data, held[0].data);
    }
    EXPECT_EQ(got, (std::vector<int>{6, 7, 8}));
    // sets 2 to 5 were overwritten
    EXPECT_EQ(q.takeDropped(), 4);
    images.clear();

    // Every slot now held by the consumer and none waiting: the set is refused, not
    // written into memory in use.
    std::vector<std::vector<gpu::HostMem>> keep(1, held);
    for (int v = 0; v < 3; ++v)
    {
        q.push(makeSet(2, 8, 4, 20 + v));
        keep.emplace_back();
        ASSERT_TRUE(q.pop(keep.back(), stamps));
    }
    const long long lost = q.dropped();
    EXPECT_FALSE(q.push(makeSet(2, 8, 4, 30)));
    EXPECT_EQ(q.dropped(), lost + 1);
    EXPECT_EQ(q.takeDropped(), 1);
    EXPECT_TRUE(holdsValue(held[0], 1, 0));
    keep.pop_back(); // the consumer drops one set: its slot takes the next one
    EXPECT_TRUE(q.push(makeSet(2, 8, 4, 31)));
    ASSERT_TRUE(q.pop(images, stamps));
    EXPECT_EQ(stamps[0], 31000);
}

TEST(SyncedFrameSetQueue, RefusesSetsItCannotCopy)
{
    avp::AudioVideoFrame yuv;
    ASSERT_TRUE(yuv.createVideo(avp::PixelTypeYUV420P, 8, 8));
    avp::AudioVideoFrame audio;
    ASSERT_TRUE(audio.createAudio(avp::SampleTypeS16, 2, 3, 64));
    const std::vector<std::vector<avp::AudioVideoFrame>> bad = {
        {}, {avp::AudioVideoFrame()}, {makeSet(1, 8, 8, 1)[0], yuv}, {audio}};
    SyncedFrameSetQueue q;
    for (const auto& set : bad)
        EXPECT_FALSE(q.push(set)) << set.size();
    EXPECT_EQ(q.size(), 0);
}

TEST(PinnedFrame, PlaneLayouts)
{
    struct Case
    {
        int pixelType, width, height;
        std::vector<cv::Size> sizes;
        std::vector<int> types;
    } cases[] = {
        {avp::PixelTypeYUV420P, 64, 32, {{64, 32}, {32, 16}, {32, 16}}, {CV_8UC1, CV_8UC1, CV_8UC1}},
        {avp::PixelTypeNV12, 64, 32, {{64, 32}, {64, 16}}, {CV_8UC1, CV_8UC1}},
        {avp::PixelTypeBGR32, 64, 32, {{64, 32}}, {CV_8UC4}},
        {avp::PixelTypeBGR24, 64, 32, {{64, 32}}, {CV_8UC3}},
        {avp::PixelTypeBGR32, 1921, 1080, {}, {}},
        {avp::PixelTypeYUV420P, 64, 0, {}, {}},
        {avp::PixelTypeBGR32, -2, 32, {}, {}},
        {1, 64, 32, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pixelType << " " << c.width << "x" << c.height);
        PinnedFrame f(c.pixelType, c.width, c.height);
        const int n = static_cast<int>(c.sizes.size());
        for (int i = 0; i < 3; ++i)
        {
            if (i < n)
            {
                EXPECT_EQ(f.planes[i].size(), c.sizes[i]);
                EXPECT_EQ(f.planes[i].type(), c.types[i]);
                EXPECT_EQ(f.frame.data[i], f.planes[i].data);
                EXPECT_EQ(f.frame.steps[i], static_cast<int>(f.planes[i].step));
            }
            else
            {
                EXPECT_TRUE(f.planes[i].empty());
                EXPECT_EQ(f.frame.data[i], nullptr);
            }
        }
        if (n == 0)
        {
            EXPECT_EQ(f.frame.mediaType, avp::MediaTypeNone);
            PinnedFramePool pool;
            EXPECT_FALSE(pool.init(c.pixelType, c.width, c.height));
            PinnedFrame out;
            EXPECT_FALSE(pool.get(out));
            continue;
        }
        EXPECT_EQ(f.frame.mediaType, avp::MediaTypeVideo);
        EXPECT_EQ(f.frame.pixelType, c.pixelType);
        EXPECT_EQ(f.frame.width, c.width);
        EXPECT_EQ(f.frame.height, c.height);
        EXPECT_EQ(f.frame.timeStamp, -1);
        EXPECT_EQ(f.frame.frameIndex, -1);
    }
}

TEST(PinnedFramePool, ReusesAFrameOnlyAfterEveryCopyIsDropped)
{
    PinnedFramePool pool;
    PinnedFrame out;
    EXPECT_FALSE(pool.get(out)); // not initialised
    ASSERT_TRUE(pool.init(avp::PixelTypeNV12, 32, 16));
    EXPECT_FALSE(pool.init(avp::PixelTypeNV12, 31, 16)); // refused, the format stays

    PinnedFrame first, second;
    ASSERT_TRUE(pool.get(first));
    EXPECT_EQ(first.frame.pixelType, avp::PixelTypeNV12);
    EXPECT_EQ(first.frame.width, 32);
    ASSERT_TRUE(pool.get(second)); // the first is out: a second frame is made
    unsigned char* const memory = first.planes[0].data;
    unsigned char* const other = second.planes[0].data;
    EXPECT_NE(memory, other);
    first = PinnedFrame();
    second = PinnedFrame();

    // Whatever is still held - the frame, its record alone (a preview), or one plane -
    // keeps the memory out of the pool.
    enum Hold
    {
        Frame,
        RecordOnly,
        PlaneOnly
    };
    for (Hold hold : {Frame, RecordOnly, PlaneOnly})
    {
        SCOPED_TRACE(static_cast<int>(hold));
        PinnedFrame frameCopy;
        avp::AudioVideoFrame record;
        gpu::HostMem plane;
        {
            PinnedFrame f;
            ASSERT_TRUE(pool.get(f));
            ASSERT_EQ(f.planes[0].data, memory);
            if (hold == Frame)
                frameCopy = f;
            else if (hold == RecordOnly)
                record = f.frame;
            else
                plane = f.planes[1];
        }
        PinnedFrame g;
        ASSERT_TRUE(pool.get(g));
        EXPECT_EQ(g.planes[0].data, other);
        g = PinnedFrame();
        frameCopy = PinnedFrame();
        record.reset();
        plane.release();
        ASSERT_TRUE(pool.get(g));
        EXPECT_EQ(g.planes[0].data, memory);
    }
    EXPECT_EQ(pool.size(), 2);

    // A record handed out keeps its memory valid after the pool is cleared.
    PinnedFrame f;
    ASSERT_TRUE(pool.get(f));
    avp::AudioVideoFrame preview = f.frame;
    f = PinnedFrame();
    pool.clear();
    EXPECT_EQ(pool.size(), 0);
    preview.data[0][0] = 42;
    preview.data[1][32 * 8 - 1] = 43;
    EXPECT_EQ(preview.data[0][0], 42);
    ASSERT_TRUE(pool.get(f)); // the format stays
}

namespace
{

bool popFails(BoundedFrameQueue<int>& q)
{
    int item = 0;
    return !q.pop(item);
}

bool popFails(SyncedFrameSetQueue& q)
{
    std::vector<gpu::HostMem> images;
    std::vector<int64_t> stamps;
    return !q.pop(images, stamps);
}

// A consumer of a stopped queue sleeps until the queue is restarted (result 1) or until
// it is told to leave and woken (result 0). With a recheck of an hour, its leave test runs
// only when the queue wakes it, so a busy loop shows as a high count.
template <typename Queue>
void checkStoppedQueueWait()
{
    for (bool restart : {true, false})
    {
        SCOPED_TRACE(restart ? "restarted" : "left");
        Queue q;
        q.stopQueue();
        std::atomic<int> checks{0};
        std::atomic<bool> leave{false}, popped{false};
        auto waiter = std::async(std::launch::async, [&] {
            if (!popFails(q))
                return -1;
            popped = true;
            return q.waitWhileStopped(
                       [&] {
                           ++checks;
                           return leave.load();
                       },
                       std::chrono::hours(1))
                ? 1
                : 0;
        });
        // The restart or the leave comes after the failed pop: a queue restarted first would
        // keep the pop waiting for an item.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!popped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(popped) << "the pop of a stopped queue did not return in 60 s";
        EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
        if (restart)
            q.clear();
        else
        {
            leave = true;
            q.stopQueue();
        }
        const bool woke = waiter.wait_for(60s) == std::future_status::ready;
        EXPECT_TRUE(woke) << "the waiter slept on for 60 s";
        if (!woke)
        {
            // lets it end, so that the test does not hang on the future
            leave = true;
            q.stopQueue();
        }
        EXPECT_EQ(waiter.get(), restart ? 1 : 0);
        EXPECT_LE(checks.load(), 3);
    }
}

} // namespace

TEST(StoppedQueues, ConsumersSleepUntilRestartedOrLeaving)
{
    checkStoppedQueueWait<BoundedFrameQueue<int>>();
    checkStoppedQueueWait<SyncedFrameSetQueue>();
}
