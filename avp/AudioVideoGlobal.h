#pragma once

#include "platform/base/LogHook.h"

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

namespace avp
{

// Ordered (key, value) options of an input or an encoder.
typedef std::vector<std::pair<std::string, std::string> > OptionList;

// Signature of FFmpeg's log callback (av_log_set_callback).
typedef void (*FFmpegLogCallback)(void* context, int level, const char* format, va_list args);

// Registers FFmpeg's network layer and devices once, whichever thread calls first.
// Always true.
bool initFFmpeg();

// The media library's log hook; calls are serialised by a mutex of its own.
void logPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Installs the media log printer (null silences the library); returns the previous one.
LogPrintfCallback setLogPrintfCallback(LogPrintfCallback callback);

// Stores the FFmpeg log callback, hands it to FFmpeg and returns the one stored before
// (initially FFmpeg's default printer).
FFmpegLogCallback setFFmpegLogCallback(FFmpegLogCallback callback);

// The FFmpeg log callback stored by setFFmpegLogCallback.
FFmpegLogCallback getFFmpegLogCallback();

// Pixel type codes of the system (the classic numbering: 0 YUV420P, 3 BGR24, 25 NV12,
// 298 BGR32) to and from the pixel-format numbers of the linked FFmpeg. Unknown codes
// give -1 (AV_PIX_FMT_NONE).
int toAVPixelFormat(int pixelType);
int fromAVPixelFormat(int avPixelFormat);

// Name of a pixel type code ("bgr0", "nv12", ...); "none" for unknown codes.
const char* getPixelTypeName(int pixelType);

} // namespace avp
