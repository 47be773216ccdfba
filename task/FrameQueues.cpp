/*
 * Copies synchronised camera sets into a small pool of reusable page-locked slots. push takes a
 * free slot, grows the pool up to maxSlots, or overwrites the oldest waiting set, and appends the
 * slot's index to filled. pop hands out the oldest set's images, which share the slot's memory. A
 * slot is reused only when it is not waiting and no handed-out image still holds it.
 */
#include "task/FrameQueues.h"

#include <opencv2/core.hpp>

namespace
{

bool isFree(const std::vector<gpu::HostMem>& images)
{
    for (const gpu::HostMem& image : images)
    {
        // A use count above 1 means another holder, such as the images pop handed out, still
        // shares this memory.
        if (image.useCount() > 1)
            return false;
    }
    return true;
}

} // namespace

bool SyncedFrameSetQueue::push(const std::vector<avp::AudioVideoFrame>& frames)
{
    if (frames.empty())
        return false;
    for (const avp::AudioVideoFrame& f : frames)
    {
        // Checked before the lock, so a bad set changes neither the queue nor the drop count.
        if (f.mediaType != avp::MediaTypeVideo || f.pixelType != avp::PixelTypeBGR32 || !f.data[0] ||
            f.width <= 0 || f.height <= 0)
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        int chosen = -1;
        for (int i = 0; i < static_cast<int>(slotList.size()); ++i)
        {
            if (!slotList[i].inUse && isFree(slotList[i].images))
            {
                chosen = i;
                break;
            }
        }
        if (chosen < 0 && static_cast<int>(slotList.size()) < maxSlots)
        {
            slotList.emplace_back();
            chosen = static_cast<int>(slotList.size()) - 1;
        }
        // One set is counted lost either way: the oldest waiting set is overwritten or, when none
        // is waiting, the new set is refused.
        if (chosen < 0)
        {
            droppedSets.add();
            if (filled.empty())
                return false;
            chosen = filled.front();
            filled.pop_front();
        }
        // The reused or new slot goes to the back as the newest waiting set.
        filled.push_back(chosen);

        Slot& slot = slotList[chosen];
        const std::size_t n = frames.size();
        slot.images.resize(n);
        slot.timeStamps.resize(n);
        for (std::size_t j = 0; j < n; ++j)
        {
            const avp::AudioVideoFrame& f = frames[j];
            slot.images[j].create(f.height, f.width, CV_8UC4);
            // Wraps the frame with its own row stride steps[0], so rows with padding copy
            // correctly.
            cv::Mat src(f.height, f.width, CV_8UC4, f.data[0], static_cast<std::size_t>(f.steps[0]));
            cv::Mat dst = slot.images[j].createMatHeader();
            src.copyTo(dst);
            slot.timeStamps[j] = f.timeStamp;
        }
        slot.inUse = 1;
    }
    cond.notify_one();
    return true;
}

bool SyncedFrameSetQueue::pop(std::vector<gpu::HostMem>& images, std::vector<int64_t>& timeStamps)
{
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return stop || !filled.empty(); });
    // Stop is checked first, so a stopped queue hands out nothing even while sets are waiting.
    if (stop)
    {
        images.clear();
        timeStamps.clear();
        return false;
    }
    const int index = filled.front();
    filled.pop_front();
    Slot& slot = slotList[index];
    images = slot.images;
    timeStamps = slot.timeStamps;
    // The slot can be refilled only after the images copied out here are released too.
    slot.inUse = 0;
    return true;
}

void SyncedFrameSetQueue::stopQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    cond.notify_all();
}

void SyncedFrameSetQueue::clear()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        slotList.clear();
        filled.clear();
        // Clearing stop restarts the queue; the notify wakes a consumer sleeping in
        // waitWhileStopped.
        stop = false;
    }
    cond.notify_all();
}

int SyncedFrameSetQueue::size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(filled.size());
}
