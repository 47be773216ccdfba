/*
 * Tests for the device listing layer. They parse saved DirectShow listing text into device records
 * and capability ranges, match requested video and audio formats against those ranges, list the
 * virtual rig's cameras and microphone, resolve capture URLs with options into inputs, and check
 * that log capture and concurrent listings stay separate between threads. Fixture text is read
 * from the test data folder. Tests that change the virtual rig hold a RigGuard, so the default rig
 * is back for later tests. A LogCollector is kept alive around calls whose failure message is then
 * looked for in the collected text.
 */
#include "avp/AudioVideoGlobal.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "avp/devices/DeviceListing.h"
#include "support_media.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Reads a whole fixture file into a string; a missing file gives an empty string, which the parser
// then sees as having no sections.
std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(ZTVO_TEST_DATA_DIR) + "/" + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One expected record. In these tests type 1 marks a video device and type 0 an audio device.
struct ExpectedRecord
{
    int type;
    std::string name;
    std::string number;
};

// An ASSERT here returns only from this helper, not from the calling test. The size check still
// guards the indexing below, and every record must carry a non-empty alternative name.
void expectRecords(const std::vector<DeviceRecord>& records, const std::vector<ExpectedRecord>& expected)
{
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].type, expected[i].type);
        EXPECT_EQ(records[i].name, expected[i].name);
        EXPECT_EQ(records[i].deviceNumber, expected[i].number);
        EXPECT_FALSE(records[i].alternativeName.empty());
    }
}

// Restores the default virtual rig after a test changed it.
struct RigGuard
{
    // The rig is copied on construction and restored on destruction, so the restore also happens
    // when an ASSERT leaves the test early.
    RigGuard() : saved(avp::getVirtualRig()) {}
    ~RigGuard() { avp::setVirtualRig(saved); }
    avp::VirtualRigConfig saved;
};

} // namespace

TEST(DeviceListing, ParsesDeviceSections)
{
    std::vector<DeviceRecord> records;
    // Devices with the same name are numbered 0 and 1. A device found in both sections gets number
    // 0 in each, because numbers count separately for each type.
    avp::parseDeviceListing(fixture("dshow_list_devices.txt"), records);
    expectRecords(records, {{1, "USB2.0 HD UVC WebCam", "0"}, {1, "USB2.0 HD UVC WebCam", "1"},
                               {1, "AVerMedia HD Capture GC573", "0"}, {0, "AVerMedia HD Capture GC573", "0"},
                               {0, "Microphone (Realtek High Definition Audio)", "0"}});
    // Only a prefix is compared. The two cameras with the same name differ in alternative name,
    // which is what tells them apart.
    EXPECT_EQ(records[1].alternativeName.substr(0, 41), "@device_pnp_\\\\?\\usb#vid_13d3&pid_5666&mi_");
    EXPECT_NE(records[0].alternativeName, records[1].alternativeName);

    std::vector<DeviceRecord> video;
    // Only the three type-1 records are kept, in listing order, so index 2 is the third video
    // record.
    avp::selectVideoDevices(records, video);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[2].name, "AVerMedia HD Capture GC573");

    // Only "Could not enumerate" in the video section: audio devices only.
    avp::parseDeviceListing(fixture("dshow_list_devices_no_camera.txt"), records);
    // records is reused here, and the exact count shows that each parse replaces the earlier
    // contents instead of appending to them.
    expectRecords(records, {{0, "Microphone (USB Audio Device)", "0"}});

    // No sections at all, or text ending inside one.
    avp::parseDeviceListing("nothing here that matters\n", records);
    EXPECT_TRUE(records.empty());
    // Text that ends right after a device's name line produces no record, so a record needs more
    // than its name line.
    avp::parseDeviceListing("DirectShow video devices\n \"Cam\"\n", records);
    EXPECT_TRUE(records.empty());
}

