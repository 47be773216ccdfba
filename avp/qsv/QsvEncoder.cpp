/*
 * Encodes video through the Media SDK. setInputParams turns a size, a frame rate and an option
 * list into QsvInputParams, filling in a default bit rate from a curve. CEncodingPipeline::Init
 * opens an MfxSession, sets the encoder parameters, allocates system-memory surfaces and an
 * EncodeTaskPool of output bitstreams, and can return the SPS and PPS. qsvWriteVideoFrame fills a
 * free surface, submits it to a free task, waits on the oldest task in flight and writes its
 * bitstream as one packet. A null frame drains the tasks still in flight, one packet per call.
 */
#include "avp/qsv/QsvEncoder.h"

#include "avp/HardwareWriterCommon.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace avp
{

namespace
{

// Media SDK failures go to the media log with their status and place.
mfxStatus reportError(mfxStatus sts, int line)
{
    // Returns the status it was given, so a caller can report and return in one statement.
    logPrintf("\nReturn on error: error code %d,\t%s\t%d\n\n", int(sts), "QsvEncoder.cpp", line);
    return sts;
}

mfxU16 align16(int v)
{
    // Rounds up to a multiple of 16. For example, 1080 becomes 1088.
    return mfxU16((v + 15) & ~15);
}

mfxU16 align32(int v)
{
    return mfxU16((v + 31) & ~31);
}

struct CurvePoint
{
    double x, y;
};

// The first and last segments also extrapolate beyond their ends. With two points, the line
// through them is used for every x.
double piecewiseLinear(const CurvePoint* points, int count, double x)
{
    // the segment that encloses x, or the nearest one at either end
    int i = 1;
    // i stops at the first point with x at or below it, and never goes past the last point.
    while (i < count - 1 && x > points[i].x)
        i++;
    const CurvePoint& a = points[i - 1];
    const CurvePoint& b = points[i];
    return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
}

} // namespace

int qsvDefaultBitRateKbps(mfxU32 codecId, mfxU16 targetUsage, int width, int height, double frameRate)
{
    // x is the pixel rate scaled to 30 frames per second. A zero size or rate gives a bit rate of
    // 0.
    const double x = double(width) * height * frameRate / 30.0;
    if (x == 0)
        return 0;
    static const CurvePoint avc[] = {{0, 0}, {25344, 225}, {101376, 1000}, {414720, 4000}, {2058240, 5000}};
    static const CurvePoint other[] = {{0, 0}, {414720, 12000}};
    // Example: 640x480 at 30 gives x = 307200. That lies between 101376 and 414720, so y = 1000 +
    // 205824 * 3000 / 313344 ≈ 2970.6. The balanced target usage then gives int(2970.6 * 0.75) =
    // 2227 kbit/s.
    double y = codecId == MFX_CODEC_AVC ? piecewiseLinear(avc, 5, x) : piecewiseLinear(other, 2, x);
    if (targetUsage == MFX_TARGETUSAGE_BEST_QUALITY)
        return int(y);
    if (targetUsage == MFX_TARGETUSAGE_BEST_SPEED)
        return int(y * 0.5);
    return int(y * 0.75);
}

void qsvFrameRateFraction(double frameRate, mfxU32& num, mfxU32& den)
{
    // Rates within 0.0001 of an integer get a denominator of 1. For example, 25 gives 25/1.
    int n = int(frameRate + 0.5);
    if (std::fabs(n - frameRate) < 0.0001)
    {
        num = mfxU32(n);
        den = 1;
        return;
    }
    // NTSC-style rates map to a denominator of 1001. For example, 29.97 * 1.001 rounds to 30, so n
    // = 30000, and 29.97 * 1001 = 29999.97 is within 10 of it, giving 30000/1001.
    n = int(frameRate * 1.001 + 0.5) * 1000;
    if (std::fabs(n - frameRate * 1001) < 10)
    {
        num = mfxU32(n);
        den = 1001;
        return;
    }
    // Any other rate is kept to four decimals. For example, 12.5 gives 125000/10000.
    num = mfxU32(frameRate * 10000 + 0.5);
    den = 10000;
}

bool setInputParams(QsvInputParams& params, int width, int height, double frameRate,
    mfxU16 bitRateKbps, const OptionList& options, mfxU32 codecId)
{
    const char* functionName = "setInputParams";
    // Every field starts at zero, and the zero values below are read as not set.
    memset(&params, 0, sizeof(params));
    params.width = mfxU16(width);
    params.height = mfxU16(height);
    params.frameRate = frameRate;
    params.bitRateKbps = bitRateKbps;
    params.useHardware = true;
    params.codecId = codecId;
    // Used unless a known preset option overrides it.
    params.targetUsage = MFX_TARGETUSAGE_BALANCED;

    for (const auto& option : options)
    {
        const std::string& key = option.first;
        const std::string& value = option.second;
        if (key == "preset")
        {
            // Presets map to target usages 1 to 7, with the three fastest all at 7. An unknown
            // name leaves the target usage unchanged, and when the option is given more than once
            // the last known name wins.
            static const std::pair<const char*, mfxU16> presets[] = {{"veryslow", 1}, {"slower", 2},
                {"slow", 3}, {"medium", 4}, {"fast", 5}, {"faster", 6}, {"veryfast", 7},
                {"superfast", 7}, {"ultrafast", 7}};
            for (const auto& p : presets)
                if (value == p.first)
                    params.targetUsage = p.second;
        }
        else if (key == "profile")
        {
            // Profiles are matched only for H.264 and MPEG-2. For any other codec the profile
            // stays 0.
            if (params.codecId == MFX_CODEC_AVC)
            {
                if (value == "baseline")
                    params.codecProfile = MFX_PROFILE_AVC_BASELINE;
                else if (value == "main")
                    params.codecProfile = MFX_PROFILE_AVC_MAIN;
                else if (value == "high")
                    params.codecProfile = MFX_PROFILE_AVC_HIGH;
            }
            else if (params.codecId == MFX_CODEC_MPEG2)
            {
                if (value == "simple" || value == "baseline")
                    params.codecProfile = MFX_PROFILE_MPEG2_SIMPLE;
                else if (value == "main")
                    params.codecProfile = MFX_PROFILE_MPEG2_MAIN;
                else if (value == "high")
                    params.codecProfile = MFX_PROFILE_MPEG2_HIGH;
            }
        }
        else if (key == "bf")
        {
            int bFrames = atoi(value.c_str());
            // The reference distance is the B-frame count plus one. For example, bf=2 gives 3,
            // while -1 or less gives 0.
            params.gopRefDist = bFrames < -1 ? 0 : mfxU16(bFrames + 1);
        }
    }

    if (params.width == 0 || params.height == 0)
    {
        logPrintf("Error in %s, width and height not set\n", functionName);
        return false;
    }
    if (!(params.frameRate > 0))
    {
        logPrintf("Error in %s, frame rate not set\n", functionName);
        return false;
    }
    // A bit rate of 0 means use the default curve, scaled by the target usage already chosen from
    // the options.
    if (params.bitRateKbps == 0)
        params.bitRateKbps = mfxU16(qsvDefaultBitRateKbps(params.codecId, params.targetUsage,
            params.width, params.height, params.frameRate));
    if (params.colorFormat == 0)
        params.colorFormat = MFX_FOURCC_YV12;
    if (params.picStruct == 0)
        params.picStruct = MFX_PICSTRUCT_PROGRESSIVE;

    if (params.rateControlMethod == MFX_RATECONTROL_LA && params.codecId != MFX_CODEC_AVC)
    {
        logPrintf("Error in %s, look ahead BRC is supported only with H.264 encoder!", functionName);
        return false;
    }
    if (params.maxSliceSize && params.codecId != MFX_CODEC_AVC)
    {
        logPrintf("MaxSliceSize option is supported only with H.264 encoder!");
        return false;
    }
    if (params.lookAheadDepth &&
        ((params.lookAheadDepth < 10 && !(params.lookAheadDepth == 1 && params.maxSliceSize)) ||
            params.lookAheadDepth > 100))
    {
        logPrintf("Unsupported value of -lad parameter, must be in range [10, 100] or 1 in case of -mss option!");
        return false;
    }
    // Defaults to 4 tasks in flight, or 1 when a maximum slice size is set.
    if (params.asyncDepth == 0)
        params.asyncDepth = params.maxSliceSize ? 1 : 4;
    if (params.rateControlMethod == 0)
        params.rateControlMethod = MFX_RATECONTROL_CBR;
    return true;
}

EncodeTaskPool::EncodeTaskPool() : poolSize(0), oldest(0), session(nullptr)
{
}

EncodeTaskPool::~EncodeTaskPool()
{
    Close();
}

// Every task gets its own bitstream buffer of bufferBytes. Init releases any earlier pool first,
// and on allocation failure leaves the pool empty.
mfxStatus EncodeTaskPool::Init(MfxSession* session_, int size, mfxU32 bufferBytes)
{
    Close();
    if (!session_ || size <= 0)
        return MFX_ERR_NULL_PTR;
    try
    {
        tasks.resize(size);
        for (EncodeTask& task : tasks)
        {
            // Zeroing the task first leaves later tasks with a null Data, so the Close in the
            // catch block only deletes what was allocated.
            memset(&task, 0, sizeof(task));
            task.bitstream.Data = new mfxU8[bufferBytes];
            task.bitstream.MaxLength = bufferBytes;
        }
    }
    catch (const std::bad_alloc&)
    {
        Close();
        return MFX_ERR_MEMORY_ALLOC;
    }
    session = session_;
    poolSize = size;
    oldest = 0;
    return MFX_ERR_NONE;
}

void EncodeTaskPool::Close()
{
    for (EncodeTask& task : tasks)
        delete[] task.bitstream.Data;
    tasks.clear();
    poolSize = 0;
    oldest = 0;
    session = nullptr;
}

// A task is free when it has no sync point. poolSize is returned when every task is busy.
int EncodeTaskPool::GetFreeTaskIndex() const
{
    for (int i = 0; i < poolSize; i++)
        if (!tasks[i].syncPoint)
            return i;
    return poolSize;
}

// Frees the task at oldest and moves oldest forward in ring order to the next task with a sync
// point. If no other task is busy, oldest stays where it was.
void EncodeTaskPool::ReleaseOldest()
{
    if (poolSize == 0)
        return;
    EncodeTask& task = tasks[oldest];
    task.syncPoint = nullptr;
    task.bitstream.DataLength = 0;
    task.bitstream.DataOffset = 0;
    for (int i = 1; i < poolSize; i++)
    {
        int j = (oldest + i) % poolSize;
        if (tasks[j].syncPoint)
        {
            oldest = j;
            break;
        }
    }
}

CEncodingPipeline::CEncodingPipeline() : encoderMade(false), responseHeld(false), lastSurface(nullptr)
{
    memset(&mfxEncParams, 0, sizeof(mfxEncParams));
    memset(&allocResponse, 0, sizeof(allocResponse));
    memset(&codingOption, 0, sizeof(codingOption));
    memset(&codingOption2, 0, sizeof(codingOption2));
}

CEncodingPipeline::~CEncodingPipeline()
{
    Close();
}

mfxStatus CEncodingPipeline::Init(const QsvInputParams& params, mfxU8* sps, int* spsSize,
    mfxU8* pps, int* ppsSize)
{
    const char* functionName = "CEncodingPipeline::Init";
    Close();
    // Any previous pipeline is closed first, so Init can be called again. The session comes from
    // the installed factory, which tests can replace.
    session.reset(createMfxSession());
    if (!session)
        return reportError(MFX_ERR_MEMORY_ALLOC, __LINE__);

    mfxVersion minVersion;
    minVersion.Major = 1;
    minVersion.Minor = 0;
    mfxStatus sts;
    if (params.useHardware)
    {
        // Any hardware implementation is tried first; if that fails, the default hardware adapter
        // is tried.
        sts = session->init(MFX_IMPL_HARDWARE_ANY, &minVersion);
        if (sts < MFX_ERR_NONE)
            sts = session->init(MFX_IMPL_HARDWARE, &minVersion);
    }
    else
        sts = session->init(MFX_IMPL_SOFTWARE, &minVersion);
    if (sts < MFX_ERR_NONE)
    {
        reportError(sts, __LINE__);
        Close();
        return sts;
    }

    mfxVersion version;
    memset(&version, 0, sizeof(version));
    sts = session->queryVersion(&version);
    if (sts < MFX_ERR_NONE)
    {
        reportError(sts, __LINE__);
        Close();
        return sts;
    }
    // Look-ahead rate control needs API version 1.7 or later.
    if (params.rateControlMethod == MFX_RATECONTROL_LA && (version.Major < 1 || (version.Major == 1 && version.Minor < 7)))
    {
        logPrintf("Error in %s: Look ahead is not supported in the %d.%d API version\n", functionName,
            int(version.Major), int(version.Minor));
        Close();
        return MFX_ERR_UNSUPPORTED;
    }

    allocator.reset(new (std::nothrow) SysMemFrameAllocator);
    if (!allocator || allocator->Init(nullptr) != MFX_ERR_NONE)
    {
        Close();
        return reportError(MFX_ERR_MEMORY_ALLOC, __LINE__);
    }

    sts = InitMfxEncParams(params);
    if (sts < MFX_ERR_NONE)
    {
        reportError(sts, __LINE__);
        Close();
        return sts;
    }
    // Set before ResetMFXComponents, which refuses to run without it, and read by Close to decide
    // whether the encoder must be closed.
    encoderMade = true;
    sts = ResetMFXComponents(params);
    if (sts < MFX_ERR_NONE)
    {
        reportError(sts, __LINE__);
        Close();
        return sts;
    }

    // The parameter sets are fetched only when all four output pointers are given.
    if (sps && spsSize && pps && ppsSize)
    {
        mfxU8 spsBuffer[128] = {0}, ppsBuffer[128] = {0};
        mfxExtCodingOptionSPSPPS spsPps;
        memset(&spsPps, 0, sizeof(spsPps));
        spsPps.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
        spsPps.Header.BufferSz = sizeof(spsPps);
        spsPps.SPSBuffer = spsBuffer;
        spsPps.SPSBufSize = sizeof(spsBuffer);
        spsPps.PPSBuffer = ppsBuffer;
        spsPps.PPSBufSize = sizeof(ppsBuffer);
        mfxExtBuffer* ext[1] = {&spsPps.Header};
        mfxVideoParam current;
        memset(&current, 0, sizeof(current));
        current.ExtParam = ext;
        current.NumExtParam = 1;
        sts = session->encodeGetVideoParam(&current);
        // Either set larger than the 128-byte local buffers counts as not enough buffer, and the
        // pipeline is closed.
        if (sts < MFX_ERR_NONE || spsPps.SPSBufSize > 128 || spsPps.PPSBufSize > 128)
        {
            reportError(sts < MFX_ERR_NONE ? sts : MFX_ERR_NOT_ENOUGH_BUFFER, __LINE__);
            Close();
            return sts < MFX_ERR_NONE ? sts : MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        memcpy(sps, spsBuffer, spsPps.SPSBufSize);
        *spsSize = spsPps.SPSBufSize;
        memcpy(pps, ppsBuffer, spsPps.PPSBufSize);
        *ppsSize = spsPps.PPSBufSize;
    }
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::InitMfxEncParams(const QsvInputParams& params)
{
    memset(&mfxEncParams, 0, sizeof(mfxEncParams));
    mfxInfoMFX& mfx = mfxEncParams.mfx;
    mfx.CodecId = params.codecId;
    mfx.CodecProfile = params.codecProfile;
    mfx.TargetUsage = params.targetUsage;
    mfx.TargetKbps = params.bitRateKbps;
    mfx.RateControlMethod = params.rateControlMethod;
    mfx.NumSlice = 0;
    // For example, 29.97 gives FrameRateExtN 30000 and FrameRateExtD 1001.
    qsvFrameRateFraction(params.frameRate, mfx.FrameInfo.FrameRateExtN, mfx.FrameInfo.FrameRateExtD);
    mfx.EncodedOrder = 0;
    // A GOP holds about one second of frames: 29.97 rounds to 30.
    mfx.GopPicSize = mfxU16(int(params.frameRate + 0.5));
    mfx.GopRefDist = params.gopRefDist;
    mfx.IdrInterval = 0;
    mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
    mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    mfx.FrameInfo.PicStruct = params.picStruct;
    // Surface sizes are aligned: width to 16, and height to 16 for progressive or 32 otherwise.
    // The crop rectangle keeps the real size. For example, 1920x1080 progressive gives 1920x1088
    // cropped to 1080.
    mfx.FrameInfo.Width = align16(params.width);
    mfx.FrameInfo.Height = params.picStruct == MFX_PICSTRUCT_PROGRESSIVE ? align16(params.height)
                                                                         : align32(params.height);
    mfx.FrameInfo.CropX = 0;
    mfx.FrameInfo.CropY = 0;
    mfx.FrameInfo.CropW = params.width;
    mfx.FrameInfo.CropH = params.height;
    mfxEncParams.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    mfxEncParams.AsyncDepth = params.asyncDepth;

    extParams.clear();
    // Look-ahead depth and maximum slice size share a single CODING_OPTION2 buffer. It is added
    // once, by whichever option comes first.
    if (params.lookAheadDepth)
    {
        memset(&codingOption2, 0, sizeof(codingOption2));
        codingOption2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
        codingOption2.Header.BufferSz = sizeof(codingOption2);
        codingOption2.LookAheadDepth = params.lookAheadDepth;
        extParams.push_back(&codingOption2.Header);
    }
    if (params.maxSliceSize)
    {
        if (extParams.empty())
        {
            memset(&codingOption2, 0, sizeof(codingOption2));
            codingOption2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
            codingOption2.Header.BufferSz = sizeof(codingOption2);
            extParams.push_back(&codingOption2.Header);
        }
        codingOption2.MaxSliceSize = params.maxSliceSize;
    }
    if (!extParams.empty())
    {
        // extParams points at member buffers, so mfxEncParams is valid only as long as this
        // pipeline is.
        mfxEncParams.ExtParam = extParams.data();
        mfxEncParams.NumExtParam = mfxU16(extParams.size());
    }
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::ResetMFXComponents(const QsvInputParams& params)
{
    const char* functionName = "CEncodingPipeline::ResetMFXComponents";
    if (!session || !encoderMade)
        return MFX_ERR_NOT_INITIALIZED;
    mfxStatus sts = session->encodeClose();
    // NOT_INITIALIZED is accepted because on the first call no encoder is open yet.
    if (sts != MFX_ERR_NONE && sts != MFX_ERR_NOT_INITIALIZED)
        return reportError(sts, __LINE__);
    DeleteFrames();
    taskPool.Close();

    sts = AllocFrames();
    if (sts < MFX_ERR_NONE)
        return reportError(sts, __LINE__);

    sts = session->encodeInit(&mfxEncParams);
    // A partial-acceleration warning is treated as failure, so the pipeline never runs partly in
    // software.
    if (sts == MFX_WRN_PARTIAL_ACCELERATION)
    {
        logPrintf("Error in %s: hardware acceleration not supported, return\n", functionName);
        return MFX_ERR_UNSUPPORTED;
    }
    if (sts < MFX_ERR_NONE)
        return reportError(sts, __LINE__);

    // One task per async slot, each buffer sized at 4 bytes per aligned pixel. For example,
    // 1920x1088 gives 8355840 bytes.
    sts = taskPool.Init(session.get(), mfxEncParams.AsyncDepth ? mfxEncParams.AsyncDepth : params.asyncDepth,
        mfxU32(mfxEncParams.mfx.FrameInfo.Width) * mfxEncParams.mfx.FrameInfo.Height * 4);
    if (sts < MFX_ERR_NONE)
        return reportError(sts, __LINE__);
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::AllocFrames()
{
    mfxFrameAllocRequest request;
    memset(&request, 0, sizeof(request));
    mfxStatus sts = session->encodeQueryIOSurf(&mfxEncParams, &request);
    if (sts < MFX_ERR_NONE)
        return sts;
    // Fewer suggested surfaces than AsyncDepth counts as an allocation failure.
    if (request.NumFrameSuggested < mfxEncParams.AsyncDepth)
        return MFX_ERR_MEMORY_ALLOC;
    request.Type |= MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY;
    request.Info = mfxEncParams.mfx.FrameInfo;
    request.NumFrameMin = request.NumFrameSuggested;
    sts = allocator->AllocFrames(&request, &allocResponse);
    if (sts < MFX_ERR_NONE)
        return sts;
    // Set as soon as the frames exist, so DeleteFrames frees them even if a later step fails.
    responseHeld = true;
    try
    {
        surfaces.resize(allocResponse.NumFrameActual);
    }
    catch (const std::bad_alloc&)
    {
        return MFX_ERR_MEMORY_ALLOC;
    }
    for (size_t i = 0; i < surfaces.size(); i++)
    {
        mfxFrameSurface1& s = surfaces[i];
        memset(&s, 0, sizeof(s));
        s.Info = mfxEncParams.mfx.FrameInfo;
        s.Data.MemId = allocResponse.mids[i];
        // Each surface stays locked for its whole life, so its Y and UV pointers stay valid for
        // uploads. DeleteFrames unlocks it.
        sts = allocator->LockFrame(s.Data.MemId, &s.Data);
        if (sts < MFX_ERR_NONE)
            return sts;
    }
    return MFX_ERR_NONE;
}

void CEncodingPipeline::DeleteFrames()
{
    if (allocator)
    {
        for (mfxFrameSurface1& s : surfaces)
            if (s.Data.MemId && s.Data.Y)
                allocator->UnlockFrame(s.Data.MemId, &s.Data);
        if (responseHeld)
            allocator->FreeFrames(&allocResponse);
    }
    surfaces.clear();
    memset(&allocResponse, 0, sizeof(allocResponse));
    responseHeld = false;
    lastSurface = nullptr;
}

void CEncodingPipeline::Close()
{
    if (session && encoderMade)
        session->encodeClose();
    encoderMade = false;
    DeleteFrames();
    taskPool.Close();
    extParams.clear();
    if (allocator)
        allocator->Close();
    allocator.reset();
    if (session)
        session->close();
    session.reset();
    memset(&mfxEncParams, 0, sizeof(mfxEncParams));
}

mfxStatus CEncodingPipeline::GetFreeSurface(mfxFrameSurface1** surface, mfxU8** y, mfxU8** uv, int* pitch)
{
    *surface = nullptr;
    // Polls every 10 ms for a surface the encoder no longer holds, and gives up after
    // qsvHardwareWaitMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qsvHardwareWaitMs);
    for (;;)
    {
        for (mfxFrameSurface1& s : surfaces)
        {
            if (s.Data.Locked == 0)
            {
                const mfxFrameInfo& info = s.Info;
                // The pitch is split over two 16-bit fields.
                const int p = (int(s.Data.PitchHigh) << 16) | s.Data.PitchLow;
                *surface = &s;
                *pitch = p;
                *y = s.Data.Y + size_t(info.CropY) * p + info.CropX;
                *uv = s.Data.UV + size_t(info.CropY / 2) * p + info.CropX;
                lastSurface = &s;
                return MFX_ERR_NONE;
            }
        }
        if (surfaces.empty() || std::chrono::steady_clock::now() >= deadline)
            return MFX_ERR_MEMORY_ALLOC;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

mfxStatus CEncodingPipeline::AllocateSufficientBuffer(mfxBitstream& bitstream)
{
    mfxVideoParam current;
    memset(&current, 0, sizeof(current));
    mfxStatus sts = session->encodeGetVideoParam(&current);
    if (sts < MFX_ERR_NONE)
        return reportError(sts, __LINE__);
    const mfxU32 multiplier = current.mfx.BRCParamMultiplier ? current.mfx.BRCParamMultiplier : 1;
    // The size is BufferSizeInKB times the multiplier times 1000 bytes. If that is no larger than
    // the current buffer, growing cannot help, and the error stops EncodeFrame from retrying
    // without end.
    const mfxU32 size = mfxU32(current.mfx.BufferSizeInKB) * multiplier * 1000;
    if (size <= bitstream.MaxLength)
        return reportError(MFX_ERR_UNSUPPORTED, __LINE__);
    mfxU8* data = new (std::nothrow) mfxU8[size];
    if (!data)
        return reportError(MFX_ERR_MEMORY_ALLOC, __LINE__);
    // Data not yet read is moved to the start of the new buffer, so DataOffset is reset to 0.
    if (bitstream.DataLength)
        memmove(data, bitstream.Data + bitstream.DataOffset, bitstream.DataLength);
    delete[] bitstream.Data;
    bitstream.Data = data;
    bitstream.DataOffset = 0;
    bitstream.MaxLength = size;
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::EncodeFrame(EncodeTask& task, mfxFrameSurface1* surface)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qsvHardwareWaitMs);
    for (;;)
    {
        // A warning with a sync point means the frame was accepted. A warning without one is
        // retried until the deadline, with a 1 ms sleep only when the device is busy.
        mfxStatus sts = session->encodeFrameAsync(nullptr, surface, &task.bitstream, &task.syncPoint);
        if (sts > MFX_ERR_NONE && task.syncPoint)
            return MFX_ERR_NONE;
        if (sts > MFX_ERR_NONE)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return reportError(MFX_ERR_DEVICE_FAILED, __LINE__);
            if (sts == MFX_WRN_DEVICE_BUSY)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The bitstream buffer is grown and the same surface is submitted again.
        if (sts == MFX_ERR_NOT_ENOUGH_BUFFER)
        {
            mfxStatus grown = AllocateSufficientBuffer(task.bitstream);
            if (grown < MFX_ERR_NONE)
                return grown;
            continue;
        }
        // This covers success and MORE_DATA, which means the encoder took the frame but has no
        // output yet.
        return sts;
    }
}

int qsvWriteVideoFrame(const AudioVideoFrame* frame, int64_t pts, int frameRateNum,
    int frameRateDen, AVFormatContext* formatContext, AVStream* stream, SwsContext* scaler,
    CEncodingPipeline& pipeline)
{
    const char* functionName = "qsvWriteVideoFrame";
    if (!pipeline.HasEncoder())
    {
        logPrintf("Error in %s, encode frame by pipeline failed\n", functionName);
        return 1;
    }

    mfxFrameSurface1* surface = nullptr;
    // A null frame leaves the surface null, which asks the encoder to hand out the frames it still
    // holds.
    if (frame)
    {
        mfxU8 *y = nullptr, *uv = nullptr;
        int pitch = 0;
        mfxStatus sts = pipeline.GetFreeSurface(&surface, &y, &uv, &pitch);
        if (sts < MFX_ERR_NONE)
        {
            reportError(sts, __LINE__);
            logPrintf("Error in %s, encode frame by pipeline failed\n", functionName);
            return 1;
        }
        uploadNV12(*frame, scaler, y, uv, pitch, surface->Info.CropW, surface->Info.CropH);
        // pts counts frames, and the surface time stamp is in 90 kHz units. For example, pts 3 at
        // 30/1 is 0.1 s, which gives 9000.
        surface->Data.TimeStamp = mfxU64(av_rescale_q(pts, AVRational{frameRateDen, frameRateNum}, AVRational{1, 90000}));
    }

    EncodeTaskPool& tasks = pipeline.Tasks();
    const int index = tasks.GetFreeTaskIndex();
    EncodeTask* task = tasks.Task(index);
    // When every task is busy, the index equals the pool size and is checked here as a missing
    // task.
    if (!task)
    {
        reportError(MFX_ERR_NOT_FOUND, __LINE__);
        logPrintf("Error in %s, encode frame by pipeline failed\n", functionName);
        return 1;
    }
    mfxStatus sts = pipeline.EncodeFrame(*task, surface);
    if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA)
    {
        reportError(sts, __LINE__);
        logPrintf("Error in %s, encode frame by pipeline failed\n", functionName);
        return 1;
    }

    EncodeTask* oldest = tasks.Oldest();
    // With nothing in flight, an ordinary frame returns 0, while a drain call returns 1 to show
    // that no packets are left.
    if (!oldest || !oldest->syncPoint)
        return frame ? 0 : 1;
    // Waits for the oldest task, so packets come out in submission order.
    sts = tasks.Session()->syncOperation(oldest->syncPoint, qsvHardwareWaitMs);
    if (sts != MFX_ERR_NONE)
    {
        reportError(sts, __LINE__);
        return 1;
    }

    const mfxBitstream& bs = oldest->bitstream;
    PacketPtr packetHandle(av_packet_alloc());
    AVPacket* packet = packetHandle.get();
    if (!packet)
        return 1;
    packet->data = bs.Data + bs.DataOffset;
    packet->size = int(bs.DataLength);
    if (bs.FrameType & (MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_I | MFX_FRAMETYPE_xIDR | MFX_FRAMETYPE_xI))
        packet->flags |= AV_PKT_FLAG_KEY;
    packet->pts = av_rescale_q(int64_t(bs.TimeStamp), AVRational{1, 90000}, stream->time_base);
    packet->dts = av_rescale_q(bs.DecodeTimeStamp, AVRational{1, 90000}, stream->time_base);
    packet->stream_index = stream->index;
    // the muxer takes its own copy of the data, so the task is free again at once
    int ret = av_interleaved_write_frame(formatContext, packet);
    // Releasing the task moves oldest on to the next busy task.
    tasks.ReleaseOldest();
    return ret < 0 ? 1 : 0;
}

} // namespace avp
