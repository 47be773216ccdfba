/*
 * Exercises avp::AudioVideoFrame and AudioVideoFramePool from the outside: the defaults of an
 * empty frame, the plane layouts that createVideo and createAudio produce, the sizes they refuse,
 * buffer sharing between copies versus deep copies, and pool reuse across threads. It also checks
 * three more things: the media log hook, which is kept apart from the engine's hook and serialises
 * concurrent calls; the FFmpeg log callback installer; and the translation of pixel type codes to
 * and from FFmpeg's AVPixelFormat. The log tests swap global callbacks and put the previous ones
 * back before returning, so later tests start from the same hooks.
 */
#include "avp/AudioVideoFrame.h"
#include "avp/AudioVideoGlobal.h"
#include "engine/log/Log.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using avp::AudioVideoFrame;
using avp::AudioVideoFramePool;

namespace
{

// Checks every field against the values a default-constructed frame holds. A failed create, a
// reset and a failed deep copy are each expected to leave exactly this state: -1 for unset type,
// stamp and index fields, 0 for sizes and counts, and null with step 0 in all eight plane slots.
void expectEmpty(const AudioVideoFrame& f)
{
    EXPECT_FALSE(f.buffer);
    for (int i = 0; i < 8; i++)
    {
        EXPECT_EQ(f.data[i], nullptr);
        EXPECT_EQ(f.steps[i], 0);
    }
    EXPECT_EQ(f.mediaType, -1);
    EXPECT_EQ(f.pixelType, -1);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.sampleType, -1);
    EXPECT_EQ(f.numChannels, 0);
    EXPECT_EQ(f.channelLayout, 0);
    EXPECT_EQ(f.numSamples, 0);
    EXPECT_EQ(f.timeStamp, -1);
    EXPECT_EQ(f.frameIndex, -1);
}

} // namespace

// A deep copy of an empty frame is itself empty. deepCopyTo from an empty source fails, and it
// also empties a target that held an 8x8 picture instead of leaving that picture in place.
TEST(AudioVideoFrame, EmptyFrameAndItsCopies)
{
    AudioVideoFrame f;
    expectEmpty(f);
    expectEmpty(f.deepCopy());

    AudioVideoFrame target;
    ASSERT_TRUE(target.createVideo(avp::PixelTypeBGR32, 8, 8));
    EXPECT_FALSE(f.deepCopyTo(target));
    expectEmpty(target);
}

// The BGR cases fit rows rounded up to a multiple of 128 bytes: 1000 BGR32 pixels are 4000 bytes
// and become 4096, 1000 BGR24 pixels are 3000 and become 3072, and 32 BGR32 pixels are exactly
// 128. NV12 has a 64-byte Y row and a 64-byte interleaved chroma row; YUV420P halves the width for
// U and V.
TEST(AudioVideoFrame, VideoLayouts)
{
    struct Case
    {
        int pixelType, width, height;
        int steps[4];
        bool planes[4];
    };
    const Case cases[] = {
        {avp::PixelTypeBGR32, 1000, 10, {4096, 0, 0, 0}, {true, false, false, false}},
        {avp::PixelTypeBGR24, 1000, 10, {3072, 0, 0, 0}, {true, false, false, false}},
        {avp::PixelTypeBGR32, 32, 2, {128, 0, 0, 0}, {true, false, false, false}},
        {avp::PixelTypeYUV420P, 64, 48, {64, 32, 32, 0}, {true, true, true, false}},
        {avp::PixelTypeNV12, 64, 48, {64, 64, 0, 0}, {true, true, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.pixelType) + " " + std::to_string(c.width));
        AudioVideoFrame f;
        // The last two arguments are the time stamp (77) and the frame index (5), which the
        // asserts below read back.
        ASSERT_TRUE(f.createVideo(c.pixelType, c.width, c.height, 77, 5));
        EXPECT_EQ(f.mediaType, avp::MediaTypeVideo);
        EXPECT_EQ(f.pixelType, c.pixelType);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.sampleType, -1);
        EXPECT_EQ(f.timeStamp, 77);
        EXPECT_EQ(f.frameIndex, 5);
        // A created frame owns a single block, and its shared buffer starts where plane 0 starts.
        EXPECT_EQ(f.buffer.get(), f.data[0]);
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(f.steps[i], c.steps[i]) << i;
            EXPECT_EQ(f.data[i] != nullptr, c.planes[i]) << i;
        }
        for (int i = 4; i < 8; i++)
            EXPECT_EQ(f.data[i], nullptr);
        if (c.pixelType == avp::PixelTypeBGR32 || c.pixelType == avp::PixelTypeBGR24)
        {
            // Packed BGR planes start on a 128-byte boundary.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f.data[0]) % 128, 0u);
            // The whole block is writable.
            f.data[0][static_cast<size_t>(f.steps[0]) * c.height - 1] = 1;
        }
        // YUV420P planes lie back to back in the one block: Y takes 64*48 = 3072 bytes, U takes
        // 32*24 = 768 bytes, and V follows.
        if (c.pixelType == avp::PixelTypeYUV420P)
        {
            EXPECT_EQ(f.data[1], f.data[0] + 64 * 48);
            EXPECT_EQ(f.data[2], f.data[1] + 32 * 24);
        }
    }
}

