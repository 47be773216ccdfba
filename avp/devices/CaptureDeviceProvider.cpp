/*
 * Finds capture devices and turns a device URL into an FFmpeg input. It lists V4L2 capture nodes,
 * the virtual cameras of the current rig config, ALSA capture PCMs and, when configured, a virtual
 * microphone as CaptureDevice records, each with text caps lines. writeDeviceListing prints these
 * records as a device or options listing, and resolveCaptureInput maps "video=NAME" or
 * "audio=NAME" plus options onto video4linux2, alsa, or a lavfi filter graph for the virtual
 * devices. The rig config is state shared under rigMutex, and each call works on a copy of it. A
 * device number picks among same-named devices in enumeration order, so that order is part of the
 * contract.
 */
#include "avp/devices/CaptureDeviceProvider.h"

extern "C" {
#include <libavutil/parseutils.h>
#include <libavutil/rational.h>
}

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace avp
{

const char* const virtualCameraName = "Virtual Fisheye Camera";
const char* const virtualMicrophoneName = "Virtual Microphone";
// Half a second in microseconds: the virtual microphone drops a frame released later than this
// after its stamp, and re-anchors its stamps once a run of late frames lasts longer than this.
const int64_t virtualMicrophoneBufferMicroseconds = 500000;

namespace
{

// Capability ranges of the virtual devices.
const int virtualMinWidth = 64, virtualMinHeight = 48;
// These maxima and the minima above form the single caps range of a virtual camera that the config
// gives no caps for.
const int virtualMaxWidth = 3840, virtualMaxHeight = 2160;
const int virtualMinFps = 1, virtualMaxFps = 60;
const int virtualMinChannels = 1, virtualMaxChannels = 2;
// resolveCaptureInput checks the virtual microphone against these limits, and
// enumerateCaptureDevices prints them as its caps line.
const int virtualMinRate = 8000, virtualMaxRate = 96000;

std::mutex rigMutex;
// Read or replaced only under rigMutex. Readers take a copy, so a later setVirtualRig leaves a
// graph that was already built unchanged.
VirtualRigConfig rig;

std::vector<VideoDeviceCaps> virtualCameraCaps(const VirtualRigConfig& config, int camera)
{
    // The config's own list is used only for an index in range with a non-empty list; otherwise
    // one default range from 64x48 at 1 fps up to 3840x2160 at 60 fps is used.
    if (camera >= 0 && camera < static_cast<int>(config.cameraCaps.size()) && !config.cameraCaps[camera].empty())
        return config.cameraCaps[camera];
    VideoDeviceCaps c;
    c.minWidth = virtualMinWidth;
    c.minHeight = virtualMinHeight;
    c.minFps = virtualMinFps;
    c.maxWidth = virtualMaxWidth;
    c.maxHeight = virtualMaxHeight;
    c.maxFps = virtualMaxFps;
    return {c};
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    // A missing or unreadable file gives an empty string, and callers then simply find no lines.
    if (!in)
        return std::string();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // A string made only of whitespace trims to empty.
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // True only for an existing regular file; an empty path or a directory gives false.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string fmtDouble(double v)
{
    char buf[64];
    // "%g" with 10 digits drops trailing zeros: 90 gives "90" and 0.5 gives "0.5", which keeps
    // filter arguments short and exact.
    std::snprintf(buf, sizeof(buf), "%.10g", v);
    return buf;
}

const char* findOption(const OptionList& options, const char* key)
{
    // Null when the key is absent, so callers can tell "not given" from any value.
    const char* value = nullptr;
    // A later equal key replaces an earlier one, as in FFmpeg's dictionaries.
    for (const auto& kv : options)
    {
        if (kv.first == key)
            value = kv.second.c_str();
    }
    return value;
}

// ---- V4L2 -------------------------------------------------------------------------

struct FourccName
{
    uint32_t fourcc;
    const char* name;
    bool compressed;
};

// Compressed formats print as "vcodec=NAME" and raw ones as "pixel_format=NAME"; both JPEG fourccs
// share the name "mjpeg".
const FourccName fourccNames[] = {
    {V4L2_PIX_FMT_YUYV, "yuyv422", false},
    {V4L2_PIX_FMT_UYVY, "uyvy422", false},
    {V4L2_PIX_FMT_YUV420, "yuv420p", false},
    {V4L2_PIX_FMT_NV12, "nv12", false},
    {V4L2_PIX_FMT_BGR24, "bgr24", false},
    {V4L2_PIX_FMT_RGB24, "rgb24", false},
    {V4L2_PIX_FMT_GREY, "gray", false},
    {V4L2_PIX_FMT_MJPEG, "mjpeg", true},
    {V4L2_PIX_FMT_JPEG, "mjpeg", true},
    {V4L2_PIX_FMT_H264, "h264", true},
};

std::string capsLine(const std::string& kind, int minW, int minH, double minFps, int maxW, int maxH, double maxFps)
{
    char buf[256];
    // For example, "pixel_format=yuyv422" at 640x480 and 30 fps gives "  pixel_format=yuyv422  min
    // s=640x480 fps=30 max s=640x480 fps=30".
    std::snprintf(buf, sizeof(buf), "  %s  min s=%dx%d fps=%g max s=%dx%d fps=%g", kind.c_str(), minW, minH, minFps,
        maxW, maxH, maxFps);
    return buf;
}

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    // An ioctl interrupted by a signal is retried, so only real errors or the end of an
    // enumeration end the loops below.
    do
        r = ::ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

// Frame-rate range of one format and size: intervals are seconds per frame.
void frameRates(int fd, uint32_t fourcc, uint32_t w, uint32_t h, double& minFps, double& maxFps)
{
    // Both stay 0 when the driver lists no interval for this format and size.
    minFps = 0;
    maxFps = 0;
    v4l2_frmivalenum iv;
    std::memset(&iv, 0, sizeof(iv));
    iv.pixel_format = fourcc;
    iv.width = w;
    iv.height = h;
    bool any = false;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; iv.index++)
    {
        // The interval is seconds per frame, so fps is denominator over numerator: 1/30 gives 30.
        // A zero numerator gives 0 rather than a division by zero.
        auto fpsOf = [](const v4l2_fract& f) { return f.numerator ? double(f.denominator) / f.numerator : 0.0; };
        double lo, hi;
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE)
            lo = hi = fpsOf(iv.discrete);
        else
        {
            // With stepwise or continuous intervals, the longest interval (max) is the lowest rate
            // and the shortest (min) is the highest.
            lo = fpsOf(iv.stepwise.max);
            hi = fpsOf(iv.stepwise.min);
        }
        if (!any || lo < minFps)
            minFps = lo;
        if (!any || hi > maxFps)
            maxFps = hi;
        any = true;
        // A non-discrete answer is a single entry that covers the whole range, so enumeration
        // stops.
        if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
}

void enumerateV4L2(std::vector<CaptureDevice>& devices)
{
    DIR* dir = ::opendir("/dev");
    if (!dir)
        return;
    std::vector<std::string> nodes;
    while (dirent* e = ::readdir(dir))
    {
        if (std::strncmp(e->d_name, "video", 5) == 0)
            nodes.push_back(std::string("/dev/") + e->d_name);
    }
    ::closedir(dir);
    // Shorter names sort first, then by text, so "/dev/video2" comes before "/dev/video10". This
    // fixes the device numbering that findDevice counts in.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& node : nodes)
    {
        int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap;
        std::memset(&cap, 0, sizeof(cap));
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0)
        {
            // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone rather than the
            // whole device. Nodes without video capture, such as metadata nodes, are skipped.
            uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE)
            {
                CaptureDevice d;
                d.kind = CaptureDevice::V4L2;
                // Type 1 is video and 0 is audio, matching splitDeviceUrl's "video=" and "audio=".
                d.type = 1;
                // Cameras may share a card name; the node path stays unique in alternativeName and
                // path.
                d.name = reinterpret_cast<const char*>(cap.card);
                d.alternativeName = node;
                d.path = node;
                d.index = 0;
                v4l2_fmtdesc fmt;
                std::memset(&fmt, 0, sizeof(fmt));
                fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                for (fmt.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &fmt) == 0; fmt.index++)
                {
                    std::string kind;
                    for (const FourccName& f : fourccNames)
                    {
                        if (f.fourcc == fmt.pixelformat)
                            kind = std::string(f.compressed ? "vcodec=" : "pixel_format=") + f.name;
                    }
                    // A fourcc missing from the table still gets a line, named by its hex code.
                    if (kind.empty())
                    {
                        char buf[64];
                        std::snprintf(buf, sizeof(buf), "unknown compression type 0x%X", fmt.pixelformat);
                        kind = buf;
                    }
                    v4l2_frmsizeenum fs;
                    std::memset(&fs, 0, sizeof(fs));
                    fs.pixel_format = fmt.pixelformat;
                    for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; fs.index++)
                    {
                        double lo, hi;
                        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                        {
                            frameRates(fd, fmt.pixelformat, fs.discrete.width, fs.discrete.height, lo, hi);
                            d.capsLines.push_back(capsLine(kind, fs.discrete.width, fs.discrete.height, lo,
                                fs.discrete.width, fs.discrete.height, hi));
                        }
                        else
                        {
                            // For stepwise sizes, the rate range is measured at the largest size
                            // only, and one line covers the whole size range.
                            frameRates(fd, fmt.pixelformat, fs.stepwise.max_width, fs.stepwise.max_height, lo, hi);
                            d.capsLines.push_back(capsLine(kind, fs.stepwise.min_width, fs.stepwise.min_height, lo,
                                fs.stepwise.max_width, fs.stepwise.max_height, hi));
                            break;
                        }
                    }
                }
                devices.push_back(d);
            }
        }
        ::close(fd);
    }
}

