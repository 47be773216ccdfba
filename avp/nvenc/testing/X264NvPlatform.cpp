/*
 * Stands in for the CUDA driver and the NVENC function list, serving encodes from a
 * SoftwareVideoEncoder so the NVENC writer can run without NVIDIA hardware. Every fake reads and
 * updates the one X264NvState, which sets the machine to show and records what the writer did. Its
 * counters are guarded by its mutex or kept as atomics. A session runs in this order: open,
 * initialise, create buffers, lock and fill an input, unlock it, encode into a bitstream buffer,
 * lock that buffer to read the picture, then unlock it. ScopedX264NvPlatform resets the state and
 * installs the platform factory for the duration of a test.
 */
#include "avp/nvenc/testing/X264NvPlatform.h"

#include "avp/testing/SoftwareVideoEncoder.h"

#include <cstring>
#include <deque>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace avp
{
namespace testing
{

X264NvState& x264NvState()
{
    // A function-local static, so every fake and every test shares one state, built on first use.
    static X264NvState state;
    return state;
}

namespace
{

bool sameGuid(const GUID& a, const GUID& b)
{
    // Compares the raw bytes, so two GUIDs match only if all their fields are equal.
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}

// CUDA driver

struct FakeContext
{
    int device;
};

CUresult CUDAAPI fakeCuInit(unsigned int flags)
{
    // Only flags of 0 are accepted; any other value gets an error status.
    return flags == 0 ? CUDA_SUCCESS : CUresult(1) /* invalid value */;
}
CUresult CUDAAPI fakeCuDeviceGetCount(int* count)
{
    *count = x264NvState().deviceCount;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI fakeCuDeviceGet(CUdevice* device, int ordinal)
{
    // Valid ordinals run from 0 to deviceCount - 1. With the default deviceCount of 1, only
    // ordinal 0 is accepted.
    if (ordinal < 0 || ordinal >= x264NvState().deviceCount)
        return CUresult(101) /* invalid device */;
    *device = ordinal;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI fakeCuDeviceComputeCapability(int* major, int* minor, CUdevice)
{
    *major = x264NvState().computeMajor;
    *minor = x264NvState().computeMinor;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI fakeCuCtxCreate(CUcontext* context, unsigned int, CUdevice device)
{
    *context = (CUcontext) new FakeContext{device};
    x264NvState().liveContexts++;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI fakeCuCtxPopCurrent(CUcontext* context)
{
    // No current context is tracked, so a popped context always comes back null.
    if (context)
        *context = nullptr;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI fakeCuCtxDestroy(CUcontext context)
{
    // A null context is refused and leaves the count unchanged. Otherwise the context is freed and
    // uncounted.
    if (!context)
        return CUresult(201) /* invalid context */;
    delete (FakeContext*)context;
    x264NvState().liveContexts--;
    return CUDA_SUCCESS;
}

// NVENC

struct FakeInput
{
    std::vector<uint8_t> data;
    uint32_t width = 0, height = 0, pitch = 0;
    // Set by fakeLockInputBuffer and cleared by fakeUnlockInputBuffer. Encoding a buffer while it
    // is locked counts as misuse.
    bool locked = false;
};

// A bitstream buffer cycles from idle, to queued after fakeEncodePicture, to ready once deliver
// gives it a packet, and back to idle on fakeUnlockBitstream.
struct FakeBitstream
{
    std::vector<uint8_t> data;
    bool queued = false; // submitted, waiting for its picture
    bool ready = false;  // holds a picture not yet read
    uint64_t pts = 0;
    NV_ENC_PIC_TYPE type = NV_ENC_PIC_TYPE_P;
};

struct FakeSession
{
    // Codec and size come from fakeInitializeEncoder, and pixels from the input buffers.
    SoftwareVideoEncoder encoder;
    NV_ENC_CONFIG config = {};
    bool initialised = false;
    bool headersWritten = false;
    // Bitstream buffers in the order they were submitted. deliver fills them front first, so the
    // Nth packet out of the encoder lands in the Nth buffer still waiting.
    std::deque<FakeBitstream*> waiting;

    // Runs until the encoder has no packet left or no buffer is waiting. Any packet still held
    // stays in the encoder until a later call.
    void deliver()
    {
        while (encoder.hasPacket() && !waiting.empty())
        {
            SoftwarePacket p = encoder.takePacket();
            FakeBitstream* bs = waiting.front();
            waiting.pop_front();
            // The HEVC config is read when the profile GUID is HEVC Main; any other profile reads
            // the H.264 config.
            const bool repeat = sameGuid(config.profileGUID, NV_ENC_HEVC_PROFILE_MAIN_GUID)
                                    ? config.encodeCodecConfig.hevcConfig.repeatSPSPPS
                                    : config.encodeCodecConfig.h264Config.repeatSPSPPS;
            bs->data.clear();
            // Headers go in front of a key packet when the config asks for them on every IDR, or
            // when none has been written yet. headersWritten becomes true after the first packet
            // either way. So without repeatSPSPPS, headers appear only if the first packet is a
            // key packet.
            if (p.key && (repeat || !headersWritten))
                bs->data = encoder.headers();
            headersWritten = true;
            bs->data.insert(bs->data.end(), p.data.begin(), p.data.end());
            bs->pts = uint64_t(p.pts);
            // Only two picture types are reported: IDR for key packets and P for all others.
            bs->type = p.key ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P;
            bs->queued = false;
            bs->ready = true;
        }
    }
};

FakeSession* sessionOf(void* encoder)
{
    return (FakeSession*)encoder;
}

NVENCSTATUS NVENCAPI fakeOpenSession(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder)
{
    X264NvState& st = x264NvState();
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        // The version is recorded before the checks, so a test can read what the writer asked for
        // even when the open is refused.
        st.lastApiVersion = params->apiVersion;
    }
    if (params->version != NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER || params->apiVersion != NVENCAPI_VERSION)
        return NV_ENC_ERR_INVALID_VERSION;
    if (params->deviceType != NV_ENC_DEVICE_TYPE_CUDA || !params->device)
        return NV_ENC_ERR_INVALID_DEVICE;
    // A test can make the open fail with any status by setting openSessionStatus.
    if (st.openSessionStatus != NV_ENC_SUCCESS)
        return st.openSessionStatus;
    *encoder = new FakeSession;
    st.liveSessions++;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeGetEncodeGUIDCount(void*, uint32_t* count)
{
    *count = x264NvState().hevc ? 2 : 1;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeGetEncodeGUIDs(void*, GUID* guids, uint32_t size, uint32_t* count)
{
    const GUID all[] = {NV_ENC_CODEC_H264_GUID, NV_ENC_CODEC_HEVC_GUID};
    uint32_t n = x264NvState().hevc ? 2 : 1;
    // The caller's array must hold every GUID offered, or nothing is copied.
    if (size < n)
        return NV_ENC_ERR_INVALID_PARAM;
    memcpy(guids, all, n * sizeof(GUID));
    *count = n;
    return NV_ENC_SUCCESS;
}

// Six presets are offered, and any other preset GUID is refused by fakeGetPresetConfig.
const GUID offeredPresets[] = {NV_ENC_PRESET_DEFAULT_GUID, NV_ENC_PRESET_HP_GUID, NV_ENC_PRESET_HQ_GUID,
    NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID, NV_ENC_PRESET_LOW_LATENCY_HQ_GUID, NV_ENC_PRESET_LOW_LATENCY_HP_GUID};
const uint32_t offeredPresetCount = sizeof(offeredPresets) / sizeof(offeredPresets[0]);

NVENCSTATUS NVENCAPI fakeGetPresetCount(void*, GUID, uint32_t* count)
{
    *count = offeredPresetCount;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeGetPresetGUIDs(void*, GUID, GUID* guids, uint32_t size, uint32_t* count)
{
    // As with the codec GUIDs, a short array gets nothing copied and an error status.
    if (size < offeredPresetCount)
        return NV_ENC_ERR_INVALID_PARAM;
    memcpy(guids, offeredPresets, sizeof(offeredPresets));
    *count = offeredPresetCount;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeGetPresetConfig(void*, GUID, GUID preset, NV_ENC_PRESET_CONFIG* config)
{
    if (config->version != NV_ENC_PRESET_CONFIG_VER || config->presetCfg.version != NV_ENC_CONFIG_VER)
        return NV_ENC_ERR_INVALID_VERSION;
    // Scans all six offered presets.
    bool known = false;
    for (const GUID& g : offeredPresets)
        known = known || sameGuid(g, preset);
    if (!known)
        return NV_ENC_ERR_INVALID_PARAM;
    // Every known preset gets the same values; fields not set here keep what the caller passed in.
    // A frameIntervalP of 3 becomes 2 B-frames in fakeInitializeEncoder.
    NV_ENC_CONFIG& c = config->presetCfg;
    c.gopLength = 250;
    c.frameIntervalP = 3;
    c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_VBR;
    c.rcParams.averageBitRate = 5000000;
    c.rcParams.maxBitRate = 8000000;
    c.rcParams.vbvBufferSize = 8000000;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeInitializeEncoder(void* encoder, NV_ENC_INITIALIZE_PARAMS* params)
{
    FakeSession* session = sessionOf(encoder);
    if (params->version != NV_ENC_INITIALIZE_PARAMS_VER || !params->encodeConfig ||
        params->encodeConfig->version != NV_ENC_CONFIG_VER)
        return NV_ENC_ERR_INVALID_VERSION;
    // A second initialise on the same session is refused.
    if (session->initialised)
        return NV_ENC_ERR_INVALID_CALL;
    X264NvState& st = x264NvState();
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        // The saved copy drops the encodeConfig pointer so it holds no pointer into the caller's
        // memory; lastConfig keeps a copy of the config itself.
        st.lastInit = *params;
        st.lastInit.encodeConfig = nullptr;
        st.lastConfig = *params->encodeConfig;
        // The per-stream counters restart at each initialise, and the parameters are recorded
        // before the checks below, so refused parameters are still visible to the test.
        st.framesEncoded = 0;
        st.endOfStreamCount = 0;
        st.buffersCreated = 0;
    }
    // Only synchronous encoding with a nonzero frame rate is served.
    if (params->enableEncodeAsync || params->frameRateNum == 0 || params->frameRateDen == 0)
        return NV_ENC_ERR_INVALID_PARAM;
    session->config = *params->encodeConfig;
    const NV_ENC_CONFIG& c = session->config;
    SoftwareEncoderSettings s;
    s.codec = sameGuid(params->encodeGUID, NV_ENC_CODEC_HEVC_GUID) ? "hevc" : "h264";
    s.width = int(params->encodeWidth);
    s.height = int(params->encodeHeight);
    // the time stamps are frame numbers
    s.timeBaseNum = int(params->frameRateDen);
    s.timeBaseDen = int(params->frameRateNum);
    s.frameRateNum = int(params->frameRateNum);
    s.frameRateDen = int(params->frameRateDen);
    s.gopSize = int(c.gopLength);
    // For example, frameIntervalP 3 gives 2 B-frames. The baseline profile forces 0.
    s.bFrames = int(c.frameIntervalP) - 1;
    // Constant-QP mode passes a bit rate of 0; every other mode passes the average rate.
    s.bitRate = c.rcParams.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP ? 0 : c.rcParams.averageBitRate;
    // Only the three H.264 profile GUIDs are mapped. Any other profile leaves s.profile as the
    // settings set it by default.
    if (sameGuid(c.profileGUID, NV_ENC_H264_PROFILE_BASELINE_GUID))
    {
        s.profile = "baseline";
        s.bFrames = 0;
    }
    else if (sameGuid(c.profileGUID, NV_ENC_H264_PROFILE_MAIN_GUID))
        s.profile = "main";
    else if (sameGuid(c.profileGUID, NV_ENC_H264_PROFILE_HIGH_GUID))
        s.profile = "high";
    // A setup the software encoder refuses is reported as an unsupported parameter.
    if (!session->encoder.open(s))
        return NV_ENC_ERR_UNSUPPORTED_PARAM;
    session->initialised = true;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeCreateInputBuffer(void* encoder, NV_ENC_CREATE_INPUT_BUFFER* params)
{
    if (!sessionOf(encoder)->initialised)
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    // Only NV12 input buffers can be created.
    if (params->version != NV_ENC_CREATE_INPUT_BUFFER_VER || params->bufferFmt != NV_ENC_BUFFER_FORMAT_NV12)
        return NV_ENC_ERR_INVALID_PARAM;
    FakeInput* input = new FakeInput;
    input->width = params->width;
    input->height = params->height;
    // The pitch is rounded up to a multiple of 256, so the writer has to follow the pitch it is
    // given. For example, width 320 gets pitch 512.
    input->pitch = (params->width + 255) & ~255u; // wider than the picture
    // A Y plane of pitch times height bytes, followed by an interleaved UV plane of half that
    // height. For 320x240 that is 512 * 240 * 3 / 2 = 184320 bytes.
    input->data.assign(size_t(input->pitch) * input->height * 3 / 2, 0);
    params->inputBuffer = input;
    // liveInputBuffers is atomic and needs no lock, while buffersCreated is read under the state
    // mutex.
    x264NvState().liveInputBuffers++;
    std::lock_guard<std::mutex> lock(x264NvState().mutex);
    x264NvState().buffersCreated++;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeDestroyInputBuffer(void*, NV_ENC_INPUT_PTR buffer)
{
    delete (FakeInput*)buffer;
    x264NvState().liveInputBuffers--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeCreateBitstreamBuffer(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params)
{
    if (!sessionOf(encoder)->initialised)
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    if (params->version != NV_ENC_CREATE_BITSTREAM_BUFFER_VER)
        return NV_ENC_ERR_INVALID_VERSION;
    params->bitstreamBuffer = new FakeBitstream;
    x264NvState().liveBitstreamBuffers++;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeDestroyBitstreamBuffer(void* encoder, NV_ENC_OUTPUT_PTR buffer)
{
    FakeSession* session = sessionOf(encoder);
    FakeBitstream* bs = (FakeBitstream*)buffer;
    // Takes a queued buffer out of the waiting list, so deliver never writes into a buffer after
    // it is freed.
    for (auto it = session->waiting.begin(); it != session->waiting.end(); ++it)
        if (*it == bs)
        {
            session->waiting.erase(it);
            break;
        }
    delete bs;
    x264NvState().liveBitstreamBuffers--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeLockInputBuffer(void*, NV_ENC_LOCK_INPUT_BUFFER* params)
{
    FakeInput* input = (FakeInput*)params->inputBuffer;
    // A buffer already locked cannot be locked again.
    if (params->version != NV_ENC_LOCK_INPUT_BUFFER_VER || !input || input->locked)
        return NV_ENC_ERR_INVALID_PARAM;
    input->locked = true;
    // The writer writes straight into the buffer's vector, at the pitch returned here.
    params->bufferDataPtr = input->data.data();
    params->pitch = input->pitch;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeUnlockInputBuffer(void*, NV_ENC_INPUT_PTR buffer)
{
    FakeInput* input = (FakeInput*)buffer;
    if (!input || !input->locked)
        return NV_ENC_ERR_INVALID_PARAM;
    input->locked = false;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeEncodePicture(void* encoder, NV_ENC_PIC_PARAMS* params)
{
    FakeSession* session = sessionOf(encoder);
    X264NvState& st = x264NvState();
    if (!session->initialised)
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    if (params->version != NV_ENC_PIC_PARAMS_VER)
        return NV_ENC_ERR_INVALID_VERSION;
    // The whole encode runs under the state mutex, so counters and the recorded config are not
    // read halfway through an update.
    std::lock_guard<std::mutex> lock(st.mutex);
    // An end-of-stream call has no input. It flushes the software encoder and hands the remaining
    // packets to the buffers still waiting.
    if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS)
    {
        st.endOfStreamCount++;
        if (!session->encoder.flush())
            return NV_ENC_ERR_GENERIC;
        session->deliver();
        return NV_ENC_SUCCESS;
    }
    FakeInput* input = (FakeInput*)params->inputBuffer;
    FakeBitstream* bs = (FakeBitstream*)params->outputBitstream;
    if (!input || !bs || params->bufferFmt != NV_ENC_BUFFER_FORMAT_NV12 || params->inputWidth != input->width ||
        params->inputHeight != input->height)
        return NV_ENC_ERR_INVALID_PARAM;
    // Each kind of misuse is counted before the call is refused, so a test can assert that the
    // count stays zero.
    if (input->locked)
    {
        st.lockedInputsEncoded++;
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // A buffer still queued, or holding a picture not yet read, must not be submitted again.
    if (bs->queued || bs->ready)
    {
        st.overwrittenBitstreams++;
        return NV_ENC_ERR_INVALID_PARAM;
    }
    const uint8_t* y = input->data.data();
    // The UV plane starts pitch * height bytes after the Y plane, and both planes use the same
    // pitch.
    if (!session->encoder.encode(y, y + size_t(input->pitch) * input->height, int(input->pitch),
            int64_t(params->inputTimeStamp)))
        return NV_ENC_ERR_GENERIC;
    st.framesEncoded++;
    bs->queued = true;
    session->waiting.push_back(bs);
    session->deliver();
    // While any submitted buffer still lacks its picture, for example because the encoder holds
    // frames back for B-frames, the writer gets NEED_MORE_INPUT instead of success.
    return session->waiting.empty() ? NV_ENC_SUCCESS : NV_ENC_ERR_NEED_MORE_INPUT;
}

NVENCSTATUS NVENCAPI fakeLockBitstream(void*, NV_ENC_LOCK_BITSTREAM* params)
{
    FakeBitstream* bs = (FakeBitstream*)params->outputBitstream;
    if (params->version != NV_ENC_LOCK_BITSTREAM_VER || !bs)
        return NV_ENC_ERR_INVALID_PARAM;
    // Locking a buffer before deliver has filled it is counted as an early lock and gets
    // LOCK_BUSY.
    if (!bs->ready)
    {
        std::lock_guard<std::mutex> lock(x264NvState().mutex);
        x264NvState().earlyLocks++;
        return NV_ENC_ERR_LOCK_BUSY;
    }
    // The pointer points into the buffer's vector and is valid until fakeUnlockBitstream clears
    // it.
    params->bitstreamBufferPtr = bs->data.data();
    params->bitstreamSizeInBytes = uint32_t(bs->data.size());
    params->outputTimeStamp = bs->pts;
    params->pictureType = bs->type;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeUnlockBitstream(void*, NV_ENC_OUTPUT_PTR buffer)
{
    FakeBitstream* bs = (FakeBitstream*)buffer;
    if (!bs || !bs->ready)
        return NV_ENC_ERR_INVALID_PARAM;
    // Returns the buffer to idle so it can be submitted again.
    bs->ready = false;
    bs->data.clear();
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeGetSequenceParams(void* encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD* params)
{
    FakeSession* session = sessionOf(encoder);
    if (!session->initialised)
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    const std::vector<uint8_t>& h = session->encoder.headers();
    // The headers must fit in the caller's buffer, or nothing is copied.
    if (h.size() > params->inBufferSize)
        return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
    memcpy(params->spsppsBuffer, h.data(), h.size());
    *params->outSPSPPSPayloadSize = uint32_t(h.size());
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeDestroyEncoder(void* encoder)
{
    delete sessionOf(encoder);
    x264NvState().liveSessions--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI fakeCreateInstance(NV_ENCODE_API_FUNCTION_LIST* list)
{
    // Only the entries set below are filled in; the rest of the caller's list is left as it was.
    if (list->version != NV_ENCODE_API_FUNCTION_LIST_VER)
        return NV_ENC_ERR_INVALID_VERSION;
    list->nvEncOpenEncodeSessionEx = fakeOpenSession;
    list->nvEncGetEncodeGUIDCount = fakeGetEncodeGUIDCount;
    list->nvEncGetEncodeGUIDs = fakeGetEncodeGUIDs;
    list->nvEncGetEncodePresetCount = fakeGetPresetCount;
    list->nvEncGetEncodePresetGUIDs = fakeGetPresetGUIDs;
    list->nvEncGetEncodePresetConfig = fakeGetPresetConfig;
    list->nvEncInitializeEncoder = fakeInitializeEncoder;
    list->nvEncCreateInputBuffer = fakeCreateInputBuffer;
    list->nvEncDestroyInputBuffer = fakeDestroyInputBuffer;
    list->nvEncCreateBitstreamBuffer = fakeCreateBitstreamBuffer;
    list->nvEncDestroyBitstreamBuffer = fakeDestroyBitstreamBuffer;
    list->nvEncLockInputBuffer = fakeLockInputBuffer;
    list->nvEncUnlockInputBuffer = fakeUnlockInputBuffer;
    list->nvEncEncodePicture = fakeEncodePicture;
    list->nvEncLockBitstream = fakeLockBitstream;
    list->nvEncUnlockBitstream = fakeUnlockBitstream;
    list->nvEncGetSequenceParams = fakeGetSequenceParams;
    list->nvEncDestroyEncoder = fakeDestroyEncoder;
    return NV_ENC_SUCCESS;
}

class X264NvPlatform : public NvPlatform
{
public:
    bool loadCudaDriver(CudaDriverApi& api) override
    {
        // The table is cleared first, so when the CUDA driver is set as missing the caller gets no
        // stale entries.
        api = CudaDriverApi();
        if (x264NvState().cudaMissing)
            return false;
        api.cuInit = fakeCuInit;
        api.cuDeviceGetCount = fakeCuDeviceGetCount;
        api.cuDeviceGet = fakeCuDeviceGet;
        api.cuDeviceComputeCapability = fakeCuDeviceComputeCapability;
        api.cuCtxCreate = fakeCuCtxCreate;
        api.cuCtxPopCurrent = fakeCuCtxPopCurrent;
        api.cuCtxDestroy = fakeCuCtxDestroy;
        return true;
    }
    bool loadEncodeLibrary(NvEncodeAPICreateInstanceFunction* entry) override
    {
        *entry = nullptr;
        if (x264NvState().encodeLibraryMissing)
            return false;
        *entry = fakeCreateInstance;
        return true;
    }
    // Nothing was loaded, so there is nothing to release.
    void unload() override {}
};

} // namespace

NvPlatform* createX264NvPlatform()
{
    return new X264NvPlatform;
}

ScopedX264NvPlatform::ScopedX264NvPlatform()
{
    // The machine settings and the counters are reset, but the live* counts are not. Buffers or
    // sessions left over from an earlier test stay counted.
    X264NvState& st = x264NvState();
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.cudaMissing = false;
        st.encodeLibraryMissing = false;
        st.deviceCount = 1;
        st.computeMajor = 7;
        st.computeMinor = 5;
        st.openSessionStatus = NV_ENC_SUCCESS;
        st.hevc = true;
        st.lastInit = NV_ENC_INITIALIZE_PARAMS();
        st.lastConfig = NV_ENC_CONFIG();
        st.lastApiVersion = 0;
        st.buffersCreated = 0;
        st.framesEncoded = 0;
        st.endOfStreamCount = 0;
        st.overwrittenBitstreams = 0;
        st.earlyLocks = 0;
        st.lockedInputsEncoded = 0;
    }
    // The factory that was installed before is kept so the destructor can put it back.
    previous = setNvPlatformFactory(createX264NvPlatform);
}

ScopedX264NvPlatform::~ScopedX264NvPlatform()
{
    setNvPlatformFactory(previous);
}

} // namespace testing
} // namespace avp
