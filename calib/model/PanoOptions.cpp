/*
 * Holds the panorama's output options and keeps its height consistent with the projection's field
 * of view by calling libpano13. `makeRecords` builds a panorama record and a reference
 * equirectangular record with one pixel per degree, so running a transform stack between the two
 * converts between pixels and degrees. `reset` queries the projection's features before
 * `updateProjection`, which needs them, and `updateProjection` ends by resetting the height
 * through `getVFOV` and `setVFOV`.
 */
#include "calib/model/PanoOptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calib/model/Pano13Filter.h"
#include "calib/model/Rounding.h"

namespace
{

// Projections whose height follows the vertical field of view.
bool hasVerticalView(int32_t projection)
{
    switch (projection)
    {
    case 0: case 1: case 2: case 5: case 7: case 11: case 12: case 13:
    case 16: case 17: case 18: case 19:
        return true;
    default:
        return false;
    }
}

// The options' panorama and a reference equirectangular image of 360 x 180 pixels (one
// pixel per degree, no lens terms, no rotation) as libpano13 image records.
void makeRecords(const PanoOptions& o, Image& pano, Image& ref)
{
    // Zeroed before the library defaults so that fields the defaults leave alone start at 0.
    std::memset(&pano, 0, sizeof(pano));
    SetImageDefaults(&pano);
    pano.width = o.width;
    pano.height = o.height;
    pano.format = o.projectionFeatures.internalFormat;
    pano.hfov = o.hfov;
    // At most the record's parameter capacity is copied.
    const size_t n = std::min<size_t>(o.projectionParams.size(), PANO_PROJECTION_MAX_PARMS);
    pano.formatParamCount = static_cast<int>(n);
    for (size_t i = 0; i < n; ++i)
        pano.formatParam[i] = o.projectionParams[i];

    std::memset(&ref, 0, sizeof(ref));
    SetImageDefaults(&ref);
    ref.width = 360;
    ref.height = 180;
    ref.format = _equirectangular;
    ref.hfov = 360.0;
}

} // namespace

PanoOptions::PanoOptions()
{
    // The features start zeroed before `reset` queries them.
    std::memset(&projectionFeatures, 0, sizeof(projectionFeatures));
    reset();
}

void PanoOptions::reset()
{
    referenceImage = 0;
    auxReferenceImage = 0;
    outputPrefix = "panorama";
    outputFormat = 3;
    saveCropped = true;
    compression = "LZW";
    errorScale = 2.0;
    gamma = 1.0;
    interpolator = 0;
    remapAcceleration = 1;
    photometricScale = 2.0 / 255.0;
    quality = 100;
    width = 4000;
    height = 2000;
    roi[0] = 0;
    roi[1] = 0;
    roi[2] = 4000;
    roi[3] = 2000;
    projection = 2;
    projectionParams.clear();
    hfov = 360.0;
    // Must come before `updateProjection`, which reads the parameter list and limits from these
    // features.
    panoProjectionFeaturesQuery(projection, &projectionFeatures);
    updateProjection();
}

void PanoOptions::updateProjection()
{
    // A parameter count outside the array's range is clamped.
    const int n = std::clamp(projectionFeatures.numberOfParameters, 0, PANO_PROJECTION_MAX_PARMS);
    projectionParams.resize(n);
    for (int i = 0; i < n; ++i)
    {
        const pano_projection_parameter& p = projectionFeatures.parm[i];
        double v = p.defValue;
        if (v > p.maxValue)
            v = p.maxValue;
        if (v < p.minValue)
            v = p.minValue;
        projectionParams[i] = v;
    }
    projectionFeatures.maxVFOV = 180.0;
    projectionFeatures.maxHFOV = 360.0;
    hfov = std::min(hfov, 360.0);
    // Recomputes the height under the new limits; `setVFOV` caps the view at 180.
    setVFOV(getVFOV());
}

double PanoOptions::getVFOV() const
{
    Image pano, ref;
    makeRecords(*this, pano, ref);
    MakeParams mp;
    fDesc stack[40];
    std::memset(&mp, 0, sizeof(mp));
    std::memset(stack, 0, sizeof(stack));
    // The stack maps panorama coordinates into the reference image, where a pixel is a degree.
    SetMakeParams(stack, &mp, &ref, &pano, 0);
    double x = 0, y = 0;
    // The point half the height from the centre on the vertical axis; its reference y is half the
    // vertical view in degrees.
    execute_stack_new(0.0, height / 2.0, &x, &y, stack);
    double angle = y;
    if (x > 90.0 || angle < -90.0)
        angle = 180.0 - angle;
    return 2.0 * angle;
}

void PanoOptions::setVFOV(double vfov)
{
    // Projections outside the list keep their height.
    if (!hasVerticalView(projection))
        return;
    vfov = std::min(vfov, projectionFeatures.maxVFOV);
    if (vfov <= 0.0)
        vfov = 1.0;
    Image pano, ref;
    makeRecords(*this, pano, ref);
    MakeParams mp;
    fDesc stack[40];
    std::memset(&mp, 0, sizeof(mp));
    std::memset(stack, 0, sizeof(stack));
    // The inverse stack maps degrees in the reference image to panorama pixels. Example: vfov 90
    // sends (0, 45) through it, and the height is twice the resulting y.
    SetInvMakeParams(stack, &mp, &ref, &pano, 0);
    double x = 0, y = 0;
    execute_stack_new(0.0, vfov / 2.0, &x, &y, stack);
    const int32_t h = roundToInt32(std::fabs(2.0 * y));
    height = static_cast<uint32_t>(std::max<int32_t>(h, 0));
    roi[0] = 0;
    roi[1] = 0;
    roi[2] = static_cast<int32_t>(width);
    roi[3] = static_cast<int32_t>(height);
}

void PanoOptions::setWidth(unsigned int w, bool keepView)
{
    // Widths are made even for these projections.
    if ((projection == 2 || projection == 7) && (w % 2) == 1)
        w += 1;
    const double s = static_cast<double>(w) / static_cast<double>(width);
    const uint32_t oldHeight = height;
    width = w;
    roi[0] = 0;
    roi[1] = 0;
    roi[2] = static_cast<int32_t>(width);
    roi[3] = static_cast<int32_t>(height);
    if (keepView)
    {
        // Example: 4000 x 2000 resized to 3001 in projection 2 becomes 3002; s = 0.7505, so the
        // height becomes round(1501.0) = 1501.
        height = static_cast<uint32_t>(std::max<int32_t>(roundToInt32(oldHeight * s), 0));
        roi[2] = static_cast<int32_t>(width);
        roi[3] = static_cast<int32_t>(height);
    }
    // A view above the projection's limit is clamped by shrinking the height.
    if (hasVerticalView(projection) && projectionFeatures.maxVFOV < getVFOV())
        setVFOV(projectionFeatures.maxVFOV);
}
