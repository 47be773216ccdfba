/*
 * Checks pyramidDown, pyramidDownTo32S and pyramidUp against a direct double-precision evaluation
 * of the 5x5 binomial kernel, against rows traced by hand, and against cv::pyrDown. referenceSums
 * forms the unnormalised weighted sums, reading rows through BORDER_DEFAULT and columns through
 * the border under test. referenceResult turns those sums into the expected output for each depth.
 * randomImage supplies the inputs, expectClose compares them, and rollColumns shifts columns
 * cyclically for the wrap test. The other tests cover rounding of negative sums, the size rules,
 * the extra column or row of an expansion, and the error each invalid call raises.
 */
#include "engine/blend/Pyramid.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <vector>

namespace
{

using PyrFn = std::function<void(const cv::Mat&, cv::Mat&, const cv::Size&, int)>;

// Builds a one-row CV_8UC1 image; each int is cast to uchar, so a value outside 0..255 wraps
// instead of clamping.
cv::Mat row8u(std::vector<int> v)
{
    cv::Mat m(1, (int)v.size(), CV_8UC1);
    for (size_t i = 0; i < v.size(); i++)
        m.at<uchar>(0, (int)i) = (uchar)v[i];
    return m;
}

// Flattens every element, channels interleaved, into ints through a CV_32S copy; convertTo gives a
// continuous matrix, so begin and end walk all elements in row order.
std::vector<int> values(const cv::Mat& m)
{
    cv::Mat i;
    m.convertTo(i, CV_32S);
    return std::vector<int>(i.begin<int>(), i.end<int>());
}

// Straight from the definitions: every element reads its taps through borderInterpolate.
cv::Mat referenceSums(const cv::Mat& src, cv::Size dsize, int hb, bool expand)
{
    // Works in double so no partial sum is rounded: the reduce weights total 16 x 16 = 256 and the
    // expand weights 8 x 8 = 64, and referenceResult divides or shifts afterwards.
    cv::Mat s;
    src.convertTo(s, CV_MAKETYPE(CV_64F, src.channels()));
    const int cn = src.channels();
    cv::Mat out(dsize, CV_MAKETYPE(CV_64F, cn));
    static const double w[5] = {1, 4, 6, 4, 1};
    // In both cases the taps of one axis sum to 8, so a constant image expands to 64 times its
    // value before scaling.
    auto tapsUp = [](int d, int n, std::vector<std::pair<int, double>>& t) {
        // output index d of an expansion: even d = 2x: x-1, x, x+1 with 1, 6, 1; odd: x, x+1 with 4, 4
        t.clear();
        int x = d / 2;
        if (d % 2 == 0)
            t = {{x - 1, 1}, {x, 6}, {x + 1, 1}};
        else
            t = {{x, 4}, {x + 1, 4}};
        (void)n;
    };
    for (int Y = 0; Y < dsize.height; Y++)
        for (int X = 0; X < dsize.width; X++)
            for (int k = 0; k < cn; k++)
            {
                double sum = 0;
                // Reduce: destination (Y, X) centres on source (2Y, 2X). Rows always fold back
                // with BORDER_DEFAULT and only columns use hb, so hb is checked purely as a column
                // border.
                if (!expand)
                {
                    // For the row {10, 20, 30, 40} at X = 0 under BORDER_DEFAULT, columns -2..2
                    // read 30, 20, 10, 20, 30, giving 280. The single source row is read five
                    // times with weights totalling 16, so the sum is 4480.
                    for (int i = -2; i <= 2; i++)
                        for (int j = -2; j <= 2; j++)
                            sum += w[i + 2] * w[j + 2] *
                                   s.ptr<double>(cv::borderInterpolate(2 * Y + i, src.rows, cv::BORDER_DEFAULT))
                                       [cv::borderInterpolate(2 * X + j, src.cols, hb) * cn + k];
                }
                else
                {
                    // Expand: each output row and column takes two or three source taps, and taps
                    // such as -1 or src.cols fold back under the same border rules as the reduce.
                    std::vector<std::pair<int, double>> ty, tx;
                    tapsUp(Y, src.rows, ty);
                    tapsUp(X, src.cols, tx);
                    for (auto& a : ty)
                        for (auto& b : tx)
                        {
                            int yy = cv::borderInterpolate(a.first, src.rows, cv::BORDER_DEFAULT);
                            int xx = cv::borderInterpolate(b.first, src.cols, hb);
                            sum += a.second * b.second * s.ptr<double>(yy)[xx * cn + k];
                        }
                }
                out.ptr<double>(Y)[X * cn + k] = sum;
            }
    return out;
}

// The integer conversions with an arithmetic shift; floating depths scale.
cv::Mat referenceResult(const cv::Mat& src, cv::Size dsize, int hb, bool expand, bool to32s)
{
    // Integer depths round by adding half the divisor and shifting: (s + 128) >> 8 for a reduce,
    // (s + 32) >> 6 for an expand. The shift is arithmetic on negative ints, so ties round
    // upwards: -128 gives 0 and -129 gives -1.
    cv::Mat sums = referenceSums(src, dsize, hb, expand);
    const int depth = src.depth();
    const double scale = expand ? 1.0 / 64 : 1.0 / 256;
    cv::Mat out(dsize, to32s ? CV_MAKETYPE(CV_32S, src.channels()) : src.type());
    const int n = dsize.area() * src.channels();
    const double* p = sums.ptr<double>();
    for (int i = 0; i < n; i++)
    {
        double v = p[i];
        // to32s keeps the raw reduce sum, so 4480 stays 4480 where the 8-bit result would be (4480
        // + 128) >> 8 = 18.
        if (to32s)
            out.ptr<int>()[i] = (int)v;
        else if (depth == CV_32F)
            out.ptr<float>()[i] = (float)(v * scale);
        else if (depth == CV_64F)
            out.ptr<double>()[i] = v * scale;
        else
        {
            // (int)v is exact because integer inputs give integer sums. With CV_32S inputs kept
            // within ±8000000, a reduce sum stays within 8000000 x 256 = 2048000000, inside int.
            int s = (int)v;
            int r = expand ? (s + 32) >> 6 : (s + 128) >> 8;
            switch (depth)
            {
            // No clamping is needed: the weights sum to the divisor, so a rounded weighted mean
            // stays within the range of the source values.
            case CV_8U: out.ptr<uchar>()[i] = (uchar)r; break;
            case CV_16U: out.ptr<ushort>()[i] = (ushort)r; break;
            case CV_16S: out.ptr<short>()[i] = (short)r; break;
            default: out.ptr<int>()[i] = r; break;
            }
        }
    }
    return out;
}

// Draws uniform values over each depth's range. CV_32S is limited to ±8000000 so its sums fit in
// int; floating depths use -1000 to 1000.
cv::Mat randomImage(cv::Size size, int type, cv::RNG& rng)
{
    cv::Mat m(size, type);
    switch (CV_MAT_DEPTH(type))
    {
    case CV_8U: rng.fill(m, cv::RNG::UNIFORM, 0, 256); break;
    case CV_16U: rng.fill(m, cv::RNG::UNIFORM, 0, 65536); break;
    case CV_16S: rng.fill(m, cv::RNG::UNIFORM, -32768, 32768); break;
    case CV_32S: rng.fill(m, cv::RNG::UNIFORM, -8000000, 8000000); break;
    default: rng.fill(m, cv::RNG::UNIFORM, -1000.0, 1000.0); break;
    }
    return m;
}

// Type and size must match first. Floating depths allow a largest element difference of 1e-3, and
// integer depths must match exactly.
void expectClose(const cv::Mat& got, const cv::Mat& want, const std::string& what)
{
    ASSERT_EQ(got.type(), want.type()) << what;
    ASSERT_EQ(got.size(), want.size()) << what;
    if (got.depth() == CV_32F || got.depth() == CV_64F)
    {
        cv::Mat g, w;
        got.convertTo(g, CV_64F);
        want.convertTo(w, CV_64F);
        EXPECT_LE(cv::norm(g, w, cv::NORM_INF), 1e-3) << what;
    }
    else
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << what;
}

// Cyclically shifts columns to the right: column x lands at (x + k) % cols, so k must be
// non-negative.
cv::Mat rollColumns(const cv::Mat& m, int k)
{
    cv::Mat out(m.size(), m.type());
    for (int x = 0; x < m.cols; x++)
        m.col(x).copyTo(out.col((x + k) % m.cols));
    return out;
}

} // namespace

