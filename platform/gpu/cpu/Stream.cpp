// Streams and events of the CPU backend, on its queues (Queue.h).

#include "platform/gpu/Stream.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/cpu/Queue.h"

namespace gpu
{

struct Stream::Impl : detail::QueueState
{
    Impl() { detail::attachQueue(this); }
    ~Impl() { detail::detachQueue(this); }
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
        return detail::isDone(detail::addWork(nullptr, nullptr));
    return detail::isDone(detail::tailOf(impl_.get()));
}

void Stream::waitForCompletion()
{
    // The null stream waits for every stream, as its work does.
    detail::waitFor(impl_ ? detail::tailOf(impl_.get()) : detail::addWork(nullptr, nullptr));
    ZTVO_GPU_CHECK(detail::takeDeviceError(), "gpu::Stream::waitForCompletion");
}

void Stream::waitEvent(const Event& event)
{
    const detail::NodePtr& e = static_cast<const detail::EventState*>(event.handle())->recorded;
    if (!e || detail::isDone(e))
        return;
    // A marker behind the stream's work that also waits for the event's.
    detail::addWork(static_cast<detail::QueueState*>(handle()), nullptr, e);
}

Event::Event() : impl_(std::make_shared<Impl>()) {}

void Event::record(Stream& stream)
{
    impl_->recorded = detail::addWork(static_cast<detail::QueueState*>(stream.handle()), nullptr);
}

bool Event::queryIfComplete() const
{
    return detail::isDone(impl_->recorded);
}

void Event::waitForCompletion()
{
    detail::waitFor(impl_->recorded);
}

void* Event::handle() const
{
    return static_cast<detail::EventState*>(impl_.get());
}

} // namespace gpu
