#pragma once

#include "engine/params/PhotoParam.h"

#include <cstdint>
#include <string>

// One source image of the panorama model: size, crop, lens and orientation.
// Angles and fields of view in degrees, shifts in pixels.
class SrcPanoImg
{
public:
    virtual ~SrcPanoImg() = default;

    std::string fileName;
    int32_t width = 0;
    int32_t height = 0;
    // Image format of the optimiser; a LensKind for the cameras of a rig.
    int32_t projection = LensKindRectilinear;
    int32_t cropMode = 0;
    int32_t cropX = 0;
    int32_t cropY = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    double reserved = 1.0;
    ImageType lensType = ImageTypeRectilinear;
    double hfov = 0;
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    double a = 0;
    double b = 0;
    double c = 0;
    double d = 0;
    double e = 0;
    double g = 0;
    double t = 0;
};
