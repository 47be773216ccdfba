#pragma once

#include <cstdint>

namespace avp
{

// Cuts blocks of audio samples of any length into chunks of a fixed length, copied
// straight into the planes of one chunk frame. Each completed chunk carries the time
// stamp of its first sample, which may lie in an earlier block.
class AudioSampleChunker
{
public:
    AudioSampleChunker();

    // chunkPlanes: the planes of the chunk frame (one per channel when planar). False for
    // an unknown sample type.
    bool init(uint8_t* const* chunkPlanes, int sampleRate, int sampleType, int numChannels,
        int chunkLength);
    // Points the chunker at new planes of the chunk frame (same format), keeping the
    // samples already taken from the current block.
    void setChunkPlanes(uint8_t* const* chunkPlanes);
    // Hands over a new block; a block of another format is refused (false) and nothing
    // more is taken until the next good block.
    bool push(uint8_t* const* blockPlanes, int sampleRate, int sampleType, int numChannels,
        int blockLength, int64_t blockTimeStamp);
    // Moves samples from the block into the chunk; true when a chunk was completed (its
    // stamp in chunkTimeStamp()).
    bool pop();

    int64_t chunkTimeStamp() const { return chunkTimeStampValue; }
    int chunkLengthValue() const { return chunkLength; }

    // Bytes of one sample of one channel for a sample type code; 0 for unknown codes.
    static int bytesPerSampleOf(int sampleType);

private:
    void copySamples(int count, int blockPosition, int chunkPosition);

    uint8_t* srcPlanes[8];
    uint8_t* dstPlanes[8];
    int sampleType;
    int bytesPerSample;
    int numChannels;
    int blockLength;
    int chunkLength;
    int sampleRate;
    int64_t blockTimeStamp;
    int64_t chunkTimeStampValue;
    int readPosition;
    int fillPosition;
    int blockValid;
    int chunkValid;
};

} // namespace avp
