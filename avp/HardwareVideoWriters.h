#pragma once

// Seam between the media writer and the hardware encoders: the Quick Sync writer
// (qsv/QsvVideoStreamWriter.cpp) and the NVENC writer (nvenc/NvVideoStreamWriter.cpp)
// define these functions.

#include "avp/VideoStreamWriter.h"

#include <memory>

namespace avp
{

// A new Quick Sync writer ("h264_qsv", "mpeg2_qsv").
std::unique_ptr<VideoStreamWriter> createQsvVideoStreamWriter();
// A new NVENC writer ("nvenc_h264", "nvenc_hevc").
std::unique_ptr<VideoStreamWriter> createNvVideoStreamWriter();

// Support probes: a Quick Sync pipeline for 320 x 240 at 30 fps, an NVENC session for
// 320 x 240 at 30 / 1 fps and 1000000 bit/s, each set up and torn down again. False
// where the hardware or its driver is missing.
bool probeQsvEncoder();
bool probeNvEncoder();

} // namespace avp
