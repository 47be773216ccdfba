/*
 * Grey-value histograms under a mask and a count of their occupied bins, used to spot nearly
 * uniform views.
 */
#include "engine/exposure/Histogram.h"

#include "platform/base/Check.h"

void calcHist(const cv::Mat& image, const cv::Mat& mask, std::vector<int>& hist)
{
    ZTVO_CHECK(image.data && image.type() == CV_8UC1 && mask.data && mask.type() == CV_8UC1 && image.size() == mask.size(),
               "calcHist");

    // resize keeps existing counts, zero-fills a shorter vector and truncates a longer one.
    hist.resize(256, 0);
    for (int y = 0; y < image.rows; y++)
    {
        const unsigned char* v = image.ptr<unsigned char>(y);
        const unsigned char* m = mask.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; x++)
        {
            if (m[x])
                hist[v[x]]++;
        }
    }
}

int countNonZeroHistBins(const std::vector<int>& hist)
{
    ZTVO_CHECK(hist.size() == 256, "countNonZeroHistBins");

    int count = 0;
    for (int h : hist)
        count += h > 0;
    return count;
}
