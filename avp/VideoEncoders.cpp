/*
 * Maps encoder names to a video writer kind and an FFmpeg codec id through one table searched by
 * exact name, and maps the live task's encoder choices onto three offered names. videoWriterKind
 * and videoCodecId both look the name up in the same table, so an unlisted name gives the Builtin
 * kind and AV_CODEC_ID_NONE. outputPixelType gives YUV420P only to software H.264.
 */
#include "avp/VideoEncoders.h"

#include "avp/AudioVideoFrame.h"

#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace avp
{

namespace
{

struct VideoEncoderName
{
    const char* name;
    VideoWriterKind kind;
    int codecId;
};

// "h264" and "h264_1" both give H.264 but go to different writer kinds, so the kind, not the
// codec, picks the writer.
const VideoEncoderName encoderNames[] = {
    {"h264", VideoWriterKind::Builtin, AV_CODEC_ID_H264},
    {"h264_1", VideoWriterKind::Builtin2, AV_CODEC_ID_H264},
    {"h264_qsv", VideoWriterKind::QuickSync, AV_CODEC_ID_H264},
    {"mpeg2_qsv", VideoWriterKind::QuickSync, AV_CODEC_ID_MPEG2VIDEO},
    {"nvenc_h264", VideoWriterKind::Nvenc, AV_CODEC_ID_H264},
    {"nvenc_hevc", VideoWriterKind::Nvenc, AV_CODEC_ID_HEVC},
};

// The encoders the task offers, by the user's choice.
const char* const offeredEncoders[] = {"h264", "h264_qsv", "nvenc_h264"};

// The first exact match wins; an unlisted name, empty ones included, gives null.
const VideoEncoderName* findEncoder(const std::string& encoderName)
{
    for (const VideoEncoderName& e : encoderNames)
        if (encoderName == e.name)
            return &e;
    return nullptr;
}

} // namespace

VideoWriterKind videoWriterKind(const std::string& encoderName)
{
    const VideoEncoderName* e = findEncoder(encoderName);
    return e ? e->kind : VideoWriterKind::Builtin;
}

int videoCodecId(VideoWriterKind kind, const std::string& encoderName)
{
    const VideoEncoderName* e = findEncoder(encoderName);
    // The kind must match too: "h264_qsv" asked with Nvenc gives AV_CODEC_ID_NONE, which the
    // hardware writers refuse.
    return e && e->kind == kind ? e->codecId : AV_CODEC_ID_NONE;
}

const char* chosenVideoEncoder(int choice)
{
    // For example, choice 2 gives "nvenc_h264", while 3 or -1 gives "h264"; choice 0 takes the
    // fallback branch, which is the same entry.
    return choice > 0 && choice < int(std::size(offeredEncoders)) ? offeredEncoders[choice] : offeredEncoders[0];
}

std::string outputVideoEncoder(const std::string& encoder)
{
    for (const char* offered : offeredEncoders)
        if (encoder == offered)
            return encoder;
    return offeredEncoders[0];
}

bool isSoftwareH264(const std::string& encoder)
{
    return encoder == "h264" || encoder == "libx264";
}

int outputPixelType(bool softwareH264)
{
    return softwareH264 ? PixelTypeYUV420P : PixelTypeNV12;
}

} // namespace avp
