#pragma once

// State of PanoramaLiveStreamTask2 shared by its operations (GUI thread) and its threads
// (procVideo, streamSend, fileSave).

#include "task/PanoramaLiveStreamTask2.h"

#include "avp/AudioVideoWriter3.h"
#include "engine/exposure/ImageVisualCorrect.h"
#include "engine/render/CudaPanoramaRender2.h"
#include "task/FrameQueues.h"
#include "task/LiveOutputRules.h"
#include "task/PinnedFrame.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AudioVideoSource;
class FFmpegAudioVideoSource;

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
    bool beginSaveToDisk(const std::string& dir, int panoType, int width, int height, int videoBitRate,
        const std::string& encoder, const std::string& preset, int audioBitRate, int segmentSeconds);
    void stopSaveToDisk();
    bool calcExposures(std::vector<double>& exposures);
    bool setExposures(const std::vector<double>& exposures);
    double getVideoStitchFrameRate();
    void getLastSyncErrorMessage(std::string& text);
    bool hasAsyncErrorMessage();
    void getAsyncErrorMessage(std::string& text, int& kind);
    void getLog(std::string& text);
    bool getVideoSourceFrames(std::vector<avp::AudioVideoFrame>& frames);
    void initAll();
    void closeAll();
    int getNumVideos();

    void appendLog(const std::string& text);
    // Once a second at most (called by getLog on the GUI thread): a task-log line with the
    // frames each queue dropped since the last report, when any were dropped.
    void reportDroppedFrames();
    void setAsyncErrorMessage(const std::string& text, int kind);
    void updateExposureLuts();
    void clearExposures();

    // Threads.
    void procVideo();
    void streamSend();
    void fileSave();

    // Stitching runs: prepared, started and not ended by the finish flag (a failure or a
    // camera that stopped), so an output started now would receive frames.
    bool stitchRunning() const { return renderPrepared && !stitchStopped && !finishFlag; }
    void setLastError(int messageCode);
    // Builds and publishes an output's snapshot (cube maps for the current panorama height).
    std::shared_ptr<const OutputSettings> makeOutputSettings(int panoType, int width, int height,
        const std::string& encoder, std::shared_ptr<PinnedFramePool> pool);
    // Remakes the cube maps of running outputs after the panorama size changed.
    void followStitchSize();

    std::unique_ptr<AudioVideoSource> source;
    int width = 0, height = 0;
    double frameRate = 0;
    int numVideos = 0;
    int sourcesOpened = 0;
    int audioSampleRate = 0;
    int audioOpened = 0;
    // Audio format of the source, copied when the sources open.
    int audioSampleType = 0;
    int audioChannelLayout = 0;
    int audioSourceSampleRate = 0;

    CudaPanoramaRender2 renderer;
    std::string paramFile;
    int stitchWidth = 0, stitchHeight = 0;
    int renderPrepared = 0;
    std::thread procThread;
    std::atomic<int> procStop{0};
    std::atomic<int> stitchStopped{1};

    avp::AudioVideoWriter3 liveWriter;
    std::string liveUrl;
    int livePanoType = 0;
    gpu::GpuMat liveMapX, liveMapY;
    int liveWidth = 0, liveHeight = 0;
    int liveVideoBitRate = 0;
    std::string livePreset;
    int liveAudioBitRate = 0;
    std::atomic<int> liveOpened{0};
    int liveX264 = 0;
    std::thread sendThread;
    std::atomic<int> sendStop{0};
    std::atomic<int> liveStopped{1};

    std::string saveDir;
    int savePanoType = 0;
    gpu::GpuMat saveMapX, saveMapY;
    int saveWidth = 0, saveHeight = 0;
    int saveVideoBitRate = 0;
    std::string saveEncoder;
    std::string savePreset;
    int saveAudioBitRate = 0;
    int segmentSeconds = 0;
    std::atomic<int> saveRunning{0};
    int saveX264 = 0;
    std::thread saveThread;
    std::atomic<int> saveStop{0};
    std::atomic<int> saveStopped{1};

    // The outputs as procVideo sees them: null while the output is not running.
    std::shared_ptr<const OutputSettings> liveSettings, saveSettings;
    std::mutex settingsMutex;
    std::shared_ptr<const OutputSettings> loadSettings(const std::shared_ptr<const OutputSettings>& s);
    void publishSettings(std::shared_ptr<const OutputSettings>& slot, std::shared_ptr<const OutputSettings> s);

    ImageVisualCorrect visualCorrect;
    std::vector<double> exposures;
    std::mutex exposureMutex;
    std::vector<std::vector<unsigned char>> luts;

    std::atomic<double> stitchFrameRate{0};
    std::string lastSyncErrorMessage;
    std::atomic<int> hasAsyncError{0};
    AsyncMessageQueue asyncMessages;
    std::mutex asyncMutex;
    std::mutex logMutex;
    std::string log;
    std::chrono::steady_clock::time_point lastDropReport = std::chrono::steady_clock::now();

    int sourcePixelType = 298;
    int sourceMatType = 24;
    std::atomic<int> finishFlag{0};
    std::atomic<int> sourceFramesForShowEnabled{1};

    ForShowFrameBuffer<std::vector<avp::AudioVideoFrame>> syncedFramesBufferForShow;
    SyncedFrameSetQueue procQueue;
    PinnedFramePool procFramePool;
    std::shared_ptr<PinnedFramePool> sendFramePool, saveFramePool;
    ForShowFrameBuffer<PinnedFrame> stitchedFramesBufferForShow;
    BoundedFrameQueue<PinnedFrame> sendQueue;
    BoundedFrameQueue<PinnedFrame> saveQueue;
};

// 32-bit tag of the calling thread for log lines.
unsigned int liveTaskThreadTag();
