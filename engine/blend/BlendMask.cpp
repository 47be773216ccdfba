/*
 * Turns each camera's coverage mask into data for combining the cameras' images: disjoint regions,
 * a split of the plane at seams, grown regions and per-pixel weights. Every choice between masks
 * rests on depth maps from an L1 or L2 distance transform, and a pixel goes to the mask it lies
 * deeper in. getNonIntersectingMasks feeds getExtendedMasks and getLinearBlendWeights.
 * getBlendRadius, using contours from getMaskContours, sets the blur size of getExtendedMasks. The
 * weight path ends in normalizeWeights32F. Several functions first copy their input list of
 * headers, so an output list may be the input list.
 */
#include "engine/blend/BlendMask.h"

#include "platform/base/Check.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace
{

// Distance of every pixel to the nearest zero pixel of m (0 outside m).
cv::Mat depthMap(const cv::Mat& m, int metric)
{
    cv::Mat d;
    // For DIST_L1 a 3x3 mask gives exact distances, while for DIST_L2, used by getExtendedMasks,
    // it gives the usual fast approximation.
    cv::distanceTransform(m, d, metric, 3);
    return d;
}

cv::Mat depthL1(const cv::Mat& m)
{
    return depthMap(m, cv::DIST_L1);
}

// Distance of every pixel to the nearest pixel of m (0 on m).
cv::Mat distanceToL1(const cv::Mat& m)
{
    cv::Mat inv;
    // Inverting makes every mask pixel a zero, so the transform measures the distance to the mask
    // and gives 0 on it.
    cv::bitwise_not(m, inv);
    return depthMap(inv, cv::DIST_L1);
}

} // namespace

bool checkType(const std::vector<cv::Mat>& mats, int type)
{
    if (mats.empty())
        return false;
    for (const cv::Mat& m : mats)
        if (m.type() != type)
            return false;
    return true;
}

bool checkSize(const std::vector<cv::Mat>& mats)
{
    if (mats.empty())
        return false;
    for (const cv::Mat& m : mats)
        if (m.rows != mats[0].rows || m.cols != mats[0].cols)
            return false;
    return true;
}

cv::Rect getNonZeroBoundingRect(const cv::Mat& mask)
{
    ZTVO_CHECK(mask.data && mask.type() == CV_8UC1, "getNonZeroBoundingRect");
    // right and bottom are exclusive ends. top < 0 means no non-zero row has been seen yet, which
    // also makes the final test fail for an all-zero mask.
    int left = mask.cols, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < mask.rows; y++)
    {
        const uchar* p = mask.ptr<uchar>(y);
        int first = 0;
        while (first < mask.cols && !p[first])
            first++;
        if (first == mask.cols)
            continue;
        int end = mask.cols;
        // This cannot run past first, because p[first] is non-zero.
        while (!p[end - 1])
            end--;
        if (top < 0)
        {
            left = first;
            right = end;
            top = y;
        }
        else
        {
            left = std::min(left, first);
            right = std::max(right, end);
        }
        bottom = y + 1;
    }
    if (0 <= left && left < right && right <= mask.cols && 0 <= top && top < bottom && bottom <= mask.rows)
        return cv::Rect(left, top, right - left, bottom - top);
    return cv::Rect();
}

void separateMask(cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& intersect)
{
    ZTVO_CHECK(mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1 && mask1.size() == mask2.size() && mask1.size() == intersect.size(), "separateMask");
    const cv::Mat d1 = depthL1(mask1), d2 = depthL1(mask2);
    cv::Mat m;
    // m marks overlap pixels strictly deeper in mask2. Clearing them from mask1 and then clearing
    // mask2 wherever mask1 is still set leaves ties with mask1. For example, depths 4 and 4 stay
    // in mask1, while depths 2 and 5 go to mask2.
    cv::compare(d1, d2, m, cv::CMP_LT);
    cv::bitwise_and(m, intersect, m);
    mask1.setTo(0, m);
    mask2.setTo(0, mask1);
}

