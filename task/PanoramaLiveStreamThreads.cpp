/*
 * Runs the task's three threads. procVideo takes synced camera sets from procQueue and renders
 * each into a GPU panorama, applying the current exposure tables. It downloads the panorama into a
 * pooled frame for display and, for each running output, builds a frame in that output's size and
 * encoder format and queues it. streamSend writes the live queue to liveWriter and closes the
 * writer when it ends. fileSave writes the recording queue to mp4 files and starts a new file at a
 * picture once a segment's time has passed. A stitching failure raises finishFlag, which ends
 * every thread, while an output's failure ends only that output.
 */
#include "task/PanoramaLiveStreamTask2Impl.h"

#include "avp/AudioVideoGlobal.h"
#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/CudaResize.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/log/Log.h"
#include "task/TaskMessage.h"
#include "task/ThreadTag.h"

#include <chrono>
#include <cstdio>
#include <ctime>

// Joins by literal concatenation, e.g. FUNC_NAME("procVideo") gives
// "PanoramaLiveStreamTask2::Impl::procVideo".
#define FUNC_NAME(op) "PanoramaLiveStreamTask2::Impl::" op

unsigned int liveTaskThreadTag()
{
    return currentThreadTag();
}

namespace
{

// GPU images of one output, made once per run of procVideo and reused for every set.
struct OutputWork
{
    // Holds the reprojected or resized panorama, used only when the output's picture differs from
    // the stitched one.
    gpu::GpuMat image;
    // Y, U and V planes for YUV420P, or only the first two (Y and interleaved UV) for NV12.
    gpu::GpuMat planes[3];
};

// Reprojects or resizes the panorama for one output, converts it to the encoder's format
// and downloads it into frame. False (with the log line) for a frame of the wrong format.
bool makeOutputFrame(const OutputSettings& s, const gpu::GpuMat& pano, OutputWork& work, PinnedFrame& frame,
    int64_t timeStamp, const char* what, const char* func, unsigned int tag)
{
    // The planes are downloaded straight into the pooled frame, so its size and pixel type must
    // match the snapshot. A mismatch makes the caller end stitching, not just this output.
    const avp::AudioVideoFrame& f = frame.frame;
    if (f.width != s.width || f.height != s.height || f.pixelType != s.pixelType)
    {
        logPrintf("Error in %s [%8x], %s frame obtained from %s frame pool not satisfied, width = %d, height = %d, "
                  "pixel type = %d, requires width = %d, height = %d, pixel type = %d\n",
            func, tag, what, what, f.width, f.height, f.pixelType, s.width, s.height, s.pixelType);
        return false;
    }
    // A panoType other than 0 always reprojects through the snapshot's maps. With 0, the panorama
    // is resized only when the sizes differ, e.g. a 3840x1920 panorama for a 1920x960 output;
    // otherwise it is used as it is.
    const gpu::GpuMat* image = &pano;
    if (s.panoType != 0)
    {
        cudaReproject(pano, work.image, s.mapX, s.mapY, gpu::Stream::Null());
        image = &work.image;
    }
    else if (pano.cols != s.width || pano.rows != s.height)
    {
        resize8UC4(pano, work.image, cv::Size(s.width, s.height));
        image = &work.image;
    }
    // x264 selects the three-plane YUV420P layout, otherwise NV12, the same rule the writer
    // threads use to check each frame's pixel type.
    if (s.x264)
    {
        cvtBGR32ToYUV420P(*image, work.planes[0], work.planes[1], work.planes[2], gpu::Stream::Null());
        for (int k = 0; k < 3; ++k)
        {
            // The header wraps the frame's pinned memory, so the download writes into the pooled
            // frame itself.
            cv::Mat dst = frame.planes[k].createMatHeader();
            work.planes[k].download(dst);
        }
    }
    else
    {
        cvtBGR32ToNV12(*image, work.planes[0], work.planes[1], gpu::Stream::Null());
        for (int k = 0; k < 2; ++k)
        {
            cv::Mat dst = frame.planes[k].createMatHeader();
            work.planes[k].download(dst);
        }
    }
    // The output frame carries the time stamp of the camera set it came from.
    frame.frame.timeStamp = timeStamp;
    return true;
}

} // namespace

