#pragma once

// Checks shared by the tests of the hardware encoder writers: frames written through the
// writer front into an MP4 or to the local RTMP server, and the decoded pictures of a file
// compared with the frames that went in.

#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoWriter3.h"
#include "support/AvpTestFrames.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ztvo_test
{

// The pictures of a file's video as NV12 (luma, then interleaved chroma), decoded by FFmpeg.
inline std::vector<std::vector<unsigned char>> decodeNV12(const std::string& path, int width, int height,
    const std::string& scratch)
{
    std::vector<std::vector<unsigned char>> frames;
    CommandResult r = runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) +
                                 " -vsync passthrough -f rawvideo -pix_fmt nv12 -y " + shellQuote(scratch));
    if (r.status != 0)
        return frames;
    std::ifstream f(scratch, std::ios::binary);
    std::vector<unsigned char> plane(size_t(width) * height * 3 / 2);
    while (f.read((char*)plane.data(), plane.size()))
        frames.push_back(plane);
    return frames;
}

// An NV12 frame of flat 16 x 16 blocks whose luma and chroma values differ from block to
// block and from picture to picture: cheap to encode, and any shift or mix-up of rows,
// planes or pictures shows.
inline avp::AudioVideoFrame makeBlockFrame(int width, int height, int64_t timeStamp, int picture)
{
    avp::AudioVideoFrame f;
    f.createVideo(avp::PixelTypeNV12, width, height, timeStamp, picture);
    auto value = [&](int bx, int by, int salt) {
        unsigned h = unsigned(bx) * 73856093u ^ unsigned(by) * 19349663u ^ unsigned(picture) * 83492791u ^
                     unsigned(salt) * 2654435761u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return (unsigned char)(32 + (h >> 24) % 192);
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            f.data[0][size_t(y) * f.steps[0] + x] = value(x / 16, y / 16, 0);
    for (int y = 0; y < height / 2; y++)
        for (int x = 0; x < width; x++)
            f.data[1][size_t(y) * f.steps[1] + x] = value(x / 16, y / 8, 1 + (x & 1));
    return f;
}

// Mean absolute difference between a decoded NV12 picture and an NV12 frame: the larger of
// the luma and the chroma plane's.
inline double pictureDifference(const std::vector<unsigned char>& decoded, const avp::AudioVideoFrame& frame,
    int width, int height)
{
    double sums[2] = {0, 0};
    for (int r = 0; r < height * 3 / 2; r++)
    {
        const bool luma = r < height;
        const unsigned char* row = luma ? frame.data[0] + size_t(r) * frame.steps[0]
                                        : frame.data[1] + size_t(r - height) * frame.steps[1];
        for (int c = 0; c < width; c++)
            sums[luma ? 0 : 1] += std::abs(int(decoded[size_t(r) * width + c]) - int(row[c]));
    }
    return std::max(sums[0] / (double(width) * height), sums[1] / (double(width) * height / 2));
}

// Index of the NV12 frame nearest to a decoded picture, -1 when none is
// near at all (a broken picture).
inline int closestFrame(const std::vector<unsigned char>& decoded, const std::vector<avp::AudioVideoFrame>& frames,
    int width, int height)
{
    int best = -1;
    double bestDifference = 8; // beyond coding loss, below a shifted or torn picture
    for (size_t i = 0; i < frames.size(); i++)
    {
        double d = pictureDifference(decoded, frames[i], width, height);
        if (d < bestDifference)
        {
            bestDifference = d;
            best = int(i);
        }
    }
    return best;
}

// The file decodes to one picture for each entry of source, and picture k shows frame
// source[k] of written (NV12 frames); an entry of -1 is not looked at.
inline void expectPicturesShow(const std::string& file, const std::string& scratch, int width, int height,
    const std::vector<avp::AudioVideoFrame>& written, const std::vector<int>& source)
{
    auto pictures = decodeNV12(file, width, height, scratch);
    ASSERT_EQ(pictures.size(), source.size());
    for (size_t k = 0; k < source.size(); k++)
    {
        if (source[k] < 0)
            continue;
        EXPECT_EQ(closestFrame(pictures[k], written, width, height), source[k]) << "picture " << k;
    }
}

// Presentation times of a file's video packets in frames of 1 / fps, sorted.
inline std::vector<long long> videoFrameTimes(const std::string& path, double fps)
{
    std::vector<ProbedStream> streams = probeStreams(path);
    std::string tb = field(findStream(streams, "video"), "time_base");
    size_t slash = tb.find('/');
    std::vector<long long> times;
    if (slash == std::string::npos)
        return times;
    double num = std::atof(tb.substr(0, slash).c_str()), den = std::atof(tb.substr(slash + 1).c_str());
    for (long long pts : packetPts(path, "v"))
        times.push_back(std::llround(pts * num / den * fps));
    std::sort(times.begin(), times.end());
    return times;
}

// Decoding times of a file's video packets in frames of 1 / fps, in file order.
inline std::vector<long long> videoDecodeTimes(const std::string& path, double fps)
{
    std::vector<ProbedStream> streams = probeStreams(path);
    std::string tb = field(findStream(streams, "video"), "time_base");
    size_t slash = tb.find('/');
    std::vector<long long> times;
    CommandResult r = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 " +
                                 shellQuote(path));
    if (slash == std::string::npos || r.status != 0)
        return times;
    double num = std::atof(tb.substr(0, slash).c_str()), den = std::atof(tb.substr(slash + 1).c_str());
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line != "N/A")
            times.push_back(std::llround(std::atoll(line.c_str()) * num / den * fps));
    return times;
}