// Each bad request must return false and also drop the 4x4 picture created just before it. The
// cases are a zero width, a zero height, a negative width, widths whose byte count overflows, an
// empty YUV420P frame and an unknown type code.
TEST(AudioVideoFrame, RefusedVideoSizesLeaveTheFrameEmpty)
{
    struct Case
    {
        int pixelType, width, height;
    };
    const Case cases[] = {
        {avp::PixelTypeBGR32, 0, 10},
        {avp::PixelTypeBGR24, 10, 0},
        {avp::PixelTypeBGR32, -5, 10},
        // 4 x width does not fit an int: refused, not wrapped around.
        {avp::PixelTypeBGR32, 600000000, 1},
        {avp::PixelTypeBGR24, 800000000, 1},
        {avp::PixelTypeYUV420P, 0, 0},
        {12345, 16, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.pixelType) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        AudioVideoFrame f;
        ASSERT_TRUE(f.createVideo(avp::PixelTypeBGR32, 4, 4));
        EXPECT_FALSE(f.createVideo(c.pixelType, c.width, c.height, 1, 1));
        expectEmpty(f);
    }
}

// A second createVideo with the same type and size keeps the plane and its contents and replaces
// only the stamp and index. A copy shares the buffer, so use_count is 2, and reset on the copy
// releases its share and leaves the copy empty.
TEST(AudioVideoFrame, SameFormatKeepsPlanesAndCopiesShare)
{
    AudioVideoFrame f;
    ASSERT_TRUE(f.createVideo(avp::PixelTypeBGR32, 16, 4, 10, 1));
    unsigned char* plane = f.data[0];
    plane[0] = 42;
    ASSERT_TRUE(f.createVideo(avp::PixelTypeBGR32, 16, 4, 20, 2));
    EXPECT_EQ(f.data[0], plane);
    EXPECT_EQ(f.data[0][0], 42);
    EXPECT_EQ(f.timeStamp, 20);
    EXPECT_EQ(f.frameIndex, 2);

    AudioVideoFrame copy(f);
    EXPECT_EQ(f.buffer.use_count(), 2);
    EXPECT_EQ(copy.data[0], plane);
    copy.reset();
    expectEmpty(copy);
    EXPECT_EQ(f.buffer.use_count(), 1);

    // Another size allocates anew.
    ASSERT_TRUE(f.createVideo(avp::PixelTypeBGR32, 17, 4, 30, 3));
    // Width 17 of BGR32 is 68 bytes, padded to a 128-byte row, which shows that a new block with a
    // new layout was made.
    EXPECT_EQ(f.steps[0], 128);
    EXPECT_EQ(f.width, 17);
}

