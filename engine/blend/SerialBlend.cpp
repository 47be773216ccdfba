/*
 * Merges one image into a running panorama of the same size. Out-of-range parameters are first
 * reset to defaults, then cases without a real overlap are handled by pasting or nothing.
 * Otherwise the overlap is split between the two, by splitRegion (seam mode 1) or by a graph-cut
 * seam (mode 2). The owned regions then feed a copy, linear or multiband blend, and the new mask
 * is merged into blendMask.
 */
#include "engine/blend/SerialBlend.h"

#include "engine/blend/BlendMask.h"
#include "engine/blend/LinearBlend.h"
#include "engine/blend/MultibandBlend.h"
#include "engine/blend/Seam.h"
#include "platform/base/Check.h"

#include <algorithm>

namespace
{

void clampParam(BlendParam& p)
{
    // The unsigned cast sends negative modes to 2 as well.
    if ((unsigned)p.seamMode > 2)
        p.seamMode = 2;
    if (p.blendType < 0 || p.blendType > 2)
        p.blendType = 2;
    if (p.blendType == 1 && p.linearRadius < 0)
        p.linearRadius = 100;
    if (p.blendType == 2)
    {
        if (p.maxLevels <= 0)
            p.maxLevels = 16;
        if (p.minSize < 2 || p.minSize > 64)
            p.minSize = 2;
    }
    if (p.seamMode == 2)
    {
        // the coarse cut needs a reduction of at least 2
        if (p.seamScale < 2 || p.seamScale > 32)
            p.seamScale = 8;
        // Search mode 1 means a full-resolution search; any other value selects the coarse-to-fine
        // path below.
        if (p.seamSearchMode < 0 || p.seamSearchMode > 32)
            p.seamSearchMode = 8;
    }
}

// 8 pixels more on every side, clipped to the image.
cv::Rect grown(cv::Rect r, cv::Size size)
{
    // Example: (5, 5, 10, 10) in a 100x100 image becomes (0, 0, 23, 23).
    r = cv::Rect(r.x - 8, r.y - 8, r.width + 16, r.height + 16) & cv::Rect(0, 0, size.width, size.height);
    return r.area() > 0 ? r : cv::Rect();
}

// The new image replaces the panorama wherever its mask is set.
void pasteInside(const cv::Mat& image, const cv::Mat& mask, cv::Mat& blendImage, cv::Mat& blendMask)
{
    const cv::Rect r = getNonZeroBoundingRect(mask);
    if (r.area() == 0)
        return;
    cv::Mat bi = blendImage(r), bm = blendMask(r);
    // Only pixels under the mask are copied; the rest of the panorama is left as it is.
    image(r).copyTo(bi, mask(r));
    bm.setTo(255, mask(r));
}

// Blends im into bi with the owned regions s1 (panorama) and s2 (new image), then adds mm to
// bm; every pixel of the new coverage takes the blended value.
void blendOwned(const BlendParam& p, cv::Mat& bi, cv::Mat& bm, const cv::Mat& im, const cv::Mat& mm,
                const cv::Mat& s1, const cv::Mat& s2, bool horiWrap)
{
    if (p.blendType == 0)
    {
        // Without blending, the new image simply overwrites the panorama where s2 owns a pixel.
        im.copyTo(bi, s2);
        cv::bitwise_or(bm, mm, bm);
        return;
    }
    cv::Mat t;
    if (p.blendType == 1)
        linearBlend(bi, im, bm, mm, s1, s2, p.linearRadius, t);
    else
        multibandBlendAnyMask(bi, im, bm, mm, s1, s2, horiWrap, p.maxLevels, p.minSize, t);
    cv::bitwise_or(bm, mm, bm);
    // The blend result is copied over the whole merged coverage, so t must hold valid values
    // there.
    t.copyTo(bi, bm);
}

} // namespace

