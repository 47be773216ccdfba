#pragma once

// Seam between the media writer and the hardware encoders. The defaults (weak symbols in
// HardwareVideoWriters.cpp) give no writer and no support; a build that has the Quick
// Sync or NVENC writer defines the matching functions and replaces them.

#include "avp/VideoStreamWriter.h"

namespace avp
{

// A new Quick Sync writer ("h264_qsv", "mpeg2_qsv"), or null when none is built in.
VideoStreamWriter* createQsvVideoStreamWriter();
// A new NVENC writer ("nvenc_h264", "nvenc_hevc"), or null when none is built in.
VideoStreamWriter* createNvVideoStreamWriter();

// Support probes: a Quick Sync pipeline for 320 x 240 at 30 fps, an NVENC session for
// 320 x 240 at 30 / 1 fps and 1000000 bit/s, each set up and torn down again.
bool probeQsvEncoder();
bool probeNvEncoder();

} // namespace avp
