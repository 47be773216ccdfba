// Which outputs the writer takes for an RTSP address: only urls with that scheme, never a
// path whose folder happens to begin with the same letters.

#include "avp/AudioVideoWriter3.h"
#include "support/AvpTestFrames.h"
#include "support/ChildProcess.h"
#include "support/LocalPeers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace ztvo_test;

namespace
{

const int width = 160, height = 120, frames = 10;
const bool quiet = (quietFFmpegLog(), true);

bool openVideo(avp::AudioVideoWriter3& writer, const std::string& url, const std::string& format)
{
    return writer.open(url, format, false, "aac", 0, 0, 0, 0, "h264", avp::PixelTypeBGR32, width, height, 25,
        300000, {{"preset", "ultrafast"}});
}

// Runs the test body in a fresh working folder, so that relative paths land there.
class InFolder
{
public:
    InFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~InFolder() { std::filesystem::current_path(previous_); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

} // namespace

TEST(WriterPaths, RecordingFoldersNamedLikeTheSchemeAreFiles)
{
    InFolder here;
    const char* paths[] = {"rtsp_archive/2026-01-02-03-04-05.mp4", "RTSP.d/clip.mp4", "rtsp/clip.mp4",
        "rtsps-2026/clip.mp4", "rtsp.mp4", "./rtsp_archive/again.mp4"};
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder);
        AvpLogCapture log;
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(openVideo(writer, path, "mp4")) << log.log();
        for (int i = 0; i < frames; i++)
            ASSERT_TRUE(writer.write(makeVideoFrame(avp::PixelTypeBGR32, width, height, i * 40000, i)));
        writer.close();
        EXPECT_FALSE(log.contains("cannot connect")) << log.log();

        const std::vector<ProbedStream> streams = probeStreams(here.dir().file(path));
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("codec_name"), "h264");
        EXPECT_EQ(streams[0].at("width"), std::to_string(width));
        EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(frames));
    }
}

TEST(WriterPaths, RtspAddressesInEveryFormAreProbed)
{
    const std::string port = std::to_string(freeLoopbackPort());
    const std::string front = "Error in avp::AudioVideoWriter3::Impl::open, cannot connect to url ";
    const std::string urls[] = {"rtsp://127.0.0.1:" + port + "/live", "Rtsp:/127.0.0.1:" + port + "/live",
        "RTSP:127.0.0.1:" + port + "/live"};
    for (const std::string& url : urls)
    {
        SCOPED_TRACE(url);
        AvpLogCapture log;
        avp::AudioVideoWriter3 writer;
        EXPECT_FALSE(openVideo(writer, url, ""));
        EXPECT_TRUE(log.contains(front + url + "\n")) << log.log();
    }
}
