#pragma once

#include "engine/render/CudaMultibandBlend.h"
#include "engine/params/PhotoParam.h"
#include "platform/gpu/GpuMat.h"
#include "platform/gpu/Stream.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Stitches one set of CV_8UC4 camera frames into one equirectangular CV_8UC4 panorama on
// the gpu layer: upload, optional per-camera gain table, bicubic reprojection, then a
// weighted linear blend (highQualityBlend 0) or the multi-band blender (otherwise).
// prepare builds everything that depends on the parameters and sizes only. Failures are
// logged through the engine's log hook and reported as false; nothing throws.
// One host thread at a time; no lock.
class CudaPanoramaRender2
{
public:
    CudaPanoramaRender2() = default;

    // paramFile: a parameter file (loadPhotoParams); dstSize: width = 2 x height, both even.
    bool prepare(const std::string& paramFile, int highQualityBlend, cv::Size srcSize, cv::Size dstSize);

    // frames: one CV_8UC4 frame of srcSize per camera, in parameter-file order.
    // luts: empty, or one 256-entry table per camera applied to B, G and R.
    // dst: CV_8UC4 of dstSize with 0 in the fourth channel.
    bool render(const std::vector<cv::Mat>& frames, gpu::GpuMat& dst,
                const std::vector<std::vector<unsigned char>>& luts);

    // Releases the per-camera state; the blender and the linear accumulator keep their memory.
    void clear();

    // The number of cameras when prepared, else 0.
    int getNumImages() const;
    // Why the last prepare failed, for the user: the parameter file and what is wrong with
    // it, or the size or step that failed; empty after a successful one.
    const std::string& lastErrorText() const { return lastError; }

private:
    cv::Size srcSize;
    cv::Size dstSize;
    std::vector<PhotoParam> params;
    std::vector<gpu::GpuMat> xmaps, ymaps;
    std::vector<gpu::GpuMat> srcImages;
    std::vector<gpu::GpuMat> reprojImages;
    std::vector<gpu::Stream> streams;
    // Recorded on camera i's stream after its accumulation; camera i+1 waits for it.
    std::vector<gpu::Event> accumDone;
    int highQualityBlend = 0;
    CudaTilingMultibandBlendFast blender;
    std::vector<gpu::GpuMat> weights;
    gpu::GpuMat accumImage;
    int numImages = 0;
    int prepared = 0;
    std::string lastError;
};