// Planar types give each channel its own plane at data[0] + i * steps[0], all with the same step.
// Packed types interleave the channels in plane 0 and leave data[1] null.
TEST(AudioVideoFrame, AudioLayouts)
{
    struct Case
    {
        int sampleType, channels, samples;
        bool planar;
        int bytesPerSample;
    };
    const Case cases[] = {
        {avp::SampleTypeFLTP, 2, 1024, true, 4},
        {avp::SampleTypeS16P, 6, 100, true, 2},
        {avp::SampleTypeS16, 2, 1024, false, 2},
        {avp::SampleTypeDBL, 3, 10, false, 8},
        {avp::SampleTypeS64, 2, 64, false, 8},
        {avp::SampleTypeS64P, 2, 64, true, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sampleType);
        EXPECT_EQ(avp::isPlanarSampleType(c.sampleType), c.planar);
        AudioVideoFrame f;
        // Arguments after the channel count: channel layout 3, sample count, time stamp 99 and
        // frame index 4.
        ASSERT_TRUE(f.createAudio(c.sampleType, c.channels, 3, c.samples, 99, 4));
        EXPECT_EQ(f.mediaType, avp::MediaTypeAudio);
        EXPECT_EQ(f.pixelType, -1);
        EXPECT_EQ(f.width, 0);
        EXPECT_EQ(f.numChannels, c.channels);
        EXPECT_EQ(f.channelLayout, 3);
        EXPECT_EQ(f.numSamples, c.samples);
        EXPECT_EQ(f.timeStamp, 99);
        if (c.planar)
        {
            // Per-channel step for planar audio; for example, FLTP with 1024 samples needs at
            // least 1024 * 4 = 4096 bytes.
            EXPECT_GE(f.steps[0], c.samples * c.bytesPerSample);
            for (int i = 1; i < c.channels; i++)
                EXPECT_EQ(f.data[i], f.data[0] + i * f.steps[0]);
            for (int i = c.channels; i < 8; i++)
                EXPECT_EQ(f.data[i], nullptr);
        }
        else
        {
            // Packed audio needs all channels in one row; for example, S16 stereo with 1024
            // samples needs at least 4096 bytes.
            EXPECT_GE(f.steps[0], c.samples * c.bytesPerSample * c.channels);
            EXPECT_EQ(f.data[1], nullptr);
        }
        // Write every byte of every plane.
        for (int i = 0; i < (c.planar ? c.channels : 1); i++)
            f.data[i][f.steps[0] - 1] = 1;

        // Same format: planes kept, layout and stamps replaced.
        unsigned char* plane = f.data[0];
        ASSERT_TRUE(f.createAudio(c.sampleType, c.channels, 4, c.samples, 100, 5));
        EXPECT_EQ(f.data[0], plane);
        EXPECT_EQ(f.channelLayout, 4);
        EXPECT_EQ(f.timeStamp, 100);
    }

    AudioVideoFrame f;
    // Refusals: nine planar channels, one more than the frame's eight plane pointers; zero
    // samples; and an unknown sample type code. Each refusal leaves the frame empty.
    EXPECT_FALSE(f.createAudio(avp::SampleTypeFLTP, 9, 0, 16));
    expectEmpty(f);
    EXPECT_FALSE(f.createAudio(avp::SampleTypeS16, 2, 3, 0));
    expectEmpty(f);
    EXPECT_FALSE(f.createAudio(42, 2, 3, 16));
    expectEmpty(f);
}