// ---- ALSA -------------------------------------------------------------------------

std::string alsaCardName(int card)
{
    // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"
    std::istringstream in(readFile("/proc/asound/cards"));
    std::string line;
    while (std::getline(in, line))
    {
        int n = -1;
        // The leading number is the card index. The name is the text after " - ", trimmed; a card
        // with no line or no dash gives an empty string.
        if (std::sscanf(line.c_str(), " %d [", &n) == 1 && n == card)
        {
            size_t dash = line.find(" - ");
            if (dash != std::string::npos)
                return trim(line.substr(dash + 3));
        }
    }
    return std::string();
}

// ---- Virtual rig ------------------------------------------------------------------

std::string sceneChain(const VirtualRigConfig& c, const std::string& rate)
{
    // The width is made even and at least 64, and the height is half of it: sceneWidth 1001 gives
    // 1000x500, and 30 gives 64x32.
    const int w = std::max(64, c.sceneWidth / 2 * 2);
    const int h = w / 2;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Random cell blocks over a fractal coast: texture at many scales, one still picture.
    return "life=s=256x128:ratio=0.4:seed=7:mold=0:life_color=white:death_color=black:rate=" + rate +
        ",trim=end_frame=1,scale=" + size + ":flags=neighbor,format=gbrp[ztvo_cells];" +
        "mandelbrot=s=" + size + ":rate=" + rate +
        ":start_x=-0.743643887037151:start_y=0.131825904205330:start_scale=0.02:maxiter=200"
        ",trim=end_frame=1,format=gbrp[ztvo_coast];"
        "[ztvo_coast][ztvo_cells]blend=all_mode=overlay:all_opacity=0.5";
}

} // namespace

