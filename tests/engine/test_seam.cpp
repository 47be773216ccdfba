/*
 * Checks the graph-cut max-flow class and the seam finders built on it against answers worked out
 * by hand or by brute force. The GCGraph tests build a graph with addVtx, addTermWeights and
 * addEdges, run maxFlow, then read each vertex's side with inSourceSegment. The seam tests give
 * two overlapping 8-bit masks to each seam finder, which edits them in place. They expect every
 * shared pixel to end in one mask, with the cut falling where the colour difference is zero.
 * Further tests cover wrapped panoramas, indexed regions, block-wise mask scaling and the contract
 * errors each function raises on bad input.
 */
#include "engine/blend/GCGraph.h"
#include "engine/blend/Seam.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

// ---------------------------------------------------------------- max-flow

struct TermWeight
{
    // Terminal capacities of vertex v. Several entries for one vertex add up, since cutCapacity
    // sums them and runGraph calls addTermWeights once per entry.
    int v;
    float source, sink;
};
struct EdgePair
{
    // w is the capacity from i to j and revw from j to i: cutCapacity charges w only when i is on
    // the source side and j is not.
    int i, j;
    float w, revw;
};

// Capacity of the cut that puts the vertices with inSource[v] on the source side.
float cutCapacity(int n, const std::vector<TermWeight>& terms, const std::vector<EdgePair>& edges,
                  const std::vector<bool>& inSource)
{
    float c = 0;
    // Terminal weights are first summed per vertex. Then every edge running from the source side
    // to the sink side is added, while edges pointing back cost nothing. Repeated edges count once
    // each, as runGraph adds them one by one.
    std::vector<float> source(n, 0.f), sink(n, 0.f);
    for (const TermWeight& t : terms)
    {
        source[t.v] += t.source;
        sink[t.v] += t.sink;
    }
    // A source-side vertex gives up its sink link, a sink-side vertex its source link.
    for (int v = 0; v < n; v++)
        c += inSource[v] ? sink[v] : source[v];
    for (const EdgePair& e : edges)
    {
        if (inSource[e.i] && !inSource[e.j])
            c += e.w;
        if (inSource[e.j] && !inSource[e.i])
            c += e.revw;
    }
    return c;
}

float runGraph(int n, const std::vector<TermWeight>& terms, const std::vector<EdgePair>& edges,
               std::vector<bool>& inSource)
{
    // The second argument gets two per pair, since each addEdges call carries a capacity each way.
    // Vertices are added first and must come back numbered 0, 1, 2 and so on, as the terms and
    // edges refer to them by those numbers.
    GCGraph<float> graph(n, 2 * (int)edges.size());
    for (int v = 0; v < n; v++)
        EXPECT_EQ(graph.addVtx(), v);
    for (const TermWeight& t : terms)
        graph.addTermWeights(t.v, t.source, t.sink);
    for (const EdgePair& e : edges)
        graph.addEdges(e.i, e.j, e.w, e.revw);
    float flow = graph.maxFlow();
    // inSource is reset before reading, so a reused vector carries nothing over from an earlier
    // graph.
    inSource.assign(n, false);
    for (int v = 0; v < n; v++)
        inSource[v] = graph.inSourceSegment(v);
    return flow;
}

TEST(GCGraph, KnownNetworkHasItsMaxFlowAndCut)
{
    // Source capacities 16 and 13, sink capacities 20 and 4; the minimum cut separates
    // vertex 2 with the sink: 12 + 7 + 4 = 23.
    std::vector<TermWeight> terms = {{0, 16, 0}, {1, 13, 0}, {2, 0, 20}, {3, 0, 4}};
    std::vector<EdgePair> edges = {{0, 2, 12, 0}, {1, 0, 4, 0}, {2, 1, 9, 0}, {1, 3, 14, 0}, {3, 2, 7, 0}};
    std::vector<bool> inSource;
    EXPECT_EQ(runGraph(4, terms, edges, inSource), 23.f);
    // Vertex 3 stays on the source side despite its sink link: cutting its 4 to the sink is
    // cheaper than cutting the 14 from vertex 1, which would give 12 + 14 = 26.
    EXPECT_EQ(inSource, (std::vector<bool>{true, true, false, true}));
}

