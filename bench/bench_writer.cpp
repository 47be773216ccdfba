// Encoding and muxing 1280x720 BGR32 frames into an MP4 file with libx264 (ultrafast):
// the media writer beside the same work written directly against libav*.

#include "avp/AudioVideoWriter3.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace
{

const int width = 1280, height = 720, framesPerRun = 60;

std::string outputPath(const char* name)
{
    // The process id keeps concurrent runs from writing to the same file.
    return "/tmp/ztvo-bench-" + std::to_string(getpid()) + "-" + name + ".mp4";
}

// Fills all four bytes of every BGR32 pixel, stepping rows by the frame's stride. The pattern
// shifts by 5 per frame index, so consecutive frames differ.
avp::AudioVideoFrame makeFrame(int i)
{
    avp::AudioVideoFrame f;
    f.createVideo(avp::PixelTypeBGR32, width, height, 0, i);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width * 4; x++)
            f.data[0][(size_t)y * f.steps[0] + x] = (unsigned char)(x + y + 5 * i);
    return f;
}

// A namespace-scope initializer runs before main. The comma expression sets libav's log level to
// errors only and stores 0.
int quiet = (av_log_set_level(AV_LOG_ERROR), 0);

void BM_AudioVideoWriter3(benchmark::State& state)
{
    // Eight frames are made before timing and cycled over the 60 written each run, so frame
    // generation stays out of the measurement.
    std::vector<avp::AudioVideoFrame> frames;
    for (int i = 0; i < 8; i++)
        frames.push_back(makeFrame(i));
    avp::setLogPrintfCallback(nullptr);
    std::string path = outputPath("ours");
    for (auto _ : state)
    {
        // Each iteration creates a new writer, so open, 60 writes and close are all timed, and
        // every run overwrites the same file.
        avp::AudioVideoWriter3 writer;
        writer.open(path, "mp4", false, "", 0, 0, 0, 0, "h264", avp::PixelTypeBGR32, width, height,
            30, 4000000, {{"preset", "ultrafast"}});
        for (int i = 0; i < framesPerRun; i++)
        {
            avp::AudioVideoFrame f = frames[i % frames.size()];
            // 33333 is 1e6 / 30 rounded down, matching the 30 frames a second the writer was
            // opened with.
            f.timeStamp = i * 33333LL;
            writer.write(f);
        }
        writer.close();
    }
    // The number of frames written (60 per iteration) divided by elapsed time.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * framesPerRun, benchmark::Counter::kIsRate);
    // The output file is removed after the last run.
    remove(path.c_str());
}

void BM_LibavDirect(benchmark::State& state)
{
    std::vector<avp::AudioVideoFrame> frames;
    for (int i = 0; i < 8; i++)
        frames.push_back(makeFrame(i));
    std::string path = outputPath("libav");
    for (auto _ : state)
    {
        AVFormatContext* fc = nullptr;
        avformat_alloc_output_context2(&fc, nullptr, "mp4", path.c_str());
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        AVStream* st = avformat_new_stream(fc, nullptr);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = width;
        c->height = height;
        c->bit_rate = 4000000;
        c->time_base = AVRational{1, 30};
        c->framerate = AVRational{30, 1};
        c->gop_size = 30;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // MP4 keeps the codec headers in the container. This flag makes the encoder put them in
        // extradata instead of in the stream.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "preset", "ultrafast", 0);
        // avcodec_open2 consumes the options it uses, and the dictionary is freed afterwards
        // whatever remains in it.
        avcodec_open2(c, codec, &opts);
        av_dict_free(&opts);
        // Copied after opening, so the stream receives the encoder's extradata.
        avcodec_parameters_from_context(st->codecpar, c);
        st->time_base = c->time_base;
        // Writing the header may change st->time_base, which is why packets are rescaled in
        // drainPackets.
        avio_open(&fc->pb, path.c_str(), AVIO_FLAG_WRITE);
        avformat_write_header(fc, nullptr);
        SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height,
            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        AVFrame* pic = av_frame_alloc();
        pic->format = AV_PIX_FMT_YUV420P;
        pic->width = width;
        pic->height = height;
        av_frame_get_buffer(pic, 32);
        AVPacket* pkt = av_packet_alloc();
        // Pulls every packet the encoder has ready, rescales its timestamps from the 1/30 codec
        // time base to the stream's, and hands it to the muxer.
        auto drainPackets = [&] {
            while (avcodec_receive_packet(c, pkt) == 0)
            {
                av_packet_rescale_ts(pkt, c->time_base, st->time_base);
                pkt->stream_index = st->index;
                av_interleaved_write_frame(fc, pkt);
            }
        };
        for (int i = 0; i < framesPerRun; i++)
        {
            const avp::AudioVideoFrame& f = frames[i % frames.size()];
            // The encoder may still hold a reference to pic's buffers. This gives pic writable
            // buffers before sws_scale overwrites them.
            av_frame_make_writable(pic);
            sws_scale(sws, (const uint8_t* const*)f.data, f.steps, 0, height, pic->data, pic->linesize);
            // pts counts frames in the 1/30 codec time base.
            pic->pts = i;
            avcodec_send_frame(c, pic);
            drainPackets();
        }
        // A null frame puts the encoder into draining, so its buffered packets are written before
        // the trailer.
        avcodec_send_frame(c, nullptr);
        drainPackets();
        av_write_trailer(fc);
        av_packet_free(&pkt);
        av_frame_free(&pic);
        sws_freeContext(sws);
        avcodec_free_context(&c);
        // Closes the output file before the format context is freed.
        avio_closep(&fc->pb);
        avformat_free_context(fc);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * framesPerRun, benchmark::Counter::kIsRate);
    remove(path.c_str());
}

} // namespace

BENCHMARK(BM_AudioVideoWriter3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibavDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
