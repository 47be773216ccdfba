/*
 * Checks the multiband blend and its precise pyramid pieces, using synthetic 8-bit images and
 * hand-built CV_16S and CV_32S planes. The tests cover the level count, the zero-level copy under
 * the masks, exact reproduction when one mask covers everything, the seam with and without
 * horizontal wrap, the integer pyramid reduction and collapse, the accumulate and normalize
 * arithmetic, and contract errors. Exact checks use NORM_INF, so equality means no byte differs.
 */
#include "engine/blend/MultibandBlend.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Each call draws from rng, so for a given seed the order of calls fixes the images.
cv::Mat randomImage(cv::Size size, cv::RNG& rng)
{
    cv::Mat m(size, CV_8UC3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Circular shift: column x moves to (x + k) mod cols, so k = 8 on 128 columns sends column 120 to
// 0. k must not be negative, since % would then give a negative column.
cv::Mat rollColumns(const cv::Mat& m, int k)
{
    cv::Mat out(m.size(), m.type());
    for (int x = 0; x < m.cols; x++)
        m.col(x).copyTo(out.col((x + k) % m.cols));
    return out;
}

cv::Mat columnsMask(cv::Size size, int c0, int c1)
{
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    m.colRange(c0, c1).setTo(255);
    return m;
}

} // namespace

TEST(MultibandBlend, TrueNumLevels)
{
    const struct
    {
        int cols, rows, maxLevels, minSize, want;
    } cases[] = {
        {2048, 1024, 16, 2, 9}, {2048, 1024, 20, 2, 9}, {100, 100, 16, 2, 5}, {100, 100, 0, 2, 0},
        {100, 100, -1, 2, 5},   {3, 3, 16, 2, 0},       {100, 100, 3, 2, 3},  {1024, 512, 16, -5, 8},
        {1024, 512, 16, 100, 3}, // minSize at most 64
        {1, 100, 16, 4, 0},      // a side at most half of minSize gives no levels
        {0, 0, 16, 2, 0},
    };
    // Each expected count matches halving the smaller side while it stays at least minSize. For
    // example, 100 halved five times is 3.1 and six times 1.6, giving 5. A larger (20) or negative
    // (−1) maxLevels keeps that count, while 0 or 3 caps it. minSize −5 gives the same 8 as 2
    // would, since 512 halved eight times is 2.
    for (const auto& c : cases)
        EXPECT_EQ(getTrueNumLevels(c.cols, c.rows, c.maxLevels, c.minSize), c.want)
            << c.cols << "x" << c.rows << " " << c.maxLevels << " " << c.minSize;
}

TEST(MultibandBlend, NoLevelsCopiesUnderTheMasks)
{
    const cv::Size size(4, 3);
    const cv::Mat image1(size, CV_8UC3, cv::Scalar(10, 20, 30)), image2(size, CV_8UC3, cv::Scalar(40, 50, 60));
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    // mask1 covers columns 0..2 and mask2 columns 2..3 except row 0. So column 2 is shared below
    // row 0, and (3, 0) is covered by neither.
    const cv::Mat mask1 = columnsMask(size, 0, 3), mask2 = columnsMask(size, 2, 4);
    // mask2 is const, but row(0) shares its data, so setTo still clears that row.
    mask2.row(0).setTo(0);
    // With zero levels the result must take image2 where mask2 is set, otherwise image1 under
    // mask1. Elsewhere it keeps what it held: zeros when the call allocates it, 7s when it is
    // preallocated.
    for (bool fresh : {true, false})
    {
        cv::Mat result;
        if (!fresh)
            result = cv::Mat(size, CV_8UC3, cv::Scalar(7, 7, 7));
        multibandBlendAnyMask(image1, image2, full, full, mask1, mask2, false, 0, 2, result);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++)
            {
                cv::Vec3b want = fresh ? cv::Vec3b(0, 0, 0) : cv::Vec3b(7, 7, 7);
                if (mask1.at<uchar>(y, x))
                    want = image1.at<cv::Vec3b>(y, x);
                if (mask2.at<uchar>(y, x))
                    want = image2.at<cv::Vec3b>(y, x);
                EXPECT_EQ(result.at<cv::Vec3b>(y, x), want) << x << "," << y << " fresh " << fresh;
            }
    }
}

