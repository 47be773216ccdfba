// The Quick Sync and NVENC writers on their software test backends beside the built-in
// x264 writer, 1920x960 into MP4. All three encode with the same x264 settings (veryfast,
// no look-ahead, no B frames, one thread), so the differences are the writers' own work: the copies
// into the encoder's surfaces or buffers and, for BGR32 input, the conversion (to NV12 for
// the hardware writers, to YUV420P for the built-in one).

#include "avp/AudioVideoWriter3.h"
#include "avp/nvenc/testing/X264NvPlatform.h"
#include "avp/qsv/testing/X264MfxSession.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

const int width = 1920, height = 960, framesPerRun = 60;
const int quiet = (av_log_set_level(AV_LOG_ERROR), 0);

std::string outputPath(const std::string& name)
{
    return "/tmp/ztvo-bench-" + std::to_string(getpid()) + "-" + name + ".mp4";
}

avp::AudioVideoFrame makeFrame(int pixelType, int i)
{
    avp::AudioVideoFrame f;
    f.createVideo(pixelType, width, height, 0, i);
    // a moving gradient in every plane
    const int planes = pixelType == avp::PixelTypeNV12 ? 2 : pixelType == avp::PixelTypeYUV420P ? 3 : 1;
    for (int p = 0; p < planes; p++)
    {
        const int rows = p == 0 ? height : height / 2;
        const int bytes = pixelType == avp::PixelTypeBGR32 ? width * 4 : (p == 0 || planes == 2) ? width : width / 2;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < bytes; x++)
                f.data[p][(size_t)y * f.steps[p] + x] = (unsigned char)(x + 2 * y + 5 * i + 40 * p);
    }
    return f;
}

// Writes framesPerRun frames per iteration through a fresh writer.
void runWriter(benchmark::State& state, const std::string& encoder, int pixelType, const avp::OptionList& options)
{
    std::vector<avp::AudioVideoFrame> frames;
    for (int i = 0; i < 8; i++)
        frames.push_back(makeFrame(pixelType, i));
    avp::setLogPrintfCallback(nullptr);
    const std::string path = outputPath(encoder);
    for (auto _ : state)
    {
        avp::AudioVideoWriter3 writer;
        if (!writer.open(path, "mp4", false, "", 0, 0, 0, 0, encoder, pixelType, width, height, 30, 6000000, options))
        {
            state.SkipWithError("could not open the writer");
            return;
        }
        for (int i = 0; i < framesPerRun; i++)
        {
            avp::AudioVideoFrame f = frames[i % frames.size()];
            f.timeStamp = i * 33333LL;
            writer.write(f);
        }
        writer.close();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * framesPerRun, benchmark::Counter::kIsRate);
    remove(path.c_str());
}

// The live task gives the hardware writers NV12 and the built-in writer YUV420P.
void BM_BuiltinX264(benchmark::State& state)
{
    const int pixelType = state.range(0) ? avp::PixelTypeBGR32 : avp::PixelTypeYUV420P;
    runWriter(state, "h264", pixelType, {{"preset", "veryfast"}, {"tune", "zerolatency"}, {"bf", "0"},
        {"x264-params", "b-adapt=0:b-pyramid=none:scenecut=0"}, {"threads", "1"}});
}

void BM_QsvWriterOnTestSession(benchmark::State& state)
{
    avp::testing::ScopedX264MfxSessions sessions;
    runWriter(state, "h264_qsv", state.range(0) ? avp::PixelTypeBGR32 : avp::PixelTypeNV12, {{"bf", "0"}});
}

void BM_NvWriterOnTestPlatform(benchmark::State& state)
{
    avp::testing::ScopedX264NvPlatform platform;
    runWriter(state, "nvenc_h264", state.range(0) ? avp::PixelTypeBGR32 : avp::PixelTypeNV12, {});
}

} // namespace

// Argument 0: planar input in the encoder's own layout; 1: BGR32 input, converted.
BENCHMARK(BM_BuiltinX264)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QsvWriterOnTestSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NvWriterOnTestPlatform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
