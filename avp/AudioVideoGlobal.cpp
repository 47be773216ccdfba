/*
 * Holds the library's process-wide state: a one-time FFmpeg setup guarded by a double-checked
 * flag, the media log hook serialised by its own mutex, and the FFmpeg log callback kept in an
 * atomic so it can be read back. Pixel codes are translated through a name table. A code is looked
 * up to its name and the linked FFmpeg turns that name into its own number; the reverse goes
 * through FFmpeg's name for a format. The mapping therefore follows whatever numbering the linked
 * FFmpeg uses, and names without an entry give -1.
 */
#include "avp/AudioVideoGlobal.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <cstring>
#include <mutex>

namespace avp
{

namespace
{

// A function-local static is built on its first call, so the mutex exists whenever it is first
// asked for, whatever the order of static initialisation.
std::mutex& initMutex()
{
    static std::mutex m;
    return m;
}

// Set only after both registration calls have returned; the fast path of initFFmpeg reads it
// without taking the lock.
std::atomic<bool> ffmpegInited{false};

std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

LogHook mediaHook;
// Mirrors what was last handed to av_log_set_callback so getFFmpegLogCallback can report it. It
// starts as FFmpeg's default printer, so the first swap returns that printer.
std::atomic<FFmpegLogCallback> ffmpegLogCallback{&av_log_default_callback};

// Pixel formats of the classic numbering by name. Formats that the linked FFmpeg
// added later have no classic number.
struct PixelName
{
    const char* name;
    int code;
};

// Searched linearly in both directions. If a name or a code appeared twice, the first entry would
// win.
const PixelName pixelNames[] = {
    {"yuv420p", 0}, {"yuyv422", 1}, {"rgb24", 2}, {"bgr24", 3}, {"yuv422p", 4}, {"yuv444p", 5},
    {"yuv410p", 6}, {"yuv411p", 7}, {"gray", 8}, {"monow", 9}, {"monob", 10}, {"pal8", 11},
    {"yuvj420p", 12}, {"yuvj422p", 13}, {"yuvj444p", 14}, {"uyvy422", 17}, {"uyyvyy411", 18}, {"bgr8", 19},
    {"bgr4", 20}, {"bgr4_byte", 21}, {"rgb8", 22}, {"rgb4", 23}, {"rgb4_byte", 24}, {"nv12", 25},
    {"nv21", 26}, {"argb", 27}, {"rgba", 28}, {"abgr", 29}, {"bgra", 30}, {"gray16be", 31},
    {"gray16le", 32}, {"yuv440p", 33}, {"yuvj440p", 34}, {"yuva420p", 35}, {"rgb48be", 41}, {"rgb48le", 42},
    {"rgb565be", 43}, {"rgb565le", 44}, {"rgb555be", 45}, {"rgb555le", 46}, {"bgr565be", 47}, {"bgr565le", 48},
    {"bgr555be", 49}, {"bgr555le", 50}, {"vaapi", 53}, {"yuv420p16le", 54}, {"yuv420p16be", 55}, {"yuv422p16le", 56},
    {"yuv422p16be", 57}, {"yuv444p16le", 58}, {"yuv444p16be", 59}, {"dxva2_vld", 61}, {"rgb444le", 62}, {"rgb444be", 63},
    {"bgr444le", 64}, {"bgr444be", 65}, {"ya8", 66}, {"bgr48be", 67}, {"bgr48le", 68}, {"yuv420p9be", 69},
    {"yuv420p9le", 70}, {"yuv420p10be", 71}, {"yuv420p10le", 72}, {"yuv422p10be", 73}, {"yuv422p10le", 74}, {"yuv444p9be", 75},
    {"yuv444p9le", 76}, {"yuv444p10be", 77}, {"yuv444p10le", 78}, {"yuv422p9be", 79}, {"yuv422p9le", 80}, {"gbrp", 82},
    {"gbrp9be", 83}, {"gbrp9le", 84}, {"gbrp10be", 85}, {"gbrp10le", 86}, {"gbrp16be", 87}, {"gbrp16le", 88},
    {"yuva422p", 89}, {"yuva444p", 90}, {"yuva420p9be", 91}, {"yuva420p9le", 92}, {"yuva422p9be", 93}, {"yuva422p9le", 94},
    {"yuva444p9be", 95}, {"yuva444p9le", 96}, {"yuva420p10be", 97}, {"yuva420p10le", 98}, {"yuva422p10be", 99}, {"yuva422p10le", 100},
    {"yuva444p10be", 101}, {"yuva444p10le", 102}, {"yuva420p16be", 103}, {"yuva420p16le", 104}, {"yuva422p16be", 105}, {"yuva422p16le", 106},
    {"yuva444p16be", 107}, {"yuva444p16le", 108}, {"vdpau", 109}, {"xyz12le", 110}, {"xyz12be", 111}, {"nv16", 112},
    {"nv20le", 113}, {"nv20be", 114}, {"rgba64be", 115}, {"rgba64le", 116}, {"bgra64be", 117}, {"bgra64le", 118},
    {"yvyu422", 119}, {"ya16be", 121}, {"ya16le", 122}, {"gbrap", 123}, {"gbrap16be", 124}, {"gbrap16le", 125},
    {"qsv", 126}, {"mmal", 127}, {"d3d11va_vld", 128}, {"cuda", 129}, {"0rgb", 295}, {"rgb0", 296},
    {"0bgr", 297}, {"bgr0", 298}, {"yuv420p12be", 299}, {"yuv420p12le", 300}, {"yuv420p14be", 301}, {"yuv420p14le", 302},
    {"yuv422p12be", 303}, {"yuv422p12le", 304}, {"yuv422p14be", 305}, {"yuv422p14le", 306}, {"yuv444p12be", 307}, {"yuv444p12le", 308},
    {"yuv444p14be", 309}, {"yuv444p14le", 310}, {"gbrp12be", 311}, {"gbrp12le", 312}, {"gbrp14be", 313}, {"gbrp14le", 314},
    {"yuvj411p", 315}, {"bayer_bggr8", 316}, {"bayer_rggb8", 317}, {"bayer_gbrg8", 318}, {"bayer_grbg8", 319}, {"bayer_bggr16le", 320},
    {"bayer_bggr16be", 321}, {"bayer_rggb16le", 322}, {"bayer_rggb16be", 323}, {"bayer_gbrg16le", 324}, {"bayer_gbrg16be", 325}, {"bayer_grbg16le", 326},
    {"bayer_grbg16be", 327}, {"yuv440p10le", 328}, {"yuv440p10be", 329}, {"yuv440p12le", 330}, {"yuv440p12be", 331}, {"ayuv64le", 332},
    {"ayuv64be", 333}, {"videotoolbox_vld", 334}, {"p010le", 335}, {"p010be", 336}, {"gbrap12be", 337}, {"gbrap12le", 338},
    {"gbrap10be", 339}, {"gbrap10le", 340}, {"mediacodec", 341}, {"gray12be", 342}, {"gray12le", 343}, {"gray10be", 344},
    {"gray10le", 345}, {"p016le", 346}, {"p016be", 347}, {"d3d11", 348}, {"gray9be", 349}, {"gray9le", 350},
{"gbrpf32be", 351}, {"gbrpf32le", 352}, {"gbrapf32be", 353}, {"gbrapf32le", 354}, {"drm_prime", 355}, };

// Make sure the statics exist before main, so that logging from static destructors works.
struct StaticInit
{
    // Calling both accessors during static initialisation constructs their mutexes before main,
    // ahead of any static that logs later.
    StaticInit()
    {
        initMutex();
        logMutex();
    }
} staticInit;

} // namespace

bool initFFmpeg()
{
    // The acquire load pairs with the release store below, so a caller that sees true also sees
    // the completed registration.
    if (ffmpegInited.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(initMutex());
    // Rechecked under the lock because two threads can both pass the first check; only the first
    // one to lock registers.
    if (!ffmpegInited.load(std::memory_order_relaxed))
    {
        avformat_network_init();
        avdevice_register_all();
        ffmpegInited.store(true, std::memory_order_release);
    }
    // True on both paths; the results of the registration calls are not checked.
    return true;
}

void logPrintf(const char* format, ...)
{
    // The lock spans the whole print, so messages from different threads do not interleave.
    std::lock_guard<std::mutex> lock(logMutex());
    va_list args;
    va_start(args, format);
    mediaHook.print(format, args);
    va_end(args);
}

LogPrintfCallback setLogPrintfCallback(LogPrintfCallback callback)
{
    return mediaHook.exchange(callback);
}

FFmpegLogCallback setFFmpegLogCallback(FFmpegLogCallback callback)
{
    // The previous stored value is returned, for example av_log_default_callback on the first
    // call.
    FFmpegLogCallback old = ffmpegLogCallback.exchange(callback);
    av_log_set_callback(callback);
    return old;
}

FFmpegLogCallback getFFmpegLogCallback()
{
    return ffmpegLogCallback.load();
}

int toAVPixelFormat(int pixelType)
{
    // Negative codes, PixelTypeUnknown among them, map straight to AV_PIX_FMT_NONE without a
    // search.
    if (pixelType < 0)
        return AV_PIX_FMT_NONE;
    for (const PixelName& p : pixelNames)
    {
        if (p.code == pixelType)
            return av_get_pix_fmt(p.name);
    }
    return AV_PIX_FMT_NONE;
}

int fromAVPixelFormat(int avPixelFormat)
{
    if (avPixelFormat < 0)
        return -1;
    // FFmpeg's name for its own number, for example "nv12", which the table maps back to 25.
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(avPixelFormat));
    // Null for numbers the linked FFmpeg does not know.
    if (!name)
        return -1;
    for (const PixelName& p : pixelNames)
    {
        if (std::strcmp(p.name, name) == 0)
            return p.code;
    }
    return -1;
}

const char* getPixelTypeName(int pixelType)
{
    for (const PixelName& p : pixelNames)
    {
        if (p.code == pixelType)
            return p.name;
    }
    // Returns a printable string even for unknown codes, so callers can log it without a null
    // check.
    return "none";
}

} // namespace avp
