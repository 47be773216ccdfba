#pragma once

// A Media SDK session for tests: the encoder calls are served by a software encoder, so the
// Quick Sync pipeline and writer run unchanged on a machine without Intel graphics.

#include "avp/qsv/MfxSession.h"

#include <atomic>
#include <mutex>

namespace avp
{
namespace testing
{

// What the sessions saw, and where they should fail; shared by all test sessions.
struct X264MfxState
{
    // Failures to give.
    mfxStatus initStatus = MFX_ERR_NONE;       // of init
    mfxStatus encodeInitStatus = MFX_ERR_NONE; // of encodeInit
    mfxU32 suggestedSurfaces = 0;              // QueryIOSurf's count, 0: enough
    mfxU32 minBitstreamBytes = 0;              // smaller output buffers are "not enough"
    // Seen.
    std::atomic<int> liveSessions{0};
    std::atomic<int> liveEncoders{0};
    std::mutex mutex;
    mfxIMPL lastImpl = 0;
    mfxVideoParam lastParams = {};
    int framesEncoded = 0;
    int maxSyncWaitMs = 0;
    // Misuse: a surface handed in again while the encoder still holds it.
    int heldSurfacesSubmitted = 0;
    int bitstreamsTooSmall = 0;
};

X264MfxState& x264MfxState();

// Resets the state and installs the test sessions; the destructor puts back the sessions
// that were installed before.
class ScopedX264MfxSessions
{
public:
    ScopedX264MfxSessions();
    ~ScopedX264MfxSessions();

private:
    MfxSessionFactory previous;
};

MfxSession* createX264MfxSession();

} // namespace testing
} // namespace avp