TEST(MultibandBlend, OneFullMaskReproducesTheImage)
{
    cv::RNG rng(21);
    for (cv::Size size : {cv::Size(64, 32), cv::Size(97, 61)})
        for (bool wrap : {false, true})
        {
            const cv::Mat image1 = randomImage(size, rng), image2 = randomImage(size, rng);
            const cv::Mat full(size, CV_8UC1, cv::Scalar(255)), none = cv::Mat::zeros(size, CV_8UC1);
            // alpha2 covers only the left third, yet with mask2 empty the output must equal image1
            // exactly, for even and odd sizes, with and without wrap.
            const cv::Mat alpha2 = columnsMask(size, 0, size.width / 3);
            cv::Mat result;
            multibandBlendAnyMask(image1, image2, full, alpha2, full, none, wrap, 16, 2, result);
            ASSERT_EQ(result.type(), CV_8UC3);
            ASSERT_EQ(result.size(), size);
            EXPECT_EQ(cv::norm(result, image1, cv::NORM_INF), 0) << size << " wrap " << wrap;
        }
}

TEST(MultibandBlend, SeamTransitionAndWrapAcrossTheEdge)
{
    const cv::Size size(128, 32);
    const cv::Mat dark(size, CV_8UC3, cv::Scalar::all(100)), bright(size, CV_8UC3, cv::Scalar::all(200));
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    const cv::Mat left = columnsMask(size, 0, 64), right = columnsMask(size, 64, 128);
    cv::Mat plain, wrapped;
    multibandBlendAnyMask(dark, bright, full, full, left, right, false, 3, 2, plain);
    multibandBlendAnyMask(dark, bright, full, full, left, right, true, 3, 2, wrapped);
    const int y = 16;
    for (int x = 1; x < 128; x++)
    {
        // without wrap the values rise across the seam at 64 and never fall
        EXPECT_GE(plain.at<cv::Vec3b>(y, x)[0], plain.at<cv::Vec3b>(y, x - 1)[0]) << x;
        // Wrapped values must stay between the two inputs, 100 and 200, though they need not rise.
        EXPECT_GE(wrapped.at<cv::Vec3b>(y, x)[0], 100);
        EXPECT_LE(wrapped.at<cv::Vec3b>(y, x)[0], 200);
    }
    // Columns 60 and 68 sit four pixels on each side of the seam and must lie below and above the
    // midpoint 150.
    EXPECT_LT(plain.at<cv::Vec3b>(y, 60)[0], 150);
    EXPECT_GT(plain.at<cv::Vec3b>(y, 68)[0], 150);
    // each edge reflected into itself keeps its image; wrapped, the edges meet as a second seam
    EXPECT_EQ(plain.at<cv::Vec3b>(y, 0)[0], 100);
    EXPECT_EQ(plain.at<cv::Vec3b>(y, 127)[0], 200);
    EXPECT_GT(wrapped.at<cv::Vec3b>(y, 0)[0], 110);
    EXPECT_LT(wrapped.at<cv::Vec3b>(y, 127)[0], 190);
    // The two edge columns meet across the wrapped seam, so they must be symmetric about 150
    // within 2.
    EXPECT_NEAR(wrapped.at<cv::Vec3b>(y, 0)[0] + wrapped.at<cv::Vec3b>(y, 127)[0], 300, 2);
}

