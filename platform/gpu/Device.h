#pragma once

#include <cstddef>

namespace gpu
{

// Number of usable devices; 0 when there is none or the driver cannot be started.
int getDeviceCount();
// Total memory of a device in bytes; 0 for an unknown device or a driver failure.
std::size_t getDeviceTotalMemory(int device);
// Compute capability of a device; false for an unknown device or a driver failure.
bool getComputeCapability(int device, int& major, int& minor);

// The CPU backend reports simulated devices: by default one with 4 GiB and capability 7.5.
// Tests change the count and the memory here; the CUDA backend ignores both calls.
void setSimulatedDevices(int count, std::size_t totalMemory);
void resetSimulatedDevices();

} // namespace gpu
