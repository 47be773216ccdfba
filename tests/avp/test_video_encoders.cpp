// What an encoder name means: the writer that encodes it and its codec, the name the live
// task opens its writers with and the pixel type it feeds them.

#include "avp/AudioVideoFrame.h"
#include "avp/VideoEncoders.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using avp::VideoWriterKind;

TEST(VideoEncoders, NamesGiveWriterCodecAndTheTasksFrames)
{
    struct Case
    {
        const char* name;
        VideoWriterKind kind;
        int codec; // with the writer of that kind
        const char* output;
        int pixelType;
    } cases[] = {
        {"h264", VideoWriterKind::Builtin, AV_CODEC_ID_H264, "h264", avp::PixelTypeYUV420P},
        {"libx264", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeYUV420P},
        {"h264_1", VideoWriterKind::Builtin2, AV_CODEC_ID_H264, "h264", avp::PixelTypeNV12},
        {"h264_qsv", VideoWriterKind::QuickSync, AV_CODEC_ID_H264, "h264_qsv", avp::PixelTypeNV12},
        {"mpeg2_qsv", VideoWriterKind::QuickSync, AV_CODEC_ID_MPEG2VIDEO, "h264", avp::PixelTypeNV12},
        {"nvenc_h264", VideoWriterKind::Nvenc, AV_CODEC_ID_H264, "nvenc_h264", avp::PixelTypeNV12},
        {"nvenc_hevc", VideoWriterKind::Nvenc, AV_CODEC_ID_HEVC, "h264", avp::PixelTypeNV12},
        // any other name: FFmpeg's encoders with the format's default codec; the task sends
        // NV12 frames to "h264"
        {"x265", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeNV12},
        {"mpeg4", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeNV12},
        {"", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeNV12},
        // compared exactly
        {"H264", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeNV12},
        {"H264_QSV", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeNV12},
        {"nvenc_h264 ", VideoWriterKind::Builtin, AV_CODEC_ID_NONE, "h264", avp::PixelTypeNV12},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(avp::videoWriterKind(c.name), c.kind) << c.name;
        EXPECT_EQ(avp::videoCodecId(c.kind, c.name), c.codec) << c.name;
        EXPECT_EQ(avp::outputVideoEncoder(c.name), c.output) << c.name;
        EXPECT_EQ(avp::outputPixelType(avp::isSoftwareH264(c.name)), c.pixelType) << c.name;
    }
    // a writer takes only its own names
    EXPECT_EQ(avp::videoCodecId(VideoWriterKind::Builtin, "h264_1"), AV_CODEC_ID_NONE);
    EXPECT_EQ(avp::videoCodecId(VideoWriterKind::Builtin2, "h264"), AV_CODEC_ID_NONE);
    EXPECT_EQ(avp::videoCodecId(VideoWriterKind::QuickSync, "nvenc_h264"), AV_CODEC_ID_NONE);
    EXPECT_EQ(avp::videoCodecId(VideoWriterKind::Nvenc, "h264_qsv"), AV_CODEC_ID_NONE);

    const char* chosen[] = {"h264", "h264", "h264_qsv", "nvenc_h264", "h264"};
    for (int choice = -1; choice <= 3; ++choice)
        EXPECT_STREQ(avp::chosenVideoEncoder(choice), chosen[choice + 1]) << choice;
}
