#pragma once

// State of PanoramaLiveStreamTask2 shared by its operations (GUI thread) and its threads
// (procVideo, streamSend, fileSave).

#include "task/PanoramaLiveStreamTask2.h"

#include "engine/exposure/ImageVisualCorrect.h"
#include "engine/render/CudaPanoramaRender2.h"
#include "task/DropAccounting.h"
#include "task/FrameQueues.h"
#include "task/LiveOutput.h"
#include "task/LiveOutputRules.h"
#include "task/PinnedFrame.h"
#include "task/TaskMessage.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AudioVideoSource;
class FFmpegAudioVideoSource;

// What the two openers say when they refuse.
struct LiveOutputKind
{
    const char* functionName;
    const char* activity;  // "live streaming", "saving to disk"
    TaskMessageCode noSourcesCode, notStitchingCode, runningCode, badSizeCode;
};

struct PanoramaLiveStreamTask2::Impl
{
    Impl();
    ~Impl();

    bool openAudioVideoSources(const std::vector<DeviceRecord>& videoDevices, int width, int height,
        int frameRate, bool openAudio, const DeviceRecord& audioDevice, int audioSampleRate);
    // Opens a source made for the task's containers (openAudioVideoSources makes the
    // capture-device one) and takes it over.
    bool openSources(std::unique_ptr<FFmpegAudioVideoSource> source, const std::vector<DeviceRecord>& videoDevices,
        int width, int height, int frameRate, bool openAudio, const DeviceRecord& audioDevice, int audioSampleRate);
    bool beginVideoStitch(const std::string& paramFile, int width, int height, bool highQualityBlend);
    void stopVideoStitch();
    bool getStitchedVideoFrame(avp::AudioVideoFrame& frame);
    bool openLiveStream(const std::string& url, int panoType, int width, int height, int videoBitRate,
        const std::string& encoder, const std::string& preset, int audioBitRate);
    void closeLiveStream();
    // The checks and the state that the live stream and the recording share: false, with
    // the kind's message and code, when the output cannot start.
    bool openOutput(LiveOutput& output, const LiveOutputKind& kind, int panoType, int width, int height,
        int videoBitRate, const std::string& encoder, const std::string& videoEncoder, const std::string& preset,
        int audioBitRate, std::shared_ptr<const OutputSettings>& settings);
    void startOutput(LiveOutput& output, std::shared_ptr<const OutputSettings> settings);
    // Ends the output's thread; false when it was not running.
    bool stopOutput(LiveOutput& output);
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
    // missing from the microphone's time stamps). After closeAll: what was lost until it
    // ended.
    void getDroppedFrameCounts(std::vector<std::pair<std::string, long long>>& counts);
    void getLastSyncErrorMessage(std::string& text);
    bool hasAsyncErrorMessage();
    void getAsyncErrorMessage(std::string& text, int& kind);
    void getLog(std::string& text);
    bool getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames);
    void initAll();
    void closeAll();
    int getNumVideos();

    void appendLog(const std::string& text);
    // GUI: a drop line with the frames lost since the last line, in the task log and through
    // logPrintf (func names the operation), when any were lost and, unless forced (when
    // stitching or an output stops, and at closeAll), the last line is at least 10 s old.
    void reportDroppedFrames(std::chrono::steady_clock::time_point now, bool force = false,
        const char* func = "PanoramaLiveStreamTask2::Impl::getLog");
    // Takes the losses since the last call into the accounting (GUI).
    void collectDroppedFrames();
    void setAsyncErrorMessage(const std::string& text, int kind);
    void updateExposureLuts();
    void clearExposures();

    // The stitching thread; the outputs run their own.
    void procVideo();

    // Stitching runs: prepared, started and not ended by the finish flag (a failure or a
    // camera that stopped), so an output started now would receive frames.
    bool stitchRunning() const { return renderPrepared && !stitchStopped && !finishFlag; }
    // The message's text, then the reason, when there is one, on a line of its own.
    void setLastError(TaskMessageCode messageCode, const std::string& reason = std::string());
    // Builds and publishes an output's snapshot (cube maps for the current panorama height).
    std::shared_ptr<const OutputSettings> makeOutputSettings(const OutputFormat& format);
    // Remakes the cube maps of running outputs after the panorama size changed.
    void followStitchSize();

    // Ownership. "GUI" is the thread calling the task's operations; procVideo, streamSend and
    // fileSave are the task's threads. A field marked "GUI, read by X" is written only while
    // X is not running (before it starts, after it is joined) and read by X meanwhile. The
    // four mutexes: settingsMutex, exposureMutex, asyncMutex and logMutex.

    // Sources: GUI, which writes these fields when the sources open and close. The task's
    // threads read the format fields (the output writers take the frame rate and the audio
    // format). The two flags are atomic: closeAll clears them before it stops the outputs.
    std::unique_ptr<AudioVideoSource> source;
    int width = 0, height = 0;
    double frameRate = 0;
    int numVideos = 0;
    std::atomic<bool> sourcesOpened{false};
    int audioSampleRate = 0;
    std::atomic<bool> audioOpened{false};
    // Audio format of the source, copied when the sources open; the outputs take a copy.
    SourceAudio sourceAudio;

    // Stitching: GUI, read by procVideo (the renderer is procVideo's while it runs).
    CudaPanoramaRender2 renderer;
    std::string paramFile;
    int stitchWidth = 0, stitchHeight = 0;
    bool renderPrepared = false;
    std::thread procThread; // GUI
    std::atomic<bool> procStop{false};
    std::atomic<bool> stitchStopped{true};

    // The two outputs, with their writers and threads (streamSend, fileSave).
    LiveStreamOutput live;
    RecordingOutput save;
    // What their threads report to.
    OutputHost outputHost{finishFlag, [this](const std::string& text) { appendLog(text); },
        [this](const std::string& text, int kind) { setAsyncErrorMessage(text, kind); }};

    std::mutex settingsMutex; // guards live.settings and save.settings
    std::shared_ptr<const OutputSettings> loadSettings(const std::shared_ptr<const OutputSettings>& s);
    void publishSettings(std::shared_ptr<const OutputSettings>& slot, std::shared_ptr<const OutputSettings> s);

    // Exposure correction: GUI (calcExposures runs while no output runs). luts: exposureMutex,
    // read by procVideo.
    ImageVisualCorrect visualCorrect;
    std::vector<double> exposures;
    std::mutex exposureMutex;
    std::vector<std::vector<unsigned char>> luts;

    std::atomic<double> stitchFrameRate{0}; // written by procVideo
    std::string lastSyncErrorMessage;       // GUI
    // Errors of the task's threads: asyncMutex guards the queue; the flag changes under it
    // and is read without it.
    std::atomic<bool> hasAsyncError{false};
    AsyncMessageQueue asyncMessages;
    std::mutex asyncMutex;
    std::mutex logMutex; // guards log
    std::string log;
    DropAccounting drops; // GUI

    // Format of the camera frames and of the stitched panorama: fixed by initAll.
    int sourcePixelType = avp::PixelTypeBGR32;
    int sourceMatType = CV_8UC4;
    std::atomic<bool> finishFlag{false}; // raised by any thread that ends the run
    std::atomic<bool> sourceFramesForShowEnabled{true};

    // Queues and buffers lock themselves.
    ForShowFrameBuffer<std::vector<avp::AudioVideoFrame>> syncedFramesBufferForShow;
    SyncedFrameSetQueue procQueue;
    PinnedFramePool procFramePool; // GUI sets it up, procVideo takes frames from it
    ForShowFrameBuffer<PinnedFrame> stitchedFramesBufferForShow;
};

// 32-bit tag of the calling thread for log lines.
unsigned int liveTaskThreadTag();
