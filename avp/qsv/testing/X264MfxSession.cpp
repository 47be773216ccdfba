/*
 * Stands in for a Media SDK session in tests by encoding in software. Each X264MfxSession
 * registers in one process-wide X264MfxState, which the tests fill with failures to inject and
 * read back for what the sessions saw. The call order is init, encodeQueryIOSurf, encodeInit, then
 * encodeFrameAsync until it returns MFX_ERR_MORE_DATA on a null surface, then encodeClose or
 * close. Submitted surfaces stay locked until a packet comes out, one surface per packet and
 * oldest first. Packets are already finished when encodeFrameAsync returns, so syncOperation only
 * records how long the caller offered to wait. ScopedX264MfxSessions resets the state and installs
 * the session factory for the length of a test.
 */
#include "avp/qsv/testing/X264MfxSession.h"

#include "avp/testing/SoftwareVideoEncoder.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace avp
{
namespace testing
{

X264MfxState& x264MfxState()
{
    // A function-local static is built on the first call, and C++ makes that construction
    // thread-safe, so every session shares this one object.
    static X264MfxState state;
    return state;
}

namespace
{

class X264MfxSession : public MfxSession
{
public:
    X264MfxSession() { x264MfxState().liveSessions++; }
    ~X264MfxSession() override
    {
        // Drops the locks on any surfaces still held and balances liveEncoders if the encoder was
        // open.
        encodeClose();
        x264MfxState().liveSessions--;
    }

    mfxStatus init(mfxIMPL impl, mfxVersion*) override
    {
        X264MfxState& st = x264MfxState();
        std::lock_guard<std::mutex> lock(st.mutex);
        // The impl is recorded before the injected status is checked, so a test can see what a
        // failed init asked for.
        st.lastImpl = impl;
        if (st.initStatus != MFX_ERR_NONE)
            return st.initStatus;
        initialised = true;
        return MFX_ERR_NONE;
    }
    void close() override
    {
        encodeClose();
        initialised = false;
    }
    mfxStatus queryVersion(mfxVersion* version) override
    {
        if (!initialised)
            return MFX_ERR_INVALID_HANDLE;
        version->Major = 1;
        version->Minor = 35;
        return MFX_ERR_NONE;
    }
    mfxStatus encodeQueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override
    {
        if (!initialised)
            return MFX_ERR_INVALID_HANDLE;
        if (params->IOPattern != MFX_IOPATTERN_IN_SYSTEM_MEMORY)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        memset(request, 0, sizeof(*request));
        request->Info = params->mfx.FrameInfo;
        mfxU32 suggested = x264MfxState().suggestedSurfaces;
        // With no count set by the test, the count covers the async depth plus the B-frame delay.
        // For example, AsyncDepth 4 and GopRefDist 3 give 7, and a GopRefDist of 0 counts as 1.
        if (suggested == 0)
            suggested = params->AsyncDepth + std::max(1, int(params->mfx.GopRefDist)) ;
        request->NumFrameMin = request->NumFrameSuggested = mfxU16(suggested);
        request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY;
        return MFX_ERR_NONE;
    }
    mfxStatus encodeInit(mfxVideoParam* params) override
    {
        X264MfxState& st = x264MfxState();
        if (!initialised)
            return MFX_ERR_INVALID_HANDLE;
        if (encoder.isOpen())
            return MFX_ERR_UNDEFINED_BEHAVIOR;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            // The parameters are recorded and the frame count is reset before the injected failure
            // returns, so a test sees both even when encodeInit fails. ExtParam is cleared because
            // the caller's array is not kept past this call.
            st.lastParams = *params;
            st.lastParams.ExtParam = nullptr;
            st.framesEncoded = 0;
            if (st.encodeInitStatus != MFX_ERR_NONE)
                return st.encodeInitStatus;
        }
        const mfxFrameInfo& info = params->mfx.FrameInfo;
        if (info.FourCC != MFX_FOURCC_NV12 || info.Width % 16 || info.Height % 16 ||
            info.CropW > info.Width || info.CropH > info.Height || info.FrameRateExtD == 0)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        SoftwareEncoderSettings s;
        s.codec = params->mfx.CodecId == MFX_CODEC_AVC ? "h264" : "mpeg2";
        if (params->mfx.CodecId != MFX_CODEC_AVC && params->mfx.CodecId != MFX_CODEC_MPEG2)
            return MFX_ERR_UNSUPPORTED;
        s.width = info.CropW;
        s.height = info.CropH;
        s.frameRateNum = int(info.FrameRateExtN);
        s.frameRateDen = int(info.FrameRateExtD);
        s.gopSize = params->mfx.GopPicSize;
        // The reference distance counts the anchor frame, so GopRefDist 3 means two B frames
        // between anchors.
        s.bFrames = params->mfx.GopRefDist > 1 ? params->mfx.GopRefDist - 1 : 0;
        s.bitRate = int64_t(params->mfx.TargetKbps) * 1000;
        if (s.codec == "h264")
        {
            switch (params->mfx.CodecProfile)
            {
            case MFX_PROFILE_AVC_BASELINE:
                s.profile = "baseline";
                // Baseline has no B frames, so any B frames from GopRefDist are dropped here.
                s.bFrames = 0;
                break;
            case MFX_PROFILE_AVC_MAIN:
                s.profile = "main";
                break;
            case MFX_PROFILE_AVC_HIGH:
                s.profile = "high";
                break;
            }
        }
        if (!encoder.open(s))
            return MFX_ERR_UNSUPPORTED;
        x264MfxState().liveEncoders++;
        videoParams = *params;
        videoParams.ExtParam = nullptr;
        videoParams.NumExtParam = 0;
        // This is a 1.5-byte-per-pixel NV12 frame expressed in KB, or the test's minimum output
        // size if that is larger. For example, 1920x1088 gives 6266880/2000+1 = 3134 KB, and a
        // minBitstreamBytes of 0 gives a floor of 1.
        videoParams.mfx.BufferSizeInKB = mfxU16(std::max<int>(info.Width * info.Height * 3 / 2000 + 1,
            int(st.minBitstreamBytes / 1000 + 1)));
        pending = false;
        return MFX_ERR_NONE;
    }
    mfxStatus encodeClose() override
    {
        releaseHeld(held.size());
        if (!encoder.isOpen())
            return MFX_ERR_NOT_INITIALIZED;
        encoder.close();
        x264MfxState().liveEncoders--;
        return MFX_ERR_NONE;
    }
    mfxStatus encodeGetVideoParam(mfxVideoParam* params) override
    {
        if (!encoder.isOpen())
            return MFX_ERR_NOT_INITIALIZED;
        // The caller's extension array is saved and put back after the struct copy, because
        // videoParams holds no extension buffers.
        mfxExtBuffer** ext = params->ExtParam;
        mfxU16 numExt = params->NumExtParam;
        *params = videoParams;
        params->ExtParam = ext;
        params->NumExtParam = numExt;
        for (mfxU16 i = 0; i < numExt; i++)
        {
            if (ext[i]->BufferId != MFX_EXTBUFF_CODING_OPTION_SPSPPS)
                continue;
            mfxExtCodingOptionSPSPPS* sp = (mfxExtCodingOptionSPSPPS*)ext[i];
            std::vector<uint8_t> sps, pps;
            if (videoParams.mfx.CodecId == MFX_CODEC_AVC)
            {
                for (const auto& set : encoder.parameterSets())
                {
                    // A parameter set starts with a 3-byte or 4-byte start code. Its first byte
                    // after the code, masked with 0x1f, is the H.264 NAL type: 7 for SPS and 8 for
                    // PPS.
                    size_t start = set[2] == 1 ? 3 : 4;
                    int type = set.size() > start ? (set[start] & 0x1f) : 0;
                    if (type == 7)
                        sps = set;
                    else if (type == 8)
                        pps = set;
                }
            }
            else
                sps = encoder.headers();
            if (sps.size() > sp->SPSBufSize || pps.size() > sp->PPSBufSize)
                return MFX_ERR_NOT_ENOUGH_BUFFER;
            std::copy(sps.begin(), sps.end(), sp->SPSBuffer);
            sp->SPSBufSize = mfxU16(sps.size());
            if (sp->PPSBuffer)
                std::copy(pps.begin(), pps.end(), sp->PPSBuffer);
            sp->PPSBufSize = mfxU16(pps.size());
        }
        return MFX_ERR_NONE;
    }
    mfxStatus encodeFrameAsync(mfxEncodeCtrl*, mfxFrameSurface1* surface, mfxBitstream* bs,
        mfxSyncPoint* syncPoint) override
    {
        if (!encoder.isOpen())
            return MFX_ERR_NOT_INITIALIZED;
        if (!bs || !syncPoint)
            return MFX_ERR_NULL_PTR;
        // While a packet is still pending from a call that ran short of output space, this call
        // only tries to deliver that packet again and takes no new surface.
        if (!pending)
        {
            if (surface)
            {
                const mfxFrameData& d = surface->Data;
                const mfxFrameInfo& info = surface->Info;
                // The pitch is split into two 16-bit halves; for example, PitchHigh 0 with
                // PitchLow 2048 gives 2048.
                const int pitch = (int(d.PitchHigh) << 16) | d.PitchLow;
                if (!d.Y || !d.UV || pitch < info.CropW)
                    return MFX_ERR_UNDEFINED_BEHAVIOR;
                if (d.Locked)
                {
                    std::lock_guard<std::mutex> lock(x264MfxState().mutex);
                    x264MfxState().heldSurfacesSubmitted++;
                    return MFX_ERR_UNDEFINED_BEHAVIOR;
                }
                // NV12's UV plane has half as many rows, so CropY is halved there. CropX is not
                // halved, because each chroma pair takes two bytes, the same width as two luma
                // pixels.
                if (!encoder.encode(d.Y + size_t(info.CropY) * pitch + info.CropX,
                        d.UV + size_t(info.CropY / 2) * pitch + info.CropX, pitch, int64_t(d.TimeStamp)))
                    return MFX_ERR_UNKNOWN;
                // held like a hardware encoder holds its reference and look-ahead pictures,
                // until a picture comes out
                surface->Data.Locked++;
                held.push_back(surface);
                std::lock_guard<std::mutex> lock(x264MfxState().mutex);
                x264MfxState().framesEncoded++;
            }
            else if (!encoder.flush())
                return MFX_ERR_UNKNOWN;
            if (!encoder.hasPacket())
            {
                // At the end of the stream with nothing left to output, every held surface is
                // freed, since no more packets will come to free them.
                if (!surface)
                    releaseHeld(held.size());
                return MFX_ERR_MORE_DATA;
            }
            next = encoder.takePacket();
            // Each packet that comes out frees the oldest held surface, which keeps the number
            // held equal to the encoder's delay.
            releaseHeld(1);
            if (next.key && videoParams.mfx.CodecId == MFX_CODEC_AVC)
            {
                // every IDR frame carries the parameter sets
                std::vector<uint8_t> withHeaders = encoder.headers();
                withHeaders.insert(withHeaders.end(), next.data.begin(), next.data.end());
                next.data.swap(withHeaders);
            }
            pending = true;
        }
        // The free space is MaxLength minus DataOffset minus DataLength. For example, 100000 - 0 -
        // 40000 leaves 60000, so a 70000-byte packet gets MFX_ERR_NOT_ENOUGH_BUFFER.
        if (bs->MaxLength - bs->DataOffset - bs->DataLength < next.data.size() ||
            bs->MaxLength < x264MfxState().minBitstreamBytes)
        {
            std::lock_guard<std::mutex> lock(x264MfxState().mutex);
            x264MfxState().bitstreamsTooSmall++;
            return MFX_ERR_NOT_ENOUGH_BUFFER; // the same packet comes with the next call
        }
        memcpy(bs->Data + bs->DataOffset + bs->DataLength, next.data.data(), next.data.size());
        bs->DataLength += mfxU32(next.data.size());
        bs->TimeStamp = mfxU64(next.pts);
        bs->DecodeTimeStamp = next.dts;
        // Every frame that is not a keyframe is reported as P, including B frames.
        bs->FrameType = next.key ? mfxU16(MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF)
                                 : mfxU16(MFX_FRAMETYPE_P);
        pending = false;
        *syncPoint = (mfxSyncPoint)(uintptr_t)(++syncCounter);
        return MFX_ERR_NONE;
    }
    mfxStatus syncOperation(mfxSyncPoint syncPoint, mfxU32 waitMs) override
    {
        X264MfxState& st = x264MfxState();
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            st.maxSyncWaitMs = std::max(st.maxSyncWaitMs, int(waitMs));
        }
        // The work is already done by the time a sync point is handed out, so any sync point that
        // is not null reports success at once.
        return syncPoint ? MFX_ERR_NONE : MFX_ERR_NULL_PTR;
    }

private:
    void releaseHeld(size_t count)
    {
        // Surfaces are released in the order they were submitted; a count larger than the queue
        // just empties it.
        for (; count > 0 && !held.empty(); count--)
        {
            held.front()->Data.Locked--;
            held.pop_front();
        }
    }

    bool initialised = false;
    std::deque<mfxFrameSurface1*> held;
    SoftwareVideoEncoder encoder;
    mfxVideoParam videoParams = {};
    SoftwarePacket next;
    bool pending = false;
    uintptr_t syncCounter = 0;
};

} // namespace

MfxSession* createX264MfxSession()
{
    return new X264MfxSession;
}

// The live session and encoder counts are not reset, because they follow objects that may still
// exist.
ScopedX264MfxSessions::ScopedX264MfxSessions()
{
    X264MfxState& st = x264MfxState();
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.initStatus = MFX_ERR_NONE;
        st.encodeInitStatus = MFX_ERR_NONE;
        st.suggestedSurfaces = 0;
        st.lastImpl = 0;
        st.lastParams = mfxVideoParam();
        st.framesEncoded = 0;
        st.maxSyncWaitMs = 0;
        st.heldSurfacesSubmitted = 0;
        st.minBitstreamBytes = 0;
        st.bitstreamsTooSmall = 0;
    }
    // The factory that was installed before is kept so the destructor can put it back.
    previous = setMfxSessionFactory(createX264MfxSession);
}

ScopedX264MfxSessions::~ScopedX264MfxSessions()
{
    setMfxSessionFactory(previous);
}

} // namespace testing
} // namespace avp