TEST(DeviceListing, QuotedText)
{
    struct Case
    {
        const char* line;
        bool ok;
        const char* text;
    };
    // The first quoted span on the line is taken, and empty quotes are valid with empty text. A
    // single quote or no quote fails.
    const Case cases[] = {{" \"Cam A\"", true, "Cam A"}, {"  Alternative name \"@x\" tail \"y\"", true, "@x"},
        {"\"\"", true, ""}, {"one \" quote", false, ""}, {"none", false, ""}};
    for (const Case& c : cases)
    {
        // out starts as "old"; the failing cases expect an empty string, which shows that a
        // failure clears out instead of leaving it as it was.
        std::string out = "old";
        EXPECT_EQ(avp::extractQuotedText(c.line, out), c.ok) << c.line;
        EXPECT_EQ(out, c.text) << c.line;
    }
}

TEST(DeviceListing, ParsesCapabilityRanges)
{
    std::vector<avp::VideoDeviceCaps> video;
    avp::parseVideoDeviceOptions(fixture("dshow_video_options.txt"), video);
    // Duplicates kept, the unknown compression line skipped, empty line ignored.
    ASSERT_EQ(video.size(), 4u);
    // The first range spans widths up to 640 and heights up to 480, at 5 to 30 fps.
    EXPECT_EQ(video[0].minWidth, 640);
    EXPECT_EQ(video[0].maxHeight, 480);
    EXPECT_DOUBLE_EQ(video[0].minFps, 5);
    EXPECT_DOUBLE_EQ(video[0].maxFps, 30);
    EXPECT_EQ(video[2].minWidth, 1280);
    EXPECT_DOUBLE_EQ(video[2].minFps, 29.97);
    EXPECT_DOUBLE_EQ(video[2].maxFps, 30.0003);
    EXPECT_EQ(video[3].maxWidth, 1920);

    // A request is supported when one range covers width, height and rate together. 1280x720 at 30
    // falls inside 29.97 to 30.0003, while 60 is above every range.
    EXPECT_TRUE(avp::supportsVideoFormat(video, 1280, 720, 30.0));
    EXPECT_TRUE(avp::supportsVideoFormat(video, 640, 480, 15));
    EXPECT_FALSE(avp::supportsVideoFormat(video, 1280, 720, 60));
    EXPECT_FALSE(avp::supportsVideoFormat(video, 3840, 2160, 30));

    std::vector<avp::AudioDeviceCaps> audio;
    avp::parseAudioDeviceOptions(fixture("dshow_audio_options.txt"), audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].minChannels, 1);
    EXPECT_EQ(audio[0].maxChannels, 2);
    EXPECT_EQ(audio[0].minSampleRate, 11025);
    EXPECT_EQ(audio[0].maxSampleRate, 44100);
    EXPECT_EQ(audio[1].minSampleRate, 48000);
}

