#pragma once

#include <cstdint>

// One correspondence between two images of the panorama model.
struct ControlPoint
{
    uint32_t imageA = 0;
    uint32_t imageB = 0;
    double xA = 0;
    double yA = 0;
    double xB = 0;
    double yB = 0;
    double residual = 0;
    int32_t cpType = 0;
    uint8_t active = 0;
};
