/*
 * Gives the NVENC encoder its CUDA driver calls and NVENC entry point through an exchangeable
 * platform. The system platform opens libcuda.so.1 and libnvidia-encode.so.1 with dlopen and keeps
 * each handle, so a library is opened once until unload closes both. A process-wide factory,
 * guarded by a mutex, decides which platform createNvPlatform builds; with none installed it
 * builds the system one.
 */
#include "avp/nvenc/NvPlatform.h"

#include <dlfcn.h>

#include <mutex>

namespace avp
{

namespace
{

class SystemNvPlatform : public NvPlatform
{
public:
    ~SystemNvPlatform() override { unload(); }

    bool loadCudaDriver(CudaDriverApi& api) override
    {
        // Cleared first so no entries from an earlier load remain; true only when all seven
        // symbols were found.
        api = CudaDriverApi();
        if (!cudaLibrary)
            cudaLibrary = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!cudaLibrary)
            return false;
        api.cuInit = (tcuInit*)dlsym(cudaLibrary, "cuInit");
        api.cuDeviceGetCount = (tcuDeviceGetCount*)dlsym(cudaLibrary, "cuDeviceGetCount");
        api.cuDeviceGet = (tcuDeviceGet*)dlsym(cudaLibrary, "cuDeviceGet");
        api.cuDeviceComputeCapability = (tcuDeviceComputeCapability*)dlsym(cudaLibrary, "cuDeviceComputeCapability");
        api.cuCtxCreate = (tcuCtxCreate_v2*)dlsym(cudaLibrary, "cuCtxCreate_v2");
        api.cuCtxPopCurrent = (tcuCtxPopCurrent_v2*)dlsym(cudaLibrary, "cuCtxPopCurrent_v2");
        api.cuCtxDestroy = (tcuCtxDestroy_v2*)dlsym(cudaLibrary, "cuCtxDestroy_v2");
        return api.cuInit && api.cuDeviceGetCount && api.cuDeviceGet && api.cuDeviceComputeCapability &&
               api.cuCtxCreate && api.cuCtxPopCurrent && api.cuCtxDestroy;
    }

    bool loadEncodeLibrary(NvEncodeAPICreateInstanceFunction* entry) override
    {
        *entry = nullptr;
        if (!encodeLibrary)
            encodeLibrary = dlopen("libnvidia-encode.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!encodeLibrary)
            return false;
        *entry = (NvEncodeAPICreateInstanceFunction)dlsym(encodeLibrary, "NvEncodeAPICreateInstance");
        // Reports success once the library is open, even without the entry point; the caller
        // checks entry.
        return true;
    }

    void unload() override
    {
        if (encodeLibrary)
            dlclose(encodeLibrary);
        encodeLibrary = nullptr;
        if (cudaLibrary)
            dlclose(cudaLibrary);
        cudaLibrary = nullptr;
    }

private:
    void* cudaLibrary = nullptr;
    void* encodeLibrary = nullptr;
};

std::mutex factoryMutex;
// A function-local static built on first use; callers hold factoryMutex while touching it.
NvPlatformFactory& installedFactory()
{
    static NvPlatformFactory factory;
    return factory;
}

} // namespace

NvPlatform* createSystemNvPlatform()
{
    return new SystemNvPlatform;
}

NvPlatform* createNvPlatform()
{
    // The factory is copied under the lock and called after it is released, so a factory may
    // itself call setNvPlatformFactory without deadlocking on the non-recursive mutex.
    NvPlatformFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = installedFactory();
    }
    return factory ? factory() : createSystemNvPlatform();
}

NvPlatformFactory setNvPlatformFactory(NvPlatformFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    NvPlatformFactory previous = installedFactory();
    // An empty factory makes createNvPlatform fall back to the system platform.
    installedFactory() = std::move(factory);
    return previous;
}

} // namespace avp