void setVirtualRig(const VirtualRigConfig& config)
{
    std::lock_guard<std::mutex> lock(rigMutex);
    // The whole config is replaced in one step under the lock, so readers never see a half-set
    // config.
    rig = config;
}

VirtualRigConfig getVirtualRig()
{
    std::lock_guard<std::mutex> lock(rigMutex);
    return rig;
}

std::string getVirtualRigParamFile(const std::string& name)
{
    // Only a bare file name is accepted. Candidates are the share directory beside the library
    // holding virtualSceneGraph, then the compile-time directories; the first regular file found
    // wins, and none found gives an empty string.
    if (name.empty() || name.find('/') != std::string::npos)
        return std::string();
    std::vector<std::string> candidates;
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&virtualSceneGraph), &info) && info.dli_fname)
    {
        std::string lib = info.dli_fname;
        size_t slash = lib.rfind('/');
        std::string dir = slash == std::string::npos ? std::string(".") : lib.substr(0, slash);
        candidates.push_back(dir + "/../share/ztvo360/" + name);
    }
#ifdef ZTVO_VIRTUAL_RIG_INSTALLED_DIR
    candidates.push_back(std::string(ZTVO_VIRTUAL_RIG_INSTALLED_DIR) + "/" + name);
#endif
#ifdef ZTVO_VIRTUAL_RIG_SOURCE_DIR
    candidates.push_back(std::string(ZTVO_VIRTUAL_RIG_SOURCE_DIR) + "/" + name);