// Each case is traced by hand. The wrap reduce at X = 0 reads 30, 40, 10, 20, 30, so (360 x 16 +
// 128) >> 8 = 23. Expanding {10, 20, 40} gives two equal rows, because the one source row carries
// vertical weights totalling 8. Column 1 is then (4 x 10 + 4 x 20) x 8 = 960, and (960 + 32) >> 6
// = 15.
TEST(Pyramid, WorkedRows)
{
    struct Case
    {
        PyrFn fn;
        std::vector<int> src;
        int border;
        std::vector<int> want;
        // Expected destination height: a one-row source reduces to one row and expands to two.
        int rows;
    } cases[] = {
        {pyramidDown, {10, 20, 30, 40}, cv::BORDER_DEFAULT, {18, 29}, 1},
        {pyramidDown, {10, 20, 30, 40}, cv::BORDER_WRAP, {23, 28}, 1},
        {pyramidDownTo32S, {10, 20, 30, 40}, cv::BORDER_DEFAULT, {4480, 7360}, 1},
        {pyramidUp, {10, 20, 40}, cv::BORDER_DEFAULT, {13, 15, 21, 30, 35, 30, 13, 15, 21, 30, 35, 30}, 2},
        {pyramidUp, {10, 20, 40}, cv::BORDER_WRAP, {15, 15, 21, 30, 34, 25, 15, 15, 21, 30, 34, 25}, 2},
    };
    for (const auto& c : cases)
    {
        cv::Mat dst;
        c.fn(row8u(c.src), dst, cv::Size(), c.border);
        EXPECT_EQ(dst.rows, c.rows);
        EXPECT_EQ(values(dst), c.want) << "border " << c.border << " first " << c.want[0];
    }
}

