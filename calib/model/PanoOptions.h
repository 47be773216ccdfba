#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calib/model/Pano13Types.h"

// Output options of the panorama model.
class PanoOptions
{
public:
    PanoOptions();
    virtual ~PanoOptions() = default;
    PanoOptions(const PanoOptions&) = default;
    PanoOptions& operator=(const PanoOptions&) = default;

    // Writes every default, queries the projection's features and updates the projection.
    virtual void reset();

    // Clamped default parameters of the projection, field-of-view limits 180 x 360,
    // hfov at most 360, then the height that keeps the vertical field of view.
    void updateProjection();

    // Vertical field of view in degrees of the current size and projection.
    double getVFOV() const;
    // Sets the height that shows `vfov` degrees (at most the projection's limit).
    void setVFOV(double vfov);
    // Sets the width; with keepView the height scales along.
    void setWidth(unsigned int w, bool keepView);

    uint32_t referenceImage;
    uint32_t auxReferenceImage;
    std::string outputPrefix;
    int32_t outputFormat;
    bool saveCropped;
    std::string compression;
    double errorScale;
    double gamma;
    int32_t interpolator;
    int32_t remapAcceleration;
    double photometricScale;
    int32_t quality;
    pano_projection_features projectionFeatures;
    uint32_t width;
    uint32_t height;
    int32_t roi[4];
    int32_t projection;
    std::vector<double> projectionParams;
    double hfov;
};
