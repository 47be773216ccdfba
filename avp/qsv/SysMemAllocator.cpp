/*
 * Provides system-memory allocators for the Media SDK as C callback tables whose pthis points back
 * to the C++ object. The buffer allocator puts a marked header in front of each block. The frame
 * allocator stores each frame as one such buffer, holding a frame header followed by the planes.
 * Requests pass through BaseFrameAllocator::AllocFrames, which checks the type, shares external
 * decoder responses by size under a reference count, and records each response so that FreeFrames
 * and Close can release it. Init must run before any allocation, because AllocImpl and LockFrame
 * need the buffer allocator.
 */
#include "avp/qsv/SysMemAllocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace avp
{

namespace
{

// The markers let the lock, unlock and free calls reject a memory id that does not point to a
// header of the expected kind.
const mfxU32 bufferMarker = MFX_MAKEFOURCC('B', 'U', 'F', 'F');
const mfxU32 frameMarker = MFX_MAKEFOURCC('F', 'R', 'M', 'E');

// size and type are recorded at allocation; the data starts at the first 32-byte boundary after
// this header, not directly behind it.
struct BufferHeader
{
    mfxU32 marker;
    mfxU32 size;
    mfxU16 type;
};

// Stored at the start of the buffer's data area; info keeps the requested frame description, so
// LockFrame can rebuild the plane pointers from the mid alone.
struct FrameHeader
{
    mfxU32 marker;
    mfxFrameInfo info;
};

// Rounds up to a multiple of 32: 1080 becomes 1088, and 1920 stays 1920.
mfxU32 align32(mfxU32 v)
{
    return (v + 31) & ~mfxU32(31);
}

// Rounds the address just past the header up to a 32-byte boundary, which skips at most 31 bytes.
mfxU8* alignedAfterHeader(BufferHeader* header)
{
    uintptr_t p = uintptr_t(header) + sizeof(BufferHeader);
    return (mfxU8*)((p + 31) & ~uintptr_t(31));
}

// Data bytes of one frame after the header, 0 for an unsupported FourCC.
mfxU32 frameDataSize(mfxU32 fourCC, mfxU32 w, mfxU32 h)
{
    switch (fourCC)
    {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
        // 4:2:0 layouts: a full luma plane plus chroma a quarter of its size per component.
        return w * h * 3 / 2;
    case MFX_FOURCC_P010:
    case MFX_FOURCC_RGB3:
        return w * h * 3;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10:
        return 4 * w * h;
    case MFX_FOURCC_YUY2:
    case MFX_FOURCC_R16:
        return 2 * w * h;
    default:
        return 0;
    }
}

// The header space is rounded to 32 bytes, so frame data stays 32-byte aligned behind the aligned
// buffer start.
const mfxU32 frameHeaderBytes = align32(sizeof(FrameHeader));

// These trampolines are what the SDK calls. pthis is set by the constructors to the C++ object,
// and a null pthis yields an error instead of a call.
mfxStatus MFX_CDECL bufferAlloc(mfxHDL pthis, mfxU32 nbytes, mfxU16 type, mfxMemId* mid)
{
    return pthis ? ((MFXBufferAllocator*)pthis)->AllocBuffer(nbytes, type, mid) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus MFX_CDECL bufferLock(mfxHDL pthis, mfxMemId mid, mfxU8** ptr)
{
    return pthis ? ((MFXBufferAllocator*)pthis)->LockBuffer(mid, ptr) : MFX_ERR_LOCK_MEMORY;
}
mfxStatus MFX_CDECL bufferUnlock(mfxHDL pthis, mfxMemId mid)
{
    return pthis ? ((MFXBufferAllocator*)pthis)->UnlockBuffer(mid) : MFX_ERR_NOT_INITIALIZED;
}
mfxStatus MFX_CDECL bufferFree(mfxHDL pthis, mfxMemId mid)
{
    return pthis ? ((MFXBufferAllocator*)pthis)->FreeBuffer(mid) : MFX_ERR_NOT_INITIALIZED;
}

mfxStatus MFX_CDECL frameAlloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response)
{
    return pthis ? ((MFXFrameAllocator*)pthis)->AllocFrames(request, response) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus MFX_CDECL frameLock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr)
{
    return pthis ? ((MFXFrameAllocator*)pthis)->LockFrame(mid, ptr) : MFX_ERR_LOCK_MEMORY;
}
mfxStatus MFX_CDECL frameUnlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr)
{
    return pthis ? ((MFXFrameAllocator*)pthis)->UnlockFrame(mid, ptr) : MFX_ERR_NOT_INITIALIZED;
}
mfxStatus MFX_CDECL frameGetHDL(mfxHDL pthis, mfxMemId mid, mfxHDL* handle)
{
    return pthis ? ((MFXFrameAllocator*)pthis)->GetFrameHDL(mid, handle) : MFX_ERR_UNSUPPORTED;
}
mfxStatus MFX_CDECL frameFree(mfxHDL pthis, mfxFrameAllocResponse* response)
{
    return pthis ? ((MFXFrameAllocator*)pthis)->FreeFrames(response) : MFX_ERR_NOT_INITIALIZED;
}

} // namespace

