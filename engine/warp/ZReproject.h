#pragma once

#include "engine/params/PhotoParam.h"

#include <opencv2/core.hpp>

#include <algorithm>

// Set-up of one camera's lens model: maps a panorama (equirectangular) pixel to the position
// in the camera frame that shows the same direction. Built once per camera by
// setupLensTransform, then applied to every panorama pixel.
struct LensTransform
{
    LensKind lensKind;
    double dstHalfWidth;      // dstWidth / 2, integer division
    double dstHalfHeight;     // dstHeight / 2, integer division
    double srcCenterX;        // lens area left + W / 2
    double srcCenterY;        // lens area top + H / 2
    double scaleX;
    double scaleY;
    double shearX;            // shearX / H
    double shearY;            // shearY / W
    double halfTurn;          // distance * pi
    double yawShift;          // -yaw * distance * pi / 180
    double radial[4];         // c0 .. c3 of the radial polynomial
    double radialNorm;        // min(W, H) / 2
    double correctionRadius;  // beyond it the radial polynomial folds back
    double rotation[3][3];
    double distance;          // panorama pixels per radian
    double horizontalShift;
    double verticalShift;

    // Source position (x, y) of the panorama pixel (column, row); always true.
    bool dstToSrc(double& x, double& y, double column, double row) const;
};

void setupLensTransform(LensTransform& t, const PhotoParam& p, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight);

// Brings a horizontal panorama offset into [-halfTurn, halfTurn] by whole turns: the result
// of adding or subtracting full turns one at a time until it fits (values already inside are
// kept; -halfTurn and halfTurn themselves are not moved), but computed in constant time, so a
// huge or infinite offset does not hang.
double wrapHalfTurn(double x, double halfTurn);

// Double-precision map (CV_64FC2, source x and y per panorama pixel) and mask (CV_8UC1, 255
// where the camera shows the pixel) of dstSize. Circular fisheyes get (-1, -1) wherever the
// position lies outside the image circle or the frame; other lenses keep the computed
// position everywhere.
void getReprojectMap(const PhotoParam& p, cv::Size srcSize, cv::Size dstSize, cv::Mat& map,
                     cv::Mat& mask);

// The same map as two CV_32FC1 maps.
void getReprojectMaps(const PhotoParam& p, cv::Size srcSize, cv::Size dstSize, cv::Mat& xmap,
                      cv::Mat& ymap, cv::Mat& mask);

// Resamples a CV_8UC3 camera frame straight into a CV_8UC3 panorama of dstSize with bicubic
// interpolation; 0 and mask 0 where the camera does not show the pixel. Any other source
// type raises error -215.
void reprojectImageCubic(const cv::Mat& src, cv::Mat& dst, cv::Mat& mask, const PhotoParam& p,
                         cv::Size dstSize);

// Bicubic sample (cubic convolution, a = -1) of a CV_8UC3 image at (x, y), both >= 0; taps
// beyond the image repeat its border pixels.
cv::Vec3b sampleBicubic(const cv::Mat& src, double x, double y);

// Applies a CV_64FC2 map to an 8-bit image of 1 to 4 channels with bilinear sampling, the
// rows spread over OpenCV's parallel loop. dst gets the map's size and src's type; 0 wherever
// the map entry lies outside src.
void reprojectParallel(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map);

// Loop body of reprojectParallel over a range of destination rows; writes every pixel of
// them, 0 where the map entry lies outside the source.
template <typename ElemType, int NumChannels>
class ZReprojectLoop : public cv::ParallelLoopBody
{
public:
    ZReprojectLoop(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map)
        : srcImage(&src), dstImage(&dst), mapImage(&map), srcCols(src.cols), srcRows(src.rows),
          srcStep(static_cast<int>(src.step)), dstCols(map.cols), dstRows(map.rows)
    {
    }
    ~ZReprojectLoop() override {}

    void operator()(const cv::Range& range) const override
    {
        const unsigned char* srcData = srcImage->data;
        const int end = std::min(range.end, dstRows);
        for (int r = range.start; r < end; r++)
        {
            const cv::Vec2d* mapRow = mapImage->ptr<cv::Vec2d>(r);
            ElemType* dstRow = dstImage->ptr<ElemType>(r);
            for (int c = 0; c < dstCols; c++)
            {
                const double x = mapRow[c][0];
                const double y = mapRow[c][1];
                ElemType* out = dstRow + c * NumChannels;
                if (!(x >= 0 && y >= 0 && x < srcCols && y < srcRows))
                {
                    for (int k = 0; k < NumChannels; k++)
                        out[k] = 0;
                    continue;
                }
                const int x0 = std::max(static_cast<int>(x), 0);
                const int y0 = std::max(static_cast<int>(y), 0);
                const int x1 = std::min(x0 + 1, srcCols - 1);
                const int y1 = std::min(y0 + 1, srcRows - 1);
                const double fx = x - x0;
                const double fy = y - y0;
                const ElemType* row0 = reinterpret_cast<const ElemType*>(srcData + y0 * static_cast<size_t>(srcStep));
                const ElemType* row1 = reinterpret_cast<const ElemType*>(srcData + y1 * static_cast<size_t>(srcStep));
                const ElemType* p00 = row0 + x0 * NumChannels;
                const ElemType* p01 = row0 + x1 * NumChannels;
                const ElemType* p10 = row1 + x0 * NumChannels;
                const ElemType* p11 = row1 + x1 * NumChannels;
                for (int k = 0; k < NumChannels; k++)
                {
                    const double v = p00[k] * (1 - fy) * (1 - fx) + p01[k] * (1 - fy) * fx +
                                     p10[k] * fy * (1 - fx) + p11[k] * fy * fx;
                    out[k] = cv::saturate_cast<ElemType>(cvRound(v));
                }
            }
        }
    }

private:
    const cv::Mat* srcImage;
    cv::Mat* dstImage;
    const cv::Mat* mapImage;
    int srcCols;
    int srcRows;
    int srcStep;
    int dstCols;
    int dstRows;
};
