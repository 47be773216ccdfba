// The simulated devices of the CPU backend.

#include "platform/gpu/Device.h"

#include <mutex>

namespace gpu
{

namespace
{
// 4 GiB reported for each simulated device.
constexpr std::size_t kDefaultMemory = std::size_t(4) << 30;
std::mutex simulatedMutex;
int simulatedCount = 1;
std::size_t simulatedMemory = kDefaultMemory;
} // namespace

int getDeviceCount()
{
    std::lock_guard<std::mutex> lock(simulatedMutex);
    return simulatedCount;
}

std::size_t getDeviceTotalMemory(int device)
{
    std::lock_guard<std::mutex> lock(simulatedMutex);
    // An ordinal out of range reports 0 bytes instead of an error.
    return device >= 0 && device < simulatedCount ? simulatedMemory : 0;
}

bool getComputeCapability(int device, int& major, int& minor)
{
    std::lock_guard<std::mutex> lock(simulatedMutex);
    if (device < 0 || device >= simulatedCount)
        return false;
    // Every valid simulated device reports compute capability 7.5.
    major = 7;
    minor = 5;
    return true;
}

void setSimulatedDevices(int count, std::size_t totalMemory)
{
    std::lock_guard<std::mutex> lock(simulatedMutex);
    // A negative count becomes 0: no devices, and every ordinal is out of range.
    simulatedCount = count < 0 ? 0 : count;
    simulatedMemory = totalMemory;
}

void resetSimulatedDevices()
{
    // Back to one device of 4 GiB.
    setSimulatedDevices(1, kDefaultMemory);
}

} // namespace gpu
