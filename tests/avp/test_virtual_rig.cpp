#include "avp/AudioVideoReader3.h"
#include "avp/FrameTiming.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "engine/params/PhotoParam.h"
#include "support_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using avp::AudioVideoFrame;
using avp::AudioVideoReader3;

namespace
{

int64_t wallClockMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

struct RigGuard
{
    RigGuard() : saved(avp::getVirtualRig()) {}
    ~RigGuard() { avp::setVirtualRig(saved); }
    avp::VirtualRigConfig saved;
};

bool openCamera(AudioVideoReader3& reader, int number, const char* size, const char* rate)
{
    avp::OptionList options = {{"framerate", rate}, {"video_size", size},
        {"video_device_number", std::to_string(number)}};
    return reader.open((std::string("video=") + avp::virtualCameraName).c_str(), false, true, avp::PixelTypeBGR32,
        "dshow", options);
}

double channelMean(const AudioVideoFrame& f, int c)
{
    double s = 0;
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++)
            s += f.data[0][y * f.steps[0] + 4 * x + c];
    return s / (f.width * f.height);
}

} // namespace

TEST(VirtualRig, CamerasDeliverPacedFramesOnOneClock)
{
    RigGuard guard;
    avp::VirtualRigConfig config;
    config.sceneWidth = 256;
    avp::setVirtualRig(config);

    const int64_t start = wallClockMicroseconds();
    AudioVideoReader3 cameras[2];
    for (int k = 0; k < 2; k++)
    {
        ASSERT_TRUE(openCamera(cameras[k], k, "160x120", "20"));
        EXPECT_EQ(cameras[k].getVideoWidth(), 160);
        EXPECT_EQ(cameras[k].getVideoHeight(), 120);
        EXPECT_EQ(cameras[k].getVideoPixelType(), avp::PixelTypeBGR32);
        EXPECT_DOUBLE_EQ(cameras[k].getVideoFrameRate(), 20.0);
    }
    const int64_t opened = wallClockMicroseconds();

    avp::AudioVideoFramePool pool;
    ASSERT_TRUE(pool.initVideo(avp::PixelTypeBGR32, 160, 120));
    const int count = 16;
    std::vector<AudioVideoFrame> frames[2];
    for (int i = 0; i < count; i++)
    {
        for (int k = 0; k < 2; k++)
        {
            AudioVideoFrame audio, video;
            ASSERT_TRUE(pool.getFrame(video));
            int mediaType = -1;
            ASSERT_TRUE(cameras[k].readTo(audio, video, mediaType));
            ASSERT_EQ(mediaType, avp::MediaTypeVideo);
            // Stamped with the wall clock, never ahead of it.
            EXPECT_GE(video.timeStamp, start);
            EXPECT_LE(video.timeStamp, wallClockMicroseconds());
            frames[k].push_back(video);
        }
    }
    for (int k = 0; k < 2; k++)
    {
        SCOPED_TRACE(k);
        // Indices follow the time stamps: on a loaded machine late frames skip numbers and
        // a burst after a stall can repeat one.
        EXPECT_GE(frames[k][0].frameIndex, 0);
        for (int i = 1; i < count; i++)
            EXPECT_GE(frames[k][i].frameIndex, frames[k][i - 1].frameIndex) << i;
        // Paced at 20 fps: never faster than real time. A loaded machine can only make the
        // frames later, so the upper bound is loose.
        const int64_t elapsed = frames[k].back().timeStamp - frames[k].front().timeStamp;
        EXPECT_GE(elapsed, (count - 1) * 50000 * 9 / 10);
        EXPECT_LE(elapsed, (count - 1) * 50000 + 3000000);
        for (int i = 1; i < count; i++)
            EXPECT_GE(frames[k][i].timeStamp, frames[k][i - 1].timeStamp) << i;
    }
    // One clock for both cameras: read in turns, their frames of one index were made
    // within a little more than the time it took to open the cameras (a loaded machine
    // opens them slowly).
    const int64_t openTime = opened - start;
    for (int i = 0; i < count; i++)
        EXPECT_LT(std::llabs(frames[0][i].timeStamp - frames[1][i].timeStamp), openTime + 500000)
            << i << ", the cameras took " << openTime << " us to open";

    // The cameras look different ways at a textured scene.
    double diff = 0;
    for (int c = 0; c < 3; c++)
        diff += std::fabs(channelMean(frames[0][0], c) - channelMean(frames[1][0], c));
    EXPECT_GT(diff, 5.0);
}

