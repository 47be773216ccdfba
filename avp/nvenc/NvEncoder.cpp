/*
 * Encodes NV12 video on a hardware encoder bound to a CUDA context, using a ring of slots that
 * each hold one input buffer and one bitstream buffer. Init creates the context, the encoder and
 * the slots. For each frame, EncodeFrameNV12FirstStep locks the next slot and hands out its plane
 * pointers, finishing the oldest slot first when every slot is busy. The caller fills the planes,
 * then SubmitFrame unlocks the slot, encodes it and queues its pts. A flush sends end-of-stream
 * once and then drains one slot per call until NV_ENC_ERR_NEED_MORE_INPUT. fillIndex, finishIndex,
 * pending and lockedIndex describe the ring, and ptsQueue supplies decode time stamps;
 * nvWriteVideoFrame drives the encoder and writes packets to an FFmpeg muxer.
 */
#include "avp/nvenc/NvEncoder.h"

#include "avp/HardwareWriterCommon.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace avp
{

namespace
{

// Each slot's bitstream buffer is 2 MiB.
const uint32_t bitstreamBufferBytes = 2 * 1024 * 1024;

// With B-frames the ring has numB + 4 slots; otherwise its size comes from the count of 16x16
// macroblocks at the maximum size. 1280x720 has 45 x 80 = 3600 macroblocks, giving 32; 1920x1080
// has 68 x 120 = 8160, giving 16; 3840x2160 has 135 x 240 = 32400, giving 8; 4096x2160 has 34560,
// giving 4.
int bufferCountFor(int numB, int maxWidth, int maxHeight)
{
    if (numB > 0)
        return numB + 4;
    const int macroblocks = ((maxHeight + 15) / 16) * ((maxWidth + 15) / 16);
    if (macroblocks < 8160)
        return 32;
    if (macroblocks < 16384)
        return 16;
    if (macroblocks < 32768)
        return 8;
    return 4;
}

} // namespace

// A lockedIndex of -1 means no slot is locked for filling.
CNvEncoder::CNvEncoder()
    : platform(createNvPlatform()), cudaContext(nullptr), pictureStruct(NV_ENC_PIC_STRUCT_FRAME), encodeWidth(0),
      encodeHeight(0), frameIntervalP(1), roundedFrameRate(30), bufferCount(0), pending(0), fillIndex(0),
      finishIndex(0), lockedIndex(-1), eosSent(false), eosEvent(nullptr)
{
    hwEncoder.reset(new CNvHWEncoder(platform.get()));
    memset(&settings, 0, sizeof(settings));
}

// Deinitialize still needs hwEncoder and the loaded CUDA functions. The encoder is built on
// platform.get(), so it is reset before the platform.
CNvEncoder::~CNvEncoder()
{
    Deinitialize();
    hwEncoder.reset();
    platform.reset();
}

// Returns 0 on success, 3 for a device id beyond the device count, and 1 for any other failure; a
// negative id means device 0. With no devices, id 0 exceeds count - 1 = -1 and the result is 3.
int CNvEncoder::InitCuda(int deviceId)
{
    const char* functionName = "CNvEncoder::InitCuda";
    if (!platform || !platform->loadCudaDriver(cuda))
    {
        logPrintf("Error in %s, could not load the CUDA driver libcuda.so.1\n", functionName);
        return 1;
    }
    CUresult r = cuda.cuInit(0);
    if (r != CUDA_SUCCESS)
    {
        logPrintf("Error in %s, cuInit failed, error %d\n", functionName, int(r));
        return 1;
    }
    int count = 0;
    r = cuda.cuDeviceGetCount(&count);
    if (r != CUDA_SUCCESS)
    {
        logPrintf("Error in %s, cuDeviceGetCount failed, error %d\n", functionName, int(r));
        return 1;
    }
    if (deviceId < 0)
        deviceId = 0;
    if (deviceId > count - 1)
    {
        logPrintf("Error in %s, invalid Device Id = %d\n", functionName, deviceId);
        return 3;
    }
    CUdevice device = 0;
    r = cuda.cuDeviceGet(&device, deviceId);
    if (r != CUDA_SUCCESS)
    {
        logPrintf("Error in %s, cuDeviceGet failed, error %d\n", functionName, int(r));
        return 1;
    }
    int major = 0, minor = 0;
    r = cuda.cuDeviceComputeCapability(&major, &minor, device);
    if (r != CUDA_SUCCESS)
    {
        logPrintf("Error in %s, cuDeviceComputeCapability failed, error %d\n", functionName, int(r));
        return 1;
    }
    // Packs the version as major x 16 + minor: 2.1 gives 33 and is rejected, while 3.0 gives 48
    // and passes.
    if (((major << 4) + minor) <= 47)
    {
        logPrintf("Error in %s, GPU %d does not have NVENC capabilities exiting\n", functionName, deviceId);
        return 1;
    }
    CUcontext context = nullptr;
    r = cuda.cuCtxCreate(&context, 0, device);
    if (r != CUDA_SUCCESS)
    {
        logPrintf("Error in %s, cuCtxCreate failed, error %d\n", functionName, int(r));
        return 1;
    }
    // The new context is made current by cuCtxCreate; popping it leaves the calling thread as
    // before, and the context is kept for the encoder.
    CUcontext popped = nullptr;
    r = cuda.cuCtxPopCurrent(&popped);
    if (r != CUDA_SUCCESS)
    {
        logPrintf("Error in %s, cuCtxPopCurrent failed, error %d\n", functionName, int(r));
        cuda.cuCtxDestroy(context);
        return 1;
    }
    cudaContext = context;
    return 0;
}

// Returns 0 or 20. It deinitialises first, so calling it again replaces the previous session, and
// each failure also deinitialises. The maximum size defaults to the encode size, a rounded frame
// rate of -1 becomes 30, and frameIntervalP (numB + 1) is later subtracted to form decode time
// stamps.
int CNvEncoder::Init(const NvEncoderSettings& s, uint8_t* spsPps, int* size)
{
    const char* functionName = "CNvEncoder::Init";
    Deinitialize();
    if (s.width <= 0 || s.height <= 0)
    {
        logPrintf("Error in %s, width or height not valid\n", functionName);
        return 20;
    }
    settings = s;
    if (settings.maxWidth <= 0)
        settings.maxWidth = s.width;
    if (settings.maxHeight <= 0)
        settings.maxHeight = s.height;
    encodeWidth = uint32_t(s.width);
    encodeHeight = uint32_t(s.height);
    pictureStruct = s.pictureStruct;
    frameIntervalP = s.numB + 1;
    roundedFrameRate = s.roundedFrameRate == -1 ? 30 : s.roundedFrameRate;
    settings.roundedFrameRate = roundedFrameRate;

    if (InitCuda(s.deviceId) != 0)
    {
        logPrintf("Error in %s, cuda init failed\n", functionName);
        Deinitialize();
        return 20;
    }
    if (hwEncoder->Initialize(cudaContext, NV_ENC_DEVICE_TYPE_CUDA) != NV_ENC_SUCCESS)
    {
        logPrintf("Error in %s, hardware encoder init failed\n", functionName);
        Deinitialize();
        return 20;
    }
    const GUID preset = hwEncoder->presetGuidByName(settings.presetName,
        settings.codec == 0 ? NV_ENC_CODEC_H264_GUID : NV_ENC_CODEC_HEVC_GUID);
    if (hwEncoder->configureEncoder(settings, preset) != NV_ENC_SUCCESS)
    {
        logPrintf("Error in %s, hardware encoder create failed\n", functionName);
        Deinitialize();
        return 20;
    }
    // Must be set before AllocateIOBuffers, which sizes the ring from it.
    bufferCount = bufferCountFor(settings.numB, settings.maxWidth, settings.maxHeight);
    if (AllocateIOBuffers() != NV_ENC_SUCCESS)
    {
        logPrintf("Error in %s, io buffers allocate failed\n", functionName);
        Deinitialize();
        return 20;
    }
    ptsQueue.clear();
    // Copied only when both pointers are given; the caller's buffer must take up to 256 bytes.
    if (spsPps && size)
    {
        uint8_t buffer[256] = {0};
        uint32_t got = 0;
        if (hwEncoder->getSequenceParams(buffer, sizeof(buffer), &got) != NV_ENC_SUCCESS || got > sizeof(buffer))
        {
            logPrintf("Error in %s, could not get sps pps\n", functionName);
            Deinitialize();
            return 20;
        }
        memcpy(spsPps, buffer, got);
        *size = int(got);
    }
    return 0;
}

// A failure returns with some slots already holding buffers; Init then calls Deinitialize, which
// releases the slots.
NVENCSTATUS CNvEncoder::AllocateIOBuffers()
{
    ReleaseIOBuffers();
    try
    {
        slots.assign(bufferCount, NvBufferSlot());
    }
    catch (const std::bad_alloc&)
    {
        return NV_ENC_ERR_OUT_OF_MEMORY;
    }
    const NV_ENC_BUFFER_FORMAT format = settings.yuv444 ? NV_ENC_BUFFER_FORMAT_YUV444 : NV_ENC_BUFFER_FORMAT_NV12;
    for (NvBufferSlot& slot : slots)
    {
        NVENCSTATUS status = hwEncoder->createInputBuffer(encodeWidth, encodeHeight, format, &slot.inputBuffer);
        if (status != NV_ENC_SUCCESS)
            return status;
        slot.width = encodeWidth;
        slot.height = encodeHeight;
        slot.format = format;
        status = hwEncoder->createBitstreamBuffer(bitstreamBufferBytes, &slot.bitstreamBuffer);
        if (status != NV_ENC_SUCCESS)
            return status;
        slot.bitstreamSize = bitstreamBufferBytes;
    }
    pending = 0;
    fillIndex = 0;
    finishIndex = 0;
    lockedIndex = -1;
    eosSent = false;
    return NV_ENC_SUCCESS;
}

// Resets only the ring; eosSent and ptsQueue are left to the callers.
void CNvEncoder::ReleaseIOBuffers()
{
    for (NvBufferSlot& slot : slots)
    {
        hwEncoder->destroyInputBuffer(slot.inputBuffer);
        hwEncoder->destroyBitstreamBuffer(slot.bitstreamBuffer);
    }
    slots.clear();
    pending = 0;
    fillIndex = 0;
    finishIndex = 0;
    lockedIndex = -1;
}

// Waits for the oldest slot's output (doNotWait is 0). Its slot and its time queue entry are
// consumed even when the lock fails. The dts is the oldest queued pts minus frameIntervalP. With
// numB 2, frameIntervalP is 3 and frames are submitted with pts 0, 1, 2, ...; the first output
// gets dts -3 and the next -2, so dts rises by one per packet and stays below pts.
NVENCSTATUS CNvEncoder::FinishOldest(std::vector<uint8_t>& output, int64_t& outPts, int64_t& outDts, int& keyFrame,
    int& gotOutput)
{
    const char* functionName = "CNvEncoder::EncodeFrameNV12FirstStep";
    NvBufferSlot& slot = slots[finishIndex];
    if (!slot.bitstreamBuffer && !slot.eos)
    {
        logPrintf("bit stream buffer is null and eos flag is false\n");
        return NV_ENC_ERR_INVALID_PARAM;
    }
    NV_ENC_LOCK_BITSTREAM lock;
    memset(&lock, 0, sizeof(lock));
    lock.version = NV_ENC_LOCK_BITSTREAM_VER;
    lock.outputBitstream = slot.bitstreamBuffer;
    lock.doNotWait = 0;
    NVENCSTATUS status = hwEncoder->lockBitstream(&lock);
    if (status != NV_ENC_SUCCESS)
        logPrintf("%s line %d: lock bitstream function failed \n", "NvEncoder.cpp", __LINE__);
    else
    {
        const uint8_t* data = (const uint8_t*)lock.bitstreamBufferPtr;
        output.assign(data, data + lock.bitstreamSizeInBytes);
        outPts = int64_t(lock.outputTimeStamp);
        keyFrame = lock.pictureType == NV_ENC_PIC_TYPE_I || lock.pictureType == NV_ENC_PIC_TYPE_IDR;
        hwEncoder->unlockBitstream(slot.bitstreamBuffer);
        gotOutput = 1;
    }
    // the buffer is free again either way, and its entry of the time queue goes with it
    finishIndex = (finishIndex + 1) % bufferCount;
    pending--;
    if (ptsQueue.empty() || status != NV_ENC_SUCCESS)
    {
        logPrintf("Warning in %s, decode time stamp is incorrect\n", functionName);
        outDts = outPts - frameIntervalP;
    }
    else
        outDts = ptsQueue.front() - frameIntervalP;
    if (!ptsQueue.empty())
        ptsQueue.pop_front();
    return status;
}

// Refuses new frames while a slot is still locked or after end-of-stream. When all bufferCount
// slots are pending, the oldest is finished first, so this call can also return a packet. Only
// NV12 slots are filled, so yuv444 sessions are refused here.
NVENCSTATUS CNvEncoder::EncodeFrameNV12FirstStep(bool flush, int& gotOutput, std::vector<uint8_t>& output,
    int64_t& outPts, int64_t& outDts, int& keyFrame, uint8_t* planes[2], int pitches[2])
{
    const char* functionName = "CNvEncoder::EncodeFrameNV12FirstStep";
    gotOutput = 0;
    keyFrame = 0;
    if (!hwEncoder->encoderCreated() || slots.empty())
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    if (flush)
    {
        if (!eosSent)
        {
            NV_ENC_PIC_PARAMS params;
            memset(&params, 0, sizeof(params));
            params.version = NV_ENC_PIC_PARAMS_VER;
            params.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
            params.completionEvent = eosEvent;
            NVENCSTATUS status = hwEncoder->encodePicture(&params);
            if (status != NV_ENC_SUCCESS)
                return status;
            eosSent = true;
        }
        // Once every pending slot is drained, NV_ENC_ERR_NEED_MORE_INPUT tells the caller the
        // flush is complete.
        if (pending == 0)
            return NV_ENC_ERR_NEED_MORE_INPUT;
        return FinishOldest(output, outPts, outDts, keyFrame, gotOutput);
    }

    if (lockedIndex >= 0 || eosSent)
        return NV_ENC_ERR_INVALID_CALL;
    if (pending == bufferCount)
    {
        NVENCSTATUS status = FinishOldest(output, outPts, outDts, keyFrame, gotOutput);
        if (status != NV_ENC_SUCCESS)
            return status;
    }
    NvBufferSlot& slot = slots[fillIndex];
    if (slot.format != NV_ENC_BUFFER_FORMAT_NV12)
    {
        logPrintf("Error in %s, unsuppoted pixel type %d, only nv12 is supported now\n", functionName, int(slot.format));
        return NV_ENC_ERR_INVALID_PARAM;
    }
    void* data = nullptr;
    uint32_t pitch = 0;
    NVENCSTATUS status = hwEncoder->lockInputBuffer(slot.inputBuffer, &data, &pitch);
    if (status != NV_ENC_SUCCESS)
        return status;
    planes[0] = (uint8_t*)data;
    // The chroma plane follows pitch x height bytes of luma: with pitch 2048 and height 1080 it
    // starts at byte 2211840.
    planes[1] = (uint8_t*)data + size_t(pitch) * slot.height;
    pitches[0] = pitches[1] = int(pitch);
    // The slot counts as pending from the moment it is locked; SubmitFrame takes that back if
    // submission fails.
    lockedIndex = fillIndex;
    fillIndex = (fillIndex + 1) % bufferCount;
    pending++;
    return NV_ENC_SUCCESS;
}

// The locked slot is always the one just before fillIndex, so giveBack can rewind by one.
// NV_ENC_ERR_NEED_MORE_INPUT is a success here, because the encoder is holding frames back. pts is
// queued only on success, so the queue matches the slots that were submitted.
NVENCSTATUS CNvEncoder::SubmitFrame(int64_t pts)
{
    if (lockedIndex < 0)
        return NV_ENC_ERR_INVALID_CALL;
    NvBufferSlot& slot = slots[lockedIndex];
    lockedIndex = -1;
    auto giveBack = [&] {
        fillIndex = (fillIndex + bufferCount - 1) % bufferCount;
        pending--;
    };
    NVENCSTATUS status = hwEncoder->unlockInputBuffer(slot.inputBuffer);
    if (status != NV_ENC_SUCCESS)
    {
        giveBack();
        return status;
    }
    NV_ENC_PIC_PARAMS params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_PIC_PARAMS_VER;
    params.inputBuffer = slot.inputBuffer;
    params.outputBitstream = slot.bitstreamBuffer;
    params.bufferFmt = slot.format;
    params.inputWidth = encodeWidth;
    params.inputHeight = encodeHeight;
    params.pictureStruct = NV_ENC_PIC_STRUCT(pictureStruct);
    params.inputTimeStamp = uint64_t(pts);
    status = hwEncoder->encodePicture(&params);
    if (status != NV_ENC_SUCCESS && status != NV_ENC_ERR_NEED_MORE_INPUT)
    {
        giveBack();
        return status;
    }
    ptsQueue.push_back(pts);
    return NV_ENC_SUCCESS;
}

// Releases the slots and destroys the encoder before destroying the CUDA context it runs on, then
// clears the time queue, the slot count and the end-of-stream flag.
void CNvEncoder::Deinitialize()
{
    if (hwEncoder)
    {
        ReleaseIOBuffers();
        hwEncoder->destroyEncoder();
    }
    if (cudaContext)
    {
        CUresult r = cuda.cuCtxDestroy(cudaContext);
        if (r != CUDA_SUCCESS)
            logPrintf("Error in %s, cuCtxDestroy failed, error %d\n", "CNvEncoder::Deinitialize", int(r));
        cudaContext = nullptr;
    }
    ptsQueue.clear();
    bufferCount = 0;
    eosSent = false;
}

// A null frame means flush. Returns 0 when a frame was submitted or a packet was written, and 1
// otherwise, including when a flush has nothing left; a caller drains by flushing until 1.
int nvWriteVideoFrame(const AudioVideoFrame* frame, int64_t pts, int frameRateNum, int frameRateDen,
    AVFormatContext* formatContext, AVStream* stream, SwsContext* scaler, CNvEncoder& encoder,
    std::vector<uint8_t>& output)
{
    int gotOutput = 0, keyFrame = 0;
    int64_t outPts = 0, outDts = 0;
    uint8_t* planes[2] = {nullptr, nullptr};
    int pitches[2] = {0, 0};
    if (frame)
    {
        if (encoder.EncodeFrameNV12FirstStep(false, gotOutput, output, outPts, outDts, keyFrame, planes, pitches) !=
            NV_ENC_SUCCESS)
            return 1;
        // Writes the frame into the locked slot's planes between the lock and the submit.
        uploadNV12(*frame, scaler, planes[0], planes[1], pitches[0], frame->width, frame->height);
        if (encoder.SubmitFrame(pts) != NV_ENC_SUCCESS)
            return 1;
    }
    else if (encoder.EncodeFrameNV12FirstStep(true, gotOutput, output, outPts, outDts, keyFrame, planes, pitches) !=
             NV_ENC_SUCCESS)
        return 1;

    if (gotOutput)
    {
        PacketPtr packetHandle(av_packet_alloc());
        AVPacket* packet = packetHandle.get();
        if (!packet)
            return 1;
        // The packet points into output; no copy is made here.
        packet->data = output.data();
        packet->size = int(output.size());
        if (keyFrame)
            packet->flags |= AV_PKT_FLAG_KEY;
        // Encoder time stamps count frames, so the time base is den/num: 30000/1001 fps gives
        // 1001/30000, which is then rescaled to the stream's time base.
        const AVRational frameTime = {frameRateDen, frameRateNum};
        packet->pts = av_rescale_q(outPts, frameTime, stream->time_base);
        packet->dts = av_rescale_q(outDts, frameTime, stream->time_base);
        packet->stream_index = stream->index;
        int ret = av_interleaved_write_frame(formatContext, packet);
        if (ret != 0)
            return 1;
    }
    return frame || gotOutput ? 0 : 1;
}

} // namespace avp