// Zeroes only the C struct base and then fills it, so the SDK sees pthis and the four callbacks.
MFXBufferAllocator::MFXBufferAllocator()
{
    memset(static_cast<mfxBufferAllocator*>(this), 0, sizeof(mfxBufferAllocator));
    pthis = this;
    Alloc = bufferAlloc;
    Lock = bufferLock;
    Unlock = bufferUnlock;
    Free = bufferFree;
}

mfxStatus SysMemBufferAllocator::AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid)
{
    if (!mid)
        return MFX_ERR_NULL_PTR;
    if (!(type & MFX_MEMTYPE_SYSTEM_MEMORY))
        return MFX_ERR_UNSUPPORTED;
    // calloc zeroes the block. The extra 64 bytes cover the alignment gap of up to 31 bytes that
    // LockBuffer skips, so nbytes always fit behind the aligned pointer.
    BufferHeader* header = (BufferHeader*)calloc(1, sizeof(BufferHeader) + size_t(nbytes) + 64);
    if (!header)
        return MFX_ERR_MEMORY_ALLOC;
    header->marker = bufferMarker;
    header->size = nbytes;
    header->type = type;
    *mid = header;
    return MFX_ERR_NONE;
}

// No real locking happens: the pointer is recomputed from the header on each call, so it is the
// same for the life of the buffer.
mfxStatus SysMemBufferAllocator::LockBuffer(mfxMemId mid, mfxU8** ptr)
{
    if (!ptr)
        return MFX_ERR_NULL_PTR;
    BufferHeader* header = (BufferHeader*)mid;
    if (!header)
        return MFX_ERR_INVALID_HANDLE;
    if (header->marker != bufferMarker)
        return MFX_ERR_INVALID_HANDLE;
    *ptr = alignedAfterHeader(header);
    return MFX_ERR_NONE;
}

// Only validates the id, since there is no lock state to undo.
mfxStatus SysMemBufferAllocator::UnlockBuffer(mfxMemId mid)
{
    BufferHeader* header = (BufferHeader*)mid;
    if (!header || header->marker != bufferMarker)
        return MFX_ERR_INVALID_HANDLE;
    return MFX_ERR_NONE;
}

mfxStatus SysMemBufferAllocator::FreeBuffer(mfxMemId mid)
{
    BufferHeader* header = (BufferHeader*)mid;
    if (!header || header->marker != bufferMarker)
        return MFX_ERR_INVALID_HANDLE;
    header->marker = 0;
    free(header);
    return MFX_ERR_NONE;
}

// Like the buffer allocator's constructor, fills the C table with the five trampolines.
MFXFrameAllocator::MFXFrameAllocator()
{
    memset(static_cast<mfxFrameAllocator*>(this), 0, sizeof(mfxFrameAllocator));
    pthis = this;
    Alloc = frameAlloc;
    Lock = frameLock;
    Unlock = frameUnlock;
    GetHDL = frameGetHDL;
    Free = frameFree;
}

