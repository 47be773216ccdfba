#pragma once

// Rules of the two outputs of the live task (live stream and recording): accepted sizes by
// projection, cube layouts, preset names, encoder options and recording paths. What an
// address or an encoder name means is the media library's (avp/StreamUrl.h,
// avp/VideoEncoders.h).

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "avp/VideoEncoders.h"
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

// Presets other than the nine known ones become "veryfast" (case-sensitive).
std::string normalizePreset(const std::string& preset);
// Encoder options of the live writer: ("preset", preset), ("profile", "main") and, for the
// built-in H.264 encoder, a rate cap as streaming servers expect: maxrate = bitRate with a
// buffer of one second, at most 6 Mbit, so that no frame nears the 1 MB message limit of
// RTMP servers.
avp::OptionList liveEncoderOptions(const std::string& videoEncoder, const std::string& preset, int bitRate);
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
    bool x264 = false; // the software encoder (avp::isSoftwareH264)
    std::shared_ptr<PinnedFramePool> pool; // page-locked frames of this format
    int pixelType() const { return avp::outputPixelType(x264); }
};

// Everything procVideo needs of one output, published as one snapshot when the output opens
// and never changed afterwards: a reopened output publishes a new snapshot.
struct OutputSettings
{
    OutputFormat format;
    int panoHeight = 0;     // panorama height the cube maps were made for
    gpu::GpuMat mapX, mapY; // cube maps, empty for panoType 0
};