TEST(VirtualRig, ACameraNotReadDropsItsBacklog)
{
    RigGuard guard;
    avp::VirtualRigConfig config;
    config.sceneWidth = 256;
    avp::setVirtualRig(config);

    AudioVideoReader3 camera;
    ASSERT_TRUE(openCamera(camera, 0, "160x120", "20"));
    avp::AudioVideoFramePool pool;
    ASSERT_TRUE(pool.initVideo(avp::PixelTypeBGR32, 160, 120));
    auto readOne = [&](AudioVideoFrame& video) {
        AudioVideoFrame audio;
        int mediaType = -1;
        return pool.getFrame(video) && camera.readTo(audio, video, mediaType) && mediaType == avp::MediaTypeVideo;
    };
    AudioVideoFrame first;
    ASSERT_TRUE(readOne(first));
    // Nobody reads for a while: the frames due meanwhile do not arrive later in one burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<int64_t> stamps;
    for (int i = 0; i < 6; i++)
    {
        AudioVideoFrame video;
        ASSERT_TRUE(readOne(video));
        stamps.push_back(video.timeStamp);
    }
    EXPECT_GE(stamps[0] - first.timeStamp, 500000);
    for (size_t i = 1; i < stamps.size(); i++)
        EXPECT_GE(stamps[i] - stamps[i - 1], 25000) << i;
}

TEST(VirtualRig, MicrophoneTakesTheSampleRate)
{
    AudioVideoReader3 mic;
    ASSERT_TRUE(mic.open((std::string("audio=") + avp::virtualMicrophoneName).c_str(), true, false, -1, "dshow",
        {{"ar", "16000"}, {"audio_device_number", "0"}}));
    EXPECT_EQ(mic.getAudioSampleRate(), 16000);
    EXPECT_EQ(mic.getAudioNumChannels(), 2);
    EXPECT_EQ(mic.getAudioSampleType(), avp::SampleTypeS16);
    AudioVideoFrame frame;
    int64_t previous = -1, first = -1;
    for (int i = 0; i < 4; i++)
    {
        ASSERT_TRUE(mic.read(frame));
        EXPECT_EQ(frame.mediaType, avp::MediaTypeAudio);
        EXPECT_EQ(frame.numSamples, 1024);
        EXPECT_LE(frame.timeStamp, wallClockMicroseconds());
        EXPECT_GT(frame.timeStamp, previous);
        previous = frame.timeStamp;
        if (i == 0)
            first = frame.timeStamp;
        // Blocks of 1024 samples at 16 kHz, counted from the wall clock stamps: a loaded
        // machine reads some late (the count skips one) or two at once (it repeats one).
        const double blocks = (frame.timeStamp - first) / 1e6 * 16000 / 1024;
        EXPECT_NEAR(frame.frameIndex, blocks, 0.51) << "block " << i << " stamped " << frame.timeStamp - first
                                                   << " us after the first";
    }
    // Paced: never faster than real time (three blocks of 64 ms after the first).
    EXPECT_GE(previous - first, 3 * 64000 * 9 / 10);
    // A tone, not silence.
    const int16_t* samples = reinterpret_cast<const int16_t*>(frame.data[0]);
    int peak = 0;
    for (int i = 0; i < 2048; i++)
        peak = std::max(peak, std::abs(int(samples[i])));
    EXPECT_GT(peak, 1000);
}