// Compares every function with the reference over six depths, three channel counts, eight sizes
// (single rows and columns among them) and both borders.
TEST(Pyramid, MatchesDefinitionForEveryDepthSizeAndBorder)
{
    cv::RNG rng(7);
    const int depths[] = {CV_8U, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F};
    const cv::Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 2}, {7, 5}, {16, 9}, {33, 18}};
    for (int depth : depths)
        for (int cn : {1, 3, 4})
            for (cv::Size size : sizes)
                for (int hb : {cv::BORDER_DEFAULT, cv::BORDER_WRAP})
                {
                    const cv::Mat src = randomImage(size, CV_MAKETYPE(depth, cn), rng);
                    const std::string what = "depth " + std::to_string(depth) + " cn " + std::to_string(cn) + " size " +
                                             std::to_string(size.width) + "x" + std::to_string(size.height) +
                                             " border " + std::to_string(hb);
                    // The default reduce size is half rounded up, so 7x5 gives 4x3.
                    const cv::Size half((size.width + 1) / 2, (size.height + 1) / 2);
                    cv::Mat dst;
                    pyramidDown(src, dst, cv::Size(), hb);
                    expectClose(dst, referenceResult(src, half, hb, false, false), "down " + what);
                    // every destination size the check allows reads the same definition
                    const cv::Size other(size.width / 2 + 1, size.height / 2 + 1);
                    pyramidDown(src, dst, other, hb);
                    expectClose(dst, referenceResult(src, other, hb, false, false), "down other " + what);
                    // Only 8U, 16U and 16S have a 32S variant; ContractErrors checks that a CV_32S
                    // source is refused.
                    if (depth == CV_8U || depth == CV_16U || depth == CV_16S)
                    {
                        pyramidDownTo32S(src, dst, cv::Size(), hb);
                        expectClose(dst, referenceResult(src, half, hb, false, true), "to32s " + what);
                    }
                    // These are both expand sizes that |dsize - 2 x ssize| == dsize % 2 allows:
                    // exactly double, and one less, which is odd.
                    for (cv::Size up : {cv::Size(size.width * 2, size.height * 2),
                                        cv::Size(size.width * 2 - 1, size.height * 2 - 1)})
                    {
                        if (up.width <= 0 || up.height <= 0)
                            continue;
                        pyramidUp(src, dst, up, hb);
                        expectClose(dst, referenceResult(src, up, hb, true, false), "up " + what);
                    }
                }
}

// With BORDER_DEFAULT on both axes the result equals cv::pyrDown exactly, here with an odd width
// of 61.
TEST(Pyramid, DefaultBorderReduceAgreesWithOpenCv)
{
    cv::RNG rng(3);
    const cv::Mat src = randomImage(cv::Size(61, 40), CV_8UC3, rng);
    cv::Mat ours, theirs;
    pyramidDown(src, ours, cv::Size(), cv::BORDER_DEFAULT);
    cv::pyrDown(src, theirs);
    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0);
}