// A frame built from caller planes and steps wraps them without owning a buffer. deepCopy
// allocates its own block and copies the picture row by row, so the comparisons index the copy by
// its own steps.
TEST(AudioVideoFrame, DeepCopiesOwnTheirData)
{
    // A wrapped NV12 picture (buffer null) copied deeply.
    unsigned char y[8 * 4], uv[8 * 2];
    for (int i = 0; i < 32; i++)
        y[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 16; i++)
        uv[i] = static_cast<unsigned char>(100 + i);
    unsigned char* planes[4] = {y, uv, nullptr, nullptr};
    int steps[4] = {8, 8, 0, 0};
    AudioVideoFrame wrap(planes, steps, avp::PixelTypeNV12, 8, 4, int64_t(1234), 7);
    EXPECT_FALSE(wrap.buffer);
    EXPECT_EQ(wrap.mediaType, avp::MediaTypeVideo);

    AudioVideoFrame copy = wrap.deepCopy();
    ASSERT_TRUE(copy.buffer);
    EXPECT_NE(copy.data[0], y);
    EXPECT_EQ(copy.timeStamp, 1234);
    EXPECT_EQ(copy.frameIndex, 7);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 8; c++)
            EXPECT_EQ(copy.data[0][r * copy.steps[0] + c], y[r * 8 + c]);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 8; c++)
            EXPECT_EQ(copy.data[1][r * copy.steps[1] + c], uv[r * 8 + c]);

    // A target of the same format is filled in place.
    unsigned char* target = copy.data[0];
    // Changing the source after the first copy shows that deepCopyTo into a target of the same
    // format rewrites the existing plane instead of allocating a new one.
    y[0] = 200;
    ASSERT_TRUE(wrap.deepCopyTo(copy));
    EXPECT_EQ(copy.data[0], target);
    EXPECT_EQ(copy.data[0][0], 200);

    // Audio: planar float, two channels.
    AudioVideoFrame audio;
    ASSERT_TRUE(audio.createAudio(avp::SampleTypeFLTP, 2, 3, 16, 55, 2));
    float* left = reinterpret_cast<float*>(audio.data[0]);
    float* right = reinterpret_cast<float*>(audio.data[1]);
    for (int i = 0; i < 16; i++)
    {
        left[i] = static_cast<float>(i);
        right[i] = static_cast<float>(-i);
    }
    // The audio copy gets a buffer of its own and carries over the stamp and the channel layout;
    // the last sample of each channel confirms that both planes were copied.
    AudioVideoFrame audioCopy = audio.deepCopy();
    ASSERT_TRUE(audioCopy.buffer);
    EXPECT_NE(audioCopy.buffer, audio.buffer);
    EXPECT_EQ(audioCopy.timeStamp, 55);
    EXPECT_EQ(audioCopy.channelLayout, 3);
    EXPECT_EQ(reinterpret_cast<float*>(audioCopy.data[0])[15], 15.0f);
    EXPECT_EQ(reinterpret_cast<float*>(audioCopy.data[1])[15], -15.0f);
}

// The pool hands out nothing until initVideo sets its format. Each getFrame returns either a new
// block or one that all earlier holders have released, and a reused frame comes back with its time
// stamp and index reset to -1.
TEST(AudioVideoFramePool, ReusesFreedFramesAndGrowsOtherwise)
{
    AudioVideoFramePool pool;
    AudioVideoFrame f;
    EXPECT_FALSE(pool.getFrame(f));
    expectEmpty(f);

    ASSERT_TRUE(pool.initVideo(avp::PixelTypeBGR32, 64, 8));
    AudioVideoFrame a, b;
    ASSERT_TRUE(pool.getFrame(a));
    ASSERT_TRUE(pool.getFrame(b));
    EXPECT_NE(a.data[0], b.data[0]);
    // 64 BGR32 pixels are 256 bytes, already a multiple of 128, so the row carries no padding.
    EXPECT_EQ(a.steps[0], 256);
    EXPECT_EQ(a.timeStamp, -1);
    a.timeStamp = 5;

    unsigned char* freed = a.data[0];
    a.reset();
    AudioVideoFrame c;
    ASSERT_TRUE(pool.getFrame(c));
    // After a.reset its block is the only free one, so c receives it.
    EXPECT_EQ(c.data[0], freed);
    EXPECT_EQ(c.timeStamp, -1);
    EXPECT_EQ(c.frameIndex, -1);

    // Freed on another thread: seen by the next getFrame.
    std::thread([&b]() { b.reset(); }).join();
    AudioVideoFrame d;
    ASSERT_TRUE(pool.getFrame(d));
    // b was released on another thread while c still holds a's old block, so d cannot be given c's
    // block.
    EXPECT_NE(d.data[0], c.data[0]);

    // Cleared: frames already out stay valid, new requests fail.
    pool.clear();
    // clear drops the pool's own references, leaving c as sole owner. Its last byte, at 256 * 8 -
    // 1, is still writable.
    EXPECT_EQ(c.buffer.use_count(), 1);
    c.data[0][c.steps[0] * 8 - 1] = 3;
    AudioVideoFrame e;
    EXPECT_FALSE(pool.getFrame(e));
    expectEmpty(e);

    // A refused initVideo leaves the pool unable to hand out frames.
    EXPECT_FALSE(pool.initVideo(avp::PixelTypeBGR32, 0, 8));
    EXPECT_FALSE(pool.getFrame(e));
}

