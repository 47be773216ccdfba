// The media writer streaming to real servers on 127.0.0.1: FLV to nginx with the RTMP
// module, RTSP to a GStreamer RTSP server in record mode. The servers' recordings are
// checked with ffprobe and decoded.

#include "avp/AudioVideoWriter3.h"
#include "support/AvpTestFrames.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

using namespace ztvo_test;

namespace
{

const bool quiet = (quietFFmpegLog(), true);
const int width = 320, height = 240, layoutStereo = 0x3;
const int64_t clockBase = 123000000LL;

// Writes frames video frames at fps with 48 kHz stereo audio in 10 ms blocks between them.
bool writeLive(avp::AudioVideoWriter3& writer, double fps, int frames)
{
    int64_t samples = 0;
    for (int v = 0; v < frames; v++)
    {
        int64_t vts = int64_t(v * 1000000.0 / fps);
        while (samples * 1000000 / 48000 <= vts)
        {
            if (!writer.write(makeAudioFrame(avp::SampleTypeS16, 2, layoutStereo, 48000, 480, samples,
                    clockBase + samples * 1000000 / 48000)))
                return false;
            samples += 480;
        }
        if (!writer.write(makeVideoFrame(avp::PixelTypeBGR32, width, height, clockBase + vts, v)))
            return false;
    }
    return true;
}

TEST(WriterPeers, FlvToRtmpServerIsRecordedIntact)
{
    TempDir dir;
    NginxRtmpServer server;
    ASSERT_TRUE(server.start(dir.path())) << server.log();
    const std::string key = "stream-key-0001";
    AvpLogCapture log;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(writer.open(server.url(key), "flv", true, "aac", avp::SampleTypeS16, layoutStereo,
            48000, 96000, "h264", avp::PixelTypeBGR32, width, height, 29.97, 400000,
            {{"preset", "veryfast"}, {"bf", "0"}}))
            << log.log() << server.log();
        ASSERT_TRUE(writeLive(writer, 29.97, 60)) << log.log();
        writer.close();
    }
    EXPECT_FALSE(log.contains(key)) << log.log();
    ASSERT_TRUE(server.waitForPublisherGone(key)) << server.log();
    ASSERT_TRUE(server.stop());

    std::string recording = server.recording(key);
    std::vector<ProbedStream> streams = probeStreams(recording);
    const ProbedStream* video = findStream(streams, "video");
    const ProbedStream* audio = findStream(streams, "audio");
    ASSERT_NE(video, nullptr) << server.log();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(field(video, "codec_name"), "h264");
    EXPECT_EQ(field(video, "width"), "320");
    EXPECT_EQ(field(video, "height"), "240");
    EXPECT_EQ(field(video, "r_frame_rate"), "30000/1001");
    // The output starts at 0; FLV keeps times non-negative by shifting both streams by the
    // AAC encoder's priming (1024 samples at 44.1 kHz, 23 ms), so the video starts there.
    EXPECT_EQ(field(audio, "start_pts"), "0");
    EXPECT_EQ(field(video, "start_pts"), "23");
    EXPECT_EQ(field(video, "nb_read_frames"), "60");
    EXPECT_EQ(field(audio, "codec_name"), "aac");
    EXPECT_EQ(field(audio, "sample_rate"), "44100"); // FLV carries AAC at 44.1 kHz
    EXPECT_EQ(field(audio, "channels"), "2");
    EXPECT_EQ(decodeErrors(recording), "");
}

TEST(WriterPeers, RtspServerReceivesEveryFrameIncludingTheDrainedOnes)
{
    // The encoder holds frames back (look-ahead); they only reach the server because the
    // writer drains it at close.
    TempDir dir;
    RtspRecordServer server;
    ASSERT_TRUE(server.start(dir.path(), "audio,video")) << server.log();
    const int frames = 45;
    AvpLogCapture log;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(writer.open(server.url(), "rtsp", true, "aac", avp::SampleTypeS16, layoutStereo,
            48000, 96000, "h264", avp::PixelTypeBGR32, width, height, 30, 400000,
            {{"preset", "veryfast"}, {"bf", "0"}}))
            << log.log() << server.log();
        ASSERT_TRUE(writeLive(writer, 30, frames)) << log.log();
        writer.close();
    }
    ASSERT_TRUE(server.waitRecordingDone()) << server.log();
    ASSERT_TRUE(server.stop());

    std::vector<ProbedStream> streams = probeStreams(server.recording());
    const ProbedStream* video = findStream(streams, "video");
    const ProbedStream* audio = findStream(streams, "audio");
    ASSERT_NE(video, nullptr) << server.log();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(field(video, "codec_name"), "h264");
    EXPECT_EQ(field(video, "width"), "320");
    EXPECT_EQ(field(video, "height"), "240");
    EXPECT_EQ(field(video, "nb_read_frames"), std::to_string(frames));
    EXPECT_EQ(field(audio, "codec_name"), "aac");
    EXPECT_EQ(decodeErrors(server.recording()), "");
}

} // namespace
