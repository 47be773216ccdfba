#pragma once

// What the live end-to-end tests share: the virtual rig's camera mode, the panorama size
// they stitch, and a sleep.

#include <chrono>
#include <thread>

namespace ztvo_test
{

const int camWidth = 640, camHeight = 480, fps = 25;
const int panoWidth = 1024, panoHeight = 512;

inline void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace ztvo_test