TEST(DeviceListing, FormatSupportRanges)
{
    auto range = [](int w0, int w1, int h0, int h1, double f0, double f1) {
        avp::VideoDeviceCaps c;
        c.minWidth = w0;
        c.maxWidth = w1;
        c.minHeight = h0;
        c.maxHeight = h1;
        c.minFps = f0;
        c.maxFps = f1;
        return c;
    };
    const std::vector<avp::VideoDeviceCaps> ntsc = {range(1920, 1920, 1080, 1080, 29.97, 30.0003)};
    const std::vector<avp::VideoDeviceCaps> exact = {range(1920, 1920, 1080, 1080, 30, 30)};
    const std::vector<avp::VideoDeviceCaps> small = {range(1280, 1280, 720, 720, 5, 30), range(640, 640, 480, 480, 5, 30)};
    const std::vector<avp::VideoDeviceCaps> halfCovered = {range(640, 1920, 480, 720, 5, 30)};
    struct Case
    {
        const std::vector<avp::VideoDeviceCaps>* caps;
        int w, h;
        double fps;
        bool ok;
    };
    const std::vector<avp::VideoDeviceCaps> none;
    // Traced cases: the ntsc range accepts 29.975 but rejects 29.95 (0.02 below) and 30.02 (about
    // 0.02 above). The exact range 30 to 30 still accepts 30.005, so rates get a tolerance of at
    // least 0.005 but less than 0.02, while sizes get none and 1081 fails. halfCovered rejects
    // 1920x1080 because its maximum height is 720, and an empty list supports nothing.
    const Case cases[] = {
        {&ntsc, 1920, 1080, 30.0, true},
        {&ntsc, 1920, 1080, 29.975, true},
        {&ntsc, 1920, 1080, 29.95, false},
        {&ntsc, 1920, 1080, 30.02, false},
        {&exact, 1920, 1080, 30.005, true},
        {&exact, 1920, 1080, 30.02, false},
        {&exact, 1920, 1081, 30, false},
        {&small, 1920, 1080, 30, false},
        {&small, 640, 480, 25, true},
        {&halfCovered, 1920, 1080, 30, false},
        {&halfCovered, 1024, 600, 30, true},
        {&none, 640, 480, 30, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(avp::supportsVideoFormat(*c.caps, c.w, c.h, c.fps), c.ok) << c.w << "x" << c.h << "@" << c.fps;

    auto audioRange = [](int c0, int c1, int r0, int r1) {
        avp::AudioDeviceCaps c;
        c.minChannels = c0;
        c.maxChannels = c1;
        c.minSampleRate = r0;
        c.maxSampleRate = r1;
        return c;
    };
    // 46000 falls between the first range's maximum of 44100 and the second range's minimum of
    // 48000, so no range covers it. 6 channels is above every maximum.
    const std::vector<avp::AudioDeviceCaps> audio = {audioRange(1, 2, 11025, 44100), audioRange(1, 2, 48000, 48000)};
    EXPECT_TRUE(avp::supportsAudioFormat(audio, 2, 44100));
    EXPECT_TRUE(avp::supportsAudioFormat(audio, 1, 48000));
    EXPECT_TRUE(avp::supportsAudioFormat(audio, 2, 11025));
    EXPECT_FALSE(avp::supportsAudioFormat(audio, 2, 96000));
    EXPECT_FALSE(avp::supportsAudioFormat(audio, 6, 48000));
    EXPECT_FALSE(avp::supportsAudioFormat(audio, 2, 46000));
    EXPECT_FALSE(avp::supportsAudioFormat({}, 2, 44100));
}

TEST(DeviceListing, ListsTheVirtualRig)
{
    std::vector<DeviceRecord> records;
    // The listing includes the virtual rig: four cameras numbered 0 to 3 in order and one
    // microphone, each checked for its type.
    avp::listDirectShowDevices(records);
    std::vector<DeviceRecord> cameras, microphones;
    for (const DeviceRecord& r : records)
    {
        if (r.name == avp::virtualCameraName)
        {
            EXPECT_EQ(r.type, 1);
            cameras.push_back(r);
        }
        if (r.name == avp::virtualMicrophoneName)
        {
            EXPECT_EQ(r.type, 0);
            microphones.push_back(r);
        }
    }
    ASSERT_EQ(cameras.size(), 4u);
    for (size_t k = 0; k < cameras.size(); k++)
        EXPECT_EQ(cameras[k].deviceNumber, std::to_string(k));
    ASSERT_EQ(microphones.size(), 1u);
    EXPECT_EQ(microphones[0].deviceNumber, "0");
    // Video devices first.
    EXPECT_EQ(records.front().type, 1);
    EXPECT_EQ(records.back().type, 0);

    std::vector<avp::VideoDeviceCaps> videoCaps;
    // The default ranges of a virtual camera cover 640x480 at 30 and 1920x1080 at 29.97, but not
    // 120 fps.
    avp::listVideoDeviceOptions(cameras[2], videoCaps);
    ASSERT_FALSE(videoCaps.empty());
    EXPECT_TRUE(avp::supportsVideoFormat(videoCaps, 640, 480, 30));
    EXPECT_TRUE(avp::supportsVideoFormat(videoCaps, 1920, 1080, 29.97));
    EXPECT_FALSE(avp::supportsVideoFormat(videoCaps, 640, 480, 120));

    std::vector<avp::AudioDeviceCaps> audioCaps;
    avp::listAudioDeviceOptions(microphones[0], audioCaps);
    EXPECT_TRUE(avp::supportsAudioFormat(audioCaps, 2, 44100));
    EXPECT_TRUE(avp::supportsAudioFormat(audioCaps, 1, 16000));

    // Each kind of listing refuses the other kind's record without listing.
    avp::listVideoDeviceOptions(microphones[0], videoCaps);
    // videoCaps held ranges before this call and is empty after it, so a refused record still
    // clears the output.
    EXPECT_TRUE(videoCaps.empty());
    avp::listAudioDeviceOptions(cameras[0], audioCaps);
    EXPECT_TRUE(audioCaps.empty());

    // A device that does not exist lists no ranges.
    DeviceRecord ghost = cameras[0];
    // Number 7 lies beyond the four cameras, so no such device is found.
    ghost.deviceNumber = "7";
    avp::listVideoDeviceOptions(ghost, videoCaps);
    EXPECT_TRUE(videoCaps.empty());
}

TEST(DeviceListing, VirtualRigCanBeChanged)
{
    RigGuard guard;
    avp::VirtualRigConfig config;
    // A rig with two cameras and no microphone; the listing below has to reflect both changes.
    config.numCameras = 2;
    config.microphone = false;
    avp::setVirtualRig(config);
    std::vector<DeviceRecord> records;
    avp::listDirectShowDevices(records);
    int cameras = 0, microphones = 0;
    for (const DeviceRecord& r : records)
    {
        cameras += r.name == avp::virtualCameraName;
        microphones += r.name == avp::virtualMicrophoneName;
    }
    EXPECT_EQ(cameras, 2);
    EXPECT_EQ(microphones, 0);

    // Gone devices cannot be opened.
    avp::ResolvedInput input;
    avptest::LogCollector log;
    // Number 2 would be the third camera, which no longer exists after the rig was cut to two. The
    // log check below looks only for the video failure.
    EXPECT_FALSE(avp::resolveCaptureInput("video=Virtual Fisheye Camera", {{"video_device_number", "2"}}, input));
    EXPECT_FALSE(avp::resolveCaptureInput("audio=Virtual Microphone", {}, input));
    EXPECT_NE(log.text().find("Error in avp::resolveCaptureInput, could not find video device"), std::string::npos);
}

TEST(DeviceListing, VirtualCameraRangesCanBeChanged)
{
    RigGuard guard;
    avp::VirtualRigConfig config;
    config.numCameras = 2;
    avp::VideoDeviceCaps hd, sd;
    hd.minWidth = hd.maxWidth = 1920;
    hd.minHeight = hd.maxHeight = 1080;
    hd.minFps = 5;
    hd.maxFps = 25;
    sd.minWidth = sd.maxWidth = 640;
    sd.minHeight = sd.maxHeight = 480;
    sd.minFps = 29.97;
    sd.maxFps = 30.0003;
    // The empty first entry leaves camera 0 with its default ranges, which the check on
    // cameras[size - 2] below shows still accept 1920x1080 at 30. Camera 1 gets exactly the hd and
    // sd ranges.
    config.cameraCaps = {{}, {hd, sd}};
    avp::setVirtualRig(config);

    std::vector<DeviceRecord> records, cameras;
    avp::listDirectShowDevices(records);
    avp::selectVideoDevices(records, cameras);
    ASSERT_GE(cameras.size(), 2u);
    // The last video record is the second virtual camera. Other cameras may come before it, hence
    // the GE check on the count.
    const DeviceRecord second = cameras[cameras.size() - 1];
    ASSERT_EQ(second.name, avp::virtualCameraName);
    ASSERT_EQ(second.deviceNumber, "1");

    // The listing carries the ranges through its text, fractional rates included.
    std::vector<avp::VideoDeviceCaps> caps;
    // The ranges come back in the order they were configured, so index 1 is sd, with its
    // fractional rates intact.
    avp::listVideoDeviceOptions(second, caps);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[1].minWidth, 640);
    EXPECT_DOUBLE_EQ(caps[1].minFps, 29.97);
    EXPECT_DOUBLE_EQ(caps[1].maxFps, 30.0003);
    EXPECT_TRUE(avp::supportsVideoFormat(caps, 1920, 1080, 25));
    EXPECT_FALSE(avp::supportsVideoFormat(caps, 1920, 1080, 30));
    avp::listVideoDeviceOptions(cameras[cameras.size() - 2], caps);
    EXPECT_TRUE(avp::supportsVideoFormat(caps, 1920, 1080, 30));

    // The camera opens only in the modes it lists.
    avp::ResolvedInput input;
    avptest::LogCollector log;
    // 25 fps lies inside hd's range of 5 to 25. At 30 fps hd is too slow and sd is too small, so
    // the request fails. Camera 0 with default ranges accepts 30.
    EXPECT_TRUE(avp::resolveCaptureInput("video=Virtual Fisheye Camera",
        {{"video_device_number", "1"}, {"video_size", "1920x1080"}, {"framerate", "25"}}, input));
    EXPECT_FALSE(avp::resolveCaptureInput("video=Virtual Fisheye Camera",
        {{"video_device_number", "1"}, {"video_size", "1920x1080"}, {"framerate", "30"}}, input));
    EXPECT_TRUE(avp::resolveCaptureInput("video=Virtual Fisheye Camera",
        {{"video_device_number", "0"}, {"video_size", "1920x1080"}, {"framerate", "30"}}, input));
    EXPECT_NE(log.text().find("Error in avp::resolveCaptureInput, video size 1920x1080 at 30 fps is not supported by "
                              "Virtual Fisheye Camera\n"),
        std::string::npos);
}

namespace
{

// Collected text for the test's own ffmpeg callback, guarded by a mutex because another thread
// logs into it.
std::mutex normalMutex;
std::string normalText;

void normalLog(void*, int, const char* format, va_list args)
{
    // vsnprintf truncates anything longer than the 256-byte buffer, which is far more than these
    // short test messages need.
    char buf[256];
    std::vsnprintf(buf, sizeof(buf), format, args);
    std::lock_guard<std::mutex> lock(normalMutex);
    normalText += buf;
}

} // namespace

TEST(DeviceListing, CaptureKeepsOtherThreadsMessages)
{
    avp::FFmpegLogCallback old = avp::setFFmpegLogCallback(&normalLog);
    normalText.clear();
    {
        // While the capture is alive, it holds only the creating thread's message. The message
        // from the other thread goes to the normal callback instead.
        avp::FFmpegLogCapture capture;
        av_log(nullptr, AV_LOG_INFO, "listing line %d\n", 1);
        std::thread([]() { av_log(nullptr, AV_LOG_ERROR, "other thread %d\n", 2); }).join();
        EXPECT_EQ(capture.text(), "listing line 1\n");
    }
    // After the listing the normal callback is back for every thread.
    av_log(nullptr, AV_LOG_INFO, "after\n");
    {
        std::lock_guard<std::mutex> lock(normalMutex);
        // The other thread's message, sent during the capture, comes first, followed by the one
        // logged after the capture ended.
        EXPECT_EQ(normalText, "other thread 2\nafter\n");
    }
    // The callback that was active before the test is put back, so later tests log as before.
    avp::setFFmpegLogCallback(old);
}

TEST(DeviceListing, ConcurrentListingsStayApart)
{
    // The reference listing is taken on one thread, before any concurrent calls.
    std::vector<DeviceRecord> reference;
    avp::listDirectShowDevices(reference);
    ASSERT_FALSE(reference.empty());
    std::vector<std::vector<DeviceRecord>> lists(2);
    std::vector<std::vector<avp::VideoDeviceCaps>> caps(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 10; i++)
            {
                avp::listDirectShowDevices(lists[t]);
                // The first record, a video device because video devices are listed first, has
                // exactly one range.
                avp::listVideoDeviceOptions(reference.front(), caps[t]);
                if (lists[t].size() != reference.size() || caps[t].size() != 1)
                    return;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 2; t++)
    {
        EXPECT_EQ(lists[t].size(), reference.size());
        EXPECT_EQ(caps[t].size(), 1u);
    }
}

TEST(DeviceListing, AlsaCaptureDevices)
{
    const std::string pcm =
        "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
        "00-01: ALC892 Digital : ALC892 Digital : playback 1\n"
        "01-00: USB Audio : USB Audio : capture 1\n";
    // Only lines that mention capture become devices, so the playback-only line is dropped. The
    // alternative name is built from the card and device numbers: "01-00" becomes hw:1,0.
    std::vector<avp::CaptureDevice> devices = avp::parseAlsaPcmList(pcm);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "ALC892 Analog");
    EXPECT_EQ(devices[0].alternativeName, "hw:0,0");
    EXPECT_EQ(devices[1].alternativeName, "hw:1,0");
    EXPECT_EQ(devices[1].type, 0);
    std::vector<avp::AudioDeviceCaps> caps;
    // Each device carries capability text in capsLines that the same audio option parser reads.
    avp::parseAudioDeviceOptions(devices[1].capsLines[0], caps);
    EXPECT_TRUE(avp::supportsAudioFormat(caps, 2, 44100));
}

