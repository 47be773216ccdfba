/*
 * Tests the SIFT detector through detectKeyPoints, called with an image index, an image, a
 * progress value and an optional dialog. Synthetic Gaussian blobs must yield a key point at their
 * centre and scale, repeated runs must agree exactly, descriptors must be non-negative and of unit
 * length, and turning an image by 90 degrees must give matching key points. Featureless, too
 * small, null or missing images give none, only the red byte of a pixel is read, and a passed
 * dialog ends at the given progress value.
 */
#include "calib/sift/Sift.h"

#include "calib/sift_test_images.h"

#include <gtest/gtest.h>

#include <QProgressDialog>

#include <cmath>
#include <limits>

using libsift::KeyPointPtr;
using libsift::detectKeyPoints;

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The difference is folded into [-pi, pi] before taking its magnitude: a - b = 6 becomes 6 - 2 pi,
// about -0.283, and gives 0.283.
double angleDifference(double a, double b)
{
    double d = std::fmod(a - b, 2 * kPi);
    if (d > kPi)
        d -= 2 * kPi;
    if (d < -kPi)
        d += 2 * kPi;
    return std::fabs(d);
}

// Euclidean distance over a's descriptor length, so b's descriptor must be at least as long.
double descriptorDistance(const libsift::KeyPoint& a, const libsift::KeyPoint& b)
{
    double s = 0;
    for (size_t i = 0; i < a.descriptor.size(); ++i)
        s += (a.descriptor[i] - b.descriptor[i]) * (a.descriptor[i] - b.descriptor[i]);
    return std::sqrt(s);
}

} // namespace

TEST(SiftDetector, GaussianBlobGivesKeyPointAtItsCentreWithItsScale)
{
    struct Case
    {
        double x, y, sigma, amplitude;
    };
    // Bright and dark blobs found in the first, second and third octave.
    const Case cases[] = {
        {48.3, 40.7, 2.5, 120}, {60.5, 52.25, 5.0, -120}, {64.2, 70.6, 9.0, 110},
        {70.8, 57.4, 3.5, -90},
    };
    for (const Case& blob : cases)
    {
        SCOPED_TRACE(testing::Message() << "blob sigma " << blob.sigma << " amplitude "
                                        << blob.amplitude);
        // A grey 128 background plus a Gaussian of the case's sigma and amplitude, centred at
        // fractional positions so sub-pixel placement is tested.
        const QImage image = sifttest::greyImage(128, 128, [&](int x, int y) {
            const double d2 = (x - blob.x) * (x - blob.x) + (y - blob.y) * (y - blob.y);
            return 128 + blob.amplitude * std::exp(-d2 / (2 * blob.sigma * blob.sigma));
        });
        const auto keyPoints = detectKeyPoints(0, &image, 0, nullptr);
        ASSERT_FALSE(keyPoints.empty());
        KeyPointPtr nearest;
        double best = std::numeric_limits<double>::max();
        for (const auto& kp : keyPoints)
        {
            const double d = std::hypot(kp->x - blob.x, kp->y - blob.y);
            if (d < best)
            {
                best = d;
                nearest = kp;
            }
        }
        // The nearest key point must lie within 0.2 pixels of the centre and its scale within 20
        // percent of sigma.
        EXPECT_LT(best, 0.2);
        EXPECT_NEAR(nearest->scale / blob.sigma, 1.0, 0.2);
    }
}

TEST(SiftDetector, DetectionIsRepeatableAndFillsEveryField)
{
    const QImage image = sifttest::texturedImage(160, 120, 7);
    // Both runs pass index 5, which every key point must carry; posX and posY must equal x and y
    // widened to double.
    const auto first = detectKeyPoints(5, &image, 0, nullptr);
    const auto second = detectKeyPoints(5, &image, 0, nullptr);
    ASSERT_GT(first.size(), 50u);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        const libsift::KeyPoint& a = *first[i];
        const libsift::KeyPoint& b = *second[i];
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.scale, b.scale);
        EXPECT_EQ(a.orientation, b.orientation);
        EXPECT_EQ(a.descriptor, b.descriptor);
        EXPECT_EQ(a.imageIndex, 5);
        EXPECT_EQ(a.posX, static_cast<double>(a.x));
        EXPECT_EQ(a.posY, static_cast<double>(a.y));
    }
}