TEST(Pyramid, RoundingOfNegativeSums)
{
    // constant -1 stays -1; a sum of -128 rounds up to 0, -129 to -1
    cv::Mat dst;
    // A constant -1 gives sums of -256 everywhere, and (-256 + 128) >> 8 = -1.
    pyramidDown(cv::Mat(6, 7, CV_16SC1, cv::Scalar(-1)), dst, cv::Size(), cv::BORDER_DEFAULT);
    EXPECT_EQ(cv::countNonZero(dst != -1), 0);

    for (auto c : {std::pair<int, int>{-128, 0}, std::pair<int, int>{-129, -1}})
    {
        // Destination (1, 1) centres on source (2, 2). Offset (-1, -1) has weight 4 x 4 = 16, so
        // -8 there gives -128; (0, 0) sits at offset (-2, -2) with weight 1 and turns the sum into
        // -129.
        cv::Mat src(9, 9, CV_16SC1, cv::Scalar(0));
        src.at<short>(1, 1) = -8; // weight 4 x 4 for destination (1, 1)
        if (c.first == -129)
            src.at<short>(0, 0) = -1; // weight 1
        cv::Mat sums;
        pyramidDownTo32S(src, sums, cv::Size(), cv::BORDER_DEFAULT);
        EXPECT_EQ(sums.at<int>(1, 1), c.first);
        pyramidDown(src, dst, cv::Size(), cv::BORDER_DEFAULT);
        EXPECT_EQ(dst.at<short>(1, 1), c.second);
    }
}

// The weights are normalised, so constants survive. The 7x9 wrap reduce gives 4 rows by 5 columns,
// and the expansion is exact because -7.25 times 64 and back needs no rounding in double.
TEST(Pyramid, ConstantImagesStayConstant)
{
    cv::Mat dst;
    pyramidDown(cv::Mat(7, 9, CV_32FC3, cv::Scalar(0.3, -2.5, 100)), dst, cv::Size(), cv::BORDER_WRAP);
    EXPECT_LE(cv::norm(dst, cv::Mat(4, 5, CV_32FC3, cv::Scalar(0.3, -2.5, 100)), cv::NORM_INF), 1e-5);
    pyramidUp(cv::Mat(3, 4, CV_64FC1, cv::Scalar(-7.25)), dst, cv::Size(), cv::BORDER_DEFAULT);
    EXPECT_EQ(cv::norm(dst, cv::Mat(6, 8, CV_64FC1, cv::Scalar(-7.25)), cv::NORM_INF), 0);
}

// A Size(5, 3) reduce gives Size(3, 2). Expanding Size(3, 2) to Size(5, 3) equals the top-left of
// the full Size(6, 4) result. An empty source with the default size leaves an empty destination.
TEST(Pyramid, OddSizes)
{
    cv::RNG rng(5);
    const cv::Mat src = randomImage(cv::Size(5, 3), CV_8UC1, rng);
    cv::Mat dst;
    pyramidDown(src, dst, cv::Size(), cv::BORDER_DEFAULT);
    EXPECT_EQ(dst.size(), cv::Size(3, 2));

    const cv::Mat small = randomImage(cv::Size(3, 2), CV_16SC3, rng);
    cv::Mat full, cut;
    pyramidUp(small, full, cv::Size(), cv::BORDER_WRAP);
    pyramidUp(small, cut, cv::Size(5, 3), cv::BORDER_WRAP);
    ASSERT_EQ(cut.size(), cv::Size(5, 3));
    EXPECT_EQ(cv::norm(cut, full(cv::Rect(0, 0, 5, 3)), cv::NORM_INF), 0);

    pyramidDown(cv::Mat(), dst, cv::Size(), cv::BORDER_DEFAULT);
    EXPECT_TRUE(dst.empty());
}

// An expand to one more than double (9x7 from 4x3) keeps the full 8x6 result in the top-left.
// Column 8 copies column 7 and row 6 copies row 5, for both borders and three types.
TEST(Pyramid, ExpandOneWiderOrHigherRepeatsTheLastColumnOrRow)
{
    cv::RNG rng(11);
    for (int type : {CV_8UC1, CV_16SC3, CV_32FC1})
        for (int hb : {cv::BORDER_DEFAULT, cv::BORDER_WRAP})
        {
            const cv::Mat src = randomImage(cv::Size(4, 3), type, rng);
            cv::Mat full, big;
            pyramidUp(src, full, cv::Size(), hb);
            pyramidUp(src, big, cv::Size(9, 7), hb);
            ASSERT_EQ(big.size(), cv::Size(9, 7));
            EXPECT_EQ(cv::norm(big(cv::Rect(0, 0, 8, 6)), full, cv::NORM_INF), 0);
            EXPECT_EQ(cv::norm(big.col(8).rowRange(0, 6), full.col(7), cv::NORM_INF), 0);
            EXPECT_EQ(cv::norm(big.row(6), big.row(5), cv::NORM_INF), 0);
        }
}