void splitRegion(const cv::Mat& mask1, const cv::Mat& mask2, cv::Mat& intersect, cv::Mat& out1, cv::Mat& out2)
{
    ZTVO_CHECK(mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1 && mask1.size() == mask2.size() && mask1.size() == intersect.size(), "splitRegion");
    // every map is taken before an output is written, so outputs may share an input's memory
    const cv::Mat e1 = distanceToL1(mask1), e2 = distanceToL1(mask2);
    const cv::Mat d1 = depthL1(mask1), d2 = depthL1(mask2);
    cv::Mat q;
    // q holds the overlap pixels strictly deeper in mask1. out1 takes them, although e1 == e2 == 0
    // there.
    cv::compare(d1, d2, q, cv::CMP_GT);
    cv::bitwise_and(q, intersect, q);

    cv::Mat nearer1, rest;
    // Outside the masks the nearer mask wins and ties go to out2. On pixels in both masks both
    // distances are 0, so nearer1 is 0 there.
    cv::compare(e1, e2, nearer1, cv::CMP_LT);
    cv::bitwise_not(nearer1, rest);
    // The subtraction saturates, so 0 - 255 stays 0 and the overlap is simply removed from rest.
    cv::subtract(rest, intersect, rest);

    nearer1.setTo(255, q);
    // intersect is also an output: it keeps only the overlap pixels with d1 <= d2, which out2 then
    // takes.
    cv::subtract(intersect, q, intersect);
    rest.setTo(255, intersect);
    nearer1.copyTo(out1);
    rest.copyTo(out2);
}

void fillExclusiveRegion(const cv::Mat& mask1, const cv::Mat& mask2, const cv::Mat& intersect, cv::Mat& fill1,
                         cv::Mat& fill2)
{
    ZTVO_CHECK(mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1, "fillExclusiveRegion");
    ZTVO_CHECK(fill1.data && fill2.data && fill1.type() == CV_8UC1 && fill2.type() == CV_8UC1, "fillExclusiveRegion");
    const cv::Size size = intersect.size();
    ZTVO_CHECK(mask1.size() == size && mask2.size() == size && fill1.size() == size && fill2.size() == size, "fillExclusiveRegion");
    const cv::Mat e1 = distanceToL1(mask1), e2 = distanceToL1(mask2);
    cv::Mat p, rest;
    // On pixels in both masks e1 == e2 == 0, so p is 0 there. For example, a pixel 2 away from
    // mask1 and 5 away from mask2 is added to fill1.
    cv::compare(e1, e2, p, cv::CMP_LT);
    cv::bitwise_not(p, rest);
    cv::subtract(rest, intersect, rest);
    // The OR keeps whatever the fill images already held.
    cv::bitwise_or(fill1, p, fill1);
    cv::bitwise_or(fill2, rest, fill2);
}

void getNonIntersectingMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& uniqueMasks)
{
    ZTVO_CHECK(checkType(masks, CV_8UC1) && checkSize(masks), "getNonIntersectingMasks");
    // Holding the input headers keeps the original data reachable while uniqueMasks, possibly the
    // same vector, is refilled.
    const std::vector<cv::Mat> in = masks; // the output list may be the input list
    const int n = (int)in.size();
    uniqueMasks.resize(n);
    for (int i = 0; i < n; i++)
        uniqueMasks[i] = in[i].clone();
    cv::Mat unionMask = in[0].clone();
    for (int i = 1; i < n; i++)
    {
        const cv::Mat du = depthL1(unionMask), di = depthL1(in[i]);
        // A pixel of in[i] outside the union has du == 0 and di >= 1, so it is always taken, and
        // pixels outside in[i] have di == 0 and never are. For example, depth 5 in in[i] against
        // depth 3 in the union moves the pixel to camera i.
        cv::compare(di, du, uniqueMasks[i], cv::CMP_GT);
        for (int j = 0; j < i; j++)
            uniqueMasks[j].setTo(0, uniqueMasks[i]);
        cv::bitwise_or(unionMask, uniqueMasks[i], unionMask);
    }
}

