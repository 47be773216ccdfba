#pragma once

#include "platform/gpu/GpuMat.h"

#include <opencv2/core.hpp>

#include <vector>

// Multi-band blender of N reprojected camera images of one panorama on the gpu layer.
// Everything that depends on the masks only is built by prepare; blend builds one
// camera's Laplacian pyramid at a time, accumulates it under the camera's ownership
// weights, normalises and collapses. Columns wrap around (the panorama's left and right
// edges are neighbours); all arithmetic is integer. All work runs on the null stream.
class CudaTilingMultibandBlendFast
{
public:
    // masks: CV_8UC1, one size, 1..255 of them, non-zero where the camera has pixels.
    // False (and nothing changed but the prepared state) when the list is unusable.
    bool prepare(const std::vector<cv::Mat>& masks);

    // images: one CV_8UC4 or CV_16SC4 image of the masks' size per mask, B, G, R in 0..255.
    // result: CV_8UC4 of the masks' size, (0, 0, 0, 0) where no mask covers. Does nothing
    // while not prepared; wrong input raises error -215 before any work.
    void blend(const std::vector<gpu::GpuMat>& images, gpu::GpuMat& result);

private:
    std::vector<gpu::GpuMat> uniqueMasks;
    std::vector<gpu::GpuMat> resultPyr;
    std::vector<gpu::GpuMat> resultUpPyr;
    std::vector<gpu::GpuMat> resultWeightPyr;
    std::vector<gpu::GpuMat> imagePyr;
    std::vector<gpu::GpuMat> imageUpPyr;
    std::vector<std::vector<gpu::GpuMat>> alphaPyrs;
    std::vector<std::vector<gpu::GpuMat>> weightPyrs;
    gpu::GpuMat uncoveredMask;
    int numImages = 0;
    int numRows = 0;
    int numCols = 0;
    int numLevels = 0;
    bool fullMask = false;
    bool success = false;
};

// Per level: resultPyr += imagePyr x weightPyr in B, G, R (CV_16SC4, CV_16SC1, CV_32SC4).
void accumulate(const std::vector<gpu::GpuMat>& imagePyr, const std::vector<gpu::GpuMat>& weightPyr,
                std::vector<gpu::GpuMat>& resultPyr);

// Per level: dst += src (CV_16SC1 into CV_32SC1).
void accumulateWeight(const std::vector<gpu::GpuMat>& src, std::vector<gpu::GpuMat>& dst);

// Collapses a CV_32SC4 Laplacian pyramid into its level 0 with horizontal wrap; upPyr
// holds the scratch levels 0..L-1 (written in place when they already have the sizes).
void restoreImageFromLaplacePyramid(std::vector<gpu::GpuMat>& pyr, std::vector<gpu::GpuMat>& upPyr);

// imageUpPyr: a full-size CV_16SC4 level 0 and, for levels 1..L-1, views of sizes[l] with
// row step steps16[l] over level 0's memory; level L stays empty.
void allocImagePyramids(const std::vector<cv::Size>& sizes, const std::vector<std::size_t>& steps16,
                        std::vector<gpu::GpuMat>& imageUpPyr);

// resultPyr: one CV_32SC4 image per level; resultUpPyr: as allocImagePyramids, CV_32SC4.
void allocResultPyramids(const std::vector<cv::Size>& sizes, const std::vector<std::size_t>& steps32,
                         std::vector<gpu::GpuMat>& resultPyr, std::vector<gpu::GpuMat>& resultUpPyr);
