/*
 * Copies samples from blocks of any length into a fixed-length chunk whose planes belong to the
 * caller. init fixes the format and the chunk planes. push hands over one block and rewinds the
 * read position. pop is then called until it returns false, and each true means the chunk planes
 * hold chunkLength samples, which must be used before the next pop overwrites them. fillPosition
 * survives from block to block, so one chunk can join the tail of one block to the head of the
 * next.
 */
#include "avp/AudioSampleChunker.h"

#include "avp/AudioVideoFrame.h"

#include <cstring>

namespace avp
{

AudioSampleChunker::AudioSampleChunker()
    : srcPlanes{}, dstPlanes{}, sampleType(-1), bytesPerSample(0), numChannels(0),
      blockLength(0), chunkLength(0), sampleRate(0), blockTimeStamp(-1), chunkTimeStampValue(-1),
      readPosition(0), fillPosition(0), blockValid(0), chunkValid(0)
{
}

int AudioSampleChunker::bytesPerSampleOf(int sampleType)
{
    switch (sampleType)
    {
    case SampleTypeU8:
    case SampleTypeU8P:
        return 1;
    case SampleTypeS16:
    case SampleTypeS16P:
        return 2;
    case SampleTypeS32:
    case SampleTypeFLT:
    case SampleTypeS32P:
    case SampleTypeFLTP:
        return 4;
    case SampleTypeDBL:
    case SampleTypeDBLP:
    case SampleTypeS64:
    case SampleTypeS64P:
        return 8;
    default:
        return 0;
    }
}

// Resets every field first, so a refused call leaves chunkValid at 0 and every later pop returns
// false. At most 8 channels are allowed because both plane arrays hold 8 pointers.
bool AudioSampleChunker::init(uint8_t* const* chunkPlanes, int sampleRate_, int sampleType_,
    int numChannels_, int chunkLength_)
{
    *this = AudioSampleChunker();
    if (sampleType_ == -1 || bytesPerSampleOf(sampleType_) == 0 || numChannels_ < 1 ||
        numChannels_ > 8 || chunkLength_ < 1 || sampleRate_ < 1 || !chunkPlanes)
        return false;
    sampleRate = sampleRate_;
    sampleType = sampleType_;
    numChannels = numChannels_;
    chunkLength = chunkLength_;
    bytesPerSample = bytesPerSampleOf(sampleType_);
    setChunkPlanes(chunkPlanes);
    fillPosition = 0;
    chunkValid = 1;
    return true;
}

void AudioSampleChunker::setChunkPlanes(uint8_t* const* chunkPlanes)
{
    for (int i = 0; i < 8; i++)
        dstPlanes[i] = i < numChannels ? chunkPlanes[i] : nullptr;
}

bool AudioSampleChunker::push(uint8_t* const* blockPlanes, int sampleRate_, int sampleType_,
    int numChannels_, int blockLength_, int64_t blockTimeStamp_)
{
    // A refused block clears blockValid, so pop takes nothing more from the earlier block either.
    if (sampleRate_ != sampleRate || sampleType_ != sampleType || numChannels_ != numChannels ||
        blockLength_ < 0 || !blockPlanes)
    {
        blockValid = 0;
        return false;
    }
    for (int i = 0; i < 8; i++)
        srcPlanes[i] = i < numChannels ? blockPlanes[i] : nullptr;
    readPosition = 0;
    blockLength = blockLength_;
    blockTimeStamp = blockTimeStamp_;
    blockValid = 1;
    return true;
}

bool AudioSampleChunker::pop()
{
    if (!blockValid || !chunkValid || readPosition >= blockLength)
        return false;
    int remaining = blockLength - readPosition;
    int space = chunkLength - fillPosition;
    // A block too short to fill the chunk is taken whole, and the partial chunk waits for the next
    // push; pop returns false even though samples moved.
    if (remaining < space)
    {
        copySamples(remaining, readPosition, fillPosition);
        readPosition += remaining;
        fillPosition += remaining;
        return false;
    }
    copySamples(space, readPosition, fillPosition);
    readPosition += space;
    fillPosition = 0;
    // This is the stamp of the chunk's first sample; readPosition - chunkLength is negative when
    // the chunk began in an earlier block. Example: rate 48000, chunkLength 1024, 600 samples
    // carried over, so 424 are taken here and the stamp is blockTimeStamp + (424 - 1024) / 48000 *
    // 1000000 = blockTimeStamp - 12500. Adding 0.5 before the cast rounds positive values.
    chunkTimeStampValue =
        int64_t((readPosition - chunkLength) / double(sampleRate) * 1000000 + blockTimeStamp + 0.5);
    return true;
}

void AudioSampleChunker::copySamples(int count, int blockPosition, int chunkPosition)
{
    if (isPlanarSampleType(sampleType))
    {
        for (int i = 0; i < numChannels; i++)
            memcpy(dstPlanes[i] + size_t(chunkPosition) * bytesPerSample,
                srcPlanes[i] + size_t(blockPosition) * bytesPerSample, size_t(count) * bytesPerSample);
    }
    else
    {
        // Interleaved data lies wholly in plane 0, one frame of numChannels samples per position;
        // S16 stereo gives 4 bytes, so 100 samples are 400 bytes.
        size_t frameBytes = size_t(bytesPerSample) * numChannels;
        memcpy(dstPlanes[0] + chunkPosition * frameBytes, srcPlanes[0] + blockPosition * frameBytes,
            count * frameBytes);
    }
}

} // namespace avp