TEST(GCGraph, TerminalWeightsFoldIntoTheFlow)
{
    // 5 from the source and 3 to the sink: 3 flows at once, 2 stay as source capacity;
    // 4 more to the sink: the stored 2 flow too and 2 remain towards the sink.
    GCGraph<float> graph(2, 2);
    graph.addVtx();
    graph.addVtx();
    graph.addTermWeights(0, 5, 3);
    graph.addTermWeights(0, 0, 4);
    graph.addTermWeights(1, 7, 0);
    graph.addEdges(1, 0, 1.5f, 0);
    // Vertex 1 sends 1.5 through the edge into vertex 0's remaining sink capacity, leaving 0.5
    // unused. Vertex 0's source link is saturated, so 0 ends on the sink side, and 1, with 5.5
    // source capacity left, on the source side.
    EXPECT_EQ(graph.maxFlow(), 3.f + 2.f + 1.5f);
    EXPECT_FALSE(graph.inSourceSegment(0));
    EXPECT_TRUE(graph.inSourceSegment(1));
}

TEST(GCGraph, RandomGraphsReachTheMinimumCut)
{
    // The seed is fixed so a failing round repeats, and n runs from 2 to 10 across rounds.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; round++)
    {
        const int n = 2 + round % 9;
        std::uniform_int_distribution<int> vertex(0, n - 1), weight(0, 9), coin(0, 3);
        std::vector<TermWeight> terms;
        for (int v = 0; v < n; v++)
        {
            // coin(rng) != 0 fails one time in four, so each terminal weight is zero about a
            // quarter of the time. A quarter of the vertices also get a second entry, which tests
            // that the entries accumulate.
            terms.push_back({v, (float)weight(rng) * (coin(rng) != 0), (float)weight(rng) * (coin(rng) != 0)});
            if (coin(rng) == 0)
                terms.push_back({v, (float)weight(rng), (float)weight(rng)});
        }
        std::vector<EdgePair> edges;
        // Between n and 4n candidate edges are drawn. Self-loops are dropped because addEdges
        // rejects i == j, and repeated pairs are kept.
        const int numEdges = n + coin(rng) * n;
        for (int k = 0; k < numEdges; k++)
        {
            int i = vertex(rng), j = vertex(rng);
            if (i != j)
                edges.push_back({i, j, (float)weight(rng), (float)weight(rng)});
        }

        float best = -1;
        // Brute force tries all 2^n assignments, at most 1024 for n = 10. With integer weights up
        // to 9, every sum is exact in float, so the flow must equal the minimum exactly.
        for (int s = 0; s < (1 << n); s++)
        {
            std::vector<bool> in(n);
            for (int v = 0; v < n; v++)
                in[v] = (s >> v) & 1;
            float c = cutCapacity(n, terms, edges, in);
            if (best < 0 || c < best)
                best = c;
        }

        std::vector<bool> inSource;
        float flow = runGraph(n, terms, edges, inSource);
        ASSERT_EQ(flow, best) << "round " << round;
        // The flow value alone could match by chance, so this also checks that the returned
        // segmentation is itself a minimum cut.
        ASSERT_EQ(cutCapacity(n, terms, edges, inSource), best) << "round " << round;
    }
}

TEST(GCGraph, ContractErrors)
{
    GCGraph<float> graph(2, 2);
    graph.addVtx();
    graph.addVtx();
    // Each call breaks one precondition, and expectContractError matches the failing condition
    // text and the reporting function's name. Index 2 is out of range because only two vertices
    // exist.
    const std::string idx = "i>=0 && i<(int)vtcs.size()";
    expectContractError([&] { graph.addEdges(-1, 1, 1, 1); }, idx, "GCGraph<float>::addEdges");
    expectContractError([&] { graph.addEdges(0, 2, 1, 1); }, "j>=0 && j<(int)vtcs.size()", "GCGraph<float>::addEdges");
    expectContractError([&] { graph.addEdges(0, 1, 1, -1); }, "w>=0 && revw>=0", "GCGraph<float>::addEdges");
    expectContractError([&] { graph.addEdges(1, 1, 1, 1); }, "i != j", "GCGraph<float>::addEdges");
    expectContractError([&] { graph.addTermWeights(2, 1, 1); }, idx, "GCGraph<float>::addTermWeights");
    expectContractError([&] { graph.inSourceSegment(-1); }, idx, "GCGraph<float>::inSourceSegment");
}

