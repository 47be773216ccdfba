#pragma once

// The Media SDK calls of the Quick Sync pipeline, one session per object. The dispatcher
// session forwards them to libmfx; tests put a session of their own in its place through
// setMfxSessionFactory.

#include <mfxvideo.h>

#include <functional>

namespace avp
{

class MfxSession
{
public:
    virtual ~MfxSession() {}
    virtual mfxStatus init(mfxIMPL impl, mfxVersion* version) = 0;
    // Ends the session (also without a successful init).
    virtual void close() = 0;
    virtual mfxStatus queryVersion(mfxVersion* version) = 0;
    virtual mfxStatus encodeQueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) = 0;
    virtual mfxStatus encodeInit(mfxVideoParam* params) = 0;
    virtual mfxStatus encodeClose() = 0;
    virtual mfxStatus encodeGetVideoParam(mfxVideoParam* params) = 0;
    virtual mfxStatus encodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface,
        mfxBitstream* bitstream, mfxSyncPoint* syncPoint) = 0;
    virtual mfxStatus syncOperation(mfxSyncPoint syncPoint, mfxU32 waitMs) = 0;
};

typedef std::function<MfxSession*()> MfxSessionFactory;

// A new session of the installed factory (the dispatcher's when none is installed).
MfxSession* createMfxSession();

// Installs factory (an empty one restores the dispatcher) and returns the previous one.
MfxSessionFactory setMfxSessionFactory(MfxSessionFactory factory);

// A session on the libmfx dispatcher.
MfxSession* createDispatcherMfxSession();

} // namespace avp
