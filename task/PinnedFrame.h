#pragma once

// Page-locked frames for the live task: planes the GPU can upload from and download into
// without another copy, handed between threads as shared references and pooled.

#include "avp/AudioVideoFrame.h"
#include "platform/gpu/HostMem.h"

#include <mutex>
#include <vector>

// A video frame in page-locked planes, or an audio frame carried without planes.
// Copies share the planes. The frame record shares the ownership of the planes too, so a
// copy of the record alone (a preview handed to the GUI) keeps the memory alive.
struct PinnedFrame
{
    PinnedFrame() = default;
    // Allocates the planes of pixelType (0 YUV420P, 25 NV12, 298 BGR32, 3 BGR24) at
    // width x height, both positive and even; anything else gives an empty frame.
    // An allocation failure throws cv::Exception.
    PinnedFrame(int pixelType, int width, int height);

    // True when nothing outside this object refers to its planes or its frame record's
    // memory: neither a copy of the frame nor of the record nor of a plane.
    bool isUnshared() const;

    gpu::HostMem planes[3];
    avp::AudioVideoFrame frame;
};

// Unbounded pool of page-locked frames of one format; a frame is handed out again only
// once every copy handed out before has been dropped.
class PinnedFramePool
{
public:
    // Drops the pooled frames and tries the format; false (format unchanged) when a frame
    // of it cannot be made.
    bool init(int pixelType, int width, int height);
    // A free pooled frame, or a new one; false with an empty frame when not initialised
    // or when no frame can be made.
    bool get(PinnedFrame& frame);
    // Drops the pooled frames; the format stays.
    void clear();
    int size();

private:
    int pixelType = -1;
    int width = 0;
    int height = 0;
    std::vector<PinnedFrame> frames;
    std::mutex mutex;
    int initialized = 0;
};
