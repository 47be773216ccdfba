/*
 * Cuts the overlap of two masks along a cheap path with a graph cut: pixels become vertices, each
 * masked pixel is tied to the terminal of its mask, and neighbour edges cost the summed colour
 * difference plus one. After max flow, every overlap pixel keeps only the mask of its side. The
 * full-grid findSeam, the indexed variant that uses only pixels with an index, and the
 * coarse-to-fine findSeamScaleDown all build the same weights. findSeamScaleDown first cuts on
 * block-reduced masks and difference, then may cut again at full resolution in a band. Masks are
 * rewritten in place and must match the difference image in size.
 */
#include "engine/blend/Seam.h"

#include "engine/blend/BlendMask.h"
#include "engine/blend/GCGraph.h"
#include "platform/base/Check.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace
{

// Used by every image-based entry point; a masked pixel's tie to its terminal outweighs any single
// neighbour edge, whose cost is about 1 plus twice the colour distance.
const float seamTermWeight = 10000.f;
const float seamPenalty = 1000.f;

// True only when both endpoints lie in both masks, that is, both sit inside the overlap; any other
// edge gets the penalty.
inline bool bothSet(const unsigned char* m1, const unsigned char* m2, int a, const unsigned char* n1,
                    const unsigned char* n2, int b)
{
    return m1[a] && m2[a] && n1[b] && n2[b];
}

// Reads the cut back: a source-side overlap pixel leaves mask2, a sink-side one mask1.
inline void applyCut(bool source, unsigned char& m1, unsigned char& m2)
{
    // A pixel covered by only one mask is left as it is on either side, because the mask it lacks
    // is already zero.
    if (source)
    {
        if (m1)
            m2 = 0;
    }
    else if (m2)
        m1 = 0;
}

void blurredColorDiff(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& diff)
{
    cv::Mat raw;
    calcRGBColorDiff(image1, image2, raw);
    // The 3x3 box blur spreads single-pixel differences over their neighbours before they become
    // edge weights.
    cv::blur(raw, diff, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
}

} // namespace

void calcRGBColorDiff(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& diff)
{
    ZTVO_CHECK(img1.data && img1.type() == CV_8UC3 && img2.data && img2.type() == CV_8UC3 && img1.size() == img2.size(),
               "calcRGBColorDiff");

    diff.create(img1.size(), CV_32FC1);
    for (int y = 0; y < img1.rows; y++)
    {
        const unsigned char* p1 = img1.ptr<unsigned char>(y);
        const unsigned char* p2 = img2.ptr<unsigned char>(y);
        float* d = diff.ptr<float>(y);
        for (int x = 0; x < img1.cols; x++, p1 += 3, p2 += 3)
        {
            float db = float(p1[0]) - float(p2[0]);
            float dg = float(p1[1]) - float(p2[1]);
            float dr = float(p1[2]) - float(p2[2]);
            // Example: B, G, R of (10, 20, 30) against (13, 24, 30) gives sqrt(9 + 16 + 0) = 5.
            d[x] = std::sqrt(db * db + dg * dg + dr * dr);
        }
    }
}

void findSeam(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, float termWeight, float penalty,
              bool horiWrap)
{
    ZTVO_CHECK(diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && diff.size() == mask1.size() && diff.size() == mask2.size(),
               "findSeam");

    const int rows = diff.rows, cols = diff.cols;
    // a one-column image has no neighbour to wrap to
    const bool wrap = horiWrap && cols > 1;
    const int numVertices = rows * cols;
    // Two per neighbour pair, one for each direction: cols * (rows - 1) vertical pairs and rows *
    // (cols - 1) horizontal ones, or rows * cols with wrap. Example: 3 rows by 4 columns without
    // wrap gives 2 * (8 + 9) = 34.
    const int numEdges = 2 * (cols * (rows - 1) + rows * (wrap ? cols : cols - 1));
    GCGraph<float> graph(numVertices, numEdges);
    for (int i = 0; i < numVertices; i++)
        graph.addVtx();

    for (int y = 0; y < rows; y++)
    {
        const unsigned char* m1 = mask1.ptr<unsigned char>(y);
        const unsigned char* m2 = mask2.ptr<unsigned char>(y);
        for (int x = 0; x < cols; x++)
            graph.addTermWeights(y * cols + x, m1[x] ? termWeight : 0.f, m2[x] ? termWeight : 0.f);
    }

    for (int y = 0; y < rows; y++)
    {
        const float* d = diff.ptr<float>(y);
        const unsigned char* m1 = mask1.ptr<unsigned char>(y);
        const unsigned char* m2 = mask2.ptr<unsigned char>(y);
        // The last row has no row below, so these stay null and no vertical edge is added there.
        const float* dn = y < rows - 1 ? diff.ptr<float>(y + 1) : nullptr;
        const unsigned char* n1 = y < rows - 1 ? mask1.ptr<unsigned char>(y + 1) : nullptr;
        const unsigned char* n2 = y < rows - 1 ? mask2.ptr<unsigned char>(y + 1) : nullptr;
        for (int x = 0; x < cols; x++)
        {
            const int v = y * cols + x;
            if (x < cols - 1 || wrap)
            {
                // With wrap, the last column pairs with column 0.
                const int xr = x < cols - 1 ? x + 1 : 0;
                // The added 1 keeps every edge positive, so through identical colours a shorter
                // seam still costs less. Example: d values 2 and 3 give 6, or 1006 with the
                // default penalty.
                float w = d[x] + d[xr] + 1.f;
                if (!bothSet(m1, m2, x, m1, m2, xr))
                    w += penalty;
                graph.addEdges(v, y * cols + xr, w, w);
            }
            if (dn)
            {
                float w = d[x] + dn[x] + 1.f;
                if (!bothSet(m1, m2, x, n1, n2, x))
                    w += penalty;
                graph.addEdges(v, v + cols, w, w);
            }
        }
    }

    graph.maxFlow();

    // Every pixel is read back, but applyCut changes only pixels set in both masks.
    for (int y = 0; y < rows; y++)
    {
        unsigned char* m1 = mask1.ptr<unsigned char>(y);
        unsigned char* m2 = mask2.ptr<unsigned char>(y);
        for (int x = 0; x < cols; x++)
            applyCut(graph.inSourceSegment(y * cols + x), m1[x], m2[x]);
    }
}

void findSeam(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2, bool horiWrap)
{
    ZTVO_CHECK(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1,
               "findSeam");
    const cv::Size size = image1.size();
    ZTVO_CHECK(image2.size() == size && mask1.size() == size && mask2.size() == size, "findSeam");

    cv::Mat diff;
    blurredColorDiff(image1, image2, diff);
    findSeam(diff, mask1, mask2, seamTermWeight, seamPenalty, horiWrap);
}

int labelIndex(const cv::Mat& mask, cv::Mat& index)
{
    ZTVO_CHECK(mask.data && mask.type() == CV_8UC1, "labelIndex");

    index.create(mask.size(), CV_32SC1);
    int count = 0;
    for (int y = 0; y < mask.rows; y++)
    {
        const unsigned char* m = mask.ptr<unsigned char>(y);
        int* idx = index.ptr<int>(y);
        for (int x = 0; x < mask.cols; x++)
            idx[x] = m[x] ? count++ : -1;
    }
    return count;
}

void findSeamInIndexedROI(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& index,
                          int numVertices, float termWeight, float penalty, bool horiWrap)
{
    ZTVO_CHECK(diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && index.data && index.type() == CV_32SC1 && diff.size() == mask1.size() && diff.size() == mask2.size() && diff.size() == index.size(),
               "findSeamInIndexedROI");

    const int rows = diff.rows, cols = diff.cols;
    const bool wrap = horiWrap && cols > 1;
    // Each vertex adds at most a right and a lower pair, two directed edges each, hence at most 4
    // * numVertices edges. numVertices must equal the count that labelIndex returned for index.
    GCGraph<float> graph(numVertices, 4 * numVertices);
    for (int i = 0; i < numVertices; i++)
        graph.addVtx();

    for (int y = 0; y < rows; y++)
    {
        const int* idx = index.ptr<int>(y);
        const unsigned char* m1 = mask1.ptr<unsigned char>(y);
        const unsigned char* m2 = mask2.ptr<unsigned char>(y);
        for (int x = 0; x < cols; x++)
        {
            // Pixels without an index get no vertex, and their mask values are never changed.
            if (idx[x] >= 0)
                graph.addTermWeights(idx[x], m1[x] ? termWeight : 0.f, m2[x] ? termWeight : 0.f);
        }
    }

    for (int y = 0; y < rows; y++)
    {
        const int* idx = index.ptr<int>(y);
        const float* d = diff.ptr<float>(y);
        const unsigned char* m1 = mask1.ptr<unsigned char>(y);
        const unsigned char* m2 = mask2.ptr<unsigned char>(y);
        const int* idxn = y < rows - 1 ? index.ptr<int>(y + 1) : nullptr;
        const float* dn = y < rows - 1 ? diff.ptr<float>(y + 1) : nullptr;
        const unsigned char* n1 = y < rows - 1 ? mask1.ptr<unsigned char>(y + 1) : nullptr;
        const unsigned char* n2 = y < rows - 1 ? mask2.ptr<unsigned char>(y + 1) : nullptr;
        for (int x = 0; x < cols; x++)
        {
            if (idx[x] < 0)
                continue;
            if (x < cols - 1 || wrap)
            {
                const int xr = x < cols - 1 ? x + 1 : 0;
                // An edge is added only when both ends have a vertex; the band's outline acts like
                // an image border.
                if (idx[xr] >= 0)
                {
                    float w = d[x] + d[xr] + 1.f;
                    if (!bothSet(m1, m2, x, m1, m2, xr))
                        w += penalty;
                    graph.addEdges(idx[x], idx[xr], w, w);
                }
            }
            if (idxn && idxn[x] >= 0)
            {
                float w = d[x] + dn[x] + 1.f;
                if (!bothSet(m1, m2, x, n1, n2, x))
                    w += penalty;
                graph.addEdges(idx[x], idxn[x], w, w);
            }
        }
    }

    graph.maxFlow();

    for (int y = 0; y < rows; y++)
    {
        const int* idx = index.ptr<int>(y);
        unsigned char* m1 = mask1.ptr<unsigned char>(y);
        unsigned char* m2 = mask2.ptr<unsigned char>(y);
        for (int x = 0; x < cols; x++)
        {
            if (idx[x] >= 0)
                applyCut(graph.inSourceSegment(idx[x]), m1[x], m2[x]);
        }
    }
}

void findSeamInROI(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& roi, cv::Mat& mask1,
                   cv::Mat& mask2, bool horiWrap)
{
    ZTVO_CHECK(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && roi.data && roi.type() == CV_8UC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1,
               "findSeamInROI");
    const cv::Size size = image1.size();
    ZTVO_CHECK(image2.size() == size && roi.size() == size && mask1.size() == size && mask2.size() == size,
               "findSeamInROI");

    cv::Mat band;
    // The 8x8 ellipse widens roi by a few pixels on each side, so the cut has room around it. Mask
    // pixels outside this band keep their values.
    cv::dilate(roi, band, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(8, 8)), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::Mat index;
    int count = labelIndex(band, index);
    cv::Mat diff;
    // The difference is computed over the whole image, but only pixels inside the band are read.
    blurredColorDiff(image1, image2, diff);
    findSeamInIndexedROI(diff, mask1, mask2, index, count, seamTermWeight, seamPenalty, horiWrap);
}

void findSeamScaleDown(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2,
                       bool horiWrap, int scale, bool refine)
{
    ZTVO_CHECK(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && scale > 1,
               "findSeamScaleDown");
    const cv::Size size = image1.size();
    ZTVO_CHECK(image2.size() == size && mask1.size() == size && mask2.size() == size, "findSeamScaleDown");

    cv::Mat diff, small;
    // Left unblurred: downDiff blurs its own copy, and the refinement reads this full-resolution
    // difference directly.
    calcRGBColorDiff(image1, image2, diff);
    downDiff(diff, small, scale);

    // a: blocks a mask touches, s: blocks it fills, e: blocks it covers only partly
    cv::Mat a1, a2, s1, s2, e1, e2;
    downMaskAugment(mask1, a1, scale);
    downMaskAugment(mask2, a2, scale);
    downMaskShrink(mask1, s1, scale);
    downMaskShrink(mask2, s2, scale);
    cv::subtract(a1, s1, e1);
    cv::subtract(a2, s2, e2);

    // On the touch masks a1 and a2, a block that either image reaches at all takes part, and the
    // cut is written into a1 and a2.
    findSeam(small, a1, a2, seamTermWeight, seamPenalty, horiWrap);

    // each side also keeps the blocks where the other mask is only partly present
    cv::bitwise_or(a1, e2, a1);
    cv::bitwise_or(a2, e1, a2);
    cv::Mat u1, u2;
    // Enlarged back to full size; u1 and u2 are now scale-by-scale blocks that mark each side's
    // share.
    upMask(a1, u1, scale, mask1.size());
    upMask(a2, u2, scale, mask2.size());

    if (!refine)
    {
        // Without refinement, each mask keeps only its own blocks. Pixels that both masks still
        // hold are passed to separateMask.
        cv::bitwise_and(mask1, u1, mask1);
        cv::bitwise_and(mask2, u2, mask2);
        cv::Mat intersect = mask1 & mask2;
        separateMask(mask1, mask2, intersect);
        return;
    }

    cv::bitwise_and(u1, mask1, u1);
    cv::bitwise_and(u2, mask2, u2);
    // Example: scale 8 gives a 33x33 square, which reaches 16 pixels, two blocks, past each side's
    // share.
    const int k = 4 * scale + 1;
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    cv::dilate(u1, u1, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::dilate(u2, u2, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // Each mask keeps only its own pixels near its coarse share, so what both still hold is the
    // seam area.
    cv::bitwise_and(mask1, u1, mask1);
    cv::bitwise_and(mask2, u2, mask2);

    // what still overlaps lies in a band around the coarse seam; cut it at full resolution
    cv::Mat band;
    cv::dilate(u1 & u2, band, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    const cv::Rect r = getNonZeroBoundingRect(band);
    // With no remaining overlap, the masks are kept as trimmed above.
    if (r.area() == 0)
        return;
    cv::Mat index;
    const int count = labelIndex(band(r), index);
    // m1 and m2 are views into mask1 and mask2, so the band cut writes straight into them.
    cv::Mat m1 = mask1(r), m2 = mask2(r);
    // the band's rectangle joins its edges only when it spans the whole width
    findSeamInIndexedROI(diff(r), m1, m2, index, count, seamTermWeight, seamPenalty, horiWrap && r.width == size.width);
}

void downMaskAugment(const cv::Mat& src, cv::Mat& dst, int scale)
{
    // Both dimensions must exceed scale, so the reduced mask has at least two rows and two
    // columns.
    ZTVO_CHECK(src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale,
               "downMaskAugment");

    // Ceiling division keeps the partial last block. Example: 17 columns at scale 8 give 3.
    const int rows = (src.rows + scale - 1) / scale, cols = (src.cols + scale - 1) / scale;
    dst.create(rows, cols, CV_8UC1);
    dst.setTo(0);
    for (int y = 0; y < src.rows; y++)
    {
        const unsigned char* s = src.ptr<unsigned char>(y);
        unsigned char* d = dst.ptr<unsigned char>(y / scale);
        for (int x = 0; x < src.cols; x++)
        {
            if (s[x])
                d[x / scale] = 255;
        }
    }
}

void downMaskShrink(const cv::Mat& src, cv::Mat& dst, int scale)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale,
               "downMaskShrink");

    const int rows = (src.rows + scale - 1) / scale, cols = (src.cols + scale - 1) / scale;
    dst.create(rows, cols, CV_8UC1);
    dst.setTo(255);
    for (int y = 0; y < src.rows; y++)
    {
        const unsigned char* s = src.ptr<unsigned char>(y);
        unsigned char* d = dst.ptr<unsigned char>(y / scale);
        for (int x = 0; x < src.cols; x++)
        {
            // A partial last block is judged only on the pixels it actually has.
            if (!s[x])
                d[x / scale] = 0;
        }
    }
}

void upMask(const cv::Mat& src, cv::Mat& dst, int scale, cv::Size size)
{
    ZTVO_CHECK(src.data && src.type() == CV_8UC1 && scale > 1, "upMask");
    // every destination pixel must have its source pixel
    ZTVO_CHECK(size.width <= src.cols * scale && size.height <= src.rows * scale, "upMask");

    dst.create(size, CV_8UC1);
    for (int y = 0; y < size.height; y++)
    {
        // Example: at scale 8, rows 16 to 23 all read source row 2.
        const unsigned char* s = src.ptr<unsigned char>(y / scale);
        unsigned char* d = dst.ptr<unsigned char>(y);
        for (int x = 0; x < size.width; x++)
            d[x] = s[x / scale];
    }
}

void downDiff(const cv::Mat& src, cv::Mat& dst, int scale)
{
    ZTVO_CHECK(src.data && src.type() == CV_32FC1, "downDiff");

    // The box side is made odd, so 8 becomes 9 and an odd scale stays as it is.
    const int k = scale % 2 ? scale : scale + 1;
    cv::Mat blurred;
    cv::blur(src, blurred, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    const int rows = (src.rows + scale - 1) / scale, cols = (src.cols + scale - 1) / scale;
    dst.create(rows, cols, CV_32FC1);
    for (int y = 0; y < rows; y++)
    {
        // Each block takes the blurred value at its first pixel (y * scale, x * scale), so the box
        // is centred there and not on the block's middle.
        const float* b = blurred.ptr<float>(y * scale);
        float* d = dst.ptr<float>(y);
        for (int x = 0; x < cols; x++)
            d[x] = b[x * scale];
    }
}
