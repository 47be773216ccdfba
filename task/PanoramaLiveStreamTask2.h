#pragma once

// The door of the desktop application into the live pipeline: capture sources, stitching,
// live stream, recording, exposure gains, previews, task log and error reports.
// Every operation is called on one thread (the GUI thread); start and stop operations
// finish their work, joining threads included, before they return.

#include "avp/AudioVideoFrame.h"
#include "avp/devices/DeviceListing.h"

#include <memory>
#include <utility>
#include <string>
#include <vector>

// Kind of an asynchronous error report.
enum AsyncErrorKind
{
    AsyncErrorNone = -1,      // nothing is waiting
    AsyncErrorCloseAll = 0,   // close everything (never sent by the task)
    AsyncErrorStitch = 1,     // stitching failed
    AsyncErrorLiveStream = 2, // live stream failed
    AsyncErrorSaveToDisk = 3  // recording failed
};

class PanoramaLiveStreamTask2
{
public:
    PanoramaLiveStreamTask2();
    ~PanoramaLiveStreamTask2();
    PanoramaLiveStreamTask2(const PanoramaLiveStreamTask2&) = delete;
    PanoramaLiveStreamTask2& operator=(const PanoramaLiveStreamTask2&) = delete;

    bool openAudioVideoSources(const std::vector<DeviceRecord>& videoDevices, int width, int height,
        int frameRate, bool openAudio, const DeviceRecord& audioDevice, int audioSampleRate);

    bool beginVideoStitch(const std::string& paramFile, int width, int height, bool highQualityBlend);
    void stopVideoStitch();
    // The oldest stitched panorama (BGR32), without waiting; false when there is none.
    bool getStitchedVideoFrame(avp::AudioVideoFrame& frame);

    // panoType: 0 equirectangular, 1 cube 6x1, 2 cube 3x2, 3 cube 180. Bit rates in bits
    // per second, sizes of the output in pixels.
    bool openLiveStream(const std::string& url, int panoType, int width, int height, int videoBitRate,
        const std::string& encoder, const std::string& preset, int audioBitRate);
    void closeLiveStream();

    // Records into dir as MP4 files of segmentSeconds of frame time each, named by the local
    // time at which each is opened.
    bool beginSaveToDisk(const std::string& dir, int panoType, int width, int height, int videoBitRate,
        const std::string& encoder, const std::string& preset, int audioBitRate, int segmentSeconds);
    void stopSaveToDisk();

    bool calcExposures(std::vector<double>& exposures);
    bool setExposures(const std::vector<double>& exposures);

    double getVideoStitchFrameRate();
    // Frames lost since the sources opened, by place: dropped unread at a queue, missing from
    // a camera's time stamps or dropped by a re-alignment of the cameras ("camera N"), dropped
    // at the stitching queue while stitching ran ("stitching input"), pictures lost to an
    // output while it ran ("live", "recording": dropped at its queue, skipped by its writer,
    // not sent for want of a pooled frame, queued when stitching stopped and discarded when it
    // began again), and audio frames ("sound": dropped by a running output's queue past its
    // ten seconds, skipped by its writer for coming before the first frame it wrote, or
    // missing from the microphone's time stamps). The task log's drop lines since the sources
    // opened add up to it once closeAll ran.
    void getDroppedFrameCounts(std::vector<std::pair<std::string, long long>>& counts);
    void getLastSyncErrorMessage(std::string& text);
    bool hasAsyncErrorMessage();
    void getAsyncErrorMessage(std::string& text, int& kind);
    void getLog(std::string& text);

    // The oldest synchronised camera set, without waiting; false when there is none.
    bool getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames);

    void initAll();
    void closeAll();
    int getNumVideos();

    struct Impl;

private:
    std::unique_ptr<Impl> ptrImpl;
};
