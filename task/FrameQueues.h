#pragma once

// Queues and buffers through which the live task's threads hand items to each other and to
// the GUI thread. Each has its own mutex and never takes another container's lock; the
// bounded ones drop their oldest item when full, so a slow consumer never stalls a producer.

#include "avp/AudioVideoFrame.h"
#include "platform/base/LossCounter.h"
#include "platform/gpu/HostMem.h"
#include "task/PinnedFrame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Sleeps on a stopped queue's condition until the queue is restarted (true) or leave()
// holds (false); leave is checked at every wake-up and at least every recheck.
template <typename Leave>
bool waitWhileQueueStopped(std::mutex& mutex, std::condition_variable& cond, const bool& stop, Leave leave,
                           std::chrono::milliseconds recheck)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (stop)
    {
        if (leave())
            return false;
        cond.wait_for(lock, recheck);
    }
    return true;
}

// How a queue tells sound from pictures: the sample count of a sound item, -1 for anything
// else. Without sound every item is bounded alike.
struct NoSound
{
    template <typename Item>
    static int samples(const Item&)
    {
        return -1;
    }
};

// Blocking bounded queue: any number of producer threads, one consumer thread.
// Used for the camera queues (videoSource -> videoSink) and the live and disk queues
// (procVideo, audioSource -> streamSend, fileSave). At most maxSize pictures wait; a picture
// that finds the queue full drops the oldest picture. Sound items (a Sound that tells them)
// do not count toward maxSize and are never dropped for a picture: they have a bound of their
// own in samples, past which the oldest sound item goes. Items leave in the order pushed.
template <typename Item, typename Sound = NoSound>
class BoundedFrameQueue
{
public:
    void setMaxSize(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        maxSize = size;
    }

    void setMaxSoundSamples(long long samples)
    {
        std::lock_guard<std::mutex> lock(mutex);
        maxSoundSamples = samples;
    }

    // False, and nothing queued, once the queue is closed.
    bool push(const Item& item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed)
                return false;
            const int samples = Sound::samples(item);
            if (samples < 0)
            {
                while (pictures > 0 && pictures >= maxSize)
                    dropOldest(false);
                ++pictures;
            }
            else
            {
                while (soundItems > 0 && soundSamples + samples > maxSoundSamples)
                    dropOldest(true);
                ++soundItems;
                soundSamples += samples;
            }
            items.push_front(item);
        }
        cond.notify_one();
        return true;
    }

    // Pictures (all items without sound) and sound items dropped unread because the queue
    // was full or restart discarded them: since construction, and since the last take.
    long long dropped() const { return droppedPictures.total(); }
    long long takeDropped() { return droppedPictures.take(); }
    long long droppedSound() const { return droppedSoundItems.total(); }
    long long takeDroppedSound() { return droppedSoundItems.take(); }

    // Waits for an item; false with an empty item once the queue is stopped.
    bool pop(Item& item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return stop || !items.empty(); });
        if (stop)
        {
            item = Item();
            return false;
        }
        item = std::move(items.back());
        items.pop_back();
        forget(item);
        return true;
    }

    // Releases the waiting consumer; the queue hands out nothing until clear.
    void stopQueue()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        cond.notify_all();
    }

    // For a consumer that takes nothing more: drops every item, stops the queue and refuses
    // every push until clear. What it refuses is not counted as dropped.
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            empty();
            stop = true;
            closed = true;
        }
        cond.notify_all();
    }

    bool isClosed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }

    // Drops every item and restarts (and reopens) the queue, waking a consumer that waits
    // for it.
    void clear()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            empty();
            stop = false;
            closed = false;
        }
        cond.notify_all();
    }

    // As clear, but what it drops counts as dropped unread, and a closed queue stays closed.
    void restart()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            droppedPictures.add(pictures);
            droppedSoundItems.add(soundItems);
            empty();
            stop = closed;
        }
        cond.notify_all();
    }

    // For a consumer whose pop failed: sleeps on the queue's condition while the queue
    // stays stopped. Returns true once clear restarts it, false as soon as leave() is true;
    // leave is checked at every wake-up (stopQueue wakes too) and at least every recheck.
    template <typename Leave>
    bool waitWhileStopped(Leave leave, std::chrono::milliseconds recheck = std::chrono::milliseconds(20))
    {
        return waitWhileQueueStopped(mutex, cond, stop, leave, recheck);
    }

    int size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(items.size());
    }