// Under BORDER_WRAP the column border is cyclic. Shifting the 24-column source by 2k and reducing
// equals reducing and shifting the 12-column result by k. Shifting by k before an expand equals
// shifting the expanded result by 2k.
TEST(Pyramid, WrapCommutesWithRoll)
{
    cv::RNG rng(13);
    const cv::Mat src = randomImage(cv::Size(24, 10), CV_8UC3, rng);
    for (int k : {1, 5, 11})
    {
        cv::Mat a, b;
        pyramidDown(rollColumns(src, 2 * k), a, cv::Size(), cv::BORDER_WRAP);
        pyramidDown(src, b, cv::Size(), cv::BORDER_WRAP);
        EXPECT_EQ(cv::norm(a, rollColumns(b, k), cv::NORM_INF), 0) << k;
        pyramidUp(rollColumns(src, k), a, cv::Size(), cv::BORDER_WRAP);
        pyramidUp(src, b, cv::Size(), cv::BORDER_WRAP);
        EXPECT_EQ(cv::norm(a, rollColumns(b, 2 * k), cv::NORM_INF), 0) << k;
    }
}

// Each case gives the cv::Error code, the failing condition text and the function the error should
// name. The cases are: borders other than BORDER_DEFAULT and BORDER_WRAP, source depths with no
// variant, destination sizes outside the size rules, and empty sources with a non-empty size.
TEST(Pyramid, ContractErrors)
{
    const cv::Mat u8(4, 6, CV_8UC1, cv::Scalar(1));
    cv::Mat dst;
    const std::string border = "horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP";
    // For the 6-wide, 4-high source, {0, 5} fails the down rule with |0 - 6| = 6 and {5, 2} with
    // |10 - 6| = 4. In the up rule, {14, 8} gives |14 - 12| = 2 but 14 % 2 = 0, and {12, 10} gives
    // |10 - 8| = 2 against 0.
    const std::string downSize =
        "std::abs(dsize.width*2 - ssize.width) <= 2 && std::abs(dsize.height*2 - ssize.height) <= 2";
    const std::string upSize = "std::abs(dsize.width - ssize.width*2) == dsize.width % 2 && "
                               "std::abs(dsize.height - ssize.height*2) == dsize.height % 2";
    struct Case
    {
        PyrFn fn;
        cv::Mat src;
        cv::Size dsize;
        int border;
        int code;
        std::string func, err;
    } cases[] = {
        {pyramidDownTo32S, u8, {}, cv::BORDER_REFLECT, cv::Error::StsAssert, "pyramidDownTo32S", border},
        {pyramidDown, u8, {}, cv::BORDER_REFLECT, cv::Error::StsAssert, "pyramidDown", border},
        {pyramidUp, u8, {}, cv::BORDER_REFLECT, cv::Error::StsAssert, "pyramidUp", border},
        {pyramidDownTo32S, cv::Mat(4, 6, CV_32SC1), {}, cv::BORDER_DEFAULT, cv::Error::StsUnsupportedFormat,
         "pyramidDownTo32S", ""},
        {pyramidDown, cv::Mat(4, 6, CV_8SC1), {}, cv::BORDER_WRAP, cv::Error::StsUnsupportedFormat, "pyramidDown", ""},
        {pyramidUp, cv::Mat(4, 6, CV_8SC1), {}, cv::BORDER_WRAP, cv::Error::StsUnsupportedFormat, "pyramidUp", ""},
        {pyramidDown, u8, {0, 5}, cv::BORDER_DEFAULT, cv::Error::StsAssert, "pyrDown_", downSize},
        {pyramidDownTo32S, u8, {5, 2}, cv::BORDER_DEFAULT, cv::Error::StsAssert, "pyrDown_", downSize},
        {pyramidUp, u8, {14, 8}, cv::BORDER_DEFAULT, cv::Error::StsAssert, "pyrUp_", upSize},
        {pyramidUp, u8, {12, 10}, cv::BORDER_DEFAULT, cv::Error::StsAssert, "pyrUp_", upSize},
        // an empty source has nothing to read for a non-empty destination
        {pyramidDown, cv::Mat(), {1, 1}, cv::BORDER_DEFAULT, cv::Error::StsAssert, "pyrDown_", "!src.empty()"},
        {pyramidDownTo32S, cv::Mat(0, 3, CV_16UC1), {1, 1}, cv::BORDER_WRAP, cv::Error::StsAssert, "pyrDown_",
         "!src.empty()"},
        {pyramidUp, cv::Mat(), {1, 1}, cv::BORDER_WRAP, cv::Error::StsAssert, "pyrUp_", "!src.empty()"},
    };
    for (const auto& c : cases)
        expectCvError([&] { c.fn(c.src, dst, c.dsize, c.border); }, c.code, c.err, c.func);
}