// ---------------------------------------------------------------- seams

cv::Mat columns(int rows, int cols, std::vector<std::pair<int, int>> ranges)
{
    // Ranges are half-open column intervals [first, second), set to 255 on a zero background.
    cv::Mat m(rows, cols, CV_8UC1, cv::Scalar(0));
    for (auto r : ranges)
        m.colRange(r.first, r.second).setTo(255);
    return m;
}

// Two images that differ everywhere except in columns 19 and 20; mask1 covers columns
// 0..29 and mask2 columns 10..39. The cheapest cut runs between columns 19 and 20.
struct StripFixture
{
    // rows and cols are declared first because the member initialisers below use them, and members
    // are initialised in declaration order.
    const int rows = 16, cols = 40;
    cv::Mat image1 = cv::Mat(rows, cols, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat image2 = cv::Mat(rows, cols, CV_8UC3, cv::Scalar(160, 40, 130));
    cv::Mat mask1 = columns(rows, cols, {{0, 30}});
    cv::Mat mask2 = columns(rows, cols, {{10, 40}});
    // Copying columns 19 and 20 makes the two images equal there, so only that vertical line costs
    // nothing to cut.
    StripFixture() { image1.colRange(19, 21).copyTo(image2.colRange(19, 21)); }
};

using Driver = std::function<void(const cv::Mat&, const cv::Mat&, cv::Mat&, cv::Mat&)>;

std::vector<std::pair<std::string, Driver>> imageDrivers()
{
    // findSeamInROI gets the overlap m1 & m2 as its region. The scale-down entries differ in
    // factor and in the last flag, which separates the refined from the coarse entries. The false
    // before it is the wrap flag that the wrap tests set to true.
    return {
        {"findSeam", [](const cv::Mat& a, const cv::Mat& b, cv::Mat& m1, cv::Mat& m2) { findSeam(a, b, m1, m2, false); }},
        {"findSeamInROI",
         [](const cv::Mat& a, const cv::Mat& b, cv::Mat& m1, cv::Mat& m2) { findSeamInROI(a, b, m1 & m2, m1, m2, false); }},
        {"findSeamScaleDown 2 refined",
         [](const cv::Mat& a, const cv::Mat& b, cv::Mat& m1, cv::Mat& m2) { findSeamScaleDown(a, b, m1, m2, false, 2, true); }},
        {"findSeamScaleDown 2 coarse",
         [](const cv::Mat& a, const cv::Mat& b, cv::Mat& m1, cv::Mat& m2) { findSeamScaleDown(a, b, m1, m2, false, 2, false); }},
        {"findSeamScaleDown 3 refined",
         [](const cv::Mat& a, const cv::Mat& b, cv::Mat& m1, cv::Mat& m2) { findSeamScaleDown(a, b, m1, m2, false, 3, true); }},
    };
}

TEST(Seam, EveryDriverCutsAtTheCheapestColumn)
{
    for (auto& d : imageDrivers())
    {
        SCOPED_TRACE(d.first);
        StripFixture f;
        d.second(f.image1, f.image2, f.mask1, f.mask2);
        // The overlap, columns 10..29, is split at the zero-difference line.
        EXPECT_EQ(cv::countNonZero(f.mask1 != columns(f.rows, f.cols, {{0, 20}})), 0);
        EXPECT_EQ(cv::countNonZero(f.mask2 != columns(f.rows, f.cols, {{20, 40}})), 0);
    }
}

TEST(Seam, ViewsChangeTheLargerMasks)
{
    // the same cut in the middle of larger masks that are not touched outside the view
    StripFixture f;
    // The fill values 7 and 9 mark pixels outside the view, so any write beyond r would show up in
    // the last two checks.
    cv::Mat big1(30, 60, CV_8UC1, cv::Scalar(7)), big2(30, 60, CV_8UC1, cv::Scalar(9));
    cv::Rect r(10, 5, f.cols, f.rows);
    f.mask1.copyTo(big1(r));
    f.mask2.copyTo(big2(r));
    cv::Mat v1 = big1(r), v2 = big2(r);
    // v1 and v2 share big1's and big2's data, so the seam written into them must land inside r of
    // the larger masks.
    findSeam(f.image1, f.image2, v1, v2, false);
    EXPECT_EQ(cv::countNonZero(big1(r) != columns(f.rows, f.cols, {{0, 20}})), 0);
    EXPECT_EQ(cv::countNonZero(big2(r) != columns(f.rows, f.cols, {{20, 40}})), 0);
    // Restoring r and then finding only 7 and 9 everywhere shows that no pixel outside the view
    // changed.
    big1(r).setTo(7);
    big2(r).setTo(9);
    EXPECT_EQ(cv::countNonZero(big1 != 7), 0);
    EXPECT_EQ(cv::countNonZero(big2 != 9), 0);
}

TEST(Seam, MasksThatDoNotOverlapComeBackUnchanged)
{
    for (auto& d : imageDrivers())
    {
        SCOPED_TRACE(d.first);
        StripFixture f;
        // Columns 15..19 are in neither mask, so there is no overlap to cut.
        cv::Mat m1 = columns(f.rows, f.cols, {{0, 15}}), m2 = columns(f.rows, f.cols, {{20, 40}});
        cv::Mat c1 = m1.clone(), c2 = m2.clone();
        d.second(f.image1, f.image2, m1, m2);
        EXPECT_EQ(cv::countNonZero(m1 != c1), 0);
        EXPECT_EQ(cv::countNonZero(m2 != c2), 0);
    }
}

TEST(Seam, WrapJoinsTheRightEdgeToTheLeftOne)
{
    // mask2 runs off the right edge and on at the left (columns 0..4); the overlap there
    // is cheapest to cut between columns 1 and 2, but only a wrapped panorama needs a cut
    const int rows = 10, cols = 40;
    // Cost is 100 everywhere except columns 1..2 and 19..20, the two free places to cut.
    cv::Mat diff(rows, cols, CV_32FC1, cv::Scalar(100));
    diff.colRange(1, 3).setTo(0);
    diff.colRange(19, 21).setTo(0);
    cv::Mat all(rows, cols, CV_8UC1, cv::Scalar(255));
    cv::Mat allIndex;
    // A full mask indexes every pixel, so the indexed variant works over the whole image and must
    // agree with plain findSeam.
    const int count = labelIndex(all, allIndex);
    ASSERT_EQ(count, rows * cols);

    struct Case
    {
        bool wrap;
        bool indexed;
    };
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}})
    {
        SCOPED_TRACE(std::string(c.wrap ? "wrap" : "no wrap") + (c.indexed ? ", indexed" : ""));
        // The overlaps are columns 0..4 and 15..24. Without wrap, the left overlap borders only
        // mask1's columns 5..14, so mask1 takes it whole. With wrap, column 0 neighbours column
        // 39, which only mask2 covers, so the cut runs at the cheap columns 1..2.
        cv::Mat m1 = columns(rows, cols, {{0, 25}});
        cv::Mat m2 = columns(rows, cols, {{0, 5}, {15, 40}});
        if (c.indexed)
            findSeamInIndexedROI(diff, m1, m2, allIndex, count, 10000, 1000, c.wrap);
        else
            findSeam(diff, m1, m2, 10000, 1000, c.wrap);
        cv::Mat e1 = c.wrap ? columns(rows, cols, {{2, 20}}) : columns(rows, cols, {{0, 20}});
        cv::Mat e2 = c.wrap ? columns(rows, cols, {{0, 2}, {20, 40}}) : columns(rows, cols, {{20, 40}});
        EXPECT_EQ(cv::countNonZero(m1 != e1), 0);
        EXPECT_EQ(cv::countNonZero(m2 != e2), 0);
    }
}

