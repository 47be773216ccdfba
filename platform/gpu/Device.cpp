/*
 * Answers device queries from the CUDA driver or, in the CPU build, from a simulated device count
 * and memory size. In the CUDA build the driver library is opened by name at first use and reached
 * through looked-up function pointers. In the CPU build a mutex guards the two simulated values,
 * which tests can change. Every query returns 0 or false when the driver is absent or did not
 * start, or when the device index is out of range.
 */
#include "platform/gpu/Device.h"

#include <mutex>

#if defined(ZTVO_GPU_CUDA)
#  include <dlfcn.h>
#endif

namespace gpu
{

#if defined(ZTVO_GPU_CUDA)

namespace
{
// The driver is loaded when first needed, so programs start where it is missing.
struct Driver
{
    using InitFn = int (*)(unsigned);
    using CountFn = int (*)(int*);
    using GetFn = int (*)(int*, int);
    using TotalMemFn = int (*)(std::size_t*, int);
    using AttributeFn = int (*)(int*, int, int);

    // True only when all five symbols resolved and cuInit(0) returned 0; every query checks it
    // first, so a missing driver reads as zero devices.
    bool ok = false;
    CountFn count = nullptr;
    GetFn get = nullptr;
    TotalMemFn totalMem = nullptr;
    AttributeFn attribute = nullptr;

    Driver()
    {
        // The handle is never closed, so the looked-up pointers stay valid for the life of the
        // process.
        void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        // cuInit is needed only once, here, so it is kept in a local and not stored.
        auto init = reinterpret_cast<InitFn>(dlsym(lib, "cuInit"));
        count = reinterpret_cast<CountFn>(dlsym(lib, "cuDeviceGetCount"));
        get = reinterpret_cast<GetFn>(dlsym(lib, "cuDeviceGet"));
        totalMem = reinterpret_cast<TotalMemFn>(dlsym(lib, "cuDeviceTotalMem_v2"));
        attribute = reinterpret_cast<AttributeFn>(dlsym(lib, "cuDeviceGetAttribute"));
        ok = init && count && get && totalMem && attribute && init(0) == 0;
    }
};

// A function-local static, built once on the first call; C++ makes that first construction
// thread-safe.
const Driver& driver()
{
    static const Driver d;
    return d;
}

constexpr int kAttributeMajor = 75; // CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR
constexpr int kAttributeMinor = 76; // CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR

// Checks the ordinal against the live device count on every call, then lets cuDeviceGet turn it
// into the handle that the other driver calls take.
bool deviceHandle(int device, int& handle)
{
    const Driver& d = driver();
    return d.ok && device >= 0 && device < getDeviceCount() && d.get(&handle, device) == 0;
}
} // namespace

int getDeviceCount()
{
    const Driver& d = driver();
    int n = 0;
    if (!d.ok || d.count(&n) != 0)
        return 0;
    return n;
}

std::size_t getDeviceTotalMemory(int device)
{
    int h = 0;
    std::size_t bytes = 0;
    if (!deviceHandle(device, h) || driver().totalMem(&bytes, h) != 0)
        return 0;
    return bytes;
}

// If the major attribute is read but the minor one fails, major has already been written even
// though false is returned.
bool getComputeCapability(int device, int& major, int& minor)
{
    int h = 0;
    return deviceHandle(device, h) && driver().attribute(&major, kAttributeMajor, h) == 0 &&
           driver().attribute(&minor, kAttributeMinor, h) == 0;
}

// No-ops, so tests that set simulated devices also build against the CUDA backend.
void setSimulatedDevices(int, std::size_t) {}
void resetSimulatedDevices() {}

#else

namespace
{
// 4 << 30 = 4294967296 bytes, the 4 GiB default.
constexpr std::size_t kDefaultMemory = std::size_t(4) << 30;
// Guards simulatedCount and simulatedMemory, so a test can change them while other threads query.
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
    return device >= 0 && device < simulatedCount ? simulatedMemory : 0;
}

bool getComputeCapability(int device, int& major, int& minor)
{
    std::lock_guard<std::mutex> lock(simulatedMutex);
    if (device < 0 || device >= simulatedCount)
        return false;
    // Every simulated device reports capability 7.5.
    major = 7;
    minor = 5;
    return true;
}

void setSimulatedDevices(int count, std::size_t totalMemory)
{
    std::lock_guard<std::mutex> lock(simulatedMutex);
    // A negative count becomes 0: setSimulatedDevices(-3, m) leaves no devices, so every
    // per-device query fails. The memory size is stored without any check.
    simulatedCount = count < 0 ? 0 : count;
    simulatedMemory = totalMemory;
}

void resetSimulatedDevices()
{
    setSimulatedDevices(1, kDefaultMemory);
}

#endif

} // namespace gpu