void PanoramaLiveStreamTask2::Impl::procVideo()
{
    const char* func = FUNC_NAME("procVideo");
    const unsigned int tag = liveTaskThreadTag();
    logPrintf("Thread %s [%8x] started\n", func, tag);

    try
    {
        // Read once: the source fields change only while procVideo is not running. roundRate
        // rounds the source rate, e.g. 29.97 gives 30.
        const int count = numVideos;
        const int roundRate = static_cast<int>(frameRate + 0.5);
        std::vector<cv::Mat> images(count);
        gpu::GpuMat pano;
        OutputWork liveWork, saveWork;
        std::vector<std::vector<unsigned char>> tables;
        std::vector<gpu::HostMem> setImages;
        std::vector<int64_t> setTimeStamps;

        // The first set only starts the window. Later sets count, and the rate is published after
        // at least 1 s with 2 or more sets, or when the count reaches roundRate. For example, at
        // 10 fps and 30 for roundRate, 10 sets in 1.0 s publish 10.
        bool clockStarted = false;
        auto windowStart = std::chrono::steady_clock::now();
        int counter = 0;

        while (!finishFlag && !procStop)
        {
            // When nothing is popped, the thread waits on the queue; the predicate lets finishFlag
            // or procStop end the wait, and the loop condition is checked again.
            if (!procQueue.pop(setImages, setTimeStamps))
            {
                procQueue.waitWhileStopped([&] { return finishFlag || procStop; });
                continue;
            }
            // A set with a different number of images than cameras is skipped without an error.
            if (static_cast<int>(setImages.size()) != count)
                continue;

            if (!clockStarted)
            {
                clockStarted = true;
                windowStart = std::chrono::steady_clock::now();
                counter = 0;
            }
            else
            {
                ++counter;
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
                if ((seconds >= 1.0 && counter >= 2) || counter == roundRate)
                {
                    std::printf("%d  %f, %f\n", counter, seconds, counter / seconds);
                    std::fflush(stdout);
                    stitchFrameRate = counter / seconds;
                    windowStart = std::chrono::steady_clock::now();
                    counter = 0;
                }
            }

            for (int i = 0; i < count; ++i)
                images[i] = setImages[i].createMatHeader();
            // The first camera's time stamp stands for the set, and -1 is used when the set has no
            // time stamps.
            const int64_t timeStamp = setTimeStamps.empty() ? -1 : setTimeStamps[0];

            bool failed = false;
            try
            {
                // The tables are copied under exposureMutex so the GUI can replace luts while a
                // render runs. They stay empty when no exposures are set.
                tables.clear();
                {
                    std::lock_guard<std::mutex> lock(exposureMutex);
                    if (!luts.empty())
                        tables = luts;
                }
                if (!renderer.render(images, pano, tables))
                {
                    logPrintf("Error in %s [%8x], render failed\n", func, tag);
                    failed = true;
                }

                // The stitched frame's first plane receives the BGR32 panorama for display.
                PinnedFrame stitched;
                if (!failed && !procFramePool.get(stitched))
                {
                    logPrintf("Error in %s [%8x], could not get cpu memory to copy from gpu\n", func, tag);
                    failed = true;
                }
                if (!failed)
                {
                    const avp::AudioVideoFrame& f = stitched.frame;
                    if (f.width != stitchWidth || f.height != stitchHeight || f.pixelType != avp::PixelTypeBGR32)
                    {
                        logPrintf("Error in %s [%8x], render frame obtained from proc frame pool not satisfied, "
                                  "width = %d, height = %d, pixel type = %d, requires width = %d, height = %d, "
                                  "pixel type = %d\n",
                            func, tag, f.width, f.height, f.pixelType, stitchWidth, stitchHeight,
                            static_cast<int>(avp::PixelTypeBGR32));
                        failed = true;
                    }
                }
                if (!failed)
                {
                    cv::Mat dst = stitched.planes[0].createMatHeader();
                    pano.download(dst);
                    stitched.frame.timeStamp = timeStamp;
                    // The display gets the panorama before the outputs are served, so it still
                    // gets it when an output frame fails afterwards.
                    stitchedFramesBufferForShow.push(stitched);
                }

                // The snapshot is loaded under settingsMutex for every set, so one published by
                // followStitchSize applies from the next set. A snapshot without a pool sends
                // nothing, and an exhausted pool counts a skipped picture.
                if (!failed && live.running)
                {
                    std::shared_ptr<const OutputSettings> liveNow = loadSettings(live.settings);
                    PinnedFrame frame;
                    if (liveNow && liveNow->pool && !liveNow->pool->get(frame))
                        ++live.skipped;
                    else if (liveNow && liveNow->pool)
                    {
                        // A frame of the wrong format fails the whole stitch, not only this
                        // output.
                        if (makeOutputFrame(*liveNow, pano, liveWork, frame, timeStamp, "send", func, tag))
                            live.queue.push(frame);
                        else
                            failed = true;
                    }
                }
                if (!failed && save.running)
                {
                    std::shared_ptr<const OutputSettings> saveNow = loadSettings(save.settings);
                    PinnedFrame frame;
                    if (saveNow && saveNow->pool && !saveNow->pool->get(frame))
                        ++save.skipped;
                    else if (saveNow && saveNow->pool)
                    {
                        if (makeOutputFrame(*saveNow, pano, saveWork, frame, timeStamp, "save", func, tag))
                            save.queue.push(frame);
                        else
                            failed = true;
                    }
                }
            }
            catch (const std::exception& e)
            {
                logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
                failed = true;
            }
            // Any failure reports a stitching error and raises finishFlag, which the output
            // threads also check, so the whole run ends.
            if (failed)
            {
                setAsyncErrorMessage(getTaskMessage(MsgStitchFrameFailed), AsyncErrorStitch);
                finishFlag = true;
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        setAsyncErrorMessage(getTaskMessage(MsgStitchFrameFailed), AsyncErrorStitch);
        finishFlag = true;
    }

    // Reached on every way out, whether after the loop or from the outer catch, so both output
    // queues are stopped whenever procVideo ends.
    live.queue.stopQueue();
    save.queue.stopQueue();
    logPrintf("Thread %s [%8x] end\n", func, tag);
}

void PanoramaLiveStreamTask2::Impl::streamSend()
{
    const char* func = FUNC_NAME("streamSend");
    const unsigned int tag = liveTaskThreadTag();
    logPrintf("Thread %s [%8x] started\n", func, tag);

    try
    {
        // This is the pixel type makeOutputFrame produces for live.x264; other frames are dropped
        // below.
        const int pixelType = live.x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12;
        // This is the part of the writer's skip count that addWriterSkips has already added to
        // live's losses.
        long long skippedSeen = 0;
        PinnedFrame frame;
        while (!finishFlag && !live.stop)
        {
            if (!live.queue.pop(frame))
            {
                live.queue.waitWhileStopped([&] { return finishFlag || live.stop; });
                continue;
            }
            const avp::AudioVideoFrame& f = frame.frame;
            // Empty frames, frames of other media types and pictures of the wrong size or format
            // are dropped silently.
            if (!f.data[0])
                continue;
            if (f.mediaType == avp::MediaTypeVideo)
            {
                if (f.pixelType != pixelType || f.width != live.width || f.height != live.height)
                    continue;
            }
            else if (f.mediaType != avp::MediaTypeAudio)
                continue;
            // A stop lets the write in flight finish: it is bounded by the writer's time-out.
            const bool written = liveWriter.write(f);
            addWriterSkips(liveWriter, skippedSeen, live);
            if (!written)
            {
                // Set before the stop check so that the stop also finds the stream ended with an
                // error.
                live.endedWithError = true;
                // Stopped meanwhile: the stop reports the end.
                if (live.stop)
                    break;
                // Only the live stream ends: stitching and recording go on.
                logPrintf("Error in %s [%8x], cannot write frame\n", func, tag);
                // A writer time-out is reported as the server not answering; anything else is a
                // send failure.
                setAsyncErrorMessage(getTaskMessage(liveWriter.timedOut() ? MsgServerNotAnswering : MsgLiveSendFailed),
                    AsyncErrorLiveStream);
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        live.endedWithError = true;
        setAsyncErrorMessage(getTaskMessage(MsgLiveSendFailed), AsyncErrorLiveStream);
    }
    // Reached after a normal end, a failed write and an exception alike, so the writer is always
    // closed.
    try
    {
        // flushes the encoder and writes the trailer: the end of the stream reaches the server
        if (!liveWriter.close())
        {
            logPrintf("Error in %s [%8x], could not finish the live stream\n", func, tag);
            live.endedWithError = true;
        }
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        live.endedWithError = true;
    }
    logPrintf("Thread %s [%8x] end\n", func, tag);
}

namespace
{

// A recording path for now; empty when it does not fit in 1023 characters.
std::string newRecordingPath(const std::string& dir)
{
    // The path comes from recordingPath and the current time. When it is empty, the open fails and
    // the directory is named in the error instead.
    std::string path = recordingPath(dir, std::time(nullptr));
    return path.size() > 1023 ? std::string() : path;
}

} // namespace

void PanoramaLiveStreamTask2::Impl::fileSave()
{
    // When recording is not running, the thread returns at once and writes no log lines.
    if (!save.running)
        return;
    const char* func = FUNC_NAME("fileSave");
    const unsigned int tag = liveTaskThreadTag();
    logPrintf("Thread %s [%8x] started\n", func, tag);

    std::string path;
    avp::AudioVideoWriter3 writer;
    bool opened = false;
    long long skippedSeen = 0; // the writer's skip count, which every open restarts
    try
    {
        avp::OptionList options;
        options.emplace_back("preset", save.preset);
        const int pixelType = save.x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12;
        // Fails for an empty path. audioOpened is read once so that the audio flag and its sample
        // rate agree. skippedSeen is reset to match the writer's restarted count.
        auto openFile = [&](const std::string& p) {
            if (p.empty())
                return false;
            avp::initFFmpeg();
            const bool audio = audioOpened; // read once: closeAll may clear it meanwhile
            skippedSeen = 0;
            return writer.open(p, "mp4", audio, "aac", audioSampleType, audioChannelLayout,
                audio ? audioSourceSampleRate : 0, save.audioBitRate, save.videoEncoder, pixelType, save.width,
                save.height, frameRate, save.videoBitRate, options);
        };
        auto reportOpenFailure = [&](const std::string& p) {
            logPrintf("Error in %s [%8x], could not save current audio video\n", func, tag);
            appendLog(p + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileOpenFailed) + getTaskMessage(MsgNewLine));
            setAsyncErrorMessage(p + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileOpenFailed), AsyncErrorSaveToDisk);
        };
        // Finishes the current file: "finished writing" only for a file that was finished.
        auto closeFile = [&]() {
            // Cleared before close, so the final close after the loop is skipped even when this
            // close fails.
            opened = false;
            if (writer.close())
            {
                appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileFinished) + getTaskMessage(MsgNewLine));
                return true;
            }
            logPrintf("Error in %s [%8x], could not finish current file\n", func, tag);
            appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileFinishFailed) + getTaskMessage(MsgNewLine));
            setAsyncErrorMessage(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileFinishFailed), AsyncErrorSaveToDisk);
            return false;
        };

        path = newRecordingPath(saveDir);
        if (!openFile(path))
        {
            reportOpenFailure(path.empty() ? saveDir : path);
            return;
        }
        opened = true;
        appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileBegan) + getTaskMessage(MsgNewLine));

        // Time stamps are compared in microseconds, e.g. 600 seconds gives 600,000,000. The cut
        // comes at the first picture more than that after the segment's first frame.
        const int64_t segmentLength = static_cast<int64_t>(segmentSeconds) * 1000000;
        bool segmentStarted = false;
        int64_t segmentStart = 0;
        PinnedFrame frame;
        while (true)
        {
            // Checked before every pop, so a stop or finish closes the file with its "finished" or
            // "finish failed" line.
            if (finishFlag || save.stop)
            {
                closeFile();
                break;
            }
            if (!save.queue.pop(frame))
            {
                save.queue.waitWhileStopped([&] { return finishFlag || save.stop; });
                continue;
            }
            const avp::AudioVideoFrame& f = frame.frame;
            if (!f.data[0])
                continue;
            if (f.mediaType == avp::MediaTypeVideo)
            {
                if (f.pixelType != pixelType || f.width != save.width || f.height != save.height)
                    continue;
            }
            else if (f.mediaType != avp::MediaTypeAudio)
                continue;

            // The first frame of any media type starts the first segment's clock.
            if (!segmentStarted)
            {
                segmentStarted = true;
                segmentStart = f.timeStamp;
            }
            else if (f.mediaType == avp::MediaTypeVideo && f.timeStamp - segmentStart > segmentLength)
            {
                // Cut at a picture: audio runs ahead of video, so a cut at an audio frame would
                // start the new file after the pictures still on their way, and they would be lost.
                if (!closeFile())
                    break;
                path = newRecordingPath(saveDir);
                if (!openFile(path))
                {
                    reportOpenFailure(path.empty() ? saveDir : path);
                    break;
                }
                opened = true;
                appendLog(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileBegan) + getTaskMessage(MsgNewLine));
                // The cutting picture starts the new segment's clock and is written into the new
                // file.
                segmentStart = f.timeStamp;
            }
            const bool written = writer.write(f);
            addWriterSkips(writer, skippedSeen, save);
            // A write failure leaves the file open; it is closed below without a "finished" line.
            if (!written)
            {
                logPrintf("Error in %s [%8x], could not write current frame\n", func, tag);
                setAsyncErrorMessage(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileWriteFailed), AsyncErrorSaveToDisk);
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        setAsyncErrorMessage(path + getTaskMessage(MsgSpace) + getTaskMessage(MsgFileWriteFailed), AsyncErrorSaveToDisk);
    }
    // True only when the loop ended with a file still open: after a write failure or an exception.
    if (opened)
    {
        try
        {
            writer.close();
        }
        catch (const std::exception& e)
        {
            logPrintf("Error in %s [%8x], exception caught: %s\n", func, tag, e.what());
        }
    }
    logPrintf("Thread %s [%8x] end\n", func, tag);
}
