// Page-locked host memory of the CPU backend: aligned memory, registered so that copies
// know which host memory they may use after the call that queued them has returned.

#include "platform/gpu/HostMem.h"
#include "platform/gpu/Error.h"
#include "platform/gpu/cpu/Queue.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace gpu
{

namespace
{
constexpr std::size_t kPage = 4096;

// The page-locked buffers, by first byte, with their sizes.
struct PinnedRegistry
{
    std::mutex mutex;
    std::map<const unsigned char*, std::size_t> buffers;
};

PinnedRegistry& registry()
{
    static PinnedRegistry* r = new PinnedRegistry; // used until the last buffer is gone
    return *r;
}
} // namespace

namespace detail
{

// Continuous rows: step = cols x elemSize.
unsigned char* allocatePinned(int rows, int, std::size_t rowBytes, std::size_t& step)
{
    step = rowBytes;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
    void* p = nullptr;
    if (posix_memalign(&p, kPage, bytes) != 0 || !p)
        checkError(ErrorMemoryAllocation, "gpu::HostMem::create", __FILE__, __LINE__);
    auto* data = static_cast<unsigned char*>(p);
    PinnedRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.buffers[data] = bytes;
    return data;
}

void freePinned(unsigned char* p)
{
    // Freeing page-locked memory waits for the device, as queued copies may still use it.
    if (!detail::onDeviceThread())
        detail::waitIdle();
    {
        PinnedRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.buffers.erase(p);
    }
    std::free(p);
}

bool isPageLocked(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    PinnedRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.buffers.upper_bound(p);
    if (it == r.buffers.begin())
        return false;
    --it;
    return p >= it->first && p + bytes <= it->first + it->second;
}

} // namespace detail

} // namespace gpu