// The file holds one picture for each frame written, at consecutive times from 0, and
// decodes cleanly; with checkPictures (NV12 frames) every fourth picture shows its frame.
inline void expectEveryFrameInTheFile(const std::string& file, const std::string& scratch, const std::string& codec,
    int width, int height, const std::string& frameRate, double fps, const std::vector<avp::AudioVideoFrame>& written,
    bool checkPictures)
{
    const int frames = int(written.size());
    std::vector<ProbedStream> streams = probeStreams(file);
    const ProbedStream* video = findStream(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(field(video, "codec_name"), codec);
    EXPECT_EQ(field(video, "width"), std::to_string(width));
    EXPECT_EQ(field(video, "height"), std::to_string(height));
    EXPECT_EQ(field(video, "r_frame_rate"), frameRate);
    EXPECT_EQ(field(video, "nb_read_frames"), std::to_string(frames));
    std::vector<long long> expectedTimes;
    for (int i = 0; i < frames; i++)
        expectedTimes.push_back(i);
    EXPECT_EQ(videoFrameTimes(file, fps), expectedTimes);
    EXPECT_EQ(decodeErrors(file), "");
    if (checkPictures)
    {
        std::vector<int> source(frames, -1);
        for (int i = 0; i < frames; i += 4)
            source[i] = i;
        expectPicturesShow(file, scratch, width, height, written, source);
    }
}

// Opens the writer front for video alone.
inline bool openVideoOnly(avp::AudioVideoWriter3& writer, const std::string& url, const std::string& format,
    const std::string& encoder, int pixelType, int width, int height, double fps, int bitRate,
    const avp::OptionList& options)
{
    return writer.open(url, format, false, "", 0, 0, 0, 0, encoder, pixelType, width, height, fps, bitRate, options);
}

// A video-only output of a hardware writer and the frames to write to it.
struct HardwareOutput
{
    std::string encoder;
    int pixelType = avp::PixelTypeNV12;
    int width = 0, height = 0;
    double fps = 30;
    int bitRate = 0;
    avp::OptionList options;
};

// Time stamps of count frames at fps from startTs (microseconds).
inline std::vector<int64_t> evenStamps(int count, int64_t startTs, double fps)
{
    std::vector<int64_t> stamps;
    for (int i = 0; i < count; i++)
        stamps.push_back(startTs + int64_t(i * 1000000 / fps));
    return stamps;
}

// Writes one frame of output's pixel type for each time stamp (frame i has picture i) into
// url and closes the writer; every frame must be taken. blockFrames (NV12) writes
// makeBlockFrame pictures that expectPicturesShow can tell apart. onOpened runs once the
// writer is open. The frames written are put into written.
inline void writeFrames(const HardwareOutput& output, const std::string& url, const std::string& format,
    const std::vector<int64_t>& stamps, bool blockFrames, AvpLogCapture& log, std::vector<avp::AudioVideoFrame>& written,
    const std::function<void()>& onOpened = nullptr)
{
    avp::AudioVideoWriter3 writer;
    ASSERT_TRUE(openVideoOnly(writer, url, format, output.encoder, output.pixelType, output.width, output.height,
        output.fps, output.bitRate, output.options))
        << log.log();
    if (onOpened)
        onOpened();
    for (int i = 0; i < int(stamps.size()); i++)
    {
        written.push_back(blockFrames ? makeBlockFrame(output.width, output.height, stamps[i], i)
                                      : makeVideoFrame(output.pixelType, output.width, output.height, stamps[i], i));
        ASSERT_TRUE(writer.write(written.back())) << log.log();
    }
    writer.close();
}

// Writes frames frames of output (a whole frame rate), stamped from startTs, into an MP4
// and checks it with expectEveryFrameInTheFile (codec, pictures when checkPictures, NV12
// block frames then). checks(log, file) runs in between, for what the back-end saw.
inline void expectMp4HoldsEveryFrame(const HardwareOutput& output, int frames, int64_t startTs, bool checkPictures,
    const std::string& codec, const std::function<void(AvpLogCapture&, const std::string&)>& checks)
{
    TempDir dir;
    const std::string file = dir.file("out.mp4");
    std::vector<avp::AudioVideoFrame> written;
    AvpLogCapture log;
    writeFrames(output, file, "mp4", evenStamps(frames, startTs, output.fps), checkPictures, log, written);
    if (::testing::Test::HasFatalFailure())
        return;
    checks(log, file);
    expectEveryFrameInTheFile(file, dir.file("pictures.nv12"), codec, output.width, output.height,
        std::to_string(std::llround(output.fps)) + "/1", output.fps, written, checkPictures);
}

// Streams frames frames of output in FLV to the local RTMP server (a server of its own in
// dir, stream key), then checks what the server recorded: codec, one picture for each
// frame, a clean decode. Gives the recording's path.
inline void expectRtmpServerRecordsEveryFrame(const TempDir& dir, const std::string& key,
    const HardwareOutput& output, int frames, const std::string& codec, std::string& recording,
    const std::function<void()>& onOpened = nullptr)
{
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.path())) << server.log();
    AvpLogCapture log;
    std::vector<avp::AudioVideoFrame> written;
    writeFrames(output, server.url(key), "flv", evenStamps(frames, 0, output.fps), false, log, written, onOpened);
    if (::testing::Test::HasFatalFailure())
    {
        ADD_FAILURE() << server.log();
        return;
    }
    ASSERT_TRUE(server.waitForPublisherGone(key)) << server.log();
    ASSERT_TRUE(server.stop());
    recording = server.recording(key);
    std::vector<ProbedStream> streams = probeStreams(recording);
    const ProbedStream* video = findStream(streams, "video");
    ASSERT_NE(video, nullptr) << server.log();
    EXPECT_EQ(field(video, "codec_name"), codec);
    EXPECT_EQ(field(video, "nb_read_frames"), std::to_string(frames));
    EXPECT_EQ(decodeErrors(recording), "");
}

} // namespace ztvo_test