TEST(Seam, ScaleDownCoarseCutSettlesPartialBlocksByDepth)
{
    // odd mask edges leave partly covered blocks at scale 4; whatever the coarse cut keeps
    // on both sides is divided by depth, so every overlap pixel ends in exactly one mask
    StripFixture f;
    // The edges at 29 and 11 are not multiples of 4, and clearing row 15 of mask2 makes a block
    // row partial too.
    cv::Mat m1 = columns(f.rows, f.cols, {{0, 29}}), m2 = columns(f.rows, f.cols, {{11, 40}});
    m2.row(15).setTo(0);
    cv::Mat o1 = m1.clone(), o2 = m2.clone();
    findSeamScaleDown(f.image1, f.image2, m1, m2, false, 4, false);
    // No pixel may sit in both masks, none may drop out of the union, neither mask may grow, and
    // mask1's own columns 0..10 stay set.
    EXPECT_EQ(cv::countNonZero(m1 & m2), 0);
    EXPECT_EQ(cv::countNonZero(m1 | m2), cv::countNonZero(o1 | o2));
    EXPECT_EQ(cv::countNonZero(m1 & ~o1), 0);
    EXPECT_EQ(cv::countNonZero(m2 & ~o2), 0);
    EXPECT_EQ(cv::countNonZero(m1.colRange(0, 11)), 11 * f.rows);
}