// Reads stalled for a while, as a busy program stalls them: within the device's buffer no
// sample is lost and the stamps run on; past it the frames that did not fit are lost, and the
// stamps jump by exactly them. Either way each frame keeps the time its samples were made.
TEST(VirtualRig, MicrophoneKeepsItsSamplesTimeThroughAStalledRead)
{
    const int rate = 44100, samples = 1024;
    const double d = samples * 1e6 / rate;
    const int64_t buffer = avp::virtualMicrophoneBufferMicroseconds;
    AudioVideoReader3 mic;
    ASSERT_TRUE(mic.open((std::string("audio=") + avp::virtualMicrophoneName).c_str(), true, false, -1, "dshow",
        {{"ar", std::to_string(rate)}, {"audio_device_number", "0"}}));
    AudioVideoFrame frame;
    int64_t last = -1;
    // One frame; its stamp follows the last one's samples, or a gap of whole frames.
    auto readOne = [&](int64_t& returned, long long& lost) {
        if (!mic.read(frame))
            return false;
        returned = wallClockMicroseconds();
        EXPECT_EQ(frame.numSamples, samples);
        lost = last < 0 ? 0 : avp::framesMissingBetween(last, frame.timeStamp, d);
        if (last >= 0)
        {
            const double frames = (frame.timeStamp - last) / d;
            EXPECT_NEAR(frames, std::round(frames), 0.001) << "the stamps leave the sample grid";
        }
        // never stamped later than it came out of the device
        EXPECT_LE(frame.timeStamp, returned + 2000);
        last = frame.timeStamp;
        return true;
    };
    // Until the reads wait for the device again.
    auto catchUp = [&] {
        int64_t returned = 0;
        long long lost = 0;
        for (int i = 0; i < 400; i++)
        {
            if (!readOne(returned, lost))
                return false;
            EXPECT_EQ(lost, 0) << "frame " << i << " of a backlog";
            if (returned - frame.timeStamp < 100000)
                return true;
        }
        ADD_FAILURE() << "the reads never caught up with the device";
        return false;
    };
    ASSERT_TRUE(catchUp());
    struct Case
    {
        const char* name;
        int stallMs;
    };
    // the last stall is longer than the 2 s after which arealtime would re-anchor its clock
    const Case cases[] = {{"within the buffer", 200}, {"past the buffer", 800}, {"long", 2500}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int64_t before = last;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stallMs));
        const int64_t resumed = wallClockMicroseconds();
        int64_t returned = 0;
        long long lost = 0;
        ASSERT_TRUE(readOne(returned, lost));
        // Lost: exactly the frames older than the buffer when the read came, which was after
        // the stall ended and before the frame came out.
        long long leastLost = 0;
        while (before + (leastLost + 1) * d < resumed - buffer)
            ++leastLost;
        long long mostLost = 0;
        while (before + (mostLost + 1) * d < returned - buffer)
            ++mostLost;
        std::printf("[%s] %lld frames lost (%lld to %lld by the clock)\n", c.name, lost, leastLost, mostLost);
        EXPECT_GE(lost, leastLost);
        EXPECT_LE(lost, mostLost);
        if (c.stallMs * 1000 < buffer)
        {
            EXPECT_EQ(mostLost, 0) << "a stall within the buffer took longer than the buffer";
        }
        ASSERT_TRUE(catchUp());
    }
}

// Stamps that trail the wall clock by more than the buffer for good (a stepped clock; here
// arealtime's own limit, which re-anchors its clock after a stall of more than 2 s) would make
// every frame look lost: once that lasts longer than the buffer, the stamps start again from
// the wall clock and the reads deliver again.
TEST(VirtualRig, MicrophoneWhoseStampsTrailTheClockStartsAgainFromIt)
{
    std::string graph = avp::virtualMicrophoneGraph(avp::getVirtualRig(), 44100, 2);
    const std::string limit = "arealtime=limit=86400";
    const size_t at = graph.find(limit);
    ASSERT_NE(at, std::string::npos) << graph;
    graph.replace(at, limit.size(), "arealtime");
    AudioVideoReader3 mic;
    ASSERT_TRUE(mic.open(graph.c_str(), true, false, -1, "lavfi", {}));
    AudioVideoFrame frame;
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(mic.read(frame));
    const int64_t before = frame.timeStamp;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // (should the reads never deliver again, the watchdog ends the test)
    ASSERT_TRUE(mic.read(frame));
    const int64_t returned = wallClockMicroseconds();
    EXPECT_GT(frame.timeStamp, before + 2000000);
    EXPECT_LE(frame.timeStamp, returned + 2000);
    int64_t last = frame.timeStamp;
    for (int i = 0; i < 5; i++)
    {
        ASSERT_TRUE(mic.read(frame));
        EXPECT_NEAR(frame.timeStamp - last, 1024 * 1e6 / 44100, 1.5) << "the stamps run on from there";
        last = frame.timeStamp;
    }
}

TEST(VirtualRig, DshowOpenRefusesBadOptions)
{
    avptest::LogCollector log;
    AudioVideoReader3 reader;
    EXPECT_FALSE(openCamera(reader, 0, "160x120", "30/0"));
    EXPECT_FALSE(reader.isOpened());
    EXPECT_NE(log.text().find("Error in avp::resolveCaptureInput, invalid frame rate 30/0\n"), std::string::npos);
    EXPECT_NE(log.text().find("Error in avp::AudioVideoReader3::Impl::open, could not open source file video="),
        std::string::npos);
}

