#include "platform/gpu/Stream.h"
#include "platform/gpu/Error.h"

#if defined(ZTVO_GPU_CUDA)
#  include <cuda_runtime.h>
#else
#  include "platform/gpu/Queue.h"
#  include <tbb/blocked_range.h>
#  include <tbb/global_control.h>
#  include <tbb/parallel_for.h>
#  include <tbb/task_arena.h>
#  include <algorithm>
#  include <condition_variable>
#  include <functional>
#  include <mutex>
#  include <thread>
#  include <vector>
#  if defined(__SANITIZE_THREAD__)
#    include <sanitizer/tsan_interface.h>
#  endif
#endif

namespace gpu
{

#if defined(ZTVO_GPU_CUDA)

// Blocking streams: work on the default stream stays ordered with them.
struct Stream::Impl
{
    cudaStream_t s = nullptr;
    Impl() { ZTVO_GPU_CHECK(static_cast<Error>(cudaStreamCreate(&s)), "gpu::Stream::Stream"); }
    ~Impl() { cudaStreamDestroy(s); }
};

struct Event::Impl
{
    cudaEvent_t e = nullptr;
    Impl() { ZTVO_GPU_CHECK(static_cast<Error>(cudaEventCreateWithFlags(&e, cudaEventDisableTiming)), "gpu::Event::Event"); }
    ~Impl() { cudaEventDestroy(e); }
};

Stream::Stream() : impl_(std::make_shared<Impl>()) {}

void* Stream::handle() const
{
    return impl_ ? static_cast<void*>(impl_->s) : nullptr;
}

bool Stream::queryIfComplete() const
{
    const cudaError_t e = cudaStreamQuery(static_cast<cudaStream_t>(handle()));
    if (e == cudaErrorNotReady)
        return false;
    ZTVO_GPU_CHECK(static_cast<Error>(e), "gpu::Stream::queryIfComplete");
    return true;
}

void Stream::waitForCompletion()
{
    ZTVO_GPU_CHECK(static_cast<Error>(cudaStreamSynchronize(static_cast<cudaStream_t>(handle()))),
                   "gpu::Stream::waitForCompletion");
}

void Stream::waitEvent(const Event& event)
{
    ZTVO_GPU_CHECK(static_cast<Error>(cudaStreamWaitEvent(static_cast<cudaStream_t>(handle()),
                                                          static_cast<cudaEvent_t>(event.handle()), 0)),
                   "gpu::Stream::waitEvent");
}

Event::Event() : impl_(std::make_shared<Impl>()) {}

void Event::record(Stream& stream)
{
    ZTVO_GPU_CHECK(static_cast<Error>(cudaEventRecord(impl_->e, static_cast<cudaStream_t>(stream.handle()))),
                   "gpu::Event::record");
}

bool Event::queryIfComplete() const
{
    const cudaError_t e = cudaEventQuery(impl_->e);
    if (e == cudaErrorNotReady)
        return false;
    ZTVO_GPU_CHECK(static_cast<Error>(e), "gpu::Event::queryIfComplete");
    return true;
}

void Event::waitForCompletion()
{
    ZTVO_GPU_CHECK(static_cast<Error>(cudaEventSynchronize(impl_->e)), "gpu::Event::waitForCompletion");
}

void* Event::handle() const
{
    return impl_->e;
}

#else

namespace detail
{

// One piece of queued work; `pending` counts the unfinished work it waits for.
struct Node
{
    std::function<void()> work;
    int pending = 0;
    bool done = false;
    std::vector<std::shared_ptr<Node>> next;
};
using NodePtr = std::shared_ptr<Node>;

struct QueueState
{
    NodePtr tail;
};

struct EventState
{
    NodePtr recorded;
};

namespace
{
thread_local bool deviceThread = false;

unsigned poolSize()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1u : n;
}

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
        NodePtr n = std::make_shared<Node>();
        n->work = std::move(work);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto after = [&](const NodePtr& d) {
                if (d && !d->done)
                {
                    d->next.push_back(n);
                    ++n->pending;
                }
            };
            after(nullTail_);
            after(extra);
            if (stream)
            {
                after(stream->tail);
                stream->tail = n;
            }
            else
            {
                for (QueueState* q : streams_)
                    after(q->tail);
                nullTail_ = n;
            }
            if (n->pending > 0)
                return n;
        }
        start(n);
        return n;
    }

    void wait(const NodePtr& n)
    {
        if (!n)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return n->done; });
    }

    bool done(const NodePtr& n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
        streams_.erase(std::remove(streams_.begin(), streams_.end(), q), streams_.end());
    }

    void fail()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = ErrorLaunchFailure;
    }

    int takeError()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int e = error_;
        error_ = Success;
        return e;
    }

    tbb::task_arena& arena() { return arena_; }

