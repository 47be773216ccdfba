#pragma once

#include "avp/AudioVideoFrame.h"

namespace avp
{

// Encoder and muxer of one stream of an output.
class StreamWriter
{
public:
    virtual ~StreamWriter() {}
    virtual bool writeFrame(const AudioVideoFrame& frame) { (void)frame; return false; }
    virtual void close() {}
};

} // namespace avp