namespace
{

// Sink that captureLog appends to; the tests clear it before each check and read it only after any
// writer threads have joined.
std::string captured;

// Formats the message into a 256-byte line, so longer text is cut off. It then appends one
// character at a time with a yield after each, which would expose interleaving if concurrent
// logPrintf calls were not serialised. It always returns 0.
int captureLog(const char* format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof(line), format, args);
    // Character by character, so interleaving threads would show.
    for (const char* p = line; *p; p++)
    {
        captured.push_back(*p);
        std::this_thread::yield();
    }
    return 0;
}

} // namespace

// setLogPrintfCallback returns the hook it replaces, and the first one is defaultLogPrintf. Four
// threads log twenty lines each; every captured line must be one whole message, and there must be
// 80 lines in total. A null hook silences output.
TEST(MediaLog, HookIsSerialisedAndReplaceable)
{
    LogPrintfCallback old = avp::setLogPrintfCallback(&captureLog);
    EXPECT_EQ(old, &defaultLogPrintf);
    captured.clear();
    avp::logPrintf("Info in %s, %d\n", "test", 1);
    EXPECT_EQ(captured, "Info in test, 1\n");

    captured.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t]() {
            for (int i = 0; i < 20; i++)
                avp::logPrintf("thread %d line %d\n", t, i);
        });
    for (std::thread& t : threads)
        t.join();
    // Splits the capture at newlines. A line mixing two calls fails both the two-field parse and
    // the exact round-trip comparison.
    size_t lines = 0, pos = 0;
    while (pos < captured.size())
    {
        size_t end = captured.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        int t = -1, i = -1;
        std::string line = captured.substr(pos, end - pos);
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
        pos = end + 1;
        lines++;
    }
    EXPECT_EQ(lines, 80u);

    EXPECT_EQ(avp::setLogPrintfCallback(nullptr), &captureLog);
    captured.clear();
    avp::logPrintf("silent\n");
    EXPECT_EQ(captured, "");
    avp::setLogPrintfCallback(old);
}

// The media hook and the engine's hook are written once but hold a printer each: silencing or
// replacing one leaves the other as it was.
TEST(MediaLog, HoldsAPrinterApartFromTheEngineHook)
{
    LogPrintfCallback media = avp::setLogPrintfCallback(&captureLog);
    LogPrintfCallback engine = setLogPrintfCallback(nullptr);
    captured.clear();
    avp::logPrintf("media %d\n", 1);
    // With the engine hook null, the engine's logPrintf returns 0 and prints nothing, while the
    // media hook still captures its own line.
    EXPECT_EQ(logPrintf("engine %d\n", 2), 0);
    EXPECT_EQ(captured, "media 1\n");

    // The engine setter returns null, the value installed above, which shows the media hook did
    // not affect it. The media hook is then silenced, so only engine text arrives.
    EXPECT_EQ(setLogPrintfCallback(&captureLog), nullptr);
    EXPECT_EQ(avp::setLogPrintfCallback(nullptr), &captureLog);
    captured.clear();
    avp::logPrintf("media %d\n", 3);
    logPrintf("engine %d\n", 4);
    EXPECT_EQ(captured, "engine 4\n");

    // Restores both hooks to what they were before this test.
    setLogPrintfCallback(engine);
    avp::setLogPrintfCallback(media);
}

namespace
{

std::string ffmpegCaptured;

// Matches the signature of FFmpeg's log callback. It ignores the context and the level and appends
// the formatted text, cut at 256 bytes.
void ffmpegCapture(void*, int, const char* format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof(line), format, args);
    ffmpegCaptured += line;
}

} // namespace

