#pragma once

// Quick Sync encoding pipeline on the Media SDK: the parameters taken from the writer's
// options, the session with its encoder, the input surfaces in system memory and a pool of
// output tasks, and the step that sends one frame through it into the muxer.

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "avp/qsv/MfxSession.h"
#include "avp/qsv/SysMemAllocator.h"

#include <memory>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct SwsContext;

namespace avp
{

struct QsvInputParams
{
    mfxU32 codecId;          // 'AVC ' or 'MPG2'
    mfxU16 codecProfile;     // 0: the Media SDK's default
    mfxU16 targetUsage;      // 1 best quality .. 7 best speed
    mfxU32 colorFormat;      // FourCC of the source; the encoder takes NV12 regardless
    mfxU16 picStruct;        // 1 progressive
    mfxU16 width, height;
    mfxF64 frameRate;
    mfxU16 bitRateKbps;
    bool useHardware;
    mfxU16 asyncDepth;
    mfxU16 gopRefDist;       // 0: the encoder's default
    mfxU16 rateControlMethod; // 1 constant bit rate
    mfxU16 lookAheadDepth;
    mfxU16 maxSliceSize;
};

// Fills params from the size, frame rate, bit rate (0: the default curve) and the options
// "preset", "profile" and "bf"; codecId chooses the profile table and the bit-rate curve.
bool setInputParams(QsvInputParams& params, int width, int height, double frameRate,
    mfxU16 bitRateKbps, const OptionList& options, mfxU32 codecId = MFX_CODEC_AVC);

// Default bit rate in kbit/s for the codec, target usage, size and frame rate.
int qsvDefaultBitRateKbps(mfxU32 codecId, mfxU16 targetUsage, int width, int height, double frameRate);

// Frame rate as the Media SDK's numerator / denominator.
void qsvFrameRateFraction(double frameRate, mfxU32& num, mfxU32& den);

// Longest wait for the hardware (a free surface, a finished task), in milliseconds.
const mfxU32 qsvHardwareWaitMs = 5000;

struct EncodeTask
{
    mfxBitstream bitstream;
    mfxSyncPoint syncPoint;
};

class EncodeTaskPool
{
public:
    EncodeTaskPool();
    ~EncodeTaskPool();
    mfxStatus Init(MfxSession* session, int size, mfxU32 bufferBytes);
    void Close();
    // Index of a task without a sync point, or the pool size when all are busy.
    int GetFreeTaskIndex() const;
    EncodeTask* Task(int index) { return index >= 0 && index < poolSize ? &tasks[index] : nullptr; }
    EncodeTask* Oldest() { return poolSize > 0 ? &tasks[oldest] : nullptr; }
    // Frees the oldest task and moves on to the next busy one (at most one round).
    void ReleaseOldest();
    MfxSession* Session() const { return session; }
    int Size() const { return poolSize; }

private:
    std::vector<EncodeTask> tasks;
    int poolSize;
    int oldest;
    MfxSession* session;
};

class CEncodingPipeline
{
public:
    CEncodingPipeline();
    ~CEncodingPipeline();
    CEncodingPipeline(const CEncodingPipeline&) = delete;
    CEncodingPipeline& operator=(const CEncodingPipeline&) = delete;

    // With all four outputs given, the sequence and picture parameter sets (at most 128
    // bytes each) are copied out.
    mfxStatus Init(const QsvInputParams& params, mfxU8* sps, int* spsSize, mfxU8* pps, int* ppsSize);
    mfxStatus ResetMFXComponents(const QsvInputParams& params);
    void Close();

    bool HasEncoder() const { return encoderMade; }
    // A surface no one holds, waiting up to qsvHardwareWaitMs; with its planes for writing.
    mfxStatus GetFreeSurface(mfxFrameSurface1** surface, mfxU8** y, mfxU8** uv, int* pitch);
    EncodeTaskPool& Tasks() { return taskPool; }
    // Encodes surface (null drains) into the task, growing its bitstream when needed.
    mfxStatus EncodeFrame(EncodeTask& task, mfxFrameSurface1* surface);
    const mfxVideoParam& Params() const { return mfxEncParams; }

private:
    mfxStatus InitMfxEncParams(const QsvInputParams& params);
    mfxStatus AllocFrames();
    void DeleteFrames();
    mfxStatus AllocateSufficientBuffer(mfxBitstream& bitstream);

    EncodeTaskPool taskPool;
    std::unique_ptr<MfxSession> session;
    bool encoderMade;
    mfxVideoParam mfxEncParams;
    std::unique_ptr<SysMemFrameAllocator> allocator;
    std::vector<mfxFrameSurface1> surfaces;
    mfxFrameAllocResponse allocResponse;
    bool responseHeld;
    std::vector<mfxExtBuffer*> extParams;
    mfxExtCodingOption codingOption;
    mfxExtCodingOption2 codingOption2;
    mfxFrameSurface1* lastSurface;
};

// Sends frame (null drains) with presentation time pts (frame units) through the pipeline
// and writes at most one finished packet. 0 on success; 1 on a failure or, for a null
// frame, when nothing is left.
int qsvWriteVideoFrame(const AudioVideoFrame* frame, int64_t pts, int frameRateNum,
    int frameRateDen, AVFormatContext* formatContext, AVStream* stream, SwsContext* scaler,
    CEncodingPipeline& pipeline);

} // namespace avp
