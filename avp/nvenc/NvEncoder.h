#pragma once

// The NVENC encoder of the writer: a CUDA context on the chosen GPU, the session, and a
// ring of input and bitstream buffers in system memory; frames go in with their
// presentation time and finished bitstreams come back in order.

#include "avp/AudioVideoFrame.h"
#include "avp/nvenc/NvHWEncoder.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct SwsContext;

namespace avp
{

struct NvBufferSlot
{
    NV_ENC_INPUT_PTR inputBuffer = nullptr;
    uint32_t width = 0, height = 0;
    NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_NV12;
    NV_ENC_OUTPUT_PTR bitstreamBuffer = nullptr;
    uint32_t bitstreamSize = 0;
    void* outputEvent = nullptr;
    bool waitOnEvent = false;
    bool eos = false;
};

class CNvEncoder
{
public:
    CNvEncoder();
    virtual ~CNvEncoder();
    CNvEncoder(const CNvEncoder&) = delete;
    CNvEncoder& operator=(const CNvEncoder&) = delete;

    // 0 on success, 20 on any failure (logged). With spsPps and size given, the sequence
    // headers (at most 256 bytes) are copied out.
    int Init(const NvEncoderSettings& settings, uint8_t* spsPps, int* size);
    // 0, 1 on a CUDA failure or a GPU below compute capability 3.0, 3 for a bad device id.
    int InitCuda(int deviceId);
    // Takes the next input buffer (finishing the oldest pending one first when all are
    // busy, which fills output) and gives its planes; with flush, sends the end of the
    // stream and finishes the oldest pending buffer instead.
    NVENCSTATUS EncodeFrameNV12FirstStep(bool flush, int& gotOutput, std::vector<uint8_t>& output,
        int64_t& outPts, int64_t& outDts, int& keyFrame, uint8_t* planes[2], int pitches[2]);
    // Submits the buffer taken by the last first step with presentation time pts.
    NVENCSTATUS SubmitFrame(int64_t pts);
    int PendingCount() const { return pending; }
    void Deinitialize();

    int BufferCount() const { return bufferCount; }
    const CNvHWEncoder* HardwareEncoder() const { return hwEncoder.get(); }

private:
    NVENCSTATUS AllocateIOBuffers();
    void ReleaseIOBuffers();
    // Finishes the oldest pending buffer into output; false when it gave no bitstream.
    NVENCSTATUS FinishOldest(std::vector<uint8_t>& output, int64_t& outPts, int64_t& outDts, int& keyFrame,
        int& gotOutput);

    std::unique_ptr<NvPlatform> platform;
    CudaDriverApi cuda;
    std::unique_ptr<CNvHWEncoder> hwEncoder;
    CUcontext cudaContext;
    int pictureStruct;
    uint32_t encodeWidth, encodeHeight;
    int frameIntervalP;
    int roundedFrameRate;
    std::deque<int64_t> ptsQueue;
    NvEncoderSettings settings;
    std::vector<NvBufferSlot> slots;
    int bufferCount;
    int pending;
    int fillIndex;
    int finishIndex;
    int lockedIndex; // buffer taken by the last first step, -1 when none
    bool eosSent;
    void* eosEvent;
};

// Sends frame (null drains) with presentation time pts (frame units) through the encoder
// and writes a finished bitstream, if one came out. 0 on success; 1 on a failure or, for a
// null frame, when nothing is left.
int nvWriteVideoFrame(const AudioVideoFrame* frame, int64_t pts, int frameRateNum, int frameRateDen,
    AVFormatContext* formatContext, AVStream* stream, SwsContext* scaler, CNvEncoder& encoder,
    std::vector<uint8_t>& output);

} // namespace avp
