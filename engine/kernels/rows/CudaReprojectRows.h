#pragma once

// Row form of the bicubic reprojection kernels for the CPU backend: SIMD over the pixels
// of a destination row, chosen at run time for the processor (see CubicSample.h).

#include <cstddef>

struct ReprojectRowArgs
{
    enum Kind
    {
        To8U,
        To16S,
        WeightedAccumulate
    };
    Kind kind = To8U;
    unsigned char* dst = nullptr;
    std::size_t dstStep = 0;
    int dstWidth = 0;
    const unsigned char* src = nullptr;
    std::size_t srcStep = 0;
    int srcWidth = 0, srcHeight = 0;
    const unsigned char* xmap = nullptr;
    std::size_t xmapStep = 0;
    const unsigned char* ymap = nullptr;
    std::size_t ymapStep = 0;
    const unsigned char* weight = nullptr;
    std::size_t weightStep = 0;
    // Weighted form: start from 0 (writing every pixel) instead of dst's values; store the
    // sum as bytes into `bytes` instead of dst.
    bool first = false;
    bool toBytes = false;
    unsigned char* bytes = nullptr;
    std::size_t bytesStep = 0;
};

// Destination rows [y0, y1), exactly as the per-thread kernel writes them.
void reprojectCubicRows(const ReprojectRowArgs& args, int y0, int y1);

// roundToByte of CubicSample.h over n values with the row form's arithmetic (for tests).
void roundToByteRows(const float* in, float* out, std::size_t n);