bool getMaskContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours)
{
    contours.clear();
    if (!mask.data || mask.type() != CV_8UC1)
        return false;
    const bool touchesEdge = cv::countNonZero(mask.row(0)) || cv::countNonZero(mask.row(mask.rows - 1)) ||
                             cv::countNonZero(mask.col(0)) || cv::countNonZero(mask.col(mask.cols - 1));
    if (touchesEdge)
    {
        // A 4-pixel zero frame lets findContours trace the mask's own border pixels as part of the
        // contour. The points are shifted back by 4 afterwards.
        cv::Mat padded = cv::Mat::zeros(mask.rows + 8, mask.cols + 8, CV_8UC1);
        mask.copyTo(padded(cv::Rect(4, 4, mask.cols, mask.rows)));
        cv::findContours(padded, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        for (auto& c : contours)
            for (cv::Point& p : c)
                p -= cv::Point(4, 4);
    }
    else
    {
        // The clone keeps mask itself untouched by findContours.
        cv::Mat copy = mask.clone();
        cv::findContours(copy, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    }
    return true;
}

int getBlendRadius(const std::vector<cv::Mat>& masks, const std::vector<cv::Mat>& uniqueMasks,
                   const std::vector<cv::Mat>& dists)
{
    if (!checkSize(masks) || !checkSize(uniqueMasks) || !checkSize(dists) || !checkType(masks, CV_8UC1) ||
        !checkType(uniqueMasks, CV_8UC1) || !checkType(dists, CV_32FC1) || masks.size() != uniqueMasks.size() ||
        masks.size() != dists.size())
        return -1;
    // contour points of the disjoint regions index the depth maps
    if (uniqueMasks[0].size() != dists[0].size() || masks[0].size() != dists[0].size())
        return -1;

    const int n = (int)masks.size();
    std::vector<std::vector<std::vector<cv::Point>>> contours(n);
    for (int i = 0; i < n; i++)
        getMaskContours(uniqueMasks[i], contours[i]);

    // r only drops by 3 from 100, so it takes just the values 100, 97, ..., 4, 1.
    int r = 100;
    for (;;)
    {
        bool decreased = false;
        for (int i = 0; i < n && !decreased; i++)
            for (size_t c = 0; c < contours[i].size() && !decreased; c++)
                for (const cv::Point& p : contours[i][c])
                {
                    // Points within L1 distance r of the image origin are not examined.
                    if (std::abs(p.x) + std::abs(p.y) <= r)
                        continue;
                    // A point lying less than r deep in its own camera's mask lowers r by one step
                    // and restarts the whole scan. For example, a point of depth 50 keeps failing
                    // until r reaches 49, the first value not above 50.
                    if ((float)r > dists[i].at<float>(p.y, p.x))
                    {
                        r -= 3;
                        decreased = true;
                        break;
                    }
                }
        // Reaching 1 ends the search even if some points would still fail.
        if (!decreased || r <= 1)
            return r;
    }
}

void getExtendedMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& extendedMasks)
{
    const std::vector<cv::Mat> in = masks;
    std::vector<cv::Mat> uniqueMasks;
    getNonIntersectingMasks(in, uniqueMasks);
    const int n = (int)in.size();
    std::vector<cv::Mat> dists(n);
    for (int i = 0; i < n; i++)
        dists[i] = depthMap(in[i], cv::DIST_L2);
    const int r = getBlendRadius(in, uniqueMasks, dists);
    // a is at least 1, also when getBlendRadius returns -1 or 1. For example, r = 49 gives a = 48,
    // a 97x97 kernel and sigma 16.
    const int a = r > 1 ? r - 1 : 1;
    extendedMasks.resize(n);
    for (int i = 0; i < n; i++)
    {
        cv::Mat b;
        cv::GaussianBlur(uniqueMasks[i], b, cv::Size(2 * a + 1, 2 * a + 1), a / 3.0, a / 3.0, cv::BORDER_DEFAULT);
        // The blur spreads the region across its seams, and the AND cuts it back to the camera's
        // own mask. Any value still non-zero then counts as covered.
        cv::bitwise_and(b, in[i], b);
        cv::compare(b, 0, extendedMasks[i], cv::CMP_NE);
    }
}

void getLinearBlendWeights(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& weights)
{
    std::vector<cv::Mat> uniqueMasks;
    getNonIntersectingMasks(masks, uniqueMasks);
    const int n = (int)masks.size();
    std::vector<cv::Mat> blurred(n);
    for (int i = 0; i < n; i++)
    {
        // The 151x151 kernel reaches 75 pixels past each seam. Pixels near a seam therefore get
        // several non-zero values to share.
        cv::GaussianBlur(uniqueMasks[i], blurred[i], cv::Size(151, 151), 25.0, 25.0, cv::BORDER_DEFAULT);
        cv::bitwise_and(blurred[i], masks[i], blurred[i]);
    }
    normalizeWeights32F(blurred, weights);
}

void normalizeWeights32F(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& weights)
{
    ZTVO_CHECK(checkType(src, CV_8UC1) && checkSize(src), "normalizeWeights32F");
    const std::vector<cv::Mat> in = src;
    const int n = (int)in.size();
    const cv::Size size = in[0].size();
    weights.resize(n);
    for (int i = 0; i < n; i++)
    {
        weights[i].create(size, CV_32FC1);
        // Pixels with no non-zero source keep this 0.
        weights[i].setTo(0);
    }
    std::vector<const uchar*> s(n);
    std::vector<float*> d(n);
    for (int y = 0; y < size.height; y++)
    {
        for (int i = 0; i < n; i++)
        {
            s[i] = in[i].ptr<uchar>(y);
            d[i] = weights[i].ptr<float>(y);
        }
        for (int x = 0; x < size.width; x++)
        {
            int count = 0, last = 0;
            float sum = 0;
            for (int i = 0; i < n; i++)
                if (s[i][x])
                {
                    count++;
                    last = i;
                    sum += s[i][x];
                }
            // A single covering source gets exactly 1 whatever its value. For example, values 100
            // and 50 give 2/3 and 1/3.
            if (count == 1)
                d[last][x] = 1.0f;
            else if (count > 1)
            {
                const float f = std::fabs(sum) <= FLT_MIN ? 0.0f : 1.0f / sum;
                for (int i = 0; i < n; i++)
                    d[i][x] = s[i][x] * f;
            }
        }
    }
}

void normalizeWeights32S(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& weights)
{
    ZTVO_CHECK(checkType(src, CV_8UC1) && checkSize(src), "normalizeWeights32S");
    const std::vector<cv::Mat> in = src;
    const int n = (int)in.size();
    const cv::Size size = in[0].size();
    weights.resize(n);
    for (int i = 0; i < n; i++)
        weights[i].create(size, CV_32SC1);
    std::vector<const uchar*> s(n);
    std::vector<int*> d(n);
    for (int y = 0; y < size.height; y++)
    {
        for (int i = 0; i < n; i++)
        {
            s[i] = in[i].ptr<uchar>(y);
            d[i] = weights[i].ptr<int>(y);
        }
        for (int x = 0; x < size.width; x++)
        {
            float sum = 0;
            for (int i = 0; i < n; i++)
                sum += s[i][x];
            // Where every source is 0, f is 0 and each weight becomes 1.
            const float f = std::fabs(sum) <= FLT_MIN ? 0.0f : 1.0f / sum;
            for (int i = 0; i < n; i++)
                d[i][x] = (int)(s[i][x] * f * 65536.0f + 1.0f);
        }
    }
}
