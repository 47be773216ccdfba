#include "task/FrameQueues.h"

#include <gtest/gtest.h>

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
