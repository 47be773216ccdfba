/*
 * Turns an equirectangular CV_8UC4 panorama into planar video frames. One of the two prepare
 * methods selects either a plain resize to a target size or a cube-map reprojection through
 * precomputed maps. convert applies that step, then converts the result to YUV420P (three planes)
 * or NV12 (two) and downloads each plane into the caller's array.
 */
#include "engine/render/PanoramaOutputConverter.h"

#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/kernels/CudaResize.h"
#include "engine/warp/ConvertEquirectToCube.h"
#include "platform/gpu/Stream.h"

void PanoramaOutputConverter::makeCubeMaps(int cubeLayout, int faceSize, int panoHeight, gpu::GpuMat& mapX,
                                           gpu::GpuMat& mapY)
{
    cv::Mat x, y;
    getEquiRectToCubeMaps(x, y, panoHeight, faceSize, cubeLayout);
    mapX.upload(x);
    mapY.upload(y);
}

void PanoramaOutputConverter::prepare(cv::Size size, bool yuv420p)
{
    cube_ = false;
    yuv420p_ = yuv420p;
    size_ = size;
    mapX_ = gpu::GpuMat();
    mapY_ = gpu::GpuMat();
}

void PanoramaOutputConverter::prepare(const gpu::GpuMat& mapX, const gpu::GpuMat& mapY, bool yuv420p)
{
    cube_ = true;
    yuv420p_ = yuv420p;
    size_ = mapX.size();
    mapX_ = mapX;
    mapY_ = mapY;
}

void PanoramaOutputConverter::convert(const gpu::GpuMat& pano, cv::Mat* planes)
{
    const gpu::GpuMat* image = &pano;
    // The panorama is used as it is only when no cube map is set and its size already matches.
    if (cube_)
    {
        cudaReproject(pano, image_, mapX_, mapY_, gpu::Stream::Null());
        image = &image_;
    }
    else if (pano.cols != size_.width || pano.rows != size_.height)
    {
        resize8UC4(pano, image_, size_);
        image = &image_;
    }
    if (yuv420p_)
        cvtBGR32ToYUV420P(*image, planes_[0], planes_[1], planes_[2], gpu::Stream::Null());
    else
        cvtBGR32ToNV12(*image, planes_[0], planes_[1], gpu::Stream::Null());
    // The caller's planes array must have room for planeCount() matrices.
    for (int k = 0; k < planeCount(); ++k)
        planes_[k].download(planes[k]);
}
