#pragma once

// Rules of the two outputs of the live task (live stream and recording): accepted sizes by
// projection, cube layouts, encoder and preset names, container formats and recording paths.

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "platform/gpu/GpuMat.h"

#include <ctime>
#include <memory>
#include <string>

class PinnedFramePool;

// Projection of an output: 0 equirectangular, 1 cube 6x1, 2 cube 3x2, 3 cube 180.
// Sizes: 1 width = 6 x height, 2 2 x width = 3 x height, 3 3 x width = 5 x height, any
// other type runs as 0 and needs width = 2 x height. Both sizes must be positive.
// acceptedType receives the type the output runs with (0 for an unknown type).
bool checkOutputSize(int panoType, int width, int height, int& acceptedType);

// Face size of a cube output of the given height, or 0 for an equirectangular output.
int cubeFaceSize(int panoType, int height);
// Cube layout code of a cube projection (CubeType6x1, CubeType3x2, CubeType180), else -1.
int cubeLayoutOf(int panoType);

// Builds the two CV_32FC1 lookup maps of a cube output for a panorama of panoHeight rows.
void makeCubeMaps(int panoType, int height, int panoHeight, gpu::GpuMat& mapX, gpu::GpuMat& mapY);

// "h264" and "libx264" select the software encoder (YUV420P frames), the rest NV12.
bool isSoftwareH264(const std::string& encoder);
// Presets other than the nine known ones become "veryfast" (case-sensitive).
std::string normalizePreset(const std::string& preset);
// Encoder name for the live writer: "h264_qsv" and "nvenc_h264" stay, the rest is "h264".
std::string liveVideoEncoder(const std::string& encoder);
// Encoder name for recordings: "h264", "h264_qsv" and "nvenc_h264" stay, the rest is "h264".
std::string saveVideoEncoder(const std::string& encoder);
// Encoder options of the live writer: ("preset", preset), ("profile", "main") and, for the
// built-in H.264 encoder, a rate cap as streaming servers expect: maxrate = bitRate with a
// buffer of one second, at most 6 Mbit, so that no frame nears the 1 MB message limit of
// RTMP servers.
avp::OptionList liveEncoderOptions(const std::string& videoEncoder, const std::string& preset, int bitRate);
// A live address: a lower-case scheme the writer streams to and the RTSP probe can ask
// (rtmp, rtmps, rtmpt, rtmpts, rtsp), ':' and a host, with or without the slashes
// ("rtmp://host/app", "rtmp:/host", "rtmp:host"). Anything else would be taken for a local
// file ("rtmp.127.0.0.1") or sent to the wrong peer ("http://x").
bool isLiveStreamAddress(const std::string& url);
// "flv" when the url starts with the four letters rtmp, else "rtsp".
std::string liveStreamFormat(const std::string& url);
// The folder with a "/" appended unless it ends in "/" or "\".
std::string recordingDir(const std::string& dir);

// dir followed by the local time of t as "%Y-%m-%d-%H-%M-%S.mp4"; when a file of that name
// exists, "-1", "-2", ... is put before ".mp4" so that no earlier recording is overwritten.
std::string recordingPath(const std::string& dir, std::time_t t);

// The frames of one output, fixed when it opens: the one record its opener, procVideo and
// its thread take them from.
struct OutputFormat
{
    int panoType = 0;  // 0 (including accepted unknown types), 1, 2, 3
    int width = 0;
    int height = 0;
    bool x264 = false; // the software encoder: frames in YUV420P, else NV12
    std::shared_ptr<PinnedFramePool> pool; // page-locked frames of this format
    int pixelType() const { return x264 ? avp::PixelTypeYUV420P : avp::PixelTypeNV12; }
};

// Everything procVideo needs of one output, published as one snapshot when the output opens
// and never changed afterwards: a reopened output publishes a new snapshot.
struct OutputSettings
{
    OutputFormat format;
    int panoHeight = 0;     // panorama height the cube maps were made for
    gpu::GpuMat mapX, mapY; // cube maps, empty for panoType 0
};
