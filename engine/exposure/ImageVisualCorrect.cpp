/*
 * Links reprojection and exposure measurement. prepare loads the camera records, builds one
 * reprojection map and mask per camera for the chosen sizes, and prepares compensator with those
 * masks. correct checks a frame set, reprojects each frame through its map into the small panorama
 * and asks compensator for the gains. The camera count fixed by prepare must match on every call,
 * and clear returns both objects to the unprepared state.
 */
#include "engine/exposure/ImageVisualCorrect.h"

#include "engine/log/Log.h"
#include "engine/params/PhotoParam.h"
#include "engine/warp/ZReproject.h"

bool ImageVisualCorrect::prepare(const std::string& paramFile, cv::Size srcSize_, cv::Size dstSize_)
{
    // Reset first, so any failure below leaves correct refusing.
    maps.clear();
    prepared = 0;
    lastError.clear();

    std::vector<PhotoParam> params;
    std::string why;
    if (!loadPhotoParams(paramFile, params, why))
    {
        logPrintf("Error in %s, load photo params failed\n", "ImageVisualCorrect::prepare");
        lastError = paramFile + ": " + why;
        return false;
    }

    const int n = (int)params.size();
    maps.resize(n);
    std::vector<cv::Mat> masks(n);
    for (int i = 0; i < n; i++)
        getReprojectMap(params[i], srcSize_, dstSize_, maps[i], masks[i]);

    // Zero camera records give an empty mask list, which compensator refuses, so prepare fails.
    if (!compensator.prepare(masks))
    {
        logPrintf("Error in %s, exposure color correct prepare failed\n", "ImageVisualCorrect::prepare");
        lastError = paramFile + ": the cameras' overlaps for exposure correction could not be prepared";
        maps.clear();
        return false;
    }

    numImages = n;
    srcSize = srcSize_;
    dstSize = dstSize_;
    prepared = 1;
    return true;
}

bool ImageVisualCorrect::correct(const std::vector<cv::Mat>& frames, std::vector<double>& gains)
{
    gains.clear();
    const char* name = "ImageVisualCorrect::correct";
    if (!prepared)
    {
        logPrintf("Error in %s, prepared not success\n", name);
        return false;
    }
    if ((int)frames.size() != numImages)
    {
        logPrintf("Error in %s, input images num not match, input %d, required %d\n", name, (int)frames.size(),
                  numImages);
        return false;
    }
    for (const cv::Mat& f : frames)
    {
        if (f.cols != srcSize.width || f.rows != srcSize.height)
        {
            logPrintf("Error in %s, input image size invalid\n", name);
            return false;
        }
    }
    // only 8-bit colour frames can be measured; anything else is refused, not thrown
    for (const cv::Mat& f : frames)
    {
        if (f.depth() != CV_8U || (f.channels() != 3 && f.channels() != 4))
        {
            logPrintf("Error in %s, input image type invalid\n", name);
            return false;
        }
    }

    std::vector<cv::Mat> small(numImages);
    for (int i = 0; i < numImages; i++)
        reprojectParallel(frames[i], small[i], maps[i]);

    // Both flags must be set; a compensator reset on its own makes correct fail without a log
    // line.
    if (!compensator.prepared)
        return false;
    return compensator.correct(small, gains);
}

void ImageVisualCorrect::clear()
{
    // lastError is kept, so lastErrorText still reports the last failed prepare.
    compensator.numImages = 0;
    compensator.rows = 0;
    compensator.cols = 0;
    compensator.prepared = 0;
    compensator.masks.clear();
    compensator.overlapMasks.clear();
    maps.clear();
    numImages = 0;
    srcSize = cv::Size();
    dstSize = cv::Size();
    prepared = 0;
}
