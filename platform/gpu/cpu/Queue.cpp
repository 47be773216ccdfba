// The CPU backend's device: the queues of work, their order and the pool that runs them.

#include "platform/gpu/cpu/Queue.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/Stream.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gpu
{

namespace detail
{

// One piece of queued work; `pending` counts the unfinished work it waits for.
struct Node
{
    std::function<void()> work;
    // Unfinished predecessors; the node is started when this reaches 0.
    int pending = 0;
    // Set under the device mutex in finish; wait() and done() read it under the same mutex.
    bool done = false;
    // Successors to count down when this node finishes; finish swaps the vector out so each is
    // counted down once.
    std::vector<NodePtr> next;
};

namespace
{
// True only while a pool thread runs queued work, so freeing memory from inside that work skips
// waiting for the device to go idle.
thread_local bool deviceThread = false;

unsigned poolSize()
{
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0; one thread is the floor.
    return n == 0 ? 1u : n;
}

#if !defined(__SANITIZE_THREAD__)

// oneTBB: one worker per core, so a host thread that waits leaves no core idle.
class Pool
{
public:
    // The global limit allows poolSize() + 1 threads beside the arena's poolSize() slots, none of
    // which is reserved for host threads, so enqueued jobs can fill every slot.
    Pool() : limit_(tbb::global_control::max_allowed_parallelism, poolSize() + 1), arena_(static_cast<int>(poolSize()), 0) {}

    // Fire and forget: the job runs later on an arena worker.
    void submit(std::function<void()> job) { arena_.enqueue(std::move(job)); }

    static void parallel(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
    {
        // Isolated: a thread that waits for its pieces takes no other queued work meanwhile.
        tbb::this_task_arena::isolate([&] {
            // TBB splits [0, n) down toward pieces of about `grain` elements and calls body once
            // per piece.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                              [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
        });
    }

private:
    tbb::global_control limit_;
    tbb::task_arena arena_;
};

#else

// ThreadSanitizer cannot see oneTBB's own synchronisation (the library is not
// instrumented), so its builds run the same queues on plain threads it can follow.
class Pool
{
public:
    Pool()
    {
        // Threads are detached and loop forever; they are never joined, like the Device that owns
        // the pool.
        for (unsigned i = 0; i < poolSize(); ++i)
            std::thread([this] { work(); }).detach();
    }

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // Notified after the lock is released, so the woken thread does not block on it at once.
        cv_.notify_one();
    }

    static void parallel(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

private:
    void work()
    {
        for (;;)
        {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The job runs outside the lock so other threads can take jobs meanwhile.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

#endif

} // namespace

class Device
{
public:
    static Device& get()
    {
        // Never destroyed: work may still be finishing while the program exits.
        static Device* device = new Device;
        return *device;
    }

    // Adds work behind `stream` (nullptr: the null stream), and behind `extra` when given;
    // returns its node.
    NodePtr add(QueueState* stream, std::function<void()> work, const NodePtr& extra = nullptr)
    {
        // The node starts unlinked; predecessors are counted below, under the mutex.
        NodePtr n = std::make_shared<Node>();
        n->work = std::move(work);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto after = [&](const NodePtr& d) {
                // A predecessor that is already done gets no link, since it will never finish
                // again to count this node down.
                if (d && !d->done)
                {
                    d->next.push_back(n);
                    ++n->pending;
                }
            };
            // Every node waits for the null stream's last work, which orders the null stream
            // before each stream.
            after(nullTail_);
            after(extra);
            if (stream)
            {
                after(stream->tail);
                stream->tail = n;
            }
            else
            {
                // Null-stream work waits for the tail of every attached stream; e.g. tails a
                // (running) and b (done) plus a running null tail give pending = 2.
                for (QueueState* q : streams_)
                    after(q->tail);
                nullTail_ = n;
            }
            // With predecessors left, the last one's finish starts this node; otherwise start runs
            // outside the lock, since it may call finish, which takes the same non-recursive
            // mutex.
            if (n->pending > 0)
                return n;
        }
        start(n);
        return n;
    }

    void wait(const NodePtr& n)
    {
        // A null node counts as already done.
        if (!n)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return n->done; });
    }

    // The last work queued on a stream (streams may be shared by host threads).
    NodePtr tailOf(const QueueState* q)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return q->tail;
    }

    bool done(const NodePtr& n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null node counts as done.
        return !n || n->done;
    }

    void attach(QueueState* q)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streams_.push_back(q);
    }

    void detach(QueueState* q)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every entry for q is removed, not just the first.
        streams_.erase(std::remove(streams_.begin(), streams_.end(), q), streams_.end());
    }

    void fail()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The failure stays recorded until takeError reads it.
        error_ = ErrorLaunchFailure;
    }

    int takeError()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read and clear in one locked step, so a failure is reported once.
        const int e = error_;
        error_ = Success;
        return e;
    }

    Pool& pool() { return pool_; }

