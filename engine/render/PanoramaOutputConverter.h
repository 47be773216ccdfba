#pragma once

#include "platform/gpu/GpuMat.h"

#include <opencv2/core.hpp>

// Turns the stitched panorama (CV_8UC4) into the planes of one encoder output: a cube
// layout through lookup maps (bicubic) or an equirectangular image of the output size
// (bilinear resize, none when the sizes agree), then BGR32 to YUV420P or NV12.
// prepare fixes the projection and format (the cube maps are built once, by makeCubeMaps,
// and shared); convert runs per frame on the default stream and downloads synchronously,
// reusing its work images. One host thread at a time; no lock.
class PanoramaOutputConverter
{
public:
    // The two CV_32FC1 lookup maps of a cube layout (CubeType6x1, CubeType3x2, CubeType180)
    // with faces of faceSize, from a panorama of panoHeight rows.
    static void makeCubeMaps(int cubeLayout, int faceSize, int panoHeight, gpu::GpuMat& mapX,
                             gpu::GpuMat& mapY);

    // An equirectangular output of size; yuv420p: three planes (Y, U, V), else NV12 (Y, UV).
    void prepare(cv::Size size, bool yuv420p);
    // A cube output through maps of makeCubeMaps (shared, not copied); its size is theirs.
    void prepare(const gpu::GpuMat& mapX, const gpu::GpuMat& mapY, bool yuv420p);

    // Number of planes convert fills: 3 for YUV420P, 2 for NV12.
    int planeCount() const { return yuv420p_ ? 3 : 2; }

    // Converts pano and downloads the planes into planes[0 .. planeCount()), host images of
    // the plane sizes. GPU errors raise the OpenCV errors of the kernels.
    void convert(const gpu::GpuMat& pano, cv::Mat* planes);

private:
    bool cube_ = false;
    bool yuv420p_ = false;
    cv::Size size_;
    gpu::GpuMat mapX_, mapY_;
    gpu::GpuMat image_;
    gpu::GpuMat planes_[3];
};
