#pragma once

#include "avp/devices/DeviceListing.h"

#include <vector>

// Sizes, bit rates and the audio rate of the two pages, kept inside what the encoders, the
// devices and the task accept.

// Panorama and output heights: even, from 16 to 4096 (widths follow from the projection).
constexpr int minPanoHeight = 16;
constexpr int maxPanoHeight = 4096;
int boundedEvenHeight(int height);

// Video bit rates in kilobits per second: from 1 to the largest value whose product with
// 1000 still fits in 32 bits.
constexpr int maxBitRateKbps = 2147483;
int boundedBitRate(int kbps);

// Size of a live or recorded output: projection code (0 sphere, 2 cube 3:2, 3 compressed
// cube), scale index (0 full, 1 half, 2 quarter, 3 eighth), the stitch resolution choice
// and the size stitching was started with. False, and the size unchanged, for an index
// outside the tables.
bool outputSize(int panoType, int scaleIndex, int stitchResIndex, int stitchedWidth, int stitchedHeight,
    int& width, int& height);

// Sample rate to open an audio device at: the first of 2 channels at 48000 Hz, 1 at 48000,
// 2 at 44100 and 1 at 44100 that the device's ranges allow; 48000 when none fits.
int chooseAudioSampleRate(const std::vector<avp::AudioDeviceCaps>& caps);