TEST(Seam, RefinedBandJoinsItsEdgesOnlyAcrossTheWholeWidth)
{
    // mask2 wraps on at the left (columns 0..4). The band around the coarse seams spans
    // columns 0..27 only: its first and last columns are no neighbours, so the left overlap,
    // which the band sees bordered by mask1 alone, stays with mask1.
    const int rows = 16, cols = 40;
    cv::Mat image1(rows, cols, CV_8UC3, cv::Scalar(100, 100, 100)), image2(rows, cols, CV_8UC3, cv::Scalar(160, 40, 130));
    // Two zero-difference line pairs, 1..2 and 19..20, are the same cheap columns as in the wrap
    // test.
    image1.colRange(1, 3).copyTo(image2.colRange(1, 3));
    image1.colRange(19, 21).copyTo(image2.colRange(19, 21));
    cv::Mat m1 = columns(rows, cols, {{0, 25}}), m2 = columns(rows, cols, {{0, 5}, {15, 40}});
    // Wrap is on, with factor 2 and refinement, yet the expected masks are the unwrapped cut.
    findSeamScaleDown(image1, image2, m1, m2, true, 2, true);
    EXPECT_EQ(cv::countNonZero(m1 != columns(rows, cols, {{0, 20}})), 0);
    EXPECT_EQ(cv::countNonZero(m2 != columns(rows, cols, {{20, 40}})), 0);

    // at full resolution the panorama edge is a real neighbour: the cut runs between 1 and 2
    m1 = columns(rows, cols, {{0, 25}});
    m2 = columns(rows, cols, {{0, 5}, {15, 40}});
    findSeam(image1, image2, m1, m2, true);
    EXPECT_EQ(cv::countNonZero(m1 != columns(rows, cols, {{2, 20}})), 0);
    EXPECT_EQ(cv::countNonZero(m2 != columns(rows, cols, {{0, 2}, {20, 40}})), 0);
}

TEST(Seam, IndexedCutLeavesUnindexedPixelsAlone)
{
    // only rows 2..5 are indexed: the cut happens there, the other rows keep their overlap
    StripFixture f;
    cv::Mat diff;
    calcRGBColorDiff(f.image1, f.image2, diff);
    cv::Mat roi(f.rows, f.cols, CV_8UC1, cv::Scalar(0));
    roi.rowRange(2, 6).setTo(255);
    cv::Mat index;
    // labelIndex numbers ROI pixels row by row from 0, writes -1 elsewhere and returns the count.
    // For example, (3, 1) is the second pixel of the second indexed row: 1 * 40 + 1 = 41.
    const int count = labelIndex(roi, index);
    EXPECT_EQ(count, 4 * f.cols);
    EXPECT_EQ(index.at<int>(0, 0), -1);
    EXPECT_EQ(index.at<int>(2, 0), 0);
    EXPECT_EQ(index.at<int>(3, 1), f.cols + 1);
    findSeamInIndexedROI(diff, f.mask1, f.mask2, index, count, 10000, 1000, false);
    for (int y = 0; y < f.rows; y++)
    {
        SCOPED_TRACE(y);
        // Rows 2..5 are cut at 20. Other rows keep mask1 at 0..29 and mask2 at 10..39, so they
        // still overlap.
        const bool cut = y >= 2 && y < 6;
        EXPECT_EQ(cv::countNonZero(f.mask1.row(y) != columns(1, f.cols, {{0, cut ? 20 : 30}})), 0);
        EXPECT_EQ(cv::countNonZero(f.mask2.row(y) != columns(1, f.cols, {{cut ? 20 : 10, 40}})), 0);
    }
}

