#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace avp
{

// The system's own media kinds (not FFmpeg's numbering).
enum MediaType
{
    MediaTypeNone = -1,
    MediaTypeAudio = 0,
    MediaTypeVideo = 1
};

// Pixel type codes accepted by the library.
enum PixelType
{
    PixelTypeUnknown = -1,
    PixelTypeYUV420P = 0,
    PixelTypeBGR24 = 3,
    PixelTypeNV12 = 25,
    PixelTypeBGR32 = 298
};

// Whether pixelType is one of the four codes above that the reader converts to and the
// writers take (YUV420P, BGR24, NV12, BGR32).
bool isAcceptedPixelType(int pixelType);

// Sample type codes (FFmpeg's sample-format numbers).
enum SampleType
{
    SampleTypeUnknown = -1,
    SampleTypeU8 = 0,
    SampleTypeS16 = 1,
    SampleTypeS32 = 2,
    SampleTypeFLT = 3,
    SampleTypeDBL = 4,
    SampleTypeU8P = 5,
    SampleTypeS16P = 6,
    SampleTypeS32P = 7,
    SampleTypeFLTP = 8,
    SampleTypeDBLP = 9,
    SampleTypeS64 = 10,
    SampleTypeS64P = 11
};

// One audio or video frame. Copies share the buffer; deepCopy makes an owned copy.
// A frame whose buffer is null only wraps memory owned elsewhere.
struct AudioVideoFrame
{
    AudioVideoFrame(unsigned char** data = nullptr, int* steps = nullptr, int mediaType = -1,
        int pixelType = -1, int width = 0, int height = 0, int sampleType = -1,
        int numChannels = 0, int channelLayout = 0, int numSamples = 0,
        int64_t timeStamp = -1, int frameIndex = -1);
    // Audio wrap: 8 plane pointers, the byte size of one plane.
    AudioVideoFrame(unsigned char** data, int step, int sampleType, int numChannels,
        int channelLayout, int numSamples, int64_t timeStamp, int frameIndex);
    // Video wrap: 4 plane pointers and 4 line sizes. Pass the time stamp as int64_t:
    // with an int literal the general form above is chosen.
    AudioVideoFrame(unsigned char** data, int* steps, int pixelType, int width, int height,
        int64_t timeStamp, int frameIndex);

    AudioVideoFrame(const AudioVideoFrame&) = default;
    AudioVideoFrame& operator=(const AudioVideoFrame&) = default;
    ~AudioVideoFrame() = default;

    // Drops the buffer reference and returns to the empty frame.
    void reset();

    // Makes the frame an owned video frame; keeps the planes when type and size are
    // unchanged. BGR24/BGR32 rows are 128-byte aligned.
    bool createVideo(int pixelType, int width, int height, int64_t timeStamp = -1, int frameIndex = -1);
    // Makes the frame an owned audio frame; keeps the planes when the format is unchanged.
    bool createAudio(int sampleType, int numChannels, int channelLayout, int numSamples,
        int64_t timeStamp = -1, int frameIndex = -1);

    // Copies the contents into dst, reusing dst's planes when its format matches.
    bool deepCopyTo(AudioVideoFrame& dst) const;
    AudioVideoFrame deepCopy() const;

    std::shared_ptr<unsigned char> buffer;
    unsigned char* data[8];
    int steps[8];
    int mediaType;
    int pixelType;
    int width;
    int height;
    int sampleType;
    int numChannels;
    int channelLayout;
    int numSamples;
    int64_t timeStamp;
    int frameIndex;
};

// Whether a sample type keeps one plane per channel.
bool isPlanarSampleType(int sampleType);

// Hands out reusable video frames of one format; grows while frames are out.
class AudioVideoFramePool
{
public:
    AudioVideoFramePool();
    bool initVideo(int pixelType, int width, int height);
    // A frame that only the pool holds, or a new one; false when not inited.
    bool getFrame(AudioVideoFrame& frame);
    void clear();

private:
    AudioVideoFrame prototype;
    std::vector<AudioVideoFrame> frames;
    std::mutex mtx;
    bool inited;
};

} // namespace avp