private:
    // Under the lock: the counts without an item that leaves.
    void forget(const Item& item)
    {
        const int samples = Sound::samples(item);
        if (samples < 0)
            --pictures;
        else
        {
            --soundItems;
            soundSamples -= samples;
        }
    }
    // Under the lock: the oldest picture, or the oldest sound item, goes and is counted.
    void dropOldest(bool sound)
    {
        const auto oldest = std::find_if(items.rbegin(), items.rend(),
            [sound](const Item& item) { return (Sound::samples(item) >= 0) == sound; });
        if (oldest == items.rend())
            return;
        forget(*oldest);
        items.erase(std::next(oldest).base());
        (sound ? droppedSoundItems : droppedPictures).add();
    }
    void empty()
    {
        items.clear();
        pictures = soundItems = 0;
        soundSamples = 0;
    }

    int maxSize = 16;
    // Ten seconds of sound at 48 kHz until the owner sets the bound for its rate.
    long long maxSoundSamples = 480000;
    std::deque<Item> items; // newest at the front, oldest at the back
    int pictures = 0, soundItems = 0;
    long long soundSamples = 0;
    std::mutex mutex;
    std::condition_variable cond;
    bool stop = false;
    bool closed = false;
    LossCounter droppedPictures;
    LossCounter droppedSoundItems;
};

// The live and recording queues: pictures of the output, and the microphone's frames as
// sound.
struct PinnedFrameSound
{
    static int samples(const PinnedFrame& f)
    {
        return f.frame.mediaType == avp::MediaTypeAudio ? std::max(0, f.frame.numSamples) : -1;
    }
};
using PinnedFrameQueue = BoundedFrameQueue<PinnedFrame, PinnedFrameSound>;

// Non-blocking bounded buffer for previews: one producer thread, the GUI thread (or the
// exposure calculation on it) as consumer.
template <typename Item>
class ForShowFrameBuffer
{
public:
    void setMaxSize(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        maxSize = size;
    }

    bool push(const Item& item)
    {
        std::lock_guard<std::mutex> lock(mutex);
        while (!items.empty() && static_cast<int>(items.size()) >= maxSize)
            items.pop_back();
        items.push_front(item);
        return true;
    }

    // Takes the oldest item; false with an empty item when there is none. Never waits.
    bool pop(Item& item)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty())
        {
            item = Item();
            return false;
        }
        item = std::move(items.back());
        items.pop_back();
        return true;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        items.clear();
    }

    int size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(items.size());
    }

private:
    int maxSize = 16;
    std::deque<Item> items;
    std::mutex mutex;
};

// Unbounded queue of (kind, text) error reports: procVideo, streamSend and fileSave push,
// the GUI thread pops.
class AsyncMessageQueue
{
public:
    bool push(int code, const std::string& text) { return queue.push(std::make_pair(code, text)); }

    // Waits for a message; (0, "") and false once stopped.
    bool pop(std::pair<int, std::string>& message) { return queue.pop(message); }

    void stopQueue() { queue.stopQueue(); }
    int size() { return queue.size(); }
    void clear() { queue.clear(); }

private:
    struct Unbounded : BoundedFrameQueue<std::pair<int, std::string>>
    {
        Unbounded() { setMaxSize(INT_MAX); }
    };
    Unbounded queue;
};

// Synchronised camera sets copied into page-locked memory for the stitching thread: at most
// maxSlots sets, the oldest waiting set overwritten when full. A slot is refilled only once
// the consumer has dropped every image it took from it.
class SyncedFrameSetQueue
{
public:
    // Copies one BGR32 frame per camera into a slot. False, and nothing queued, for an
    // empty set, a frame that is not BGR32 video, or when every slot is still held by the
    // consumer and none is waiting to be overwritten.
    bool push(const std::vector<avp::AudioVideoFrame>& frames);

    // Waits for a set and hands out its images (sharing the slot's memory) and time
    // stamps; false with both emptied once the queue is stopped.
    bool pop(std::vector<gpu::HostMem>& images, std::vector<int64_t>& timeStamps);

    // Releases the waiting consumer; the queue hands out nothing until clear.
    void stopQueue();

    // Destroys every slot and restarts the queue, waking a consumer that waits for it.
    void clear();

    // As BoundedFrameQueue::waitWhileStopped.
    template <typename Leave>
    bool waitWhileStopped(Leave leave, std::chrono::milliseconds recheck = std::chrono::milliseconds(20))
    {
        return waitWhileQueueStopped(mutex, cond, stop, leave, recheck);
    }

    // Number of sets waiting.
    int size();

    // Sets lost (overwritten while waiting, or refused because every slot was held): since
    // construction, and since the last takeDropped.
    long long dropped() const { return droppedSets.total(); }
    long long takeDropped() { return droppedSets.take(); }

private:
    struct Slot
    {
        std::vector<gpu::HostMem> images;
        std::vector<int64_t> timeStamps;
        int inUse = 0;
    };

    std::vector<Slot> slotList;
    std::list<int> filled; // oldest first
    int maxSlots = 4;
    std::mutex mutex;
    std::condition_variable cond;
    bool stop = false;
    LossCounter droppedSets;
};
