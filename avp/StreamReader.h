#pragma once

#include "avp/AudioVideoFrame.h"
#include "avp/FFmpegHandles.h"

#include <cstdint>
#include <deque>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace avp
{

// Description of one stream of an input.
struct StreamInfo
{
    int mediaType = -1;
    int numFrames = 0;
    int sampleType = -1;
    int sampleRate = 0;
    int numChannels = 0;
    int channelLayout = 0;
    int numSamples = 0;
    int pixelType = -1;
    int width = 0;
    int height = 0;
    double frameRate = 0;
};

// Decoder of one stream of an open input. Packets handed to readFrame/readTo are
// consumed (unreferenced); a null packet asks for a frame still held by the decoder
// from an earlier packet, an empty packet (no data, size 0) drains the decoder.
class StreamReader
{
public:
    virtual ~StreamReader() {}
    virtual bool readFrame(AVPacket* packet, AudioVideoFrame& out);
    virtual bool readTo(AVPacket* packet, AudioVideoFrame& target);
    virtual void getInfo(StreamInfo& info) const;
    virtual void close() {}
};

class AudioStreamReader : public StreamReader
{
public:
    AudioStreamReader();
    ~AudioStreamReader() override;
    bool open(AVFormatContext* formatContext, int streamIndex);
    bool readFrame(AVPacket* packet, AudioVideoFrame& out) override;
    bool readTo(AVPacket* packet, AudioVideoFrame& target) override;
    void getInfo(StreamInfo& info) const override;
    void close() override;

private:
    AVFormatContext* formatContext;
    AVStream* stream;
    int streamIndex;
    CodecContextPtr codecContext;
    FramePtr decodedFrame;
    int numFrames;
    int numSamples;
    int srcSampleType;
    int sampleType;
    int numChannels;
    int channelLayout;
    int sampleRate;
    std::deque<PacketPtr> waitingPackets; // refused while the decoder held frames
    int skipLeft = 0;                     // samples the stream marked as skipped, still to cut
};

class VideoStreamReader : public StreamReader
{
public:
    VideoStreamReader();
    ~VideoStreamReader() override;
    bool open(AVFormatContext* formatContext, int streamIndex, int wantedPixelType);
    bool readFrame(AVPacket* packet, AudioVideoFrame& out) override;
    bool readTo(AVPacket* packet, AudioVideoFrame& target) override;
    void getInfo(StreamInfo& info) const override;
    void close() override;

private:
    AVFormatContext* formatContext;
    AVStream* stream;
    int streamIndex;
    CodecContextPtr codecContext;
    FramePtr decodedFrame;
    int width;
    int height;
    int srcPixelType;
    int pixelType;
    int srcAVPixelFormat;
    double frameRate;
    int numFrames;
    BufferPtr convertedBuffer; // holds convertedPlanes
    unsigned char* convertedPlanes[4];
    int convertedSteps[4];
    ScalerPtr scaler;
    std::deque<PacketPtr> waitingPackets; // refused while the decoder held frames
};

// Sends a packet (null: none, only take a pending frame) and takes at most one frame.
// Returns the packet's size (0 for none) on success, also when no frame came out, or a
// negative code on failure. 0 for a packet with data: the decoder still held frames and did
// not take it (the frame that came out is one of those); send the same packet again.
// Audio: a packet that yields more than one frame is refused (-1).
int decodeVideoPacket(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int width, int height, int srcAVPixelFormat, SwsContext* scaler,
    unsigned char** dstPlanes, int* dstSteps, int& gotFrame);
// The first form follows the decoded sample count in numSamples, the second leaves it.
int decodeAudioPacket(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int sampleRate, int sampleType, int numChannels, int& numSamples, int& gotFrame);
int decodeAudioPacket(AVPacket* packet, AVCodecContext* codecContext, AVFrame* decodedFrame,
    int sampleRate, int sampleType, int numChannels, int& gotFrame);

// Frame rate of a rational; 0 when the denominator or the numerator is not positive.
double toFrameRate(int numerator, int denominator);

// Reads the next packet with readFunction (av_read_frame when null), retrying a
// transient EAGAIN instead of reporting it as the end of the input. Gives up with the
// EAGAIN code after maxWaitMicroseconds of waiting.
typedef int (*ReadPacketFunction)(AVFormatContext*, AVPacket*);
int readInputPacket(AVFormatContext* formatContext, AVPacket* packet,
    ReadPacketFunction readFunction = nullptr, int64_t maxWaitMicroseconds = 10000000);

} // namespace avp