private:
    Device() = default;

    void start(const NodePtr& first)
    {
        // Markers (nodes with no work) are finished inline, and the successors they make ready go
        // on the same list, so chains of markers need no recursion.
        std::vector<NodePtr> ready{first};
        while (!ready.empty())
        {
            NodePtr n = std::move(ready.back());
            ready.pop_back();
            if (n->work)
                pool_.submit([this, n] { run(n); });
            else
                finish(n, ready); // a marker: nothing to run
        }
    }

    void run(const NodePtr& n)
    {
        // Marks this pool thread as the device while the work runs, for onDeviceThread().
        deviceThread = true;
        try
        {
            n->work();
        }
        catch (...)
        {
            // Any exception becomes ErrorLaunchFailure; the node still finishes, so its successors
            // still run.
            fail();
        }
        n->work = nullptr; // drop what the work held before anyone is told it is done
        deviceThread = false;
        std::vector<NodePtr> ready;
        finish(n, ready);
        // Successors made ready here are started from this worker thread.
        if (!ready.empty())
            for (NodePtr& r : ready)
                start(r);
    }

    void finish(const NodePtr& n, std::vector<NodePtr>& ready)
    {
        std::vector<NodePtr> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // done is set and successors counted down in one locked step, so add cannot link to a
            // node between the two.
            n->done = true;
            next.swap(n->next);
            for (NodePtr& s : next)
                if (--s->pending == 0)
                    ready.push_back(s);
        }
        // Waking after the lock is released lets wait() callers recheck done at once.
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    NodePtr nullTail_;
    std::vector<QueueState*> streams_;
    int error_ = Success;
    Pool pool_;
};

#if defined(__SANITIZE_THREAD__)
// Pieces are claimed from a counter by the caller and by helpers queued on the pool; the
// caller never waits for a piece nobody has claimed.
void Pool::parallel(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    struct Job
    {
        std::size_t n, size, pieces;
        const std::function<void(std::size_t, std::size_t)>* body;
        std::atomic<std::size_t> next{0}, finished{0};
        std::mutex mutex;
        std::condition_variable cv;
        void help()
        {
            // The atomic increment claims each piece index for exactly one thread.
            for (std::size_t i; (i = next++) < pieces;)
            {
                (*body)(i * size, std::min(n, (i + 1) * size));
                // Notifying under the mutex keeps the waiter, which checks the count under it,
                // from missing the last piece.
                if (++finished == pieces)
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    cv.notify_all();
                }
            }
        }
    };
    // Shared so helpers that start after the caller has returned still find a live Job; they claim
    // no piece and touch only the counter.
    auto job = std::make_shared<Job>();
    job->n = n;
    // At least `grain`, and about four pieces per pool thread; e.g. n = 1000, 8 threads, grain 1:
    // size = 32, pieces = 32.
    job->size = std::max(grain, (n + 4 * poolSize() - 1) / (4 * poolSize()));
    job->pieces = (n + job->size - 1) / job->size;
    job->body = &body;
    // At most poolSize() - 1 helpers and fewer than the piece count, since the caller takes pieces
    // too.
    for (unsigned i = 1; i < poolSize() && i < job->pieces; ++i)
        Device::get().pool().submit([job] { job->help(); });
    // The caller works as well, so it progresses even when every pool thread is busy.
    job->help();
    std::unique_lock<std::mutex> lock(job->mutex);
    job->cv.wait(lock, [&] { return job->finished == job->pieces; });
}
#endif

void enqueue(Stream& stream, std::function<void()> work)
{
    // On this backend the handle is the stream's QueueState, and the default stream's is nullptr,
    // which add takes as the null stream.
    Device::get().add(static_cast<QueueState*>(stream.handle()), std::move(work));
}

void parallelRanges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    if (n == 0)
        return;
    // A range of at most one grain runs inline on the caller, with no pool cost.
    if (n <= grain)
    {
        body(0, n);
        return;
    }
    // A zero grain reaches here only with n > 0 and becomes 1.
    Pool::parallel(n, grain == 0 ? 1 : grain, body);
}

std::size_t rowGrain(std::size_t rows)
{
    // About four pieces per pool thread; e.g. 1080 rows and 8 threads give 33.
    const std::size_t grain = rows / (4 * static_cast<std::size_t>(poolSize()));
    return grain == 0 ? 1 : grain;
}

std::size_t rowGrain(std::size_t rows, std::size_t cols)
{
    constexpr std::size_t kMinPixels = 8192;
    // Rows needed for about 8192 pixels, rounded up: 640 columns give 13, so 1080 rows on 8
    // threads keep 33; 64 columns give 128.
    const std::size_t byPixels = cols == 0 ? 1 : (kMinPixels + cols - 1) / cols;
    return std::max(rowGrain(rows), byPixels);
}

bool onDeviceThread()
{
    return deviceThread;
}

void waitIdle()
{
    Device& d = Device::get();
    // An empty marker on the null stream waits for all earlier null-stream work and every stream's
    // tail, so its finish means the device is idle; device threads check onDeviceThread before
    // calling this.
    d.wait(d.add(nullptr, nullptr));
}

int takeDeviceError()
{
    return Device::get().takeError();
}

NodePtr addWork(QueueState* stream, std::function<void()> work, const NodePtr& extra)
{
    return Device::get().add(stream, std::move(work), extra);
}

void waitFor(const NodePtr& n)
{
    Device::get().wait(n);
}

bool isDone(const NodePtr& n)
{
    return Device::get().done(n);
}

NodePtr tailOf(const QueueState* q)
{
    return Device::get().tailOf(q);
}

void attachQueue(QueueState* q)
{
    Device::get().attach(q);
}

void detachQueue(QueueState* q)
{
    Device::get().detach(q);
}

} // namespace detail

namespace
{
// Atomic because it may be set from any thread while launches read it; row forms start enabled.
std::atomic<bool> rowForms{true};
}

void setRowFormsEnabled(bool enabled)
{
    rowForms = enabled;
}

bool rowFormsEnabled()
{
    return rowForms;
}

} // namespace gpu