#endif
    for (const std::string& c : candidates)
    {
        if (fileExists(c))
            return c;
    }
    return std::string();
}

std::string virtualSceneGraph(const VirtualRigConfig& config)
{
    // At rate 1 the chain yields its single still frame, converted to bgr0.
    return sceneChain(config, "1") + ",format=bgr0";
}

std::string virtualCameraGraph(const VirtualRigConfig& config, int camera, int width, int height, int rateNum,
    int rateDen)
{
    const int n = std::max(1, config.numCameras);
    // Cameras are spread evenly around the scene: 4 cameras get yaws 0, 90, 180 and 270, and 270
    // is passed as -90 below.
    const double yaw = camera * 360.0 / n;
    // The vertical field follows the frame's aspect: hfov 200 at 1920x1080 gives 112.5.
    const double vfov = config.hfov * height / width;
    const std::string rate = std::to_string(rateNum) + "/" + std::to_string(rateDen);
    // The still scene is turned into this camera's view once; the view is repeated, each
    // repeat released at its time and stamped with the wall clock (microseconds), so a
    // camera costs about what a real one does. Like a real camera, frames nobody read in
    // time are dropped: a backlog released at once after a stall keeps only its first frame.
    const long long halfInterval = 500000LL * rateDen / std::max(1, rateNum);
    // The select keeps the first frame and any frame at least half an interval after the last one
    // kept (30/1 gives 16666 microseconds), so frames released together keep only the first. The
    // max(1, ...) keeps a zero numerator from dividing by zero.
    return sceneChain(config, rate) + ",v360=input=equirect:output=fisheye:h_fov=" + fmtDouble(config.hfov) +
        ":v_fov=" + fmtDouble(vfov) + ":yaw=" + fmtDouble(yaw > 180 ? yaw - 360 : yaw) +
        ":w=" + std::to_string(width) + ":h=" + std::to_string(height) +
        ":interp=linear,format=bgr0,loop=loop=-1:size=1,setpts=N*" + std::to_string(rateDen) + "/(" +
        std::to_string(rateNum) + "*TB),realtime,settb=1/1000000,setpts=RTCTIME" +
        ",select='isnan(prev_selected_pts)+gte(pts-prev_selected_pts," + std::to_string(halfInterval) + ")'";
}

std::string virtualMicrophoneGraph(const VirtualRigConfig& config, int sampleRate, int numChannels)
{
    // Like a real microphone, a frame is stamped with the time its samples were captured:
    // the wall clock of the first frame plus the samples before it, so a late read moves no
    // stamp. A frame released more than the device's buffer after its time did not fit in
    // it and is lost, as an overrun loses it; the frames after it keep their stamps, so the
    // gap is the sound lost. arealtime releases a backlog at once and keeps its clock
    // whatever the stall (its limit would re-anchor it after 2 s and leave the stamps
    // behind). Should the stamps still trail the wall clock for longer than the buffer
    // (the wall clock stepped), the stamps start again from it.
    //   ld(0) origin: wall clock less the samples' time; ld(1) the frame's stamp;
    //   ld(2) wall clock when the current run of late frames began, 0 outside one.
    const std::string buffer = std::to_string(virtualMicrophoneBufferMicroseconds);
    // A frame stamped 600000 microseconds behind the wall clock opens a late run in ld(2) and is
    // dropped with -1. Only when a late run lasts over 500000 microseconds does ld(0) re-anchor to
    // the wall clock, and that frame is kept with a wall-clock stamp.
    const std::string stamp = "if(eq(N,0),st(0,RTCTIME-PTS));st(1,ld(0)+PTS);"
                              "if(lte(RTCTIME-ld(1)," + buffer + "),st(2,0);ld(1),"
                              "if(eq(ld(2),0),st(2,RTCTIME));"
                              "if(gt(RTCTIME-ld(2)," + buffer + "),st(0,RTCTIME-PTS);st(2,0);RTCTIME,-1))";
    // One channel gives a mono layout and any other count gives stereo. aselect drops the frames
    // stamped -1 above.
    return "sine=frequency=" + fmtDouble(config.toneFrequency) + ":sample_rate=" + std::to_string(sampleRate) +
        ":samples_per_frame=1024,aformat=sample_fmts=s16:channel_layouts=" +
        (numChannels == 1 ? "mono" : "stereo") + ",arealtime=limit=86400,asettb=1/1000000,asetpts='" + stamp +
        "',aselect='gte(pts,0)'";
}

