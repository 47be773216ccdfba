/*
 * Clamps heights and bit rates and derives output sizes and the audio sample rate from fixed
 * tables, as free functions with no shared state.
 */
#include "app/OutputSizes.h"

#include <algorithm>

int boundedEvenHeight(int height)
{
    // Clearing the low bit after clamping keeps the result even and in range: 1081 gives 1080,
    // 5000 gives 4096 and 3 gives 16.
    return std::clamp(height, minPanoHeight, maxPanoHeight) & ~1;
}

int boundedBitRate(int kbps)
{
    return std::clamp(kbps, 1, maxBitRateKbps);
}

bool outputSize(int panoType, int scaleIndex, int stitchResIndex, int stitchedWidth, int stitchedHeight,
    int& width, int& height)
{
    static const double scales[] = {1.0, 0.5, 0.25, 0.125};
    static const int cube32[][2] = {{1152, 768}, {1536, 1024}, {2304, 1536}, {3072, 2048}};
    static const int cube180[][2] = {{960, 576}, {1280, 768}, {1920, 1152}, {2560, 1536}};
    if (scaleIndex < 0 || scaleIndex > 3)
        return false;
    const double s = scales[scaleIndex];
    // Sphere sizes scale the stitched size and ignore stitchResIndex. For example, 3840x1920 at
    // index 2 gives 960x480, and 2000x1001 at index 0 gives 2000x1000.
    if (panoType == 0)
    {
        // An odd height (a typed stitch size) is taken down to even, and the width follows,
        // so that the output keeps 2:1 and can be encoded.
        int h = static_cast<int>(stitchedHeight * s);
        int w = static_cast<int>(stitchedWidth * s);
        if (h % 2 || w != 2 * h)
        {
            h &= ~1;
            w = 2 * h;
        }
        width = w;
        height = h;
        return true;
    }
    if (stitchResIndex < 0 || stitchResIndex > 3 || (panoType != 2 && panoType != 3))
        return false;
    const int* base = panoType == 2 ? cube32[stitchResIndex] : cube180[stitchResIndex];
    // Cube sizes come from a table row: type 2, row 1 at half scale gives 768x512.
    width = static_cast<int>(base[0] * s);
    height = static_cast<int>(base[1] * s);
    return true;
}

int chooseAudioSampleRate(const std::vector<avp::AudioDeviceCaps>& caps)
{
    // Each pair is channels, then rate, tried in order.
    static const int tries[][2] = {{2, 48000}, {1, 48000}, {2, 44100}, {1, 44100}};
    for (const auto& t : tries)
    {
        if (avp::supportsAudioFormat(caps, t[0], t[1]))
            return t[1];
    }
    return 48000;
}