// initFFmpeg succeeds when called twice. setFFmpegLogCallback returns the callback it replaces,
// av_log_default_callback at first, records the new one for getFFmpegLogCallback and installs it
// into FFmpeg, as the av_log call reaching ffmpegCapture shows. The old callback is put back at
// the end.
TEST(MediaLog, FFmpegCallbackIsStoredAndInstalled)
{
    EXPECT_TRUE(avp::initFFmpeg());
    EXPECT_TRUE(avp::initFFmpeg());
    avp::FFmpegLogCallback old = avp::setFFmpegLogCallback(&ffmpegCapture);
    EXPECT_EQ(old, &av_log_default_callback);
    EXPECT_EQ(avp::getFFmpegLogCallback(), &ffmpegCapture);
    ffmpegCaptured.clear();
    av_log(nullptr, AV_LOG_ERROR, "hello %d\n", 3);
    EXPECT_EQ(ffmpegCaptured, "hello 3\n");
    EXPECT_EQ(avp::setFFmpegLogCallback(old), &ffmpegCapture);
}

// The reader converts to these and the writers take them; other codes FFmpeg knows are not.
TEST(PixelTypes, FourAreAccepted)
{
    for (int type : {avp::PixelTypeYUV420P, avp::PixelTypeBGR24, avp::PixelTypeNV12, avp::PixelTypeBGR32})
        EXPECT_TRUE(avp::isAcceptedPixelType(type)) << type;
    // -1 and codes outside the four are refused, whether or not they name some format.
    for (int type : {-1, 1, 2, 23, 26, 27, 297, 299})
        EXPECT_FALSE(avp::isAcceptedPixelType(type)) << type;
}

// Each pair must translate both ways. The codes need not equal the linked library's enum values:
// the system's NV12 code is 25, while FFmpeg's NV12 is 23.
TEST(PixelTypes, TranslationToAndFromFFmpeg)
{
    struct Case
    {
        int code;
        int av;
    };
    const Case cases[] = {
        {avp::PixelTypeYUV420P, AV_PIX_FMT_YUV420P},
        {avp::PixelTypeBGR24, AV_PIX_FMT_BGR24},
        {avp::PixelTypeNV12, AV_PIX_FMT_NV12},
        {avp::PixelTypeBGR32, AV_PIX_FMT_BGR0},
        {27, AV_PIX_FMT_ARGB},
        {12, AV_PIX_FMT_YUVJ420P},
        {13, AV_PIX_FMT_YUVJ422P},
        {1, AV_PIX_FMT_YUYV422},
        {17, AV_PIX_FMT_UYVY422},
        {30, AV_PIX_FMT_BGRA},
        {72, AV_PIX_FMT_YUV420P10LE},
        {82, AV_PIX_FMT_GBRP},
        {129, AV_PIX_FMT_CUDA},
        {295, AV_PIX_FMT_0RGB},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(avp::toAVPixelFormat(c.code), c.av);
        EXPECT_EQ(avp::fromAVPixelFormat(c.av), c.code);
    }
    // Pins the linked library's values, so the test shows that codes are translated rather than
    // passed through unchanged.
    EXPECT_EQ(AV_PIX_FMT_NV12, 23);
    EXPECT_EQ(AV_PIX_FMT_BGR0, 121);
    // 25 is NV12 for the system even though FFmpeg's 25 is ARGB.
    EXPECT_EQ(avp::toAVPixelFormat(25), AV_PIX_FMT_NV12);
    EXPECT_EQ(std::string(avp::getPixelTypeName(298)), "bgr0");
    // -1 and an unassigned code both give AV_PIX_FMT_NONE, and NONE maps back to -1.
    EXPECT_EQ(avp::toAVPixelFormat(-1), AV_PIX_FMT_NONE);
    EXPECT_EQ(avp::toAVPixelFormat(15), AV_PIX_FMT_NONE);
    EXPECT_EQ(avp::fromAVPixelFormat(AV_PIX_FMT_NONE), -1);
    // Formats newer than the classic numbering have no code.
    EXPECT_EQ(avp::fromAVPixelFormat(AV_PIX_FMT_X2RGB10LE), -1);
}