std::vector<CaptureDevice> parseAlsaPcmList(const std::string& pcmText)
{
    // "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1"
    std::vector<CaptureDevice> devices;
    std::istringstream in(pcmText);
    std::string line;
    while (std::getline(in, line))
    {
        int card = -1, dev = -1;
        // Only lines that start with "card-device:" and mention capture are kept.
        if (std::sscanf(line.c_str(), "%d-%d:", &card, &dev) != 2 || line.find("capture") == std::string::npos)
            continue;
        std::vector<std::string> parts;
        std::istringstream fields(line);
        std::string f;
        while (std::getline(fields, f, ':'))
            parts.push_back(trim(f));
        if (parts.size() < 3)
            continue;
        CaptureDevice d;
        d.kind = CaptureDevice::Alsa;
        d.type = 0;
        // For the sample line, the fields are "00-00", "ALC892 Analog", "ALC892 Analog", "playback
        // 1" and "capture 1", giving the name "ALC892 Analog" and "hw:0,0". An empty second field
        // falls back to the third.
        d.name = parts[1].empty() ? parts[2] : parts[1];
        d.alternativeName = "hw:" + std::to_string(card) + "," + std::to_string(dev);
        // plughw converts rate and channels, so any asked sample rate reaches the card.
        d.path = "plughw:" + std::to_string(card) + "," + std::to_string(dev);
        d.index = 0;
        // The same fixed caps line is used for every card; the card itself is not asked.
        d.capsLines.push_back("  min ch=1 bits=16 rate=  8000 max ch=2 bits=16 rate= 48000");
        devices.push_back(d);
    }
    return devices;
}

std::vector<DeviceRecord> getVirtualRigCameras()
{
    std::vector<DeviceRecord> cameras;
    // Camera k here is numbered like the record with index k in enumerateCaptureDevices.
    for (int k = 0; k < getVirtualRig().numCameras; k++)
    {
        DeviceRecord d;
        d.type = 1;
        d.name = virtualCameraName;
        d.alternativeName = "@virtual_fisheye_camera_" + std::to_string(k);
        d.deviceNumber = std::to_string(k);
        cameras.push_back(d);
    }
    return cameras;
}

DeviceRecord getVirtualRigMicrophone()
{
    DeviceRecord d;
    d.type = 0;
    d.name = virtualMicrophoneName;
    d.alternativeName = "@virtual_microphone_0";
    d.deviceNumber = "0";
    return d;
}

std::vector<CaptureDevice> enumerateCaptureDevices()
{
    const VirtualRigConfig config = getVirtualRig();
    std::vector<CaptureDevice> devices;
    // Devices are added in a fixed order: V4L2, virtual cameras, ALSA, then the virtual
    // microphone. findDevice's number counts in this order.
    enumerateV4L2(devices);
    for (int k = 0; k < config.numCameras; k++)
    {
        CaptureDevice d;
        d.kind = CaptureDevice::VirtualCamera;
        d.type = 1;
        d.name = virtualCameraName;
        d.alternativeName = "@virtual_fisheye_camera_" + std::to_string(k);
        d.index = k;
        const std::vector<VideoDeviceCaps> caps = virtualCameraCaps(config, k);
        for (const VideoDeviceCaps& c : caps)
            d.capsLines.push_back(capsLine("pixel_format=bgr0", c.minWidth, c.minHeight, c.minFps, c.maxWidth,
                c.maxHeight, c.maxFps));
        devices.push_back(d);
    }
    std::vector<CaptureDevice> alsa = parseAlsaPcmList(readFile("/proc/asound/pcm"));
    for (CaptureDevice& d : alsa)
    {
        // Skips "hw:"; atoi stops at the comma, so "hw:1,0" gives card 1.
        int card = std::atoi(d.alternativeName.c_str() + 3);
        std::string cardName = alsaCardName(card);
        if (!cardName.empty())
            d.name += " (" + cardName + ")";
        devices.push_back(d);
    }
    if (config.microphone)
    {
        CaptureDevice d;
        d.kind = CaptureDevice::VirtualMicrophone;
        d.type = 0;
        d.name = virtualMicrophoneName;
        d.alternativeName = "@virtual_microphone_0";
        d.index = 0;
        char buf[128];
        std::snprintf(buf, sizeof(buf), "  min ch=%d bits=16 rate=%6d max ch=%d bits=16 rate=%6d", virtualMinChannels,
            virtualMinRate, virtualMaxChannels, virtualMaxRate);
        d.capsLines.push_back(buf);
        devices.push_back(d);
    }
    return devices;
}

