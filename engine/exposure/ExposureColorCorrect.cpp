/*
 * Measures one exposure gain per camera from fixed camera masks. prepare copies the masks and
 * derives, per camera, where its extended mask meets any other camera's. correct turns each image
 * grey and hands the grey images and those overlap masks to calcGains. prepare must succeed before
 * correct, and a camera whose masked view has at most two grey values stops the measurement with
 * unit gains.
 */
#include "engine/exposure/ExposureColorCorrect.h"

#include "engine/blend/BlendMask.h"
#include "engine/exposure/GainLUT.h"
#include "engine/exposure/Histogram.h"

#include <opencv2/imgproc.hpp>

void getOverlapMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& overlapMasks)
{
    std::vector<cv::Mat> extended;
    getExtendedMasks(masks, extended);
    const int n = (int)masks.size();
    overlapMasks.resize(n);
    for (int i = 0; i < n; i++)
    {
        overlapMasks[i] = cv::Mat::zeros(masks[i].size(), CV_8UC1);
        for (int k = 0; k < n; k++)
        {
            if (k != i)
                overlapMasks[i] |= extended[i] & extended[k];
        }
    }
}

bool ExposureColorCorrect::prepare(const std::vector<cv::Mat>& masks_)
{
    // Cleared before any check, so a failed call makes correct refuse even after an earlier
    // success.
    prepared = 0;
    if (masks_.empty())
        return false;
    numImages = (int)masks_.size();
    // The first mask fixes the size that every other mask, and later every image, must have.
    rows = masks_[0].rows;
    cols = masks_[0].cols;
    for (const cv::Mat& m : masks_)
    {
        if (!m.data || m.type() != CV_8UC1 || m.rows != rows || m.cols != cols)
            return false;
    }
    masks.resize(numImages);
    for (int i = 0; i < numImages; i++)
        masks[i] = masks_[i].clone();
    getOverlapMasks(masks, overlapMasks);
    prepared = 1;
    return true;
}

bool ExposureColorCorrect::correct(const std::vector<cv::Mat>& images, std::vector<double>& gains) const
{
    // Extra images beyond numImages are ignored.
    if (!prepared || (int)images.size() < numImages)
        return false;
    for (int i = 0; i < numImages; i++)
    {
        const cv::Mat& im = images[i];
        if (!im.data || im.depth() != CV_8U || (im.channels() != 3 && im.channels() != 4) || im.rows != rows ||
            im.cols != cols)
            return false;
    }

    std::vector<cv::Mat> grey(numImages);
    for (int i = 0; i < numImages; i++)
        cv::cvtColor(images[i], grey[i], cv::COLOR_BGR2GRAY);

    for (int i = 0; i < numImages; i++)
    {
        // A fresh histogram per camera, because calcHist adds to existing counts.
        std::vector<int> hist(256, 0);
        calcHist(grey[i], masks[i], hist);
        // One nearly uniform view, such as pure black or only black and white, ends the loop and
        // gives 1.0 for all cameras, not just this one.
        if (countNonZeroHistBins(hist) <= 2)
        {
            gains.assign(numImages, 1.0);
            return true;
        }
    }
    calcGains(grey, overlapMasks, gains);
    return true;
}
