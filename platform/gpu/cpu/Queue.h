#pragma once

// The CPU backend's device: every Stream is an ordered queue of work run on one shared
// pool of worker threads. Work on the null stream waits for all work issued before it on
// every stream, and work issued after it on any stream waits for it (a device's legacy
// default stream). Only the gpu layer and the CPU backend's launches use this header.

#include <cstddef>
#include <functional>
#include <memory>

namespace gpu
{

class Stream;

// Kernels with a row form run it instead of their threads (default). Tests turn it off
// to compare the two forms.
void setRowFormsEnabled(bool enabled);
bool rowFormsEnabled();

namespace detail
{

// Queues `work` on `stream`; returns at once. An exception thrown by the work becomes the
// device's sticky error, reported by the next synchronisation.
void enqueue(Stream& stream, std::function<void()> work);

// Runs body(first, end) over [0, n) in pieces of at least `grain`, spread over the pool.
// Returns when every piece has run. Used from inside queued work.
void parallelRanges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// Rows per piece of a row form over `rows` rows: about four pieces per worker, so that each
// piece reuses what it computed for its previous rows.
std::size_t rowGrain(std::size_t rows);
// The same for rows of `cols` pixels, with pieces of at least a few thousand pixels: waking
// a worker costs more than a smaller piece saves.
std::size_t rowGrain(std::size_t rows, std::size_t cols);

// True on the pool's threads while they run queued work.
bool onDeviceThread();

// Waits for all work issued so far on every stream (not from inside queued work).
void waitIdle();

// Returns and clears the error of work that failed while running (Success when none).
int takeDeviceError();

// One piece of queued work, and the last work of a stream or recorded by an event.
struct Node;
using NodePtr = std::shared_ptr<Node>;

struct QueueState
{
    NodePtr tail;
};

struct EventState
{
    NodePtr recorded;
};

// Queues `work` behind `stream` (nullptr: the null stream) and behind `extra` when given;
// empty work is a marker that is done once what it waits for is. Returns its node.
NodePtr addWork(QueueState* stream, std::function<void()> work, const NodePtr& extra = nullptr);
void waitFor(const NodePtr& n);
// True when `n` has run (or is null).
bool isDone(const NodePtr& n);
// The last work queued on a stream (streams may be shared by host threads).
NodePtr tailOf(const QueueState* q);
// A stream's queue is known to the null stream while it lives.
void attachQueue(QueueState* q);
void detachQueue(QueueState* q);

} // namespace detail
} // namespace gpu