TEST(Seam, ColorDifferenceIsEuclidean)
{
    // Pixel 0 differs by (3, 4, 0), whose length is sqrt(9 + 16) = 5. Pixel 1 is then set equal,
    // giving 0.
    cv::Mat a(1, 2, CV_8UC3, cv::Scalar(10, 20, 30)), b(1, 2, CV_8UC3, cv::Scalar(13, 24, 30));
    b.at<cv::Vec3b>(0, 1) = cv::Vec3b(10, 20, 30);
    cv::Mat diff;
    calcRGBColorDiff(a, b, diff);
    ASSERT_EQ(diff.type(), CV_32FC1);
    EXPECT_EQ(diff.at<float>(0, 0), 5.f);
    EXPECT_EQ(diff.at<float>(0, 1), 0.f);
}

// ---------------------------------------------------------------- mask scaling

cv::Mat fromRows(std::vector<std::vector<int>> v)
{
    // The input must be non-empty and rectangular, and values are cast to 8 bits.
    cv::Mat m((int)v.size(), (int)v[0].size(), CV_8UC1);
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++)
            m.at<unsigned char>(y, x) = (unsigned char)v[y][x];
    return m;
}

TEST(Seam, MaskScalingUsesPartialLastBlocks)
{
    // 5 x 5, scale 2: the last row and column of the 3 x 3 results come from 1-pixel blocks
    cv::Mat src = fromRows({{255, 255, 0, 0, 255},
                            {255, 0, 0, 0, 0},
                            {0, 0, 255, 255, 0},
                            {0, 0, 255, 255, 0},
                            {255, 255, 0, 0, 7}});
    cv::Mat augment, shrink, up;
    // augment marks a 2 x 2 block 255 if any pixel is nonzero, shrink only if all are: the
    // top-left block 255, 255, 255, 0 gives 255 and 0. The lone 7 counts as covered for both and
    // comes out as 255.
    downMaskAugment(src, augment, 2);
    downMaskShrink(src, shrink, 2);
    EXPECT_EQ(cv::countNonZero(augment != fromRows({{255, 0, 255}, {0, 255, 0}, {255, 0, 255}})), 0);
    EXPECT_EQ(cv::countNonZero(shrink != fromRows({{0, 0, 0}, {0, 255, 0}, {255, 0, 255}})), 0);

    // cv::Size takes the width first: each block pixel is repeated over 2 x 2, and the 6 x 6
    // result is cropped to 5 columns and 4 rows.
    upMask(augment, up, 2, cv::Size(5, 4));
    EXPECT_EQ(cv::countNonZero(up != fromRows({{255, 255, 0, 0, 255},
                                               {255, 255, 0, 0, 255},
                                               {0, 0, 255, 255, 0},
                                               {0, 0, 255, 255, 0}})),
              0);

    // The ramp value is x + 10y over 5 rows and 7 columns. Halving rounds up, so the result is 4
    // wide and 3 high.
    cv::Mat diff(5, 7, CV_32FC1), small;
    for (int y = 0; y < diff.rows; y++)
        for (int x = 0; x < diff.cols; x++)
            diff.at<float>(y, x) = float(x + 10 * y);
    downDiff(diff, small, 2);
    ASSERT_EQ(small.size(), cv::Size(4, 3));
    // a linear ramp keeps its value under the box blur away from the border
    EXPECT_FLOAT_EQ(small.at<float>(1, 1), 22.f);
    EXPECT_FLOAT_EQ(small.at<float>(1, 2), 24.f);
}

