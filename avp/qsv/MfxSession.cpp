/*
 * Routes the Quick Sync pipeline's Media SDK calls through replaceable session objects.
 * DispatcherMfxSession forwards each call to libmfx on the session handle it holds.
 * createMfxSession builds sessions from the factory installed by setMfxSessionFactory, and
 * factoryMutex guards that factory.
 */
#include "avp/qsv/MfxSession.h"

#include <mutex>

namespace avp
{

namespace
{

class DispatcherMfxSession : public MfxSession
{
public:
    // Calls close from the destructor so a dropped object never leaves a libmfx session open.
    ~DispatcherMfxSession() override { close(); }

    mfxStatus init(mfxIMPL impl, mfxVersion* version) override
    {
        // A session that is still open is closed before the new one starts, so init can be called
        // again on the same object.
        close();
        return MFXInit(impl, version, &session);
    }
    void close() override
    {
        if (session)
            MFXClose(session);
        // The handle is nulled so a second close, or a close after a failed init, does nothing.
        session = nullptr;
    }
    mfxStatus queryVersion(mfxVersion* version) override
    {
        return MFXQueryVersion(session, version);
    }
    mfxStatus encodeQueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override
    {
        return MFXVideoENCODE_QueryIOSurf(session, params, request);
    }
    mfxStatus encodeInit(mfxVideoParam* params) override { return MFXVideoENCODE_Init(session, params); }
    mfxStatus encodeClose() override { return MFXVideoENCODE_Close(session); }
    mfxStatus encodeGetVideoParam(mfxVideoParam* params) override
    {
        return MFXVideoENCODE_GetVideoParam(session, params);
    }
    mfxStatus encodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface,
        mfxBitstream* bitstream, mfxSyncPoint* syncPoint) override
    {
        return MFXVideoENCODE_EncodeFrameAsync(session, control, surface, bitstream, syncPoint);
    }
    mfxStatus syncOperation(mfxSyncPoint syncPoint, mfxU32 waitMs) override
    {
        return MFXVideoCORE_SyncOperation(session, syncPoint, waitMs);
    }

private:
    mfxSession session = nullptr;
};

// Guards the installed factory, which one thread may replace while another creates a session.
std::mutex factoryMutex;
MfxSessionFactory& installedFactory()
{
    // A function-local static, built on first use. It starts empty, which selects the dispatcher.
    static MfxSessionFactory factory;
    return factory;
}

} // namespace

MfxSession* createDispatcherMfxSession()
{
    return new DispatcherMfxSession;
}

MfxSession* createMfxSession()
{
    MfxSessionFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        // The factory is copied under the lock and called after it is released. So a factory that
        // itself calls setMfxSessionFactory does not block on this non-recursive mutex.
        factory = installedFactory();
    }
    return factory ? factory() : createDispatcherMfxSession();
}

MfxSessionFactory setMfxSessionFactory(MfxSessionFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    MfxSessionFactory previous = installedFactory();
    installedFactory() = std::move(factory);
    return previous;
}

} // namespace avp