TEST(SiftDetector, DescriptorsHaveUnitLengthAndKeyPointsLieInTheImage)
{
    const QImage image = sifttest::texturedImage(200, 150, 11);
    const auto keyPoints = detectKeyPoints(0, &image, 0, nullptr);
    ASSERT_GT(keyPoints.size(), 50u);
    for (const auto& kp : keyPoints)
    {
        double sum = 0;
        for (double v : kp->descriptor)
        {
            EXPECT_GE(v, 0.0);
            sum += v * v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        EXPECT_GE(kp->x, 0.0f);
        EXPECT_LT(kp->x, 200.0f);
        EXPECT_GE(kp->y, 0.0f);
        EXPECT_LT(kp->y, 150.0f);
        // Scales must exceed 1 and orientations must lie within [-pi, pi] up to a small slack.
        EXPECT_GT(kp->scale, 1.0);
        EXPECT_LE(std::fabs(kp->orientation), kPi + 1e-5);
    }
}

TEST(SiftDetector, ImageTurnedBy90DegreesGivesMatchingKeyPoints)
{
    const int width = 161;
    const int height = 121;
    const QImage image = sifttest::texturedImage(width, height, 3);
    const QImage turned = sifttest::rotatedClockwise(image);
    const auto original = detectKeyPoints(0, &image, 0, nullptr);
    const auto rotated = detectKeyPoints(1, &turned, 0, nullptr);
    ASSERT_GT(original.size(), 50u);

    int found = 0;
    for (const auto& kp : original)
    {
        // (x, y) goes to (height - 1 - y, x); directions turn clockwise by 90 degrees.
        const double ex = height - 1 - kp->y;
        const double ey = kp->x;
        for (const auto& other : rotated)
        {
            // A match needs position within half a pixel, scale within 5 percent, orientation
            // lowered by pi / 2 and descriptor distance under 0.3; over 90 percent of the original
            // key points must find one.
            if (std::hypot(other->x - ex, other->y - ey) < 0.5 &&
                std::fabs(other->scale / kp->scale - 1) < 0.05 &&
                angleDifference(other->orientation, kp->orientation - kPi / 2) < 0.05 &&
                descriptorDistance(*other, *kp) < 0.3)
            {
                ++found;
                break;
            }
        }
    }
    EXPECT_GT(found, static_cast<int>(original.size() * 0.9))
        << found << " of " << original.size();
}

TEST(SiftDetector, ImagesWithoutStructureOrTooSmallGiveNoKeyPoints)
{
    struct Case
    {
        const char* name;
        QImage image;
    };
    // Images only 12 pixels on one side, a 13 by 13 image, a uniform grey image and a null image
    // must all give an empty result, as must a null pointer.
    const Case cases[] = {
        {"12 rows", sifttest::texturedImage(1000, 12, 1)},
        {"12 columns", sifttest::texturedImage(12, 1000, 2)},
        {"13 x 13", sifttest::texturedImage(13, 13, 3)},
        {"uniform", sifttest::greyImage(64, 48, [](int, int) { return 90; })},
        {"null image", QImage()},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(detectKeyPoints(0, &c.image, 0, nullptr).empty()) << c.name;
    EXPECT_TRUE(detectKeyPoints(0, nullptr, 0, nullptr).empty());
}

TEST(SiftDetector, ReadsTheRedByteOfOtherFormats)
{
    const QImage rgb = sifttest::texturedImage(96, 80, 21);
    // The greyscale copy and the copy whose green and blue bytes are replaced by 7 and 250 must
    // both give the same descriptors, key point by key point, as the original.
    QImage grey = rgb.convertToFormat(QImage::Format_Grayscale8);
    // Other colour bytes are ignored.
    QImage red = rgb.copy();
    for (int y = 0; y < red.height(); ++y)
        for (int x = 0; x < red.width(); ++x)
            red.setPixel(x, y, qRgb(qRed(rgb.pixel(x, y)), 7, 250));
    const auto expected = detectKeyPoints(0, &rgb, 0, nullptr);
    ASSERT_FALSE(expected.empty());
    for (const QImage* image : {&grey, &red})
    {
        const auto got = detectKeyPoints(0, image, 0, nullptr);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i]->descriptor, expected[i]->descriptor);
    }
}

TEST(SiftDetector, SetsTheDialogToTheProgressValue)
{
    // QProgressDialog is a widget and needs a QApplication before it is built.
    sifttest::ensureApplication();
    QProgressDialog dialog("", "Cancel", 0, 100);
    const QImage image = sifttest::texturedImage(64, 64, 5);
    detectKeyPoints(0, &image, 17, &dialog);
    EXPECT_EQ(dialog.value(), 17);
}
