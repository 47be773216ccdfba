#pragma once

#include "avp/AudioSampleChunker.h"
#include "avp/FFmpegHandles.h"
#include "avp/StreamWriter.h"

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
struct SwrContext;

namespace avp
{

// Audio half of the media writer: adds an AAC ("aac") or MP3 ("mp3") stream, converts
// the incoming samples to the encoder's format with swresample, cuts them into encoder
// frames and stamps each one with its distance from the writer's origin.
class AudioStreamWriter : public StreamWriter
{
public:
    AudioStreamWriter();
    ~AudioStreamWriter() override;
    bool open(AVFormatContext* formatContext, const std::string& encoderName,
        int64_t* firstTimeStamp, int sampleType, int channelLayout, int sampleRate, int bitRate);
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close() override;

    // The encoder's format after open.
    int encoderSampleType() const { return sampleType; }
    int encoderSampleRate() const { return sampleRate; }
    int encoderFrameSize() const { return frameSize; }

private:
    AVFormatContext* formatContext;
    AVStream* stream;
    CodecContextPtr codecContext; // the stream's encoder
    FramePtr convertedFrame;
    FramePtr chunkFrame;
    int convertedCapacity;
    int frameSize;
    ResamplerPtr resampler;
    int srcSampleType, srcSampleRate, srcNumChannels, srcChannelLayout;
    int sampleType, sampleRate, numChannels, channelLayout;
    int64_t inputSampleCount;
    int64_t outputSampleCount;
    int64_t sampleCount;
    AudioSampleChunker chunker;
    bool useExternalTimeStamp;
    int64_t* firstTimeStamp;
    double microsecondsPerSample;
    int64_t lastPts; // presentation time of the last encoder frame, -1 before the first
};

// Adds an audio stream with its encoder opened (the context handed to encoderContext, when
// given). codecId 0 takes the output format's default audio codec. The format, rate and
// layout fall back to ones the encoder takes. Null on failure.
AVStream* addAudioStream(AVFormatContext* formatContext, int codecId, int sampleType,
    int sampleRate, int channelLayout, int bitRate, CodecContextPtr* encoderContext);

// A new audio frame of that format with its own buffer when numSamples is not 0, or null.
FramePtr allocAudioFrame(int sampleType, int sampleRate, int channelLayout, int numSamples);

// Encodes frame (null drains) and writes the packets: 0 when the frame was taken or a
// null frame still drained a packet; 1 on an error or when a null frame drained nothing.
int writeAudioFrame(AVFormatContext* formatContext, AVStream* stream,
    AVCodecContext* encoderContext, AVFrame* frame);

} // namespace avp
