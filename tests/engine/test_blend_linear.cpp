/*
 * Checks linearBlend and the ztvo::linear integer helpers on small synthetic CV_8UC3 images with
 * CV_8UC1 alpha and mask planes. Results are compared with NORM_INF, so one differing byte fails.
 * The tests cover weighting cases built from full and empty planes, a monotone feather across a
 * two-mask seam, the accumulate and normalize arithmetic on numbers scaled by 65536, and contract
 * failures that must leave a preallocated result unchanged.
 */
#include "engine/blend/LinearBlend.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// Zero mask with columns c0 to c1 - 1 set to 255; colRange excludes c1, so columnsMask(size, 0,
// 32) sets columns 0..31.
cv::Mat columnsMask(cv::Size size, int c0, int c1)
{
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    m.colRange(c0, c1).setTo(255);
    return m;
}

} // namespace

TEST(LinearBlend, FixedPointWeights)
{
    const cv::Size size(20, 10);
    cv::RNG rng(2);
    cv::Mat image1(size, CV_8UC3), image2(size, CV_8UC3);
    rng.fill(image1, cv::RNG::UNIFORM, 0, 256);
    rng.fill(image2, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255)), none = cv::Mat::zeros(size, CV_8UC1);
    const cv::Mat v200(size, CV_8UC3, cv::Scalar::all(200)), v100(size, CV_8UC3, cv::Scalar::all(100));
    // Every case passes full as alpha1. Under equal weights, 200 and 100 must give exactly 150,
    // and with both masks empty the result must be all zeros rather than either image.
    const struct
    {
        const char* what;
        cv::Mat image1, image2, alpha2, mask1, mask2, want;
    } cases[] = {
        {"only image1 weighted", image1, image2, full, full, none, image1},
        // image2's mask lies outside its alpha, so it is cut away
        {"mask outside alpha", image1, image2, none, full, full, image1},
        {"no weight at all", image1, image2, full, none, none, cv::Mat::zeros(size, CV_8UC3)},
        {"equal weights, equal values", v200, v200, full, full, full, v200},
        {"equal weights", v200, v100, full, full, full, cv::Mat(size, CV_8UC3, cv::Scalar::all(150))},
    };
    for (const auto& c : cases)
    {
        cv::Mat result;
        linearBlend(c.image1, c.image2, full, c.alpha2, c.mask1, c.mask2, 3, result);
        ASSERT_EQ(result.type(), CV_8UC3) << c.what;
        EXPECT_EQ(cv::norm(result, c.want, cv::NORM_INF), 0) << c.what;
    }
}

TEST(LinearBlend, FeathersAcrossTheSeam)
{
    const cv::Size size(64, 8);
    const cv::Mat dark(size, CV_8UC3, cv::Scalar::all(40)), bright(size, CV_8UC3, cv::Scalar::all(240));
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    cv::Mat result;
    // Dark lies under columns 0..31 and bright under 32..63, with full alphas. Along row 4 the
    // blue channel must never fall, must stay pure at both edges, and must already be mixed at
    // columns 30 and 33, on either side of the seam at 32.
    linearBlend(dark, bright, full, full, columnsMask(size, 0, 32), columnsMask(size, 32, 64), 6, result);
    for (int x = 1; x < 64; x++)
        EXPECT_GE(result.at<cv::Vec3b>(4, x)[0], result.at<cv::Vec3b>(4, x - 1)[0]) << x;
    EXPECT_EQ(result.at<cv::Vec3b>(4, 0)[0], 40);
    EXPECT_EQ(result.at<cv::Vec3b>(4, 63)[0], 240);
    EXPECT_GT(result.at<cv::Vec3b>(4, 30)[0], 40);
    EXPECT_LT(result.at<cv::Vec3b>(4, 33)[0], 240);
}

TEST(LinearBlend, Helpers)
{
    cv::Mat image(1, 1, CV_8UC3, cv::Scalar(255, 1, 0)), weight(1, 1, CV_32SC1, cv::Scalar(65537));
    cv::Mat sum(1, 1, CV_32SC3, cv::Scalar(-65536 * 3, 0, 5));
    // accumulate adds image times weight per channel: 255 · 65537 − 196608, then 1 · 65537, and 0
    // · 65537 + 5, which leaves 5.
    ztvo::linear::accumulate(image, weight, sum);
    EXPECT_EQ(sum.at<cv::Vec3i>(0, 0), cv::Vec3i(255 * 65537 - 65536 * 3, 65537, 5));
    cv::Mat shifted(1, 2, CV_32SC3);
    shifted.at<cv::Vec3i>(0, 0) = cv::Vec3i(65535, 65536, -1);
    shifted.at<cv::Vec3i>(0, 1) = cv::Vec3i(-65537, 3 * 65536 + 65535, 0);
    // normalize drops the low 16 bits: 65535 gives 0, 65536 gives 1, −1 and −65537 give −1 and −2,
    // and 3 · 65536 + 65535 gives 3.
    ztvo::linear::normalize(shifted);
    EXPECT_EQ(shifted.at<cv::Vec3i>(0, 0), cv::Vec3i(0, 1, -1)); // floor, no rounding
    EXPECT_EQ(shifted.at<cv::Vec3i>(0, 1), cv::Vec3i(-2, 3, 0));

    // Passing sum, a CV_32SC3 matrix, as the weight fails the type check; expectContractError
    // takes the call, the whole condition text and the function name.
    expectContractError([&] { ztvo::linear::accumulate(image, sum, sum); },
                        "image.data && image.type() == CV_8UC3 && weight.data && weight.type() == CV_32SC1 && "
                        "accumImage.data && accumImage.type() == CV_32SC3",
                        "accumulate");
    // A 1x2 accumulator against the 1x1 image fails the separate size check.
    cv::Mat wide(1, 2, CV_32SC3, cv::Scalar::all(0));
    expectContractError([&] { ztvo::linear::accumulate(image, weight, wide); },
                        "weight.size() == size && accumImage.size() == size", "accumulate");
    expectContractError([&] { ztvo::linear::normalize(weight); }, "accumImage.data && accumImage.type() == CV_32SC3",
                        "normalize");
}

TEST(LinearBlend, ContractErrorsLeaveTheResultAlone)
{
    const cv::Size size(8, 6);
    const cv::Mat img(size, CV_8UC3, cv::Scalar::all(1)), m(size, CV_8UC1, cv::Scalar(255));
    const std::string types =
        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && alpha1.data && "
        "alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 && mask1.data && mask1.type() == "
        "CV_8UC1 && mask2.data && mask2.type() == CV_8UC1";
    const std::string sizes = "size == image2.size() && size == mask1.size() && size == mask2.size()";
    // The result is prefilled with 9 so the final count shows that neither failing call (a CV_8UC3
    // mask1, then a 3x3 image2) wrote to it; reshape(1) lets != compare every channel.
    cv::Mat result(size, CV_8UC3, cv::Scalar::all(9));
    expectContractError([&] { linearBlend(img, img, m, m, cv::Mat(size, CV_8UC3), m, 2, result); }, types,
                        "linearBlend");
    expectContractError([&] { linearBlend(img, cv::Mat(3, 3, CV_8UC3), m, m, m, m, 2, result); }, sizes, "linearBlend");
    EXPECT_EQ(cv::countNonZero(result.reshape(1) != 9), 0);
}
