// Streams and events of the CPU backend: queued work runs later, in order per stream, the
// null stream waits for every stream and every stream for it, events order streams, and
// synchronisation points wait.
#include "platform/gpu/Error.h"
#include "platform/gpu/GpuMat.h"
#include "platform/gpu/HostMem.h"
#include "platform/gpu/Launch.h"
#include "platform/gpu/Stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// What the kernels did, in the order they did it.
struct Log
{
    std::mutex mutex;
    std::string order;
    void add(char c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order += c;
    }
    std::string get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

// One thread: waits until `gate` opens (when given, at most 10 s), then logs its name.
struct Step
{
    Log* log;
    char name;
    const std::atomic<bool>* gate;

    GPU_DEV void operator()(const gpu::ThreadIdx&) const
    {
        for (int i = 0; gate && !gate->load() && i < 10000; ++i)
            std::this_thread::sleep_for(1ms);
        log->add(name);
    }
};

void step(gpu::Stream& s, Log& log, char name, const std::atomic<bool>* gate = nullptr)
{
    gpu::launch(gpu::Dim2(1), gpu::Dim2(1), s, Step{&log, name, gate});
}

struct Thrower
{
    GPU_DEV void operator()(const gpu::ThreadIdx&) const { throw std::runtime_error("kernel fault"); }
};

// Writes 7 into every pixel once the gate opens.
struct FillAfterGate
{
    gpu::PtrStepSz<int> img;
    const std::atomic<bool>* gate;
    std::atomic<bool>* finished;

    GPU_DEV void operator()(const gpu::ThreadIdx&) const
    {
        while (!gate->load())
            std::this_thread::sleep_for(1ms);
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x)
                img(y, x) = 7;
        finished->store(true);
    }
};

TEST(Stream, LaunchReturnsAtOnceAndWorkRunsInIssueOrder)
{
    gpu::Stream s;
    Log log;
    std::atomic<bool> gate{false};
    step(s, log, 'a', &gate);
    for (char c = 'b'; c <= 'z'; ++c)
        step(s, log, c);
    EXPECT_EQ(log.get(), "");
    EXPECT_FALSE(s.queryIfComplete());
    gate = true;
    s.waitForCompletion();
    EXPECT_TRUE(s.queryIfComplete());
    EXPECT_EQ(log.get(), "abcdefghijklmnopqrstuvwxyz");
}

TEST(Stream, StreamsOverlapButTheNullStreamWaitsForAllAndAllWaitForIt)
{
    // Two streams run side by side: a waits for a gate that only b's work opens.
    {
        gpu::Stream a, b;
        Log log;
        std::atomic<bool> opened{false};
        step(a, log, 'a', &opened);
        struct Open
        {
            std::atomic<bool>* gate;
            GPU_DEV void operator()(const gpu::ThreadIdx&) const { gate->store(true); }
        };
        gpu::launch(gpu::Dim2(1), gpu::Dim2(1), b, Open{&opened});
        a.waitForCompletion();
        EXPECT_TRUE(opened.load());
    }
    // Null-stream work starts after the streams' earlier work and before their later work.
    {
        gpu::Stream a, b;
        Log log;
        std::atomic<bool> gate{false};
        step(a, log, 'A', &gate);
        step(gpu::Stream::Null(), log, 'N');
        step(b, log, 'B');
        step(a, log, 'C');
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(log.get(), "");
        gate = true;
        b.waitForCompletion();
        a.waitForCompletion();
        const std::string order = log.get();
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.substr(0, 2), "AN");
    }
    // Waiting on the null stream waits for every stream.
    {
        gpu::Stream a;
        Log log;
        std::atomic<bool> gate{false};
        step(a, log, 'A', &gate);
        std::thread opener([&] {
            std::this_thread::sleep_for(20ms);
            gate = true;
        });
        gpu::Stream::Null().waitForCompletion();
        EXPECT_EQ(log.get(), "A");
        opener.join();
    }
}