TEST(CaptureInput, ResolvesDevicesAndChecksOptions)
{
    avp::ResolvedInput input;
    // A fractional frame rate is accepted as given. For device number 1 the resolved lavfi URL
    // contains yaw=90 along with the requested size and rate.
    ASSERT_TRUE(avp::resolveCaptureInput("video=Virtual Fisheye Camera",
        {{"framerate", "30000/1001"}, {"video_size", "320x240"}, {"video_device_number", "1"}}, input));
    EXPECT_EQ(input.formatName, "lavfi");
    EXPECT_NE(input.url.find("yaw=90"), std::string::npos);
    EXPECT_NE(input.url.find("w=320:h=240"), std::string::npos);
    EXPECT_NE(input.url.find("30000/1001"), std::string::npos);

    // "ar" becomes the tone's sample rate.
    ASSERT_TRUE(avp::resolveCaptureInput("audio=Virtual Microphone", {{"ar", "22050"}, {"audio_device_number", "0"}},
        input));
    EXPECT_NE(input.url.find("sample_rate=22050"), std::string::npos);

    struct Case
    {
        const char* url;
        avp::OptionList options;
        const char* message;
    };
    // Each bad URL or option fails with its own message, which is looked for in the collected log.
    // "screen=1" fails because it names no capture device kind.
    const Case cases[] = {
        {"video=Virtual Fisheye Camera", {{"framerate", "30/0"}}, "invalid frame rate 30/0"},
        {"video=Virtual Fisheye Camera", {{"framerate", "0"}}, "invalid frame rate 0"},
        {"video=Virtual Fisheye Camera", {{"video_size", "big"}}, "invalid video size big"},
        {"video=Virtual Fisheye Camera", {{"video_size", "8000x6000"}}, "is not supported"},
        {"video=Virtual Fisheye Camera", {{"video_device_number", "x"}}, "invalid device number x"},
        {"video=No Such Camera", {}, "could not find video device No Such Camera number 0"},
        {"audio=Virtual Microphone", {{"ar", "4000"}}, "are not supported"},
        {"audio=Virtual Microphone", {{"ar", "-1"}}, "invalid sample rate -1"},
        {"screen=1", {}, "is not a capture device"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A fresh collector for each case means the log text holds only that case's messages.
        avptest::LogCollector log;
        EXPECT_FALSE(avp::resolveCaptureInput(c.url, c.options, input));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}