TEST(Seam, ContractErrors)
{
    // other has 9 columns to break the size checks. small has only 2 rows, which is not more than
    // scale 2.
    cv::Mat img(8, 8, CV_8UC3, cv::Scalar(0)), grey(8, 8, CV_8UC1, cv::Scalar(0)), other(8, 9, CV_8UC1, cv::Scalar(0));
    cv::Mat m1 = grey.clone(), m2 = grey.clone(), small(2, 8, CV_8UC1, cv::Scalar(0)), out;
    cv::Mat diff(8, 8, CV_32FC1, cv::Scalar(0)), index(8, 8, CV_32SC1, cv::Scalar(-1));

    expectContractError([&] { calcRGBColorDiff(img, grey, out); },
                        "img1.data && img1.type() == CV_8UC3 && img2.data && img2.type() == CV_8UC3 && img1.size() == img2.size()",
                        "calcRGBColorDiff");
    // The cost-map overload of findSeam checks types and sizes in one combined condition.
    expectContractError([&] { findSeam(diff, m1, other, 10000, 1000, false); },
                        "diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && diff.size() == mask1.size() && diff.size() == mask2.size()",
                        "findSeam");
    // The image overload checks types and sizes separately: diff passed as a mask trips the type
    // check, and the 8 x 9 mask on the next call trips the size check.
    expectContractError([&] { findSeam(img, img, m1, diff, false); },
                        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1",
                        "findSeam");
    expectContractError([&] { findSeam(img, img, m1, other, false); },
                        "image2.size() == size && mask1.size() == size && mask2.size() == size", "findSeam");
    // grey as the index fails the CV_32SC1 requirement.
    expectContractError([&] { findSeamInIndexedROI(diff, m1, m2, grey, 0, 10000, 1000, false); },
                        "diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && index.data && index.type() == CV_32SC1 && diff.size() == mask1.size() && diff.size() == mask2.size() && diff.size() == index.size()",
                        "findSeamInIndexedROI");
    expectContractError([&] { findSeamInROI(img, img, diff, m1, m2, false); },
                        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && roi.data && roi.type() == CV_8UC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1",
                        "findSeamInROI");
    expectContractError([&] { findSeamInROI(img, img, other, m1, m2, false); },
                        "image2.size() == size && roi.size() == size && mask1.size() == size && mask2.size() == size",
                        "findSeamInROI");
    // Both downscalers share this condition: the scale must exceed 1, and both dimensions must
    // exceed the scale.
    const std::string down = "src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale";
    expectContractError([&] { downMaskAugment(grey, out, 1); }, down, "downMaskAugment");
    expectContractError([&] { downMaskShrink(small, out, 2); }, down, "downMaskShrink");
    // upMask checks only the type and scale here. The requested output size is checked on its own
    // below.
    expectContractError([&] { upMask(diff, out, 2, cv::Size(16, 16)); }, "src.data && src.type() == CV_8UC1 && scale > 1",
                        "upMask");
    // the requested size must not reach past the source's blocks
    expectContractError([&] { upMask(grey, out, 2, cv::Size(17, 16)); },
                        "size.width <= src.cols * scale && size.height <= src.rows * scale", "upMask");
    expectContractError([&] { downDiff(grey, out, 2); }, "src.data && src.type() == CV_32FC1", "downDiff");
    // Scale 8 on an 8 x 8 image passes the outer checks. It fails inside downMaskAugment, whose
    // condition and name the error then carries.
    expectContractError([&] { findSeamScaleDown(img, img, m1, m2, false, 1, true); },
                        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && scale > 1",
                        "findSeamScaleDown");
    expectContractError([&] { findSeamScaleDown(img, img, m1, other, false, 2, true); },
                        "image2.size() == size && mask1.size() == size && mask2.size() == size", "findSeamScaleDown");
    // a mask no larger than the scale cannot be reduced
    expectContractError([&] { findSeamScaleDown(img, img, m1, m2, false, 8, true); }, down, "downMaskAugment");
    expectContractError([&] { labelIndex(diff, out); }, "mask.data && mask.type() == CV_8UC1", "labelIndex");
    // out has gone through every failing call above that takes an output and is still empty, so
    // none of them allocated it before failing.
    EXPECT_TRUE(out.empty());
}

} // namespace
