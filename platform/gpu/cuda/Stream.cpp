// Streams and events of the CUDA runtime.

#include "platform/gpu/Stream.h"
#include "platform/gpu/Error.h"

#include <cuda_runtime.h>

namespace gpu
{

// Blocking streams: work on the default stream stays ordered with them.
struct Stream::Impl
{
    // Each Stream owns one runtime stream, destroyed when the last copy of the Stream releases
    // impl_.
    cudaStream_t s = nullptr;
    // A failed creation goes through the layer's check under the constructor's name.
    Impl() { ZTVO_GPU_CHECK(static_cast<Error>(cudaStreamCreate(&s)), "gpu::Stream::Stream"); }
    ~Impl() { cudaStreamDestroy(s); }
};

struct Event::Impl
{
    cudaEvent_t e = nullptr;
    // Timing is disabled, so the event serves only for ordering and waiting.
    Impl() { ZTVO_GPU_CHECK(static_cast<Error>(cudaEventCreateWithFlags(&e, cudaEventDisableTiming)), "gpu::Event::Event"); }
    ~Impl() { cudaEventDestroy(e); }
};

Stream::Stream() : impl_(std::make_shared<Impl>()) {}

void* Stream::handle() const
{
    // A Stream without impl_ gives a null handle, which the runtime takes as its default stream.
    // Every call below passes the handle straight through.
    return impl_ ? static_cast<void*>(impl_->s) : nullptr;
}

bool Stream::queryIfComplete() const
{
    const cudaError_t e = cudaStreamQuery(static_cast<cudaStream_t>(handle()));
    // cudaErrorNotReady only means work is still pending, so it returns false without an error.
    // Any other failure goes through the check, and success means all queued work has finished.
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
    // Only work queued on this stream after the call waits for the event's recorded work. The host
    // itself does not block.
    ZTVO_GPU_CHECK(static_cast<Error>(cudaStreamWaitEvent(static_cast<cudaStream_t>(handle()),
                                                          static_cast<cudaEvent_t>(event.handle()), 0)),
                   "gpu::Stream::waitEvent");
}

Event::Event() : impl_(std::make_shared<Impl>()) {}

void Event::record(Stream& stream)
{
    // Recording again replaces the work the event stands for with the stream's current tail.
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
    // Blocks the host until the most recently recorded work has completed.
    ZTVO_GPU_CHECK(static_cast<Error>(cudaEventSynchronize(impl_->e)), "gpu::Event::waitForCompletion");
}

void* Event::handle() const
{
    // The raw runtime event, which Stream::waitEvent passes to cudaStreamWaitEvent.
    return impl_->e;
}

} // namespace gpu