private:
    // The pool has one worker per core, so a host thread that waits leaves no core idle.
    Device() : limit_(tbb::global_control::max_allowed_parallelism, poolSize() + 1), arena_(static_cast<int>(poolSize()), 0) {}

    void start(const NodePtr& first)
    {
        std::vector<NodePtr> ready{first};
        while (!ready.empty())
        {
            NodePtr n = std::move(ready.back());
            ready.pop_back();
            if (n->work)
            {
                syncRelease(n.get());
                arena_.enqueue([this, n] { run(n); });
            }
            else
                finish(n, ready); // a marker: nothing to run
        }
    }

    void run(const NodePtr& n)
    {
        syncAcquire(n.get());
        deviceThread = true;
        try
        {
            n->work();
        }
        catch (...)
        {
            fail();
        }
        n->work = nullptr; // drop what the work held before anyone is told it is done
        deviceThread = false;
        std::vector<NodePtr> ready;
        finish(n, ready);
        if (!ready.empty())
            for (NodePtr& r : ready)
                start(r);
    }

    void finish(const NodePtr& n, std::vector<NodePtr>& ready)
    {
        std::vector<NodePtr> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            n->done = true;
            next.swap(n->next);
            for (NodePtr& s : next)
                if (--s->pending == 0)
                    ready.push_back(s);
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    NodePtr nullTail_;
    std::vector<QueueState*> streams_;
    int error_ = Success;
    tbb::global_control limit_;
    tbb::task_arena arena_;
};

void enqueue(Stream& stream, std::function<void()> work)
{
    Device::get().add(static_cast<QueueState*>(stream.handle()), std::move(work));
}

void parallelRanges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    if (n == 0)
        return;
    if (n <= grain)
    {
        body(0, n);
        return;
    }
    int token = 0;
    syncRelease(&token);
    // Isolated: a thread that waits for its pieces takes no other queued work meanwhile.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              syncAcquire(&token);
                              body(r.begin(), r.end());
                              syncRelease(&token);
                          });
    });
    syncAcquire(&token);
}

bool onDeviceThread()
{
    return deviceThread;
}

void waitIdle()
{
    Device& d = Device::get();
    d.wait(d.add(nullptr, nullptr));
}

int takeDeviceError()
{
    return Device::get().takeError();
}

#if defined(__SANITIZE_THREAD__)
void syncRelease(const void* token)
{
    __tsan_release(const_cast<void*>(token));
}
void syncAcquire(const void* token)
{
    __tsan_acquire(const_cast<void*>(token));
}
#else
void syncRelease(const void*) {}
void syncAcquire(const void*) {}
#endif

} // namespace detail

struct Stream::Impl : detail::QueueState
{
    Impl() { detail::Device::get().attach(this); }
    ~Impl() { detail::Device::get().detach(this); }
};

struct Event::Impl : detail::EventState
{
};

Stream::Stream() : impl_(std::make_shared<Impl>()) {}

void* Stream::handle() const
{
    return static_cast<detail::QueueState*>(impl_.get());
}

bool Stream::queryIfComplete() const
{
    if (!impl_)
        return detail::Device::get().done(detail::Device::get().add(nullptr, nullptr));
    return detail::Device::get().done(impl_->tail);
}

void Stream::waitForCompletion()
{
    detail::Device& d = detail::Device::get();
    // The null stream waits for every stream, as its work does.
    d.wait(impl_ ? impl_->tail : d.add(nullptr, nullptr));
    ZTVO_GPU_CHECK(d.takeError(), "gpu::Stream::waitForCompletion");
}

void Stream::waitEvent(const Event& event)
{
    const detail::NodePtr& e = static_cast<const detail::EventState*>(event.handle())->recorded;
    detail::Device& d = detail::Device::get();
    if (!e || d.done(e))
        return;
    // A marker behind the stream's work that also waits for the event's.
    d.add(static_cast<detail::QueueState*>(handle()), nullptr, e);
}

Event::Event() : impl_(std::make_shared<Impl>()) {}

void Event::record(Stream& stream)
{
    impl_->recorded = detail::Device::get().add(static_cast<detail::QueueState*>(stream.handle()), nullptr);
}

bool Event::queryIfComplete() const
{
    return detail::Device::get().done(impl_->recorded);
}

void Event::waitForCompletion()
{
    detail::Device::get().wait(impl_->recorded);
}

void* Event::handle() const
{
    return static_cast<detail::EventState*>(impl_.get());
}

#endif

Stream& Stream::Null()
{
    static Stream s{NullTag{}};
    return s;
}

} // namespace gpu
