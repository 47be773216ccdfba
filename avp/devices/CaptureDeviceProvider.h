#pragma once

#include "avp/AudioVideoGlobal.h"
#include "avp/devices/DeviceListing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avp
{

// Where FFmpeg has no "dshow" input, this machine's capture devices stand in for it:
// V4L2 cameras, ALSA capture devices and the virtual rig.

// The virtual rig: numCameras cameras named "Virtual Fisheye Camera", camera k a
// full-frame equidistant fisheye view (hfov degrees across the width) of one built-in
// scene at yaw k x 360 / numCameras degrees (k x 90 for the default four), paced in real
// time and stamped with the wall clock in microseconds, and one "Virtual Microphone"
// playing a tone, stamped with its samples' capture time and losing what a stalled read
// leaves in its buffer for longer than virtualMicrophoneBufferMicroseconds.
struct VirtualRigConfig
{
    int numCameras = 4;        // 0 removes the cameras
    bool microphone = true;    // false removes the microphone
    double hfov = 180;         // degrees across the frame width
    int sceneWidth = 2048;     // width of the equirectangular scene (height is half)
    double toneFrequency = 440;
    // Capability ranges camera k lists and accepts; a camera without an entry, or with an
    // empty one, has the default range (64x48 to 3840x2160, 1 to 60 fps).
    std::vector<std::vector<VideoDeviceCaps>> cameraCaps;
};

extern const char* const virtualCameraName;      // "Virtual Fisheye Camera"
extern const char* const virtualMicrophoneName;  // "Virtual Microphone"
extern const int64_t virtualMicrophoneBufferMicroseconds; // 500000

void setVirtualRig(const VirtualRigConfig& config);
VirtualRigConfig getVirtualRig();

// The device records of the virtual rig's cameras (in camera order) and of its microphone,
// as the device listing reports them, for opening the rig without listing it first.
std::vector<DeviceRecord> getVirtualRigCameras();
DeviceRecord getVirtualRigMicrophone();

// Path of a parameter file of the default virtual rig, installed beside the library or in
// the source tree: "virtual_rig.ztvo" (640x480 cameras), "virtual_rig_1280x720.ztvo",
// "virtual_rig_1920x1080.ztvo". Empty when it cannot be found.
std::string getVirtualRigParamFile(const std::string& name = "virtual_rig.ztvo");

// FFmpeg filter graph (lavfi) of the virtual scene as one still equirectangular BGR0
// picture of sceneWidth x sceneWidth / 2, and of virtual camera k.
std::string virtualSceneGraph(const VirtualRigConfig& config);
std::string virtualCameraGraph(const VirtualRigConfig& config, int camera, int width, int height,
    int rateNum, int rateDen);
std::string virtualMicrophoneGraph(const VirtualRigConfig& config, int sampleRate, int numChannels);

// One capture device of this machine.
struct CaptureDevice
{
    enum Kind
    {
        V4L2,
        Alsa,
        VirtualCamera,
        VirtualMicrophone
    };
    Kind kind;
    int type;                 // 1 video, 0 audio
    std::string name;
    std::string alternativeName;
    std::string path;         // /dev/videoN, ALSA device name
    int index;                // virtual camera number
    std::vector<std::string> capsLines;  // capability lines in the listing's form
};

// Video devices first (V4L2, then virtual), then audio devices (ALSA, then virtual).
std::vector<CaptureDevice> enumerateCaptureDevices();

// ALSA capture devices from the text of /proc/asound/pcm.
std::vector<CaptureDevice> parseAlsaPcmList(const std::string& pcmText);

// The listing text of url ("dummy" with "list_devices", or "video=NAME" / "audio=NAME"
// with "list_options") in the form FFmpeg's DirectShow input prints.
std::string writeDeviceListing(const std::string& url, const OptionList& options);

// An input FFmpeg can open here.
struct ResolvedInput
{
    std::string formatName;
    std::string url;
    OptionList options;
    // Frame rate the device declares (the virtual cameras); 0/0 when the input tells.
    int frameRateNum = 0;
    int frameRateDen = 0;
};

// Resolves "video=NAME" / "audio=NAME" with the capture options ("framerate",
// "video_size", "video_device_number", "audio_device_number", "ar") to V4L2, ALSA or
// the virtual rig. Logs and returns false for unknown devices and bad options.
bool resolveCaptureInput(const std::string& url, const OptionList& options, ResolvedInput& out);

} // namespace avp