void serialBlend(const BlendParam& param, const cv::Mat& image, const cv::Mat& mask, cv::Mat& blendImage,
                 cv::Mat& blendMask)
{
    ZTVO_CHECK(image.data && image.type() == CV_8UC3 && mask.data && mask.type() == CV_8UC1 && blendImage.data && blendImage.type() == CV_8UC3 && blendMask.data && blendMask.type() == CV_8UC1,
               "serialBlend");
    const cv::Size imageSize = image.size();
    ZTVO_CHECK(mask.size() == imageSize && blendImage.size() == imageSize && blendMask.size() == imageSize,
               "serialBlend");

    BlendParam p = param;
    clampParam(p);

    if (p.seamMode == 0)
    {
        // With no seam, each image owns its full mask, and the overlap belongs to both.
        blendOwned(p, blendImage, blendMask, image, mask, blendMask, mask, true);
        return;
    }

    cv::Mat intersect = mask & blendMask;
    const int n = cv::countNonZero(intersect);
    if (n == 0)
    {
        pasteInside(image, mask, blendImage, blendMask);
        return;
    }
    // The new image lies entirely within the panorama, so it adds nothing.
    if (n == cv::countNonZero(mask))
        return;
    // The panorama lies entirely within the new image, which then replaces it.
    if (n == cv::countNonZero(blendMask))
    {
        pasteInside(image, mask, blendImage, blendMask);
        return;
    }

    const cv::Rect rMask = grown(getNonZeroBoundingRect(mask), imageSize);
    const cv::Rect rBlend = grown(getNonZeroBoundingRect(blendMask), imageSize);
    const cv::Rect roi = rMask | rBlend;
    const cv::Rect rInter = grown(getNonZeroBoundingRect(intersect), imageSize);
    // The grown overlap rectangle lies within both grown mask rectangles, so rLocal fits inside
    // roi.
    const cv::Rect rLocal = rInter - roi.tl();

    // Copies, so the seam changes the owned regions and not the masks themselves.
    cv::Mat s1 = blendMask(roi).clone(), s2 = mask(roi).clone();
    if (p.seamMode == 1)
    {
        cv::Mat inter = intersect(roi).clone();
        splitRegion(blendMask(roi), mask(roi), inter, s1, s2);
    }
    else
    {
        // Views into s1 and s2, so the cut over the overlap rectangle lands in the owned regions.
        cv::Mat v1 = s1(rLocal), v2 = s2(rLocal);
        const cv::Mat image1 = blendImage(rInter), image2 = image(rInter);
        const bool horiWrap = rInter.width == imageSize.width;
        // The band search is used when the overlap is sparse in its rectangle. Example: 100x50
        // with roiRatio 0.5 takes it when fewer than 2500 pixels overlap.
        if (p.seamSearchMode == 1 && (double)(rInter.width * rInter.height) * p.roiRatio > n)
            findSeamInROI(image1, image2, intersect(rInter), v1, v2, horiWrap);
        else if (p.seamSearchMode == 1)
            findSeam(image1, image2, v1, v2, horiWrap);
        else
        {
            // the reduced masks need more rows and columns than the scale; a rectangle too
            // small for any reduction is cut at full resolution
            const int scale = std::min(p.seamScale, std::min(rInter.width, rInter.height) - 1);
            // Example: seamScale 8 on a 5-pixel-high overlap gives scale 4; a height of 2 gives 1,
            // so the cut runs at full resolution.
            if (scale >= 2)
                findSeamScaleDown(image1, image2, v1, v2, horiWrap, scale, p.refineSeam != 0);
            else
                findSeam(image1, image2, v1, v2, horiWrap);
        }
        fillExclusiveRegion(blendMask(roi), mask(roi), intersect(roi), s1, s2);
    }

    cv::Mat bi = blendImage(roi), bm = blendMask(roi);
    // The blend wraps across the edges only when roi spans the full panorama width.
    blendOwned(p, bi, bm, image(roi), mask(roi), s1, s2, roi.width == imageSize.width);
}
