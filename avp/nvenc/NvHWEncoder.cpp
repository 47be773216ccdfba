/*
 * Builds encoder settings from options and drives an NVENC session. Initialize loads the encode
 * library through the platform, fills the function list and opens a session on the given device.
 * presetGuidByName and configureEncoder then check the codec and preset against what the session
 * offers, and initialise the encoder from the preset's configuration with the settings laid over
 * it. The buffer, lock, encode and sequence-header methods pass straight through to the function
 * list, so Initialize must have succeeded before they are used. The destructor ends the session,
 * frees the function list and unloads the library if it was loaded.
 */
#include "avp/nvenc/NvHWEncoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

// The classic presets are the ones this encoder names; the headers mark them deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace avp
{

namespace
{

// Names this source in the log lines that also print a line number.
const char* const sourceName = "NvHWEncoder.cpp";

// Compares the whole GUID byte for byte.
bool sameGuid(const GUID& a, const GUID& b)
{
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}

} // namespace

void setNvInputParams(NvEncoderSettings& s, bool isH264, int width, int height, int frameRateNum,
    int frameRateDen, int bitRate, bool notStreaming, const OptionList& options)
{
    // Zeroing first leaves every field not set below at 0 or null: no B frames, maxWidth and
    // maxHeight 0 (meaning the size), 4:2:0, and presetName null (the default preset).
    memset(&s, 0, sizeof(s));
    s.rcMode = NV_ENC_PARAMS_RC_CBR;
    s.qp = 28;
    s.iQuantFactor = -0.8f;
    s.bQuantFactor = 1.25f;
    s.iQuantOffset = 0;
    s.bQuantOffset = 1.25f;
    s.presetGUID = NV_ENC_PRESET_DEFAULT_GUID;
    s.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
    s.width = width;
    s.height = height;
    s.frameRateNum = frameRateNum;
    s.frameRateDen = frameRateDen;
    s.bitRate = bitRate;
    s.notStreaming = notStreaming ? 1 : 0;
    s.codec = isH264 ? 0 : 1;
    // profileIndex 3 is H.264 High and 5 is HEVC Main; the profile option can change only the
    // H.264 one.
    s.profileIndex = isH264 ? 3 : 5;
    // The rate rounded to the nearest integer, later used as GOP and IDR period; for example
    // 30000/1001 gives 29.97 + 0.5 = 30.47, so 30. A denominator of zero or less gives -1.
    s.roundedFrameRate = frameRateDen > 0 ? int(double(frameRateNum) / frameRateDen + 0.5) : -1;

    // Options are applied in order, so a later key overrides an earlier one; unknown keys and
    // unknown values leave the setting as it was, and bf goes through atoi, so a non-number gives
    // 0 B frames.
    for (const auto& option : options)
    {
        const std::string& key = option.first;
        const std::string& value = option.second;
        if (key == "preset")
        {
            // x264-style speed names are folded onto the preset names presetGuidByName knows:
            // slower ones to hq, faster ones to hp, medium and default back to the default preset.
            if (value == "slow" || value == "slower" || value == "veryslow" || value == "hq")
                s.presetName = "hq";
            else if (value == "medium" || value == "default")
                s.presetName = nullptr;
            else if (value == "fast" || value == "faster" || value == "veryfast" || value == "superfast" ||
                     value == "ultrafast" || value == "hp")
                s.presetName = "hp";
            else if (value == "llhq")
                s.presetName = "lowLatencyHQ";
            else if (value == "llhp")
                s.presetName = "lowLatencyHP";
        }
        else if (key == "profile")
        {
            // HEVC stays at Main whatever the value.
            if (!isH264)
                s.profileIndex = 5;
            else if (value == "baseline")
                s.profileIndex = 1;
            else if (value == "main")
                s.profileIndex = 2;
            else if (value == "high")
                s.profileIndex = 3;
        }
        else if (key == "bf")
            s.numB = atoi(value.c_str());
    }
}

// Nothing is loaded or opened here; the parameter blocks are zeroed so initializeParams and
// encodeConfig read as empty before configureEncoder.
CNvHWEncoder::CNvHWEncoder(NvPlatform* platform_)
    : encoder(nullptr), platform(platform_), libraryLoaded(false), api(nullptr), maxEncodeWidth(0),
      maxEncodeHeight(0), encodeWidth(0), encodeHeight(0), created(false)
{
    memset(&initParams, 0, sizeof(initParams));
    memset(&config, 0, sizeof(config));
}

CNvHWEncoder::~CNvHWEncoder()
{
    // The session is ended before the function list it calls through is freed and before the
    // library is unloaded.
    destroyEncoder();
    delete api;
    api = nullptr;
    // Unloads whenever Initialize got the library loaded, even if a later step of it failed.
    if (platform && libraryLoaded)
        platform->unload();
}

NVENCSTATUS CNvHWEncoder::Initialize(void* device, NV_ENC_DEVICE_TYPE deviceType)
{
    const char* functionName = "CNvHWEncoder::Initialize";
    NvEncodeAPICreateInstanceFunction createInstance = nullptr;
    // Every failure to reach the library or its entry point is reported as
    // NV_ENC_ERR_OUT_OF_MEMORY.
    if (!platform || !platform->loadEncodeLibrary(&createInstance))
    {
        logPrintf("Error in %s, failed to load library nvEncodeAPI(64).dll\n", functionName);
        return NV_ENC_ERR_OUT_OF_MEMORY;
    }
    // Set before the entry point is checked, so the destructor unloads the library after any later
    // failure too.
    libraryLoaded = true;
    if (!createInstance)
    {
        logPrintf("Error in %s, failed to get function NvEncodeAPICreateInstance\n", functionName);
        return NV_ENC_ERR_OUT_OF_MEMORY;
    }
    // The function list is allocated once and reused if Initialize runs again; it is cleared and
    // given its version before each fill.
    if (!api)
        api = new (std::nothrow) NV_ENCODE_API_FUNCTION_LIST;
    if (!api)
    {
        logPrintf("Error in %s, failed to alloc memory for NV_ENCODE_API_FUNCTION_LIST\n", functionName);
        return NV_ENC_ERR_OUT_OF_MEMORY;
    }
    memset(api, 0, sizeof(*api));
    api->version = NV_ENCODE_API_FUNCTION_LIST_VER;
    NVENCSTATUS status = createInstance(api);
    if (status != NV_ENC_SUCCESS)
    {
        logPrintf("Error in %s, failed to create instance of nvenc api\n", functionName);
        return status;
    }

    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS open;
    memset(&open, 0, sizeof(open));
    open.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    open.device = device;
    open.deviceType = deviceType;
    open.apiVersion = NVENCAPI_VERSION;
    // A missing open call counts as an invalid call instead of being called through null.
    status = api->nvEncOpenEncodeSessionEx ? api->nvEncOpenEncodeSessionEx(&open, &encoder) : NV_ENC_ERR_INVALID_CALL;
    if (status != NV_ENC_SUCCESS)
    {
        // encoder is left null on failure, so destroyEncoder, presetGuidByName and
        // configureEncoder treat the session as not open.
        encoder = nullptr;
        logPrintf("Error in %s, failed to open nvenc encode session\n", functionName);
        return status;
    }
    return NV_ENC_SUCCESS;
}

// Linear scan of the first count entries.
bool CNvHWEncoder::hasGuid(const GUID* list, uint32_t count, const GUID& guid) const
{
    for (uint32_t i = 0; i < count; i++)
        if (sameGuid(list[i], guid))
            return true;
    return false;
}

// Maps a preset name to its GUID case-insensitively and keeps it only if the session offers it for
// codecGuid; a null name means the default preset, checked the same way. An unknown name, a closed
// session, a failed query or a preset not offered all give the default preset GUID.
GUID CNvHWEncoder::presetGuidByName(const char* name, const GUID& codecGuid)
{
    GUID guid = NV_ENC_PRESET_DEFAULT_GUID;
    if (name)
    {
        if (strcasecmp(name, "hq") == 0)
            guid = NV_ENC_PRESET_HQ_GUID;
        else if (strcasecmp(name, "lowLatencyHP") == 0)
            guid = NV_ENC_PRESET_LOW_LATENCY_HP_GUID;
        else if (strcasecmp(name, "hp") == 0)
            guid = NV_ENC_PRESET_HP_GUID;
        else if (strcasecmp(name, "lowLatencyHQ") == 0)
            guid = NV_ENC_PRESET_LOW_LATENCY_HQ_GUID;
        else if (strcasecmp(name, "lossless") == 0)
            guid = NV_ENC_PRESET_LOSSLESS_HP_GUID;
        else
        {
            logPrintf("%s line %d: Unsupported preset guid %s\n", sourceName, __LINE__, name);
            // An unknown name returns here, before the offered list is queried.
            return NV_ENC_PRESET_DEFAULT_GUID;
        }
    }
    // the preset must be one the encoder offers for the codec
    uint32_t count = 0;
    if (!encoder || api->nvEncGetEncodePresetCount(encoder, codecGuid, &count) != NV_ENC_SUCCESS)
        return NV_ENC_PRESET_DEFAULT_GUID;
    // Sized by the count query; got from the second query may be smaller and is what is searched.
    std::vector<GUID> presets(count);
    uint32_t got = 0;
    if (count == 0 ||
        api->nvEncGetEncodePresetGUIDs(encoder, codecGuid, presets.data(), count, &got) != NV_ENC_SUCCESS ||
        !hasGuid(presets.data(), got, guid))
    {
        logPrintf("%s line %d: Unsupported preset guid %s\n", sourceName, __LINE__, name ? name : "default");
        return NV_ENC_PRESET_DEFAULT_GUID;
    }
    return guid;
}

NVENCSTATUS CNvHWEncoder::configureEncoder(const NvEncoderSettings& s, const GUID& presetGuid)
{
    if (!encoder)
        return NV_ENC_ERR_NO_ENCODE_DEVICE;
    // A maximum of 0 or less means the encode size; for example 1920x1080 with maxWidth 0 gives a
    // maximum of 1920x1080.
    const int maxWidth = s.maxWidth > 0 ? s.maxWidth : s.width;
    const int maxHeight = s.maxHeight > 0 ? s.maxHeight : s.height;
    // Rejects an empty size or a maximum below the size before any driver call.
    if (s.width <= 0 || s.height <= 0 || maxWidth < s.width || maxHeight < s.height)
        return NV_ENC_ERR_INVALID_PARAM;
    if (s.yuv444 && s.codec == 1)
    {
        logPrintf("%s line %d: 444 is not supported with HEVC \n", sourceName, __LINE__);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    const GUID codecGuid = s.codec == 0 ? NV_ENC_CODEC_H264_GUID : NV_ENC_CODEC_HEVC_GUID;
    uint32_t codecCount = 0;
    // The codec must be among those the session reports; with none reported got stays 0, the
    // search fails and the result is NV_ENC_ERR_UNSUPPORTED_PARAM, while a failed query returns
    // its own status.
    NVENCSTATUS status = api->nvEncGetEncodeGUIDCount(encoder, &codecCount);
    std::vector<GUID> codecs(codecCount);
    uint32_t got = 0;
    if (status == NV_ENC_SUCCESS && codecCount)
        status = api->nvEncGetEncodeGUIDs(encoder, codecs.data(), codecCount, &got);
    if (status != NV_ENC_SUCCESS || !hasGuid(codecs.data(), got, codecGuid))
    {
        logPrintf("%s line %d: codec not supported \n", sourceName, __LINE__);
        return status != NV_ENC_SUCCESS ? status : NV_ENC_ERR_UNSUPPORTED_PARAM;
    }

    // The sizes are stored only once the codec is accepted.
    maxEncodeWidth = uint32_t(maxWidth);
    maxEncodeHeight = uint32_t(maxHeight);
    encodeWidth = uint32_t(s.width);
    encodeHeight = uint32_t(s.height);

    // Both blocks are rebuilt from zero on each call, so nothing from an earlier configuration
    // remains.
    memset(&initParams, 0, sizeof(initParams));
    memset(&config, 0, sizeof(config));
    initParams.version = NV_ENC_INITIALIZE_PARAMS_VER;
    initParams.encodeGUID = codecGuid;
    initParams.presetGUID = presetGuid;
    initParams.encodeWidth = encodeWidth;
    initParams.encodeHeight = encodeHeight;
    initParams.darWidth = encodeWidth;
    initParams.darHeight = encodeHeight;
    initParams.frameRateNum = uint32_t(s.frameRateNum);
    initParams.frameRateDen = uint32_t(s.frameRateDen);
    // Synchronous mode with picture types decided by the encoder; the display aspect equals the
    // encode size, so pixels are square.
    initParams.enableEncodeAsync = 0;
    initParams.enablePTD = 1;
    initParams.reportSliceOffsets = 0;
    initParams.enableSubFrameWrite = 0;
    initParams.maxEncodeWidth = maxEncodeWidth;
    initParams.maxEncodeHeight = maxEncodeHeight;

    NV_ENC_PRESET_CONFIG presetConfig;
    memset(&presetConfig, 0, sizeof(presetConfig));
    presetConfig.version = NV_ENC_PRESET_CONFIG_VER;
    presetConfig.presetCfg.version = NV_ENC_CONFIG_VER;
    // Starts from the preset's own configuration; only the fields set below differ from it.
    status = api->nvEncGetEncodePresetConfig(encoder, codecGuid, presetGuid, &presetConfig);
    if (status != NV_ENC_SUCCESS)
    {
        logPrintf("%s line %d: nvEncGetEncodePresetConfig returned failure", sourceName, __LINE__);
        return status;
    }
    config = presetConfig.presetCfg;
    config.version = NV_ENC_CONFIG_VER;
    config.gopLength = uint32_t(s.roundedFrameRate);
    config.frameIntervalP = s.numB + 1;
    config.frameFieldMode = s.pictureStruct == NV_ENC_PIC_STRUCT_FRAME ? NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME
                                                                        : NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD;
    config.mvPrecision = NV_ENC_MV_PRECISION_QUARTER_PEL;

    NV_ENC_RC_PARAMS& rc = config.rcParams;
    // With a bit rate or maximum bit rate the chosen rate-control mode is used, and the initial
    // VBV delay is 90% of the buffer, so 1000000 bits gives 900000. With neither, constant QP uses
    // qp for I, P and B.
    if (s.bitRate || s.maxBitRate)
    {
        rc.rateControlMode = NV_ENC_PARAMS_RC_MODE(s.rcMode);
        rc.averageBitRate = uint32_t(s.bitRate);
        rc.maxBitRate = uint32_t(s.maxBitRate);
        rc.vbvBufferSize = uint32_t(s.vbvSize);
        rc.vbvInitialDelay = uint32_t(s.vbvSize) * 9 / 10;
    }
    else
    {
        rc.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
        rc.constQP.qpInterP = rc.constQP.qpInterB = rc.constQP.qpIntra = uint32_t(s.qp);
    }
    if (s.rcMode == NV_ENC_PARAMS_RC_VBR || s.rcMode == NV_ENC_PARAMS_RC_VBR_MINQP ||
        s.rcMode == NV_ENC_PARAMS_RC_VBR_HQ)
    {
        rc.enableInitialRCQP = 1;
        rc.initialRCQP.qpInterP = uint32_t(s.qp);
        rc.initialRCQP.qpIntra = uint32_t(s.qp * std::fabs(s.iQuantFactor) + s.iQuantOffset);
        rc.initialRCQP.qpInterB = uint32_t(s.qp * std::fabs(s.bQuantFactor) + s.bQuantOffset);
    }

    if (s.codec == 0)
    {
        NV_ENC_CONFIG_H264& h264 = config.encodeCodecConfig.h264Config;
        h264.chromaFormatIDC = s.yuv444 ? 3 : 1;
        h264.idrPeriod = uint32_t(s.roundedFrameRate);
        // For a stream, SPS and PPS are repeated with each IDR; for a file the preset's choice
        // stands.
        if (!s.notStreaming)
        {
            h264.repeatSPSPPS = 1;
            h264.disableSPSPPS = 0;
        }
        // 4:4:4 forces High 4:4:4; a profileIndex other than 1 to 3 keeps the preset's profile.
        if (s.yuv444)
            config.profileGUID = NV_ENC_H264_PROFILE_HIGH_444_GUID;
        else if (s.profileIndex == 1)
            config.profileGUID = NV_ENC_H264_PROFILE_BASELINE_GUID;
        else if (s.profileIndex == 2)
            config.profileGUID = NV_ENC_H264_PROFILE_MAIN_GUID;
        else if (s.profileIndex == 3)
            config.profileGUID = NV_ENC_H264_PROFILE_HIGH_GUID;
    }
    else
    {
        NV_ENC_CONFIG_HEVC& hevc = config.encodeCodecConfig.hevcConfig;
        hevc.chromaFormatIDC = 1;
        hevc.idrPeriod = uint32_t(s.roundedFrameRate);
        if (!s.notStreaming)
        {
            hevc.repeatSPSPPS = 1;
            hevc.disableSPSPPS = 0;
        }
        config.profileGUID = NV_ENC_HEVC_PROFILE_MAIN_GUID;
    }
    // initParams points at the member config, so the two stay valid together for the encoder's
    // lifetime.
    initParams.encodeConfig = &config;

    status = api->nvEncInitializeEncoder(encoder, &initParams);
    if (status != NV_ENC_SUCCESS)
    {
        logPrintf("%s line %d: Encode Session Initialization failed", sourceName, __LINE__);
        return status;
    }
    // created turns true only after the encoder initialises; destroyEncoder clears it.
    created = true;
    return NV_ENC_SUCCESS;
}

void CNvHWEncoder::destroyEncoder()
{
    // the session is ended also when no encoder was initialised in it
    if (encoder && api && api->nvEncDestroyEncoder)
        api->nvEncDestroyEncoder(encoder);
    // Cleared even when nothing was open, so a second call does nothing.
    encoder = nullptr;
    created = false;
}

NVENCSTATUS CNvHWEncoder::createInputBuffer(uint32_t width, uint32_t height, NV_ENC_BUFFER_FORMAT format,
    NV_ENC_INPUT_PTR* buffer)
{
    NV_ENC_CREATE_INPUT_BUFFER p;
    memset(&p, 0, sizeof(p));
    p.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
    p.width = width;
    p.height = height;
    // The buffer lives in cached system memory; on failure the handle handed back is null.
    p.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
    p.bufferFmt = format;
    NVENCSTATUS status = api->nvEncCreateInputBuffer(encoder, &p);
    *buffer = status == NV_ENC_SUCCESS ? p.inputBuffer : nullptr;
    return status;
}

NVENCSTATUS CNvHWEncoder::destroyInputBuffer(NV_ENC_INPUT_PTR buffer)
{
    // A null handle, as left by a failed create, does nothing and reports success.
    return buffer ? api->nvEncDestroyInputBuffer(encoder, buffer) : NV_ENC_SUCCESS;
}

NVENCSTATUS CNvHWEncoder::createBitstreamBuffer(uint32_t size, NV_ENC_OUTPUT_PTR* buffer)
{
    NV_ENC_CREATE_BITSTREAM_BUFFER p;
    memset(&p, 0, sizeof(p));
    p.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
    p.size = size;
    p.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
    NVENCSTATUS status = api->nvEncCreateBitstreamBuffer(encoder, &p);
    *buffer = status == NV_ENC_SUCCESS ? p.bitstreamBuffer : nullptr;
    return status;
}

NVENCSTATUS CNvHWEncoder::destroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer)
{
    return buffer ? api->nvEncDestroyBitstreamBuffer(encoder, buffer) : NV_ENC_SUCCESS;
}

NVENCSTATUS CNvHWEncoder::lockInputBuffer(NV_ENC_INPUT_PTR buffer, void** data, uint32_t* pitch)
{
    NV_ENC_LOCK_INPUT_BUFFER p;
    memset(&p, 0, sizeof(p));
    p.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
    p.inputBuffer = buffer;
    // data and pitch are copied out whatever the status, so the caller checks the status before
    // using them.
    NVENCSTATUS status = api->nvEncLockInputBuffer(encoder, &p);
    *data = p.bufferDataPtr;
    *pitch = p.pitch;
    return status;
}

NVENCSTATUS CNvHWEncoder::unlockInputBuffer(NV_ENC_INPUT_PTR buffer)
{
    return api->nvEncUnlockInputBuffer(encoder, buffer);
}

NVENCSTATUS CNvHWEncoder::encodePicture(NV_ENC_PIC_PARAMS* params)
{
    return api->nvEncEncodePicture(encoder, params);
}

NVENCSTATUS CNvHWEncoder::lockBitstream(NV_ENC_LOCK_BITSTREAM* params)
{
    return api->nvEncLockBitstream(encoder, params);
}

NVENCSTATUS CNvHWEncoder::unlockBitstream(NV_ENC_OUTPUT_PTR buffer)
{
    return api->nvEncUnlockBitstream(encoder, buffer);
}

NVENCSTATUS CNvHWEncoder::getSequenceParams(uint8_t* buffer, uint32_t size, uint32_t* outSize)
{
    NV_ENC_SEQUENCE_PARAM_PAYLOAD p;
    memset(&p, 0, sizeof(p));
    p.version = NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER;
    // The driver writes at most size bytes into buffer and stores the payload length through
    // outSize.
    p.inBufferSize = size;
    p.spsppsBuffer = buffer;
    p.outSPSPPSPayloadSize = outSize;
    return api->nvEncGetSequenceParams(encoder, &p);
}

} // namespace avp