TEST(Stream, EventsOrderOneStreamAfterAnother)
{
    gpu::Stream a, b;
    gpu::Event e;
    EXPECT_TRUE(e.queryIfComplete()); // never recorded
    Log log;
    std::atomic<bool> gate{false};
    step(a, log, 'A', &gate);
    e.record(a);
    step(a, log, 'C', &gate);
    b.waitEvent(e);
    step(b, log, 'B');
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(e.queryIfComplete());
    EXPECT_EQ(log.get(), "");
    gate = true;
    e.waitForCompletion();
    EXPECT_TRUE(e.queryIfComplete());
    b.waitForCompletion();
    a.waitForCompletion();
    const std::string order = log.get();
    EXPECT_EQ(order[0], 'A');
    EXPECT_NE(order.find('B'), std::string::npos);
}

TEST(Stream, AFailedKernelIsReportedByTheNextSynchronisation)
{
    gpu::Stream s;
    gpu::launch(gpu::Dim2(1), gpu::Dim2(1), s, Thrower{});
    try
    {
        s.waitForCompletion();
        FAIL() << "no error reported";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, cv::Error::GpuApiCallError);
        EXPECT_EQ(e.err, "unspecified launch failure");
    }
    EXPECT_EQ(gpu::deviceSynchronize(), gpu::Success); // reported once
}

TEST(Stream, MemoryAndCopiesKeepQueuedWorkSafe)
{
    // Freeing memory waits for the work that writes it.
    {
        gpu::Stream s;
        gpu::GpuMat m(64, 64, CV_32SC1);
        std::atomic<bool> gate{false}, finished{false};
        gpu::launch(gpu::Dim2(1), gpu::Dim2(1), s, FillAfterGate{m, &gate, &finished});
        std::thread opener([&] {
            std::this_thread::sleep_for(20ms);
            gate = true;
        });
        m.release();
        EXPECT_TRUE(finished.load());
        opener.join();
    }
    // A copy from pageable memory has read it when the call returns; one from page-locked
    // memory runs in stream order, after the stream's earlier work.
    {
        gpu::Stream s;
        std::atomic<bool> gate{false}, finished{false};
        gpu::GpuMat busy(8, 8, CV_32SC1);
        gpu::launch(gpu::Dim2(1), gpu::Dim2(1), s, FillAfterGate{busy, &gate, &finished});

        cv::Mat pageable(16, 16, CV_8UC4, cv::Scalar::all(3));
        gpu::HostMem pinned(16, 16, CV_8UC4);
        pinned.createMatHeader().setTo(cv::Scalar::all(5));
        gpu::GpuMat fromPageable, fromPinned;
        std::thread opener([&] {
            std::this_thread::sleep_for(20ms);
            gate = true;
        });
        fromPageable.upload(pageable, s); // returns once the gate has opened
        EXPECT_TRUE(finished.load());
        pageable.setTo(cv::Scalar::all(9));
        fromPinned.upload(pinned.createMatHeader(), s);
        gpu::HostMem back(16, 16, CV_8UC4);
        cv::Mat backHeader = back.createMatHeader();
        fromPinned.download(backHeader, s);
        s.waitForCompletion();
        opener.join();

        cv::Mat a;
        fromPageable.download(a);
        EXPECT_EQ(cv::norm(a, cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(3)), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(backHeader, cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(5)), cv::NORM_INF), 0);
    }
}

// Many host threads issuing on their own streams at once: every result is its own.
TEST(Stream, ConcurrentCallersKeepTheirOwnResults)
{
    const int threads = 4, rounds = 20;
    std::vector<int> bad(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            gpu::Stream s;
            gpu::GpuMat img(33, 65, CV_32SC1);
            cv::Mat back;
            for (int r = 0; r < rounds; ++r)
            {
                img.setTo(cv::Scalar(t * 100 + r), s);
                gpu::GpuMat copy;
                img.copyTo(copy, s);
                copy.convertTo(img, CV_32SC1, 2.0, 1.0, s);
                img.download(back, s);
                const double expected = 2.0 * (t * 100 + r) + 1.0;
                if (cv::norm(back, cv::Mat(33, 65, CV_32SC1, cv::Scalar(expected)), cv::NORM_INF) != 0)
                    ++bad[t];
            }
        });
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
}

} // namespace
