/*
 * Allocates the planes of one frame format, wraps their addresses and strides in an
 * avp::AudioVideoFrame record, and lets that record's buffer share ownership of the planes through
 * a deleter that frees nothing itself. PinnedFramePool hands such frames out under a mutex,
 * reusing a pooled one only when isUnshared finds no outside reference to its planes or its
 * record. init must succeed before get returns frames.
 */
#include "task/PinnedFrame.h"

#include <opencv2/core.hpp>

namespace
{

// Deleter of a pinned frame record's buffer: holds the planes until the last copy of the
// record is gone.
struct PlaneKeeper
{
    // Copies of the frame's planes, kept until the last shared_ptr holding this deleter is gone.
    gpu::HostMem planes[3];
    // Frees nothing; the planes are released when the deleter itself is destroyed.
    void operator()(unsigned char*) const {}
};

} // namespace

PinnedFrame::PinnedFrame(int pixelType, int width, int height)
{
    // Odd sizes are refused so that the halved chroma planes cover the picture exactly: 1920x1080
    // gives 960x540 chroma planes.
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1))
        return;
    int numPlanes = 0;
    switch (pixelType)
    {
    case avp::PixelTypeYUV420P:
        planes[0].create(height, width, CV_8UC1);
        planes[1].create(height / 2, width / 2, CV_8UC1);
        planes[2].create(height / 2, width / 2, CV_8UC1);
        numPlanes = 3;
        break;
    case avp::PixelTypeNV12:
        planes[0].create(height, width, CV_8UC1);
        // The interleaved chroma plane has half the rows but a full row of bytes, two per chroma
        // pair.
        planes[1].create(height / 2, width, CV_8UC1);
        numPlanes = 2;
        break;
    case avp::PixelTypeBGR32:
        planes[0].create(height, width, CV_8UC4);
        numPlanes = 1;
        break;
    case avp::PixelTypeBGR24:
        planes[0].create(height, width, CV_8UC3);
        numPlanes = 1;
        break;
    default:
        return;
    }
    unsigned char* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int steps[4] = {0, 0, 0, 0};
    for (int i = 0; i < numPlanes; ++i)
    {
        data[i] = planes[i].data;
        steps[i] = static_cast<int>(planes[i].step);
    }
    frame = avp::AudioVideoFrame(data, steps, pixelType, width, height, int64_t(-1), -1);
    PlaneKeeper keeper;
    for (int i = 0; i < 3; ++i)
        keeper.planes[i] = planes[i];
    // The buffer points at plane 0 but owns nothing of its own.
    frame.buffer = std::shared_ptr<unsigned char>(planes[0].data, keeper);
}

bool PinnedFrame::isUnshared() const
{
    // The record's buffer holds one more reference to each plane.
    if (frame.buffer.use_count() != 1 || planes[0].empty())
        return false;
    for (const gpu::HostMem& plane : planes)
    {
        // Unused plane slots stay empty and are skipped.
        if (!plane.empty() && plane.useCount() != 2)
            return false;
    }
    return true;
}

bool PinnedFramePool::init(int pixelType_, int width_, int height_)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    std::lock_guard<std::mutex> lock(mutex);
    try
    {
        // A frame is made and dropped only to prove the format can be allocated, and an allocation
        // exception counts as failure.
        PinnedFrame test(pixelType_, width_, height_);
        if (test.planes[0].empty())
            return false;
    }
    catch (const cv::Exception&)
    {
        return false;
    }
    // The format changes only after the test frame succeeded.
    pixelType = pixelType_;
    width = width_;
    height = height_;
    initialized = 1;
    return true;
}

bool PinnedFramePool::get(PinnedFrame& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!initialized)
    {
        frame = PinnedFrame();
        return false;
    }
    for (const PinnedFrame& f : frames)
    {
        if (f.isUnshared())
        {
            // The copy returned makes the pooled frame shared again until the caller drops it.
            frame = f;
            return true;
        }
    }
    PinnedFrame created;
    try
    {
        created = PinnedFrame(pixelType, width, height);
    }
    catch (const cv::Exception&)
    {
        frame = PinnedFrame();
        return false;
    }
    if (created.planes[0].empty())
    {
        frame = PinnedFrame();
        return false;
    }
    // Nothing limits how many frames the pool holds.
    frames.push_back(created);
    frame = frames.back();
    return true;
}

void PinnedFramePool::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
}

int PinnedFramePool::size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(frames.size());
}
