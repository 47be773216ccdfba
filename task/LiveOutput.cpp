#include "task/LiveOutput.h"

#include "avp/AudioVideoWriter3.h"
#include "engine/log/Log.h"

#include <opencv2/core.hpp>

void LiveOutput::prepareStart()
{
    queue.clear();
    takeDrops();
    stop = false;
    stopped = false;
}

bool LiveOutput::joinThread()
{
    if (!running || stopped)
        return false;
    stop = true;
    // From now on nothing is fed or pushed to it: what it would have dropped is no loss.
    queue.close();
    if (thread.joinable())
        thread.join();
    return true;
}

void LiveOutput::markStopped()
{
    stopped = true;
    running = false;
    if (format.pool)
        format.pool->clear();
}

long long LiveOutput::takeDrops()
{
    const long long skippedNow = skipped.load();
    const long long lost = queue.takeDropped() + skippedNow - skippedTaken;
    skippedTaken = skippedNow;
    // A queue without its consumer drops everything it is given; that is no loss.
    return stopped ? 0 : lost;
}

void LiveOutput::countWriterSkips(const avp::AudioVideoWriter3& writer, long long& seen)
{
    long long encoded = 0, skippedByWriter = 0;
    writer.getVideoFrameCounts(encoded, skippedByWriter);
    skipped += skippedByWriter - seen;
    seen = skippedByWriter;
}

namespace
{

bool sameSettings(const std::weak_ptr<const OutputSettings>& a, const std::shared_ptr<const OutputSettings>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

bool LiveOutput::feed(const std::shared_ptr<const OutputSettings>& s, const gpu::GpuMat& pano, Conversion& work,
    int64_t timeStamp, const char* func, unsigned int tag)
{
    if (!s || !s->format.pool || queue.isClosed())
        return true;
    const OutputFormat& out = s->format;
    PinnedFrame frame;
    if (!out.pool->get(frame))
    {
        ++skipped;
        return true;
    }
    const avp::AudioVideoFrame& f = frame.frame;
    if (f.width != out.width || f.height != out.height || f.pixelType != out.pixelType())
    {
        logPrintf("Error in %s [%8x], %s frame obtained from %s frame pool not satisfied, width = %d, height = %d, "
                  "pixel type = %d, requires width = %d, height = %d, pixel type = %d\n",
            func, tag, poolName, poolName, f.width, f.height, f.pixelType, out.width, out.height, out.pixelType());
        return false;
    }
    if (!sameSettings(work.preparedFor, s))
    {
        if (out.panoType != 0)
            work.converter.prepare(s->mapX, s->mapY, out.x264);
        else
            work.converter.prepare(cv::Size(out.width, out.height), out.x264);
        work.preparedFor = s;
    }
    cv::Mat planes[3];
    for (int k = 0; k < work.converter.planeCount(); ++k)
        planes[k] = frame.planes[k].createMatHeader();
    work.converter.convert(pano, planes);
    frame.frame.timeStamp = timeStamp;
    queue.push(frame);
    return true;
}

bool LiveOutput::forEachFrame(const std::atomic<bool>& finishFlag,
    const std::function<bool(const avp::AudioVideoFrame&)>& consume)
{
    // However the loop ends, the output takes nothing more.
    struct CloseAtEnd
    {
        BoundedFrameQueue<PinnedFrame>& q;
        ~CloseAtEnd() { q.close(); }
    } closeAtEnd{queue};
    const int type = format.pixelType();
    PinnedFrame frame;
    while (!finishFlag && !stop)
    {
        if (!queue.pop(frame))
        {
            queue.waitWhileStopped([&] { return finishFlag || stop; });
            continue;
        }
        const avp::AudioVideoFrame& f = frame.frame;
        if (!f.data[0])
            continue;
        if (f.mediaType == avp::MediaTypeVideo)
        {
            if (f.pixelType != type || f.width != format.width || f.height != format.height)
                continue;
        }
        else if (f.mediaType != avp::MediaTypeAudio)
            continue;
        if (!consume(f))
            return false;
    }
    return true;
}