namespace
{

// Source position of one panorama pixel for a full-frame equidistant fisheye without
// distortion, pitch or roll: the lens model the parameter files are made for.
bool panoramaToCamera(const PhotoParam& p, int panoWidth, int panoHeight, int srcWidth, int srcHeight, double column,
    double row, double& x, double& y)
{
    const double pi = 3.14159265358979323846;
    const double distance = panoWidth / (2 * pi);
    const double halfTurn = distance * pi;
    double px = column - (panoWidth / 2 - 0.5) - p.yaw * distance * pi / 180;
    while (px < -halfTurn)
        px += 2 * halfTurn;
    while (px > halfTurn)
        px -= 2 * halfTurn;
    const double py = row - (panoHeight / 2 - 0.5);
    const double phi = px / distance, theta = pi / 2 - py / distance;
    const double v0 = std::sin(theta) * std::sin(phi), v1 = std::cos(theta), v2 = std::sin(theta) * std::cos(phi);
    const double r = std::sqrt(v0 * v0 + v1 * v1);
    const double angle = std::atan2(r, v2);
    if (angle > 80 * pi / 180)
        return false;
    const double scale = srcWidth / (p.hfov * pi / 180);
    x = srcWidth / 2 - 0.5 + (r > 0 ? v0 / r * angle * scale : 0);
    y = srcHeight / 2 - 0.5 + (r > 0 ? v1 / r * angle * scale : 0);
    return x >= 0 && y >= 0 && x < srcWidth - 1 && y < srcHeight - 1;
}

double bilinear(const AudioVideoFrame& f, double x, double y, int c)
{
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    auto at = [&](int xx, int yy) { return double(f.data[0][yy * f.steps[0] + 4 * xx + c]); };
    return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) + fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
}

// Mean absolute difference between the scene and the camera picture seen through p.
double sceneError(const AudioVideoFrame& scene, const AudioVideoFrame& camera, const PhotoParam& p)
{
    double sum = 0;
    long n = 0;
    for (int row = scene.height / 6; row < scene.height * 5 / 6; row++)
        for (int column = 0; column < scene.width; column++)
        {
            double x, y;
            if (!panoramaToCamera(p, scene.width, scene.height, camera.width, camera.height, column, row, x, y))
                continue;
            for (int c = 0; c < 3; c++)
                sum += std::fabs(bilinear(camera, x, y, c) - scene.data[0][row * scene.steps[0] + 4 * column + c]);
            n += 3;
        }
    return n ? sum / n : 1e9;
}

} // namespace

TEST(VirtualRig, ParameterFileStitchesTheCameras)
{
    RigGuard guard;
    avp::VirtualRigConfig config;
    config.sceneWidth = 512;
    avp::setVirtualRig(config);

    const std::string path = avp::getVirtualRigParamFile();
    ASSERT_FALSE(path.empty());
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(path, params));
    ASSERT_EQ(params.size(), 4u);

    AudioVideoReader3 sceneReader;
    ASSERT_TRUE(sceneReader.open(avp::virtualSceneGraph(config).c_str(), false, true, avp::PixelTypeBGR32, "lavfi"));
    AudioVideoFrame scene;
    ASSERT_TRUE(sceneReader.read(scene));
    scene = scene.deepCopy();
    ASSERT_EQ(scene.width, 512);
    ASSERT_EQ(scene.height, 256);

    for (int k = 0; k < 4; k++)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(params[k].imageType, ImageTypeFullFrameFishEye);
        AudioVideoReader3 camera;
        ASSERT_TRUE(openCamera(camera, k, "320x240", "10"));
        AudioVideoFrame frame;
        ASSERT_TRUE(camera.read(frame));
        const double error = sceneError(scene, frame, params[k]);
        // A turn of a few degrees already shows.
        PhotoParam turned = params[k];
        turned.yaw += 3;
        const double turnedError = sceneError(scene, frame, turned);
        turned = params[k];
        turned.hfov *= 1.05;
        const double widerError = sceneError(scene, frame, turned);
        EXPECT_LT(error * 2.5, turnedError);
        EXPECT_LT(error * 2.5, widerError);
        std::printf("camera %d: error %.2f, turned 3 degrees %.2f, hfov +5%% %.2f\n", k, error, turnedError, widerError);
    }
}
