#pragma once

// What a video encoder name means, written once: which of the writer's video writers encodes
// it and with which codec, and how the live task names, chooses and feeds its encoders.
// Names are compared exactly (case and length).

#include <string>

namespace avp
{

// The video writers of the writer front, by the encoder names they take.
enum class VideoWriterKind
{
    Builtin,   // FFmpeg's encoders: every name not listed below ("h264" is FFmpeg's H.264)
    Builtin2,  // "h264_1": FFmpeg's H.264 with an encoder context of its own
    QuickSync, // "h264_qsv", "mpeg2_qsv"
    Nvenc      // "nvenc_h264", "nvenc_hevc"
};

// The writer that encodes a name.
VideoWriterKind videoWriterKind(const std::string& encoderName);

// FFmpeg codec id with which a writer of that kind encodes a name, 0 (AV_CODEC_ID_NONE) for a
// name the kind does not list: the built-in writers then take the output format's default
// video codec, the hardware writers refuse the name.
int videoCodecId(VideoWriterKind kind, const std::string& encoderName);

// The encoder of a user's choice (the live page's and the settings' code): 0 "h264"
// (software H.264), 1 "h264_qsv" (Quick Sync), 2 "nvenc_h264" (NVENC); any other "h264".
const char* chosenVideoEncoder(int choice);

// The encoder the live task opens an output's writer with: "h264_qsv" and "nvenc_h264"
// stay, every other name ("libx264", "x265", "") becomes "h264".
std::string outputVideoEncoder(const std::string& encoder);

// Whether the task's encoder argument is the software H.264 encoder: "h264" or "libx264".
bool isSoftwareH264(const std::string& encoder);

// Pixel type of the frames the task hands an output's writer: YUV420P for software H.264,
// which encodes them in place, NV12 for every other encoder (the hardware encoders' own;
// any other name's writer converts them).
int outputPixelType(bool softwareH264);

} // namespace avp
