/*
 * Connects the NVENC encoder to the shared hardware writer. The base class runs opening, writing
 * and closing, and calls openEncoder, encodeFrame and closeEncoder here. Those methods pass
 * settings and frames to a CNvEncoder member. probeNvEncoder starts a small throwaway H.264
 * session to find out whether NVENC can be initialised on this machine.
 */
#include "avp/nvenc/NvVideoStreamWriter.h"

#include "avp/HardwareVideoWriters.h"
#include "avp/StreamUrl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avp
{

NvVideoStreamWriter::NvVideoStreamWriter()
    : HardwareVideoStreamWriter("avp::NvVideoStreamWriter::open", "avp::NvVideoStreamWriter::writeFrame", "nvenc",
          VideoWriterKind::Nvenc)
{
}

// Closing here, before the base destructor runs, keeps any virtual call made while closing bound
// to this class's overrides.
NvVideoStreamWriter::~NvVideoStreamWriter()
{
    close();
}

bool NvVideoStreamWriter::openEncoder(AVFormatContext* formatContext_, int codecId, int width_, int height_,
    double frameRate_, int bitRate, const OptionList& options, std::vector<uint8_t>& headers)
{
    const char* functionName = openName;
    // network outputs repeat the parameter sets on every IDR frame
    const bool notStreaming = !isStreamingUrl(formatContext_ && formatContext_->url ? formatContext_->url : "");
    // frameRateNum and frameRateDen are kept as members because encodeFrame passes them to
    // nvWriteVideoFrame for every frame.
    if (!frameRateToFraction(frameRate_, frameRateNum, frameRateDen, functionName))
        return false;

    NvEncoderSettings settings;
    // The codec flag is true only for H.264, so any other codecId is set up as the encoder's other
    // codec.
    setNvInputParams(settings, codecId == AV_CODEC_ID_H264, width_, height_, frameRateNum, frameRateDen, bitRate,
        notStreaming, options);
    // Init writes the parameter sets into this 256-byte buffer and their length into spsPpsSize,
    // and only that many bytes are copied into headers.
    uint8_t spsPps[256];
    int spsPpsSize = 0;
    if (nvEncoder.Init(settings, spsPps, &spsPpsSize) != 0)
    {
        logPrintf("Error in %s, failed to init nv encoder\n", functionName);
        return false;
    }
    headers.assign(spsPps, spsPps + spsPpsSize);
    return true;
}

int NvVideoStreamWriter::encodeFrame(const AudioVideoFrame* frame, int64_t pts)
{
    return nvWriteVideoFrame(frame, pts, frameRateNum, frameRateDen, formatContext, stream, scaler.get(), nvEncoder, output);
}

void NvVideoStreamWriter::closeEncoder()
{
    nvEncoder.Deinitialize();
}

std::unique_ptr<VideoStreamWriter> createNvVideoStreamWriter()
{
    return std::unique_ptr<VideoStreamWriter>(new NvVideoStreamWriter);
}

bool probeNvEncoder()
{
    NvEncoderSettings settings;
    // A 320x240 H.264 stream at 30/1 frames per second and 1,000,000 bit/s. The encoder is
    // deinitialised whether Init succeeded or not, so a probe leaves no session open.
    setNvInputParams(settings, true, 320, 240, 30, 1, 1000000, true, OptionList());
    CNvEncoder encoder;
    const bool ok = encoder.Init(settings, nullptr, nullptr) == 0;
    encoder.Deinitialize();
    return ok;
}

} // namespace avp
