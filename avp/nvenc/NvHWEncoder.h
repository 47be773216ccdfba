#pragma once

// The NVENC session: the library's function list, the encoder configuration taken from the
// settings, and thin wrappers over the buffer and encode calls.

#include "avp/AudioVideoGlobal.h"
#include "avp/nvenc/NvPlatform.h"

namespace avp
{

struct NvEncoderSettings
{
    int width, height;
    int maxWidth, maxHeight;            // 0: the size
    int frameRateNum, frameRateDen;
    int bitRate;                        // bit/s
    int maxBitRate;                     // VBV
    int vbvSize;
    int rcMode;                         // NV_ENC_PARAMS_RC_MODE
    int qp;
    float iQuantFactor, bQuantFactor, iQuantOffset, bQuantOffset;
    int profileIndex;                   // 1 baseline, 2 main, 3 high (H.264); 5 HEVC main
    GUID presetGUID;
    int codec;                          // 0 H.264, 1 HEVC
    int notStreaming;                   // 1 for a file output
    int intraRefreshEnable, intraRefreshPeriod, intraRefreshDuration;
    int invalidateRefFramesEnable;
    int roundedFrameRate;
    int numB;
    int pictureStruct;                  // 1 frame
    int deviceId;
    int yuv444;
    const char* presetName;             // null: the default preset
};

// Zeroes settings, sets the defaults and takes the size, rate, output kind and the options
// "preset", "profile" and "bf".
void setNvInputParams(NvEncoderSettings& settings, bool isH264, int width, int height, int frameRateNum,
    int frameRateDen, int bitRate, bool notStreaming, const OptionList& options);

class CNvHWEncoder
{
public:
    // platform is not owned; it must outlive the encoder.
    explicit CNvHWEncoder(NvPlatform* platform);
    virtual ~CNvHWEncoder();
    CNvHWEncoder(const CNvHWEncoder&) = delete;
    CNvHWEncoder& operator=(const CNvHWEncoder&) = delete;

    NVENCSTATUS Initialize(void* device, NV_ENC_DEVICE_TYPE deviceType);
    GUID presetGuidByName(const char* name, const GUID& codecGuid);
    NVENCSTATUS configureEncoder(const NvEncoderSettings& settings, const GUID& presetGuid);
    // Ends the session (and the encoder in it).
    void destroyEncoder();

    NVENCSTATUS createInputBuffer(uint32_t width, uint32_t height, NV_ENC_BUFFER_FORMAT format, NV_ENC_INPUT_PTR* buffer);
    NVENCSTATUS destroyInputBuffer(NV_ENC_INPUT_PTR buffer);
    NVENCSTATUS createBitstreamBuffer(uint32_t size, NV_ENC_OUTPUT_PTR* buffer);
    NVENCSTATUS destroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS lockInputBuffer(NV_ENC_INPUT_PTR buffer, void** data, uint32_t* pitch);
    NVENCSTATUS unlockInputBuffer(NV_ENC_INPUT_PTR buffer);
    NVENCSTATUS encodePicture(NV_ENC_PIC_PARAMS* params);
    NVENCSTATUS lockBitstream(NV_ENC_LOCK_BITSTREAM* params);
    NVENCSTATUS unlockBitstream(NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS getSequenceParams(uint8_t* buffer, uint32_t size, uint32_t* outSize);

    bool encoderCreated() const { return created; }
    const NV_ENC_INITIALIZE_PARAMS& initializeParams() const { return initParams; }
    const NV_ENC_CONFIG& encodeConfig() const { return config; }

private:
    bool hasGuid(const GUID* list, uint32_t count, const GUID& guid) const;

    void* encoder;
    NvPlatform* platform;
    bool libraryLoaded;
    NV_ENCODE_API_FUNCTION_LIST* api;
    uint32_t maxEncodeWidth, maxEncodeHeight;
    uint32_t encodeWidth, encodeHeight;
    NV_ENC_INITIALIZE_PARAMS initParams;
    NV_ENC_CONFIG config;
    bool created;
};

} // namespace avp
