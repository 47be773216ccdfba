// Device queries through the driver, loaded when first needed.

#include "platform/gpu/Device.h"

#include <dlfcn.h>

namespace gpu
{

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

    // ok is true only when the library loaded, all five entry points resolved and cuInit returned
    // 0. Every query checks ok before it calls through a pointer.
    bool ok = false;
    CountFn count = nullptr;
    GetFn get = nullptr;
    TotalMemFn totalMem = nullptr;
    AttributeFn attribute = nullptr;

    Driver()
    {
        // RTLD_LOCAL keeps the driver's symbols out of the global scope. When the library is
        // missing, every pointer stays null and ok stays false.
        void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        auto init = reinterpret_cast<InitFn>(dlsym(lib, "cuInit"));
        count = reinterpret_cast<CountFn>(dlsym(lib, "cuDeviceGetCount"));
        get = reinterpret_cast<GetFn>(dlsym(lib, "cuDeviceGet"));
        totalMem = reinterpret_cast<TotalMemFn>(dlsym(lib, "cuDeviceTotalMem_v2"));
        attribute = reinterpret_cast<AttributeFn>(dlsym(lib, "cuDeviceGetAttribute"));
        ok = init && count && get && totalMem && attribute && init(0) == 0;
    }
};

// A function-local static, so the driver is loaded once, at the first query, and that first
// construction is thread-safe in C++11.
const Driver& driver()
{
    static const Driver d;
    return d;
}

constexpr int kAttributeMajor = 75; // CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR
constexpr int kAttributeMinor = 76; // CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR

// A negative index, or one at or beyond the device count, fails before the driver is asked for a
// handle.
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
    // Without a usable driver, or when the count query fails, the count is 0 rather than an error.
    if (!d.ok || d.count(&n) != 0)
        return 0;
    return n;
}

std::size_t getDeviceTotalMemory(int device)
{
    int h = 0;
    std::size_t bytes = 0;
    // A result of 0 bytes means an unknown device or a failed query.
    if (!deviceHandle(device, h) || driver().totalMem(&bytes, h) != 0)
        return 0;
    return bytes;
}

bool getComputeCapability(int device, int& major, int& minor)
{
    int h = 0;
    // major is written before minor is queried, so a false result may still leave major changed.
    return deviceHandle(device, h) && driver().attribute(&major, kAttributeMajor, h) == 0 &&
           driver().attribute(&minor, kAttributeMinor, h) == 0;
}

// Both have no effect on this backend.
void setSimulatedDevices(int, std::size_t) {}
void resetSimulatedDevices() {}

} // namespace gpu