TEST(MultibandBlend, WrapCommutesWithRoll)
{
    cv::RNG rng(8);
    const cv::Size size(128, 48);
    const cv::Mat image1 = randomImage(size, rng), image2 = randomImage(size, rng);
    cv::Mat alpha1 = columnsMask(size, 0, 90), alpha2 = columnsMask(size, 50, 128);
    alpha2.colRange(0, 10).setTo(255); // image2 also covers the left edge
    // mask1 covers columns 10..69 and mask2 is its complement, so every pixel belongs to exactly
    // one mask.
    cv::Mat mask1 = columnsMask(size, 10, 70), mask2;
    cv::bitwise_not(mask1, mask2);
    cv::Mat a1, a2;
    // copyTo with a mask into an empty Mat allocates it zero-filled, so a1 and a2 are black
    // outside their alphas.
    image1.copyTo(a1, alpha1);
    image2.copyTo(a2, alpha2);

    // three levels: a roll by a multiple of 8 columns moves every level by whole pixels
    cv::Mat base, rolled;
    multibandBlendAnyMask(a1, a2, alpha1, alpha2, mask1, mask2, true, 3, 2, base);
    // With wrap, blending the rolled inputs must equal rolling the blended result, exactly, for
    // shifts of 8, 40 and 96.
    for (int k : {8, 40, 96})
    {
        multibandBlendAnyMask(rollColumns(a1, k), rollColumns(a2, k), rollColumns(alpha1, k), rollColumns(alpha2, k),
                              rollColumns(mask1, k), rollColumns(mask2, k), true, 3, 2, rolled);
        EXPECT_EQ(cv::norm(rolled, rollColumns(base, k), cv::NORM_INF), 0) << k;
    }
    // Without wrap, the same equality must fail for the roll by 40.
    multibandBlendAnyMask(rollColumns(a1, 40), rollColumns(a2, 40), rollColumns(alpha1, 40), rollColumns(alpha2, 40),
                          rollColumns(mask1, 40), rollColumns(mask2, 40), false, 3, 2, rolled);
    multibandBlendAnyMask(a1, a2, alpha1, alpha2, mask1, mask2, false, 3, 2, base);
    EXPECT_GT(cv::norm(rolled, rollColumns(base, 40), cv::NORM_INF), 0);
}

TEST(MultibandBlend, PreciseReductionAveragesValidPixelsOnly)
{
    const cv::Size size(16, 12);
    cv::Mat alpha = cv::Mat::zeros(size, CV_16SC1);
    // Only columns 0..7 are valid, with alpha 256 and image (100, −40, 255); the right half has
    // alpha and image 0.
    alpha.colRange(0, 8).setTo(256);
    cv::Mat image = cv::Mat::zeros(size, CV_16SC3);
    image.colRange(0, 8).setTo(cv::Scalar(100, -40, 255));
    cv::Mat dstImage, dstAlpha;
    pyrDownPrecise(image, alpha, false, dstImage, dstAlpha);
    ASSERT_EQ(dstImage.type(), CV_16SC3);
    ASSERT_EQ(dstAlpha.type(), CV_16SC1);
    ASSERT_EQ(dstImage.size(), cv::Size(8, 6));
    // Column 4 reads source columns 6..10, only two of them valid, yet it must give the full value
    // and alpha 256, so invalid pixels do not dilute it. Columns 5..7 read none and must be zero.
    for (int x = 0; x < 8; x++)
    {
        // destination column x reads source columns 2x - 2 .. 2x + 2
        const bool valid = 2 * x - 2 < 8;
        EXPECT_EQ(dstAlpha.at<short>(3, x), valid ? 256 : 0) << x;
        EXPECT_EQ(dstImage.at<cv::Vec3s>(3, x), valid ? cv::Vec3s(100, -40, 255) : cv::Vec3s(0, 0, 0)) << x;
    }

    // worked values of the division, truncated toward zero
    cv::Mat s(1, 3, CV_32SC3), t(1, 3, CV_32SC1);
    s.at<cv::Vec3i>(0, 0) = cv::Vec3i(300, -301, 0);
    t.at<int>(0, 0) = 512;
    s.at<cv::Vec3i>(0, 1) = cv::Vec3i(5, 5, 5);
    t.at<int>(0, 1) = 0;
    s.at<cv::Vec3i>(0, 2) = cv::Vec3i(255 * 256, 1, -1);
    t.at<int>(0, 2) = 65536;
    calcDstImageAndAlpha(s, t, dstImage, dstAlpha);
    EXPECT_EQ(dstImage.at<cv::Vec3s>(0, 0), cv::Vec3s(150, -150, 0));
    EXPECT_EQ(dstImage.at<cv::Vec3s>(0, 1), cv::Vec3s(0, 0, 0));
    EXPECT_EQ(dstImage.at<cv::Vec3s>(0, 2), cv::Vec3s(255, 0, 0));
    EXPECT_EQ(dstAlpha.at<short>(0, 0), 256);
    EXPECT_EQ(dstAlpha.at<short>(0, 1), 0);
}

