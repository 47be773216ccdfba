#pragma once

// Steps that the Quick Sync and NVENC writers share: the frame check, the presentation
// times a frame is encoded with (gap filling), and the upload of a frame into an NV12
// surface of the encoder.

#include "avp/AudioVideoFrame.h"

#include <cstdint>

struct SwsContext;

namespace avp
{

// True when frame has data, is video and has the writer's size and pixel type; otherwise
// logs the "video frame unmatched" message naming functionName.
bool checkVideoFrameMatches(const AudioVideoFrame& frame, int width, int height, int pixelType,
    const char* functionName);

// Presentation times [from, to] for a frame of presentation time pts after lastPts (-1
// before the first frame), with lastPts moved on. A gap is filled by repeating the frame,
// at most maxRepeats times; a longer gap writes the frame once at its own time. A pts that
// repeats or goes behind lastPts writes nothing (from > to). Warnings name functionName.
void planFramePts(int64_t pts, int64_t& lastPts, int maxRepeats, const char* functionName,
    int64_t& from, int64_t& to);

// Puts frame into an NV12 picture (luma y, chroma uv, both with pitch): through scaler when
// given, else as a copy of the NV12 planes (one block when the line sizes equal the pitch).
void uploadNV12(const AudioVideoFrame& frame, SwsContext* scaler, unsigned char* y,
    unsigned char* uv, int pitch, int width, int height);

// Scaler from (width, height, pixelType) to NV12 of the same size, or null.
SwsContext* makeNV12Scaler(int width, int height, int pixelType);

} // namespace avp
