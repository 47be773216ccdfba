/*
 * Runs each output of the live task on a thread of its own. procVideo converts the stitched
 * panorama into pooled frames of the output's format and pushes them into the output's queue, and
 * the thread pops them through forEachFrame and hands them to a writer. The GUI calls
 * prepareStart, start, joinThread and markStopped in that order. The stop flag and the closing of
 * the queue end the thread, and the queue is closed once the loop or the thread is left.
 * HeldFrames holds back a writer's first frames until picture and sound have both come, so the
 * earliest of them becomes the writer's origin; the recording starts a new file each time frame
 * time passes a segment's length.
 */
#include "task/LiveOutput.h"

#include "avp/AudioVideoGlobal.h"
#include "avp/StreamUrl.h"
#include "engine/log/Log.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"
#include "task/ThreadTag.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <ctime>
#include <vector>

LiveOutput::LiveOutput(const char* poolName_, const char* threadName_) : poolName(poolName_), threadName(threadName_)
{
}

LiveOutput::~LiveOutput()
{
    // Only a thread that was started and not yet joined: as in joinThread, the stop flag is raised
    // and the queue closed before the join, so the loop has its reason to end.
    if (thread.joinable())
    {
        stop = true;
        queue.close();
        thread.join();
    }
}

// takeDrops and takeSoundDrops are called for their side effect: they empty the counters whatever
// they return, so losses from before this run are not reported. stopped is cleared only after the
// counters are empty.
void LiveOutput::prepareStart()
{
    queue.clear();
    takeDrops();
    takeSoundDrops();
    stop = false;
    stopped = false;
}

void LiveOutput::start(const OutputHost& host)
{
    // host is copied into the lambda, so the caller's OutputHost need not outlive this call;
    // finishFlag inside it still refers to the task's flag. The queue is closed after run returns,
    // however it returned, so feed stops pushing.
    thread = std::thread([this, host] {
        run(host);
        queue.close();
    });
}

bool LiveOutput::joinThread()
{
    // Nothing is touched for an output that was never opened or is already marked stopped.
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
    // Queue drops plus the writer's skips and the pool misses counted in skipped. Both counters
    // are emptied even when stopped makes the result 0.
    const long long lost = queue.takeDropped() + skipped.take();
    // A queue without its consumer drops everything it is given; that is no loss.
    return stopped ? 0 : lost;
}

long long LiveOutput::takeSoundDrops()
{
    const long long lost = queue.takeDroppedSound() + skippedSound.take();
    return stopped ? 0 : lost;
}

void LiveOutput::countWriterSkips(avp::AudioVideoWriter3& writer)
{
    // Called after each write and close, so the writer's skips reach the counters while the thread
    // runs.
    skipped.add(writer.takeSkippedVideoFrames());
    skippedSound.add(writer.takeSkippedAudioFrames());
}

void HeldFrames::Stretch::add(int64_t ts)
{
    // first takes only the first stamp, last every stamp, so length is the last stamp minus the
    // first in arrival order.
    if (first < 0)
        first = ts;
    last = ts;
}

bool HeldFrames::hold(const avp::AudioVideoFrame& f)
{
    // Any frame that is not video counts as sound here.
    frames.push_back(f);
    (f.mediaType == avp::MediaTypeVideo ? pictures : sound).add(f.timeStamp);
    const bool bothCame = !pictures.empty() && (!sound.empty() || !withSound);
    // Example: with sound expected, pictures come at 0, 400000 and 1100000 and no sound comes. At
    // the third picture 1100000 - 0 > 1000000, so the held frames are released without sound.
    return bothCame || pictures.length() > maxPictureWait || sound.length() > maxSoundWait;
}

std::vector<avp::AudioVideoFrame>::const_iterator HeldFrames::first() const
{
    // Ties go to the frame held first, since min_element keeps the first of equal elements.
    return std::min_element(frames.begin(), frames.end(),
        [](const avp::AudioVideoFrame& a, const avp::AudioVideoFrame& b) { return a.timeStamp < b.timeStamp; });
}

int64_t HeldFrames::earliest() const
{
    const auto f = first();
    return f == frames.end() ? -1 : f->timeStamp;
}

