/*
 * Plugs the Quick Sync pipeline into the common hardware writer. Opening turns the bit rate into
 * kbit/s that fit the encoder's 16-bit field, fills the input parameters, initializes the pipeline
 * and returns the codec headers that the base writer needs. Each frame then goes through
 * qsvWriteVideoFrame with the stored frame-rate fraction, and closing shuts the pipeline down.
 */
#include "avp/qsv/QsvVideoStreamWriter.h"

#include "avp/HardwareVideoWriters.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avp
{

QsvVideoStreamWriter::QsvVideoStreamWriter()
    : HardwareVideoStreamWriter("avp::QsvVideoStreamWriter::open", "avp::QsvVideoStreamWriter::writeFrame", "qsv",
          VideoWriterKind::QuickSync)
{
}

QsvVideoStreamWriter::~QsvVideoStreamWriter()
{
    close();
}

bool QsvVideoStreamWriter::openEncoder(AVFormatContext*, int codecId, int width_, int height_, double frameRate_,
    int bitRate, const OptionList& options, std::vector<uint8_t>& headers)
{
    const char* functionName = openName;
    // the Media SDK takes kbit/s in 16 bits
    int kbps = bitRate / 1000;
    // For example, 80,000,000 bit/s gives 80000 kbit/s, which is clamped to 65535 so the mfxU16
    // cast below cannot wrap.
    if (kbps > 65535)
    {
        logPrintf("Warning in %s, bit rate %d kbit/s is above the encoder's limit, 65535 kbit/s used\n",
            functionName, kbps);
        kbps = 65535;
    }
    // A negative rate becomes 0, which setInputParams takes as a request for its default bit-rate
    // curve.
    if (kbps < 0)
        kbps = 0;
    QsvInputParams params;
    // Any codec other than H.264 is handed to the pipeline as MPEG-2.
    const mfxU32 pipelineCodec = codecId == AV_CODEC_ID_H264 ? MFX_CODEC_AVC : MFX_CODEC_MPEG2;
    if (!setInputParams(params, width_, height_, frameRate_, mfxU16(kbps), options, pipelineCodec))
    {
        logPrintf("Error in %s, failed to set input params.\n", functionName);
        return false;
    }

    // 128 bytes each matches the most that Init copies out per parameter set.
    mfxU8 sps[128], pps[128];
    int spsSize = 0, ppsSize = 0;
    if (pipeline.Init(params, sps, &spsSize, pps, &ppsSize) != MFX_ERR_NONE)
    {
        logPrintf("Error in %s, failed to init pipeline.\n", functionName);
        return false;
    }
    // frameRateNum and frameRateDen are kept for encodeFrame, which passes them with every frame.
    if (!frameRateToFraction(frameRate_, frameRateNum, frameRateDen, functionName))
        return false;

    // H.264: the sequence and the picture parameter set; MPEG-2: the sequence header
    headers.assign(sps, sps + spsSize);
    if (codecId == AV_CODEC_ID_H264)
        headers.insert(headers.end(), pps, pps + ppsSize);
    return true;
}

int QsvVideoStreamWriter::encodeFrame(const AudioVideoFrame* frame, int64_t pts)
{
    return qsvWriteVideoFrame(frame, pts, frameRateNum, frameRateDen, formatContext, stream, scaler.get(), pipeline);
}

void QsvVideoStreamWriter::closeEncoder()
{
    pipeline.Close();
}

std::unique_ptr<VideoStreamWriter> createQsvVideoStreamWriter()
{
    return std::unique_ptr<VideoStreamWriter>(new QsvVideoStreamWriter);
}

bool probeQsvEncoder()
{
    QsvInputParams params;
    if (!setInputParams(params, 320, 240, 30, 16960, OptionList()))
        return false;
    CEncodingPipeline pipeline;
    // Null outputs skip copying the parameter sets, since only whether the encoder initializes
    // matters here.
    const bool ok = pipeline.Init(params, nullptr, nullptr, nullptr, nullptr) == MFX_ERR_NONE;
    // Close is called on both outcomes before the result is returned.
    pipeline.Close();
    return ok;
}

} // namespace avp
