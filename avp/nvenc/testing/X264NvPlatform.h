#pragma once

// An NVENC platform for tests: a CUDA driver with configurable GPUs and an NVENC function
// list served by a software encoder, so the NVENC writer runs unchanged on a machine
// without an NVIDIA driver. It checks how the writer uses the buffers as it goes.

#include "avp/nvenc/NvPlatform.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace avp
{
namespace testing
{

struct X264NvState
{
    // The machine to show.
    bool cudaMissing = false;
    bool encodeLibraryMissing = false;
    int deviceCount = 1;
    int computeMajor = 7, computeMinor = 5;
    NVENCSTATUS openSessionStatus = NV_ENC_SUCCESS;
    bool hevc = true; // HEVC among the codecs
    // Seen.
    std::atomic<int> liveContexts{0};
    std::atomic<int> liveSessions{0};
    std::atomic<int> liveInputBuffers{0};
    std::atomic<int> liveBitstreamBuffers{0};
    std::mutex mutex;
    NV_ENC_INITIALIZE_PARAMS lastInit = {};
    NV_ENC_CONFIG lastConfig = {};
    uint32_t lastApiVersion = 0;
    int buffersCreated = 0;
    int framesEncoded = 0;
    int endOfStreamCount = 0;
    // Misuse: a bitstream buffer submitted again before its data was read, a bitstream
    // locked before it holds a picture, an input buffer encoded while locked.
    int overwrittenBitstreams = 0;
    int earlyLocks = 0;
    int lockedInputsEncoded = 0;
};

X264NvState& x264NvState();

// Resets the state and installs the test platform; the destructor puts back the platform
// that was installed before.
class ScopedX264NvPlatform
{
public:
    ScopedX264NvPlatform();
    ~ScopedX264NvPlatform();

private:
    NvPlatformFactory previous;
};

NvPlatform* createX264NvPlatform();

} // namespace testing
} // namespace avp