namespace
{

// Splits "video=NAME" / "audio=NAME".
bool splitDeviceUrl(const std::string& url, int& type, std::string& name)
{
    // Only the first six characters are compared, and the name may be empty ("video=" gives "").
    if (url.compare(0, 6, "video=") == 0)
        type = 1;
    else if (url.compare(0, 6, "audio=") == 0)
        type = 0;
    else
        return false;
    name = url.substr(6);
    return true;
}

const CaptureDevice* findDevice(const std::vector<CaptureDevice>& devices, int type, const std::string& name,
    int number)
{
    int seen = 0;
    for (const CaptureDevice& d : devices)
    {
        // The short-circuit makes seen count only devices of the same type and name, so number 1
        // picks the second camera of that name.
        if (d.type == type && d.name == name && seen++ == number)
            return &d;
    }
    return nullptr;
}

bool parseNumber(const char* text, int& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Accepts only a whole decimal from 0 to 1000000: "12a", "-1" and "" are refused.
    if (*end || errno || v < 0 || v > 1000000)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

std::string writeDeviceListing(const std::string& url, const OptionList& options)
{
    const std::vector<CaptureDevice> devices = enumerateCaptureDevices();
    std::ostringstream out;
    const char* listDevices = findOption(options, "list_devices");
    const char* listOptions = findOption(options, "list_options");
    if (listDevices && std::strcmp(listDevices, "true") == 0)
    {
        // Video devices are listed first, then audio, each group with its own message when empty.
        for (int type = 1; type >= 0; type--)
        {
            out << (type == 1 ? "DirectShow video devices (some may be both video and audio devices)\n"
                              : "DirectShow audio devices\n");
            bool any = false;
            for (const CaptureDevice& d : devices)
            {
                if (d.type != type)
                    continue;
                out << " \"" << d.name << "\"\n";
                out << "    Alternative name \"" << d.alternativeName << "\"\n";
                any = true;
            }
            if (!any)
                out << "Could not enumerate " << (type == 1 ? "video" : "audio") << " devices (or none found).\n";
        }
        out << url << ": Immediate exit requested\n";
        return out.str();
    }

    int type = -1;
    std::string name;
    // list_devices takes precedence; otherwise list_options must be "true" and the URL well
    // formed.
    if (!listOptions || std::strcmp(listOptions, "true") != 0 || !splitDeviceUrl(url, type, name))
    {
        out << "Malformed dshow input string.\n";
        return out.str();
    }
    int number = 0;
    const char* numberText = findOption(options, type == 1 ? "video_device_number" : "audio_device_number");
    if (numberText && !parseNumber(numberText, number))
    {
        out << "Invalid device number " << numberText << "\n";
        return out.str();
    }
    const CaptureDevice* d = findDevice(devices, type, name, number);
    const char* kind = type == 1 ? "video" : "audio";
    if (!d)
    {
        out << "Could not find " << kind << " device with name [" << name << "] among source devices of type "
            << kind << ".\n";
        return out.str();
    }
    out << "DirectShow " << (type == 1 ? "video device options (from video devices)" : "audio only device options (from audio devices)")
        << "\n";
    out << " Pin \"Capture\" (alternative pin name \"" << (type == 1 ? "0" : "Capture") << "\")\n";
    for (const std::string& line : d->capsLines)
        out << line << "\n";
    out << url << ": Immediate exit requested\n";
    return out.str();
}

bool resolveCaptureInput(const std::string& url, const OptionList& options, ResolvedInput& out)
{
    const char* funcName = "avp::resolveCaptureInput";
    // Cleared first, so a failed call leaves no fields from an earlier one.
    out = ResolvedInput();
    int type = -1;
    std::string name;
    if (!splitDeviceUrl(url, type, name))
    {
        logPrintf("Error in %s, %s is not a capture device (video=NAME or audio=NAME)\n", funcName, url.c_str());
        return false;
    }
    int number = 0;
    const char* numberText = findOption(options, type == 1 ? "video_device_number" : "audio_device_number");
    if (numberText && !parseNumber(numberText, number))
    {
        logPrintf("Error in %s, invalid device number %s\n", funcName, numberText);
        return false;
    }
    const std::vector<CaptureDevice> devices = enumerateCaptureDevices();
    const CaptureDevice* d = findDevice(devices, type, name, number);
    if (!d)
    {
        logPrintf("Error in %s, could not find %s device %s number %d\n", funcName, type == 1 ? "video" : "audio",
            name.c_str(), number);
        return false;
    }

    const char* sizeText = findOption(options, "video_size");
    const char* rateText = findOption(options, "framerate");
    // "ar" is used over "sample_rate", and "channels" over "ac", when both are given.
    const char* sampleRateText = findOption(options, "ar");
    if (!sampleRateText)
        sampleRateText = findOption(options, "sample_rate");
    const char* channelsText = findOption(options, "channels");
    if (!channelsText)
        channelsText = findOption(options, "ac");

    // These defaults are checked only for the virtual devices. V4L2 and ALSA get only the options
    // that were actually given.
    int width = 640, height = 480;
    if (sizeText && av_parse_video_size(&width, &height, sizeText) < 0)
    {
        logPrintf("Error in %s, invalid video size %s\n", funcName, sizeText);
        return false;
    }
    AVRational rate = {30, 1};
    if (rateText && (av_parse_video_rate(&rate, rateText) < 0 || rate.num <= 0 || rate.den <= 0))
    {
        // Also refuses a zero denominator ("30/0").
        logPrintf("Error in %s, invalid frame rate %s\n", funcName, rateText);
        return false;
    }
    int sampleRate = 44100;
    if (sampleRateText && (!parseNumber(sampleRateText, sampleRate) || sampleRate < 1))
    {
        logPrintf("Error in %s, invalid sample rate %s\n", funcName, sampleRateText);
        return false;
    }
    int channels = 2;
    if (channelsText && (!parseNumber(channelsText, channels) || channels < 1))
    {
        logPrintf("Error in %s, invalid number of channels %s\n", funcName, channelsText);
        return false;
    }

    switch (d->kind)
    {
    case CaptureDevice::V4L2:
        out.formatName = "video4linux2";
        out.url = d->path;
        if (sizeText)
            out.options.emplace_back("video_size", sizeText);
        if (rateText)
            out.options.emplace_back("framerate", rateText);
        break;
    case CaptureDevice::Alsa:
        out.formatName = "alsa";
        out.url = d->path;
        if (sampleRateText)
            out.options.emplace_back("sample_rate", std::to_string(sampleRate));
        if (channelsText)
            out.options.emplace_back("channels", std::to_string(channels));
        break;
    case CaptureDevice::VirtualCamera:
    {
        const double fps = av_q2d(rate);
        // Size and rate must fall within that camera's caps (the config's, or the default range).
        if (!supportsVideoFormat(virtualCameraCaps(getVirtualRig(), d->index), width, height, fps))
        {
            logPrintf("Error in %s, video size %dx%d at %g fps is not supported by %s\n", funcName, width, height,
                fps, name.c_str());
            return false;
        }
        out.formatName = "lavfi";
        out.url = virtualCameraGraph(getVirtualRig(), d->index, width, height, rate.num, rate.den);
        // The rate is known: no need to measure it on paced frames, which takes a second.
        out.options.emplace_back("fpsprobesize", "0");
        // Only a virtual camera reports its frame rate back; for the other kinds the fields keep
        // their ResolvedInput defaults.
        out.frameRateNum = rate.num;
        out.frameRateDen = rate.den;
        break;
    }
    case CaptureDevice::VirtualMicrophone:
        // The virtual microphone takes 8000 to 96000 Hz with 1 or 2 channels, the same limits its
        // caps line shows.
        if (sampleRate < virtualMinRate || sampleRate > virtualMaxRate || channels < virtualMinChannels ||
            channels > virtualMaxChannels)
        {
            logPrintf("Error in %s, %d channels at %d Hz are not supported by %s\n", funcName, channels, sampleRate,
                name.c_str());
            return false;
        }
        out.formatName = "lavfi";
        out.url = virtualMicrophoneGraph(getVirtualRig(), sampleRate, channels);
        break;
    }
    return true;
}

} // namespace avp