TEST(MultibandBlend, LaplacePyramidCollapsesToItsImageAndLeavesItAlone)
{
    cv::RNG rng(30);
    cv::Mat image(37, 50, CV_16SC3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = image.clone();
    const cv::Mat alpha(image.size(), CV_16SC1, cv::Scalar(256));
    for (bool wrap : {false, true})
    {
        std::vector<cv::Mat> pyr;
        // Four levels of 50x37 halve with rounding up (25x19, 13x10, 7x5, 4x3), giving five
        // entries including the base.
        createLaplacePyramidPrecise(image, alpha, 4, wrap, pyr);
        ASSERT_EQ(pyr.size(), 5u);
        EXPECT_EQ(pyr[4].size(), cv::Size(4, 3));
        EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
        // restoreImageFromLaplacePyramid works on pyr itself and leaves the collapsed image in
        // pyr[0], which must equal the input exactly.
        restoreImageFromLaplacePyramid(pyr, wrap);
        EXPECT_EQ(cv::norm(pyr[0], image, cv::NORM_INF), 0) << wrap;
    }
}

TEST(MultibandBlend, AccumulateAndNormalize)
{
    cv::Mat src(1, 2, CV_16SC3), w(1, 2, CV_16SC1);
    src.at<cv::Vec3s>(0, 0) = cv::Vec3s(1, -2, 3);
    src.at<cv::Vec3s>(0, 1) = cv::Vec3s(9, 9, 9);
    w.at<short>(0, 0) = 256;
    w.at<short>(0, 1) = 0;
    cv::Mat dst(1, 2, CV_32SC3, cv::Scalar(10, 10, 10)), dstW(1, 2, CV_32SC1, cv::Scalar(5));
    // accumulate adds src times weight into dst and the weight into dstW: 10 + 256, 10 − 512, 10 +
    // 768, and 5 + 256. A zero weight leaves both untouched.
    ztvo::multiband::accumulate(src, w, dst, dstW);
    EXPECT_EQ(dst.at<cv::Vec3i>(0, 0), cv::Vec3i(266, -502, 778));
    EXPECT_EQ(dst.at<cv::Vec3i>(0, 1), cv::Vec3i(10, 10, 10));
    EXPECT_EQ(dstW.at<int>(0, 0), 261);
    EXPECT_EQ(dstW.at<int>(0, 1), 5);

    cv::Mat image(1, 2, CV_32SC3), weight(1, 2, CV_32SC1);
    image.at<cv::Vec3i>(0, 0) = cv::Vec3i(7, -7, 9);
    image.at<cv::Vec3i>(0, 1) = cv::Vec3i(7, -7, 9);
    weight.at<int>(0, 0) = 2;
    weight.at<int>(0, 1) = 0;
    // normalize divides by the weight, truncating toward zero (7/2 = 3, −7/2 = −3), and leaves a
    // pixel whose weight is 0 as it was.
    ztvo::multiband::normalize(image, weight);
    EXPECT_EQ(image.at<cv::Vec3i>(0, 0), cv::Vec3i(3, -3, 4));
    EXPECT_EQ(image.at<cv::Vec3i>(0, 1), cv::Vec3i(7, -7, 9));

    // truncation toward zero over the whole int range, as the integer division gives it
    cv::RNG rng(17);
    cv::Mat big3(64, 64, CV_32SC3), bigW(64, 64, CV_32SC1);
    rng.fill(big3, cv::RNG::UNIFORM, INT_MIN / 2, INT_MAX / 2);
    rng.fill(bigW, cv::RNG::UNIFORM, -70000, 70000);
    // Edge cases sit beside the random ones: INT_MAX and INT_MIN + 1 over 65537, and a negative
    // weight of −3 giving 1 and −1.
    big3.at<cv::Vec3i>(0, 0) = cv::Vec3i(INT_MAX, INT_MIN + 1, 6 * 65537);
    bigW.at<int>(0, 0) = 65537;
    big3.at<cv::Vec3i>(0, 1) = cv::Vec3i(-5, 5, 0);
    bigW.at<int>(0, 1) = -3;
    const cv::Mat numerators = big3.clone();
    ztvo::multiband::normalize(big3, bigW);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
        {
            // A zero weight leaves the numerator as it was, the same as dividing it by 1.
            const int w = bigW.at<int>(y, x) ? bigW.at<int>(y, x) : 1;
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(big3.at<cv::Vec3i>(y, x)[k], numerators.at<cv::Vec3i>(y, x)[k] / w) << x << "," << y;
        }

    // A one-level pyramid with two weight levels fails the count check.
    std::vector<cv::Mat> pyr = {image.clone()}, weights = {weight.clone(), weight.clone()};
    expectContractError([&] { ztvo::multiband::normalize(pyr, weights); }, "pyr.size() == weightPyr.size()",
                        "normalize");
    // srcWeightPyr has two entries against one source level.
    std::vector<cv::Mat> one = {src}, two = {src, src};
    expectContractError([&] { ztvo::multiband::accumulate(one, two, pyr, pyr); },
                        "srcWeightPyr.size() == size && dstPyr.size() == size && dstWeightPyr.size() == size",
                        "accumulate");
    cv::Mat big(2, 2, CV_32SC3, cv::Scalar::all(0));
    // A 2x2 dst against the 1x2 src fails the size check.
    expectContractError([&] { ztvo::multiband::accumulate(src, w, big, dstW); },
                        "srcWeight.size() == size && dst.size() == size && dstWeight.size() == size", "accumulate");
    // dstW passed as dst is single-channel and fails the type check.
    expectContractError(
        [&] { ztvo::multiband::accumulate(src, w, dstW, dstW); },
        "src.data && src.type() == CV_16SC3 && srcWeight.data && srcWeight.type() == CV_16SC1 && dst.data && "
        "dst.type() == CV_32SC3 && dstWeight.data && dstWeight.type() == CV_32SC1",
        "accumulate");
    // In normalize, type and size form one condition: the 2x2 image against the 1x2 weight fails
    // it.
    expectContractError([&] { ztvo::multiband::normalize(big, weight); },
                        "image.data && image.type() == CV_32SC3 && weight.data && weight.type() == CV_32SC1 && "
                        "image.size() == weight.size()",
                        "normalize");
    cv::Mat o1, o2;
    // dst passed as the alpha is CV_32SC3, not CV_32SC1.
    expectContractError(
        [&] { calcDstImageAndAlpha(dst, dst, o1, o2); },
        "srcImage32S.data && srcImage32S.type() == CV_32SC3 && srcAlpha32S.data && srcAlpha32S.type() == "
        "CV_32SC1 && srcImage32S.size() == srcAlpha32S.size()",
        "calcDstImageAndAlpha");
    // A 2x2 alpha against the 1x2 image fails the combined check.
    expectContractError(
        [&] { pyrDownPrecise(src, cv::Mat(2, 2, CV_16SC1), true, o1, o2); },
        "srcImage.data && srcImage.type() == CV_16SC3 && srcAlpha.data && srcAlpha.type() == CV_16SC1 && "
        "srcImage.size() == srcAlpha.size()",
        "pyrDownPrecise");
}

TEST(MultibandBlend, ContractErrorsLeaveTheResultAlone)
{
    const cv::Size size(8, 6);
    const cv::Mat img(size, CV_8UC3, cv::Scalar::all(1)), m(size, CV_8UC1, cv::Scalar(255));
    const cv::Mat gray(size, CV_8UC1), small(4, 3, CV_8UC1, cv::Scalar(255));
    const std::string types =
        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && alpha1.data && "
        "alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 && mask1.data && mask1.type() == "
        "CV_8UC1 && mask2.data && mask2.type() == CV_8UC1";
    const std::string sizes = "size == image2.size() && size == mask1.size() && size == mask2.size()";
    // The result is prefilled with 9. The calls fail on a grey image2, an empty alpha2, and a 4x3
    // mask2, the last with zero levels and wrap set.
    cv::Mat result(size, CV_8UC3, cv::Scalar::all(9));
    expectContractError([&] { multibandBlendAnyMask(img, gray, m, m, m, m, false, 16, 2, result); }, types,
                        "multibandBlendAnyMask");
    expectContractError([&] { multibandBlendAnyMask(img, img, m, cv::Mat(), m, m, false, 16, 2, result); }, types,
                        "multibandBlendAnyMask");
    expectContractError([&] { multibandBlendAnyMask(img, img, m, m, m, small, true, 0, 2, result); }, sizes,
                        "multibandBlendAnyMask");
    EXPECT_EQ(cv::countNonZero(result.reshape(1) != 9), 0);
}
