/*
 * Pure rules for the two live outputs, with no state kept between calls. checkOutputSize tests a
 * projection's aspect ratio and reports the type the output runs with. cubeFaceSize and
 * cubeLayoutOf turn that type into a face size and a layout code, and makeCubeMaps passes both on
 * to the converter. The remaining helpers build encoder options and recording file names.
 */
#include "task/LiveOutputRules.h"

#include "engine/render/PanoramaOutputConverter.h"
#include "engine/warp/ConvertEquirectToCube.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

bool checkOutputSize(int panoType, int width, int height, int& acceptedType)
{
    bool ok;
    switch (panoType)
    {
    // Example: 7680 x 1280 passes because 7680 = 6 x 1280, and cubeFaceSize then gives a face of
    // 1280.
    case 1:
        ok = width == 6 * height;
        acceptedType = 1;
        break;
    // Example: 2880 x 1920 passes (2 x 2880 = 5760 = 3 x 1920), and its face size is 1920 / 2 =
    // 960.
    case 2:
        ok = 2 * width == 3 * height;
        acceptedType = 2;
        break;
    // Example: 3200 x 1920 passes (3 x 3200 = 9600 = 5 x 1920), and its face size is 2 x 1920 / 3
    // = 1280.
    case 3:
        ok = 3 * width == 5 * height;
        acceptedType = 3;
        break;
    default:
        ok = width == 2 * height;
        acceptedType = 0;
        break;
    }
    return ok && width > 0 && height > 0;
}

int cubeFaceSize(int panoType, int height)
{
    switch (panoType)
    {
    case 1:
        return height;
    case 2:
        return height / 2;
    case 3:
        return (2 * height) / 3;
    default:
        return 0;
    }
}

int cubeLayoutOf(int panoType)
{
    switch (panoType)
    {
    case 1:
        return CubeType6x1;
    case 2:
        return CubeType3x2;
    case 3:
        return CubeType180;
    default:
        return -1;
    }
}

void makeCubeMaps(int panoType, int height, int panoHeight, gpu::GpuMat& mapX, gpu::GpuMat& mapY)
{
    PanoramaOutputConverter::makeCubeMaps(cubeLayoutOf(panoType), cubeFaceSize(panoType, height), panoHeight, mapX,
        mapY);
}

std::string normalizePreset(const std::string& preset)
{
    static const char* const known[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                        "medium",    "slow",      "slower",   "veryslow"};
    for (const char* p : known)
    {
        if (preset == p)
            return preset;
    }
    return "veryfast";
}

avp::OptionList liveEncoderOptions(const std::string& videoEncoder, const std::string& preset, int bitRate)
{
    avp::OptionList options;
    options.emplace_back("preset", preset);
    options.emplace_back("profile", "main");
    if (videoEncoder == "h264" && bitRate > 0)
    {
        // With bitRate 8000000 the buffer is capped at 6000000; with 4000000 it equals the rate,
        // which is one second's worth.
        const long long maxBuffer = 6000000;
        options.emplace_back("maxrate", std::to_string(bitRate));
        options.emplace_back("bufsize", std::to_string(std::min<long long>(bitRate, maxBuffer)));
    }
    return options;
}

std::string recordingDir(const std::string& dir)
{
    // An empty dir does not return here and becomes "/".
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        return dir;
    return dir + "/";
}

std::string recordingPath(const std::string& dir, std::time_t t)
{
    std::tm local;
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S", &local);
    std::string base = dir + stamp;
    std::string path = base + ".mp4";
    struct stat st;
    // Probes with stat until a name does not exist. With <stamp>.mp4 and <stamp>-1.mp4 both
    // present, the result is <stamp>-2.mp4.
    for (int n = 1; ::stat(path.c_str(), &st) == 0; ++n)
        path = base + "-" + std::to_string(n) + ".mp4";
    return path;
}
