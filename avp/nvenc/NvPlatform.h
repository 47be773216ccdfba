#pragma once

// The CUDA driver calls and the NVENC entry point that the NVENC encoder uses, reached at
// run time. The system platform loads libcuda.so.1 and libnvidia-encode.so.1 with dlopen;
// tests put a platform of their own in its place through setNvPlatformFactory.

#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/nvEncodeAPI.h>

#include <functional>

namespace avp
{

struct CudaDriverApi
{
    tcuInit* cuInit = nullptr;
    tcuDeviceGetCount* cuDeviceGetCount = nullptr;
    tcuDeviceGet* cuDeviceGet = nullptr;
    tcuDeviceComputeCapability* cuDeviceComputeCapability = nullptr;
    tcuCtxCreate_v2* cuCtxCreate = nullptr;
    tcuCtxPopCurrent_v2* cuCtxPopCurrent = nullptr;
    tcuCtxDestroy_v2* cuCtxDestroy = nullptr;
};

typedef NVENCSTATUS(NVENCAPI* NvEncodeAPICreateInstanceFunction)(NV_ENCODE_API_FUNCTION_LIST*);

class NvPlatform
{
public:
    virtual ~NvPlatform() {}
    // Fills api from the CUDA driver; false when the driver or one of its calls is missing.
    virtual bool loadCudaDriver(CudaDriverApi& api) = 0;
    // Loads the NVENC library (once); false when it is missing. entry is its
    // NvEncodeAPICreateInstance, null when the library has none.
    virtual bool loadEncodeLibrary(NvEncodeAPICreateInstanceFunction* entry) = 0;
    // Unloads what was loaded (the destructor does it too).
    virtual void unload() = 0;
};

typedef std::function<NvPlatform*()> NvPlatformFactory;

// A new platform of the installed factory (the system's when none is installed).
NvPlatform* createNvPlatform();

// Installs factory (an empty one restores the system's) and returns the previous one.
NvPlatformFactory setNvPlatformFactory(NvPlatformFactory factory);

// The system's platform through dlopen.
NvPlatform* createSystemNvPlatform();

} // namespace avp
