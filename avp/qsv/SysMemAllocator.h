#pragma once

// System-memory buffer and frame allocators for the Quick Sync pipeline. The Media SDK
// calls them through its C callback tables, which forward to the virtual operations.

#include <mfxvideo.h>

#include <list>

namespace avp
{

class MFXBufferAllocator : public mfxBufferAllocator
{
public:
    MFXBufferAllocator();
    virtual ~MFXBufferAllocator() {}
    virtual mfxStatus AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) = 0;
    virtual mfxStatus LockBuffer(mfxMemId mid, mfxU8** ptr) = 0;
    virtual mfxStatus UnlockBuffer(mfxMemId mid) = 0;
    virtual mfxStatus FreeBuffer(mfxMemId mid) = 0;
};

// Buffers of system memory only: one zero-filled block with a header; lock gives the first
// 32-byte-aligned address after the header.
class SysMemBufferAllocator : public MFXBufferAllocator
{
public:
    mfxStatus AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) override;
    mfxStatus LockBuffer(mfxMemId mid, mfxU8** ptr) override;
    mfxStatus UnlockBuffer(mfxMemId mid) override;
    mfxStatus FreeBuffer(mfxMemId mid) override;
};

class MFXFrameAllocator : public mfxFrameAllocator
{
public:
    MFXFrameAllocator();
    virtual ~MFXFrameAllocator() {}
    virtual mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
    virtual mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) = 0;
    virtual mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) = 0;
    virtual mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) = 0;
    virtual mfxStatus FreeFrames(mfxFrameAllocResponse* response) = 0;
};

struct mfxAllocatorParams
{
    virtual ~mfxAllocatorParams() {}
};

// Keeps the responses it gave out. External frames for a decoder of a size already
// allocated share that response with a reference count; the others are kept apart.
class BaseFrameAllocator : public MFXFrameAllocator
{
public:
    ~BaseFrameAllocator() override {}
    virtual mfxStatus Init(mfxAllocatorParams* params) = 0;
    virtual mfxStatus Close();
    mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
    mfxStatus FreeFrames(mfxFrameAllocResponse* response) override;

protected:
    virtual mfxStatus CheckRequestType(mfxFrameAllocRequest* request);
    virtual mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) = 0;
    virtual mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;

    struct UniqueResponse
    {
        mfxFrameAllocResponse response;
        mfxU16 width, height;
        mfxU32 refCount;
    };
    std::list<mfxFrameAllocResponse> responses;
    std::list<UniqueResponse> externalDecoderResponses;
};

struct SysMemAllocatorParams : mfxAllocatorParams
{
    MFXBufferAllocator* bufferAllocator = nullptr;
};

// Frames in system memory, each one buffer of the buffer allocator: a header and the
// pixels, with width and height rounded up to 32.
class SysMemFrameAllocator : public BaseFrameAllocator
{
public:
    SysMemFrameAllocator();
    ~SysMemFrameAllocator() override;
    mfxStatus Init(mfxAllocatorParams* params) override;
    mfxStatus Close() override;
    mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;

protected:
    mfxStatus CheckRequestType(mfxFrameAllocRequest* request) override;
    mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) override;
    mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

    MFXBufferAllocator* bufferAllocator;
    bool ownsBufferAllocator;
};

} // namespace avp