mfxStatus BaseFrameAllocator::CheckRequestType(mfxFrameAllocRequest* request)
{
    if (!request)
        return MFX_ERR_NULL_PTR;
    // must come from one of the components
    if ((request->Type & 0xF00) == 0)
        return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response)
{
    if (!request || !response)
        return MFX_ERR_NULL_PTR;
    if (CheckRequestType(request) != MFX_ERR_NONE)
        return MFX_ERR_UNSUPPORTED;

    // Only frames that the decoder takes from external memory are shared; every other request gets
    // fresh frames.
    const bool externalForDecoder = (request->Type & MFX_MEMTYPE_EXTERNAL_FRAME) &&
                                    (request->Type & MFX_MEMTYPE_FROM_DECODE);
    if (externalForDecoder)
    {
        for (UniqueResponse& r : externalDecoderResponses)
        {
            // A later request with the same width and height reuses the stored response and raises
            // its count instead of allocating. For example, a response holding 8 frames serves a
            // request suggesting 6 but refuses one suggesting 10.
            if (r.width == request->Info.Width && r.height == request->Info.Height)
            {
                if (request->NumFrameSuggested > r.response.NumFrameActual)
                    return MFX_ERR_MEMORY_ALLOC;
                r.refCount++;
                *response = r.response;
                return MFX_ERR_NONE;
            }
        }
    }
    // AllocImpl is supplied by the derived class and decides where the frames live.
    mfxStatus sts = AllocImpl(request, response);
    if (sts != MFX_ERR_NONE)
        return sts;
    try
    {
        if (externalForDecoder)
            externalDecoderResponses.push_back(
                UniqueResponse{*response, request->Info.Width, request->Info.Height, 1});
        else
            responses.push_back(*response);
    }
    catch (const std::bad_alloc&)
    {
        // If recording the response fails, its frames are released at once, because FreeFrames
        // could never find them.
        ReleaseResponse(response);
        return MFX_ERR_MEMORY_ALLOC;
    }
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::FreeFrames(mfxFrameAllocResponse* response)
{
    if (!response)
        return MFX_ERR_NULL_PTR;
    // Responses are matched by their mids pointer, which is distinct for each allocation. A shared
    // response is released only when its last user frees it.
    for (auto it = externalDecoderResponses.begin(); it != externalDecoderResponses.end(); ++it)
    {
        if (it->response.mids == response->mids)
        {
            if (--it->refCount == 0)
            {
                mfxStatus sts = ReleaseResponse(&it->response);
                externalDecoderResponses.erase(it);
                return sts;
            }
            return MFX_ERR_NONE;
        }
    }
    for (auto it = responses.begin(); it != responses.end(); ++it)
    {
        if (it->mids == response->mids)
        {
            mfxStatus sts = ReleaseResponse(&*it);
            responses.erase(it);
            return sts;
        }
    }
    // A mids pointer that matches no recorded response, including one already freed, is refused.
    return MFX_ERR_INVALID_HANDLE;
}

// Releases everything still recorded, regardless of reference counts.
mfxStatus BaseFrameAllocator::Close()
{
    for (UniqueResponse& r : externalDecoderResponses)
        ReleaseResponse(&r.response);
    externalDecoderResponses.clear();
    for (mfxFrameAllocResponse& r : responses)
        ReleaseResponse(&r);
    responses.clear();
    return MFX_ERR_NONE;
}

SysMemFrameAllocator::SysMemFrameAllocator() : bufferAllocator(nullptr), ownsBufferAllocator(false)
{
}

SysMemFrameAllocator::~SysMemFrameAllocator()
{
    Close();
}

// A buffer allocator supplied in SysMemAllocatorParams is borrowed; otherwise one is created here
// and owned.
mfxStatus SysMemFrameAllocator::Init(mfxAllocatorParams* params)
{
    SysMemAllocatorParams* sysParams = dynamic_cast<SysMemAllocatorParams*>(params);
    if (sysParams && sysParams->bufferAllocator)
    {
        bufferAllocator = sysParams->bufferAllocator;
        ownsBufferAllocator = false;
    }
    else
    {
        bufferAllocator = new (std::nothrow) SysMemBufferAllocator;
        if (!bufferAllocator)
            return MFX_ERR_MEMORY_ALLOC;
        ownsBufferAllocator = true;
    }
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Close()
{
    // The base release must run first, because ReleaseResponse frees each frame through
    // bufferAllocator, which is deleted next.
    mfxStatus sts = BaseFrameAllocator::Close();
    if (ownsBufferAllocator)
        delete bufferAllocator;
    bufferAllocator = nullptr;
    ownsBufferAllocator = false;
    return sts;
}

// Adds to the base check the rule that the request must ask for system memory.
mfxStatus SysMemFrameAllocator::CheckRequestType(mfxFrameAllocRequest* request)
{
    mfxStatus sts = BaseFrameAllocator::CheckRequestType(request);
    if (sts != MFX_ERR_NONE)
        return sts;
    return (request->Type & MFX_MEMTYPE_SYSTEM_MEMORY) ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

mfxStatus SysMemFrameAllocator::AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response)
{
    if (!bufferAllocator)
        return MFX_ERR_NOT_INITIALIZED;
    // Both dimensions are rounded to 32 before sizing. So 1920x1080 NV12 gets 1920 x 1088 x 3/2 =
    // 3,133,440 data bytes per frame, plus the frame header.
    const mfxU32 w = align32(request->Info.Width), h = align32(request->Info.Height);
    const mfxU32 dataBytes = frameDataSize(request->Info.FourCC, w, h);
    if (dataBytes == 0)
        return MFX_ERR_UNSUPPORTED;
    const mfxU16 count = request->NumFrameSuggested;
    // At least one slot is allocated, so a request for zero frames still yields a non-null mids
    // with NumFrameActual 0.
    mfxMemId* mids = new (std::nothrow) mfxMemId[count ? count : 1]();
    if (!mids)
        return MFX_ERR_MEMORY_ALLOC;
    mfxU16 made = 0;
    for (; made < count; made++)
    {
        // Each frame is one buffer: its start holds the FrameHeader and the rest holds the planes.
        if (bufferAllocator->AllocBuffer(frameHeaderBytes + dataBytes, request->Type, &mids[made]) != MFX_ERR_NONE)
            break;
        mfxU8* p = nullptr;
        // Locking here only yields the aligned data pointer where the header is written.
        bufferAllocator->LockBuffer(mids[made], &p);
        FrameHeader* header = (FrameHeader*)p;
        header->marker = frameMarker;
        header->info = request->Info;
        bufferAllocator->UnlockBuffer(mids[made]);
    }
    // On a partial failure every frame made so far is freed, so no half-built response is
    // returned.
    if (made != count)
    {
        for (mfxU16 i = 0; i < made; i++)
            bufferAllocator->FreeBuffer(mids[i]);
        delete[] mids;
        return MFX_ERR_MEMORY_ALLOC;
    }
    response->mids = mids;
    response->NumFrameActual = count;
    return MFX_ERR_NONE;
}

// Frees each non-null buffer and the mids array, then clears the response, returning the last
// failing FreeBuffer status. With no buffer allocator the buffers are skipped, but the array is
// still deleted.
mfxStatus SysMemFrameAllocator::ReleaseResponse(mfxFrameAllocResponse* response)
{
    if (!response)
        return MFX_ERR_NULL_PTR;
    mfxStatus sts = MFX_ERR_NONE;
    if (response->mids)
    {
        for (mfxU16 i = 0; i < response->NumFrameActual; i++)
        {
            if (response->mids[i] && bufferAllocator)
            {
                mfxStatus s = bufferAllocator->FreeBuffer(response->mids[i]);
                if (s != MFX_ERR_NONE)
                    sts = s;
            }
        }
        delete[] response->mids;
    }
    response->mids = nullptr;
    response->NumFrameActual = 0;
    return sts;
}

// Plane pointers come from the stored header. For NV12 at 1920x1080, the pitch is 1920 and U is at
// data + 1920 x 1088 = 2,088,960, with V one byte after U because the chroma is interleaved.
mfxStatus SysMemFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* ptr)
{
    if (!ptr)
        return MFX_ERR_NULL_PTR;
    if (!bufferAllocator)
        return MFX_ERR_NOT_INITIALIZED;
    mfxU8* p = nullptr;
    mfxStatus sts = bufferAllocator->LockBuffer(mid, &p);
    if (sts != MFX_ERR_NONE)
        return sts;
    FrameHeader* header = (FrameHeader*)p;
    // A buffer that holds no frame is unlocked before the error is returned, so each successful
    // LockBuffer is matched.
    if (header->marker != frameMarker)
    {
        bufferAllocator->UnlockBuffer(mid);
        return MFX_ERR_LOCK_MEMORY;
    }
    const mfxU32 w = align32(header->info.Width), h = align32(header->info.Height);
    mfxU8* data = p + frameHeaderBytes;
    mfxU32 pitch = 0;
    ptr->Y = ptr->U = ptr->V = ptr->A = nullptr;
    switch (header->info.FourCC)
    {
    case MFX_FOURCC_NV12:
        pitch = w;
        ptr->Y = data;
        ptr->U = data + pitch * h;
        ptr->V = ptr->U + 1;
        break;
    case MFX_FOURCC_YV12:
        pitch = w;
        ptr->Y = data;
        ptr->V = data + pitch * h;
        // YV12 stores V before U, each plane half the pitch wide and half the rows high.
        ptr->U = ptr->V + (pitch / 2) * (h / 2);
        break;
    case MFX_FOURCC_P010:
        pitch = 2 * w;
        ptr->Y = data;
        ptr->U = data + pitch * h;
        // P010 samples are 16-bit, so the pitch doubles and V sits two bytes after U within each
        // interleaved pair.
        ptr->V = ptr->U + 2;
        break;
    case MFX_FOURCC_YUY2:
        pitch = 2 * w;
        ptr->Y = data;
        // YUY2 is packed, so all components point into one plane at their byte offsets.
        ptr->U = data + 1;
        ptr->V = data + 3;
        break;
    case MFX_FOURCC_RGB3:
        pitch = 3 * w;
        ptr->B = data;
        ptr->G = data + 1;
        ptr->R = data + 2;
        break;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10:
        pitch = 4 * w;
        ptr->B = data;
        ptr->G = data + 1;
        ptr->R = data + 2;
        ptr->A = data + 3;
        break;
    case MFX_FOURCC_R16:
        pitch = 2 * w;
        ptr->Y16 = (mfxU16*)data;
        break;
    default:
        bufferAllocator->UnlockBuffer(mid);
        return MFX_ERR_UNSUPPORTED;
    }
    // The 32-bit pitch is split across the two 16-bit fields.
    ptr->PitchHigh = mfxU16(pitch >> 16);
    ptr->PitchLow = mfxU16(pitch & 0xffff);
    return MFX_ERR_NONE;
}

// After unlocking, clears the caller's pitch and Y, U, V and A pointers so they no longer refer
// into the buffer.
mfxStatus SysMemFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* ptr)
{
    if (!bufferAllocator)
        return MFX_ERR_NOT_INITIALIZED;
    mfxStatus sts = bufferAllocator->UnlockBuffer(mid);
    if (sts != MFX_ERR_NONE)
        return sts;
    if (ptr)
    {
        ptr->PitchHigh = ptr->PitchLow = 0;
        ptr->Y = ptr->U = ptr->V = ptr->A = nullptr;
    }
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::GetFrameHDL(mfxMemId, mfxHDL*)
{
    return MFX_ERR_UNSUPPORTED;
}

} // namespace avp
