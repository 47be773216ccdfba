#pragma once

#include <memory>

namespace gpu
{

class Event;

// An ordered queue of device work. The CPU backend runs each operation when it is issued,
// so waiting never blocks there.
class Stream
{
public:
    // A new stream of its own.
    Stream();

    // The default stream, ordered with every other stream.
    static Stream& Null();

    bool isNull() const { return !impl_; }
    bool queryIfComplete() const;
    void waitForCompletion();
    // Later work of this stream waits until `event` has happened.
    void waitEvent(const Event& event);

    // The backend's handle (cudaStream_t on CUDA; nullptr for the default stream).
    void* handle() const;

private:
    struct NullTag {};
    explicit Stream(NullTag) {}
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class Event
{
public:
    Event();

    void record(Stream& stream = Stream::Null());
    bool queryIfComplete() const;
    void waitForCompletion();

    void* handle() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace gpu
