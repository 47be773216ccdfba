#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace libsift
{

// One keypoint of a grey image. Positions are in pixels of the image given to the detector
// (pixel centres at whole numbers); the orientation is counter-clockwise from the column
// axis with rows counted upwards.
struct KeyPoint
{
    float x = 0;
    float y = 0;
    double scale = 0;
    double orientation = 0;
    int32_t imageIndex = 0;
    double posX = 0;
    double posY = 0;
    // Unit length; index = rowBin * 32 + columnBin * 8 + orientationBin.
    std::array<double, 128> descriptor{};
};

using KeyPointPtr = std::shared_ptr<KeyPoint>;

} // namespace libsift