bool HeldFrames::release(const std::function<bool(const avp::AudioVideoFrame&)>& write)
{
    const auto earliestFrame = first();
    // With nothing held, written starts true and the loop does not run, so an empty release
    // succeeds. The earliest frame is written once, before the rest; the loop skips it by position
    // and stops at the first refusal.
    bool written = earliestFrame == frames.end() || write(*earliestFrame);
    for (auto f = frames.cbegin(); written && f != frames.cend(); ++f)
        written = f == earliestFrame || write(*f);
    // The frames and both stretches are dropped even after a refusal, so the next hold starts a
    // new wait.
    frames.clear();
    pictures = Stretch();
    sound = Stretch();
    return written;
}

namespace
{

bool sameSettings(const std::weak_ptr<const OutputSettings>& a, const std::shared_ptr<const OutputSettings>& b)
{
    // Equal when both share one owner, not one address. An expired weak_ptr still keeps its
    // control block, so new settings allocated where the old ones were never compare equal, and an
    // empty weak_ptr differs from any non-null s.
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

bool LiveOutput::feed(const std::shared_ptr<const OutputSettings>& s, const gpu::GpuMat& pano, Conversion& work,
    int64_t timeStamp, const char* func, unsigned int tag)
{
    // True, not an error, when there is nothing to feed: no settings while the output does not
    // run, or a queue closed by its thread's end.
    if (!s || !s->format.pool || queue.isClosed())
        return true;
    const OutputFormat& out = s->format;
    PinnedFrame frame;
    if (!out.pool->get(frame))
    {
        // A pool that hands out no frame costs one picture, counted in skipped and reported by
        // takeDrops.
        skipped.add();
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
    // The converter is prepared again only when different settings were published, for example by
    // followStitchSize after a stitch height change. Cube-mapped outputs use the maps, flat ones
    // only the size.
    if (!sameSettings(work.preparedFor, s))
    {
        if (out.panoType != 0)
            work.converter.prepare(s->mapX, s->mapY, out.x264);
        else
            work.converter.prepare(cv::Size(out.width, out.height), out.x264);
        work.preparedFor = s;
    }
    cv::Mat planes[3];
    // Headers are made only over the planes the converter uses, and convert writes straight into
    // the pooled frame that is queued. planeCount must not exceed the three planes here.
    for (int k = 0; k < work.converter.planeCount(); ++k)
        planes[k] = frame.planes[k].createMatHeader();
    work.converter.convert(pano, planes);
    // The stamp goes on the frame that is pushed; HeldFrames and the recording's segments compare
    // it.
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
        PinnedFrameQueue& q;
        // Runs on every exit, including consume throwing, so feed stops pushing once the loop is
        // left.
        ~CloseAtEnd() { q.close(); }
    } closeAtEnd{queue};
    const int type = format.pixelType();
    PinnedFrame frame;
    while (!finishFlag && !stop)
    {
        if (!queue.pop(frame))
        {
            // When pop yields nothing the thread waits in the queue, which also ends once
            // finishFlag or stop is raised; the loop condition then decides.
            queue.waitWhileStopped([&] { return finishFlag || stop; });
            continue;
        }
        const avp::AudioVideoFrame& f = frame.frame;
        // Frames without data, video of another format or size, and media that is neither video
        // nor audio are passed over here without being counted.
        if (!f.data[0])
            continue;
        if (f.mediaType == avp::MediaTypeVideo)
        {
            if (f.pixelType != type || f.width != format.width || f.height != format.height)
                continue;
        }
        else if (f.mediaType != avp::MediaTypeAudio)
            continue;
        if (beforeWrite)
            beforeWrite(f);
        // A refused frame ends the loop at once with false, so the caller can tell a writer
        // failure from a stop.
        if (!consume(f))
            return false;
    }
    return true;
}

LiveStreamOutput::LiveStreamOutput() : LiveOutput("send", "PanoramaLiveStreamTask2::Impl::streamSend")
{
}

bool LiveStreamOutput::open(const std::string& url_)
{
    url = url_;
    // Reset so that an earlier stream's failure is not reported at this one's stop. Without audio,
    // the sample rate passed is 0.
    endedWithError = false;
    avp::initFFmpeg();
    running = writer.open(url, avp::liveStreamFormat(url), audio.opened, "aac", audio.sampleType, audio.channelLayout,
        audio.opened ? audio.sampleRate : 0, audioBitRate, videoEncoder, format.pixelType(), format.width,
        format.height, frameRate, videoBitRate, liveEncoderOptions(videoEncoder, preset, videoBitRate));
    return running;
}

void LiveStreamOutput::run(const OutputHost& host)
{
    const char* func = threadName;
    const unsigned int tag = currentThreadTag();
    logPrintf("Thread %s [%8x] started\n", func, tag);

    try
    {
        auto writeFrame = [&](const avp::AudioVideoFrame& f) {
            // A stop lets the write in flight finish: it is bounded by the writer's time-out.
            const bool written = writer.write(f);
            countWriterSkips(writer);
            if (written)
                return true;
            endedWithError = true;
            // Stopped meanwhile: the stop reports the end.
            if (stop)
                return false;
            // Only the live stream ends: stitching and recording go on.
            logPrintf("Error in %s [%8x], cannot write frame\n", func, tag);
            // A time-out reported by the writer gets its own message; any other failure gets the
            // generic one.
            host.setAsyncErrorMessage(getTaskMessage(writer.timedOut() ? MsgServerNotAnswering : MsgLiveSendFailed),
                AsyncErrorLiveStream);
            return false;
        };
        // The stream begins with the earliest of its first picture and sound.
        HeldFrames first(audio.opened);
        // After the first release, frames are written directly. Before it they go to first, until
        // hold says the held frames are to be written.
        bool begun = false;
        const bool stopped = forEachFrame(host.finishFlag, [&](const avp::AudioVideoFrame& f) {
            if (begun)
                return writeFrame(f);
            if (!first.hold(f))
                return true;
            begun = true;
            return first.release(writeFrame);
        });
        // Stopped before the other kind came: what is held still goes out.
        if (stopped)
            first.release(writeFrame);
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        endedWithError = true;
        host.setAsyncErrorMessage(getTaskMessage(MsgLiveSendFailed), AsyncErrorLiveStream);
    }
    // close runs after an error too, so the writer is closed whenever the thread leaves, and the
    // skips counted by close are still added.
    try
    {
        // flushes the encoder and writes the trailer: the end of the stream reaches the server
        if (!writer.close())
        {
            logPrintf("Error in %s [%8x], could not finish the live stream\n", func, tag);
            endedWithError = true;
        }
        countWriterSkips(writer);
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        endedWithError = true;
    }
    logPrintf("Thread %s [%8x] end\n", func, tag);
}

namespace
{

// A recording path for now; empty when it does not fit in 1023 characters.
std::string newRecordingPath(const std::string& dir)
{
    std::string path = recordingPath(dir, std::time(nullptr));
    return path.size() > 1023 ? std::string() : path;
}

// The first line names the file and what failed; the writer's reason, without the file's
// name, follows on a line of its own.
std::string recordingError(const std::string& path, TaskMessageCode code, const std::string& writerReason)
{
    // Example: for path /r/a.mp4 and reason "/r/a.mp4: No space left", the second line keeps "No
    // space left". A reason without that prefix is kept whole, and an empty one adds no line.
    std::string text = path + getTaskMessage(MsgSpace) + getTaskMessage(code);
    std::string reason = writerReason;
    if (reason.compare(0, path.size() + 2, path + ": ") == 0)
        reason.erase(0, path.size() + 2);
    if (!reason.empty())
        text += getTaskMessage(MsgNewLine) + reason;
    return text;
}

} // namespace

RecordingOutput::RecordingOutput() : LiveOutput("save", "PanoramaLiveStreamTask2::Impl::fileSave")
{
}

void RecordingOutput::run(const OutputHost& host)
{
    // Without running, the thread returns at once; start's lambda still closes the queue.
    if (!running)
        return;
    const char* func = threadName;
    const unsigned int tag = currentThreadTag();
    logPrintf("Thread %s [%8x] started\n", func, tag);

    std::string path;
    avp::AudioVideoWriter3 writer;
    bool opened = false;
    try
    {
        avp::OptionList options;
        options.emplace_back("preset", preset);
        auto openFile = [&](const std::string& p) {
            // An empty path, one too long, fails without touching the writer.
            if (p.empty())
                return false;
            avp::initFFmpeg();
            return writer.open(p, "mp4", audio.opened, "aac", audio.sampleType, audio.channelLayout,
                audio.opened ? audio.sampleRate : 0, audioBitRate, videoEncoder, format.pixelType(), format.width,
                format.height, frameRate, videoBitRate, options);
        };
        auto reportOpenFailure = [&](const std::string& p) {
            logPrintf("Error in %s [%8x], could not save current audio video\n", func, tag);
            host.appendLog(p + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileOpenFailed) + getTaskMessage(MsgNewLine));
            // This tests the outer path, not p: an empty path means the name was too long and
            // there is no writer reason to show, while p is then the directory.
            const std::string reason =
                path.empty() ? "the file's path would be longer than 1023 characters" : writer.lastErrorText();
            host.setAsyncErrorMessage(recordingError(p, MsgFileOpenFailed, reason), AsyncErrorSaveToDisk);
        };
        // Finishes the current file: "finished writing" only for a file that was finished.
        auto closeFile = [&]() {
            // opened is cleared before closing, so the final cleanup never closes this file again,
            // even when close fails.
            opened = false;
            const bool closed = writer.close();
            countWriterSkips(writer);
            if (closed)
            {
                host.appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileFinished) + getTaskMessage(MsgNewLine));
                return true;
            }
            logPrintf("Error in %s [%8x], could not finish current file\n", func, tag);
            host.appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileFinishFailed) + getTaskMessage(MsgNewLine));
            host.setAsyncErrorMessage(recordingError(path, MsgFileFinishFailed, writer.lastErrorText()), AsyncErrorSaveToDisk);
            return false;
        };
        auto writeFrame = [&](const avp::AudioVideoFrame& f) {
            const bool written = writer.write(f);
            countWriterSkips(writer);
            if (written)
                return true;
            logPrintf("Error in %s [%8x], could not write current frame\n", func, tag);
            host.setAsyncErrorMessage(recordingError(path, MsgFileWriteFailed, writer.lastErrorText()), AsyncErrorSaveToDisk);
            return false;
        };

        path = newRecordingPath(dir);
        if (!openFile(path))
        {
            reportOpenFailure(path.empty() ? dir : path);
            return;
        }
        opened = true;
        host.appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileBegan) + getTaskMessage(MsgNewLine));

        // Stamps count 1000000 per second, as HeldFrames' waits do, so 60 seconds give 60000000.
        const int64_t segmentLength = static_cast<int64_t>(segmentSeconds) * 1000000;
        bool segmentStarted = false;
        int64_t segmentStart = 0;
        // The first file begins with the earliest of its first picture and sound. Frames past
        // the end of a segment are held likewise for the next file: until both kinds have come
        // past it, what still comes from before the end belongs to this file (each kind comes
        // in the order of its stamps).
        HeldFrames held(audio.opened);
        // The held frames begin the current file: the earliest is the writer's origin.
        auto beginSegment = [&]() {
            segmentStarted = true;
            // The file's origin is its earliest held frame, which may be sound stamped before the
            // picture that crossed the end.
            segmentStart = held.earliest();
            return held.release(writeFrame);
        };
        auto nextSegment = [&]() {
            // A failed close ends the recording: opened is already false, and the false result
            // ends forEachFrame.
            if (!closeFile())
                return false;
            path = newRecordingPath(dir);
            if (!openFile(path))
            {
                reportOpenFailure(path.empty() ? dir : path);
                return false;
            }
            opened = true;
            host.appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileBegan) + getTaskMessage(MsgNewLine));
            return beginSegment();
        };
        const bool stopped = forEachFrame(host.finishFlag, [&](const avp::AudioVideoFrame& f) {
            if (!segmentStarted)
                return !held.hold(f) || beginSegment();
            // Example: with segmentSeconds 60 and segmentStart 5000000, a frame at 65000001 gives
            // 60000001 > 60000000 and is held. Later frames stamped up to 65000000 still go to the
            // current file until hold is ready and nextSegment moves on.
            if (f.timeStamp - segmentStart > segmentLength)
                return !held.hold(f) || nextSegment();
            return writeFrame(f);
        });
        // What is held back has no next file: it ends this one.
        if (stopped && opened && held.release(writeFrame))
            closeFile();
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        host.setAsyncErrorMessage(recordingError(path, MsgFileWriteFailed, e.what()), AsyncErrorSaveToDisk);
    }
    // A file left open by a refused write, a failed final release or an exception is closed here,
    // without the finished line in the task log.
    if (opened)
    {
        try
        {
            writer.close();
            countWriterSkips(writer);
        }
        catch (const std::exception& e)
        {
            logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        }
    }
    logPrintf("Thread %s [%8x] end\n", func, tag);
}
