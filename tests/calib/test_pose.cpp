/*
 * Checks the drag-to-rotate pose helper, the angle and matrix conversions and the equirectangular
 * resampler. AdjustPose takes an image size, then a beginDrag, dragTo and endDrag sequence: dragTo
 * returns the rotation for the current cursor, endDrag returns the three poseMatrix angles of the
 * accumulated pose, and the next drag composes onto it. poseMatrix and poseAngles convert between
 * angles and matrices, and rotateEquirectImage resamples an 8-bit three-channel panorama through a
 * rotation matrix.
 */
#include "calib/pose/AdjustPose.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Largest absolute element difference between the two matrices.
double maxDiff(const cv::Matx33d& a, const cv::Matx33d& b)
{
    return cv::norm(a - b, cv::NORM_INF);
}

// Only the first poseMatrix angle is set; the tests treat it as a turn about the vertical axis.
cv::Matx33d rotY(double a)
{
    return poseMatrix(a, 0, 0);
}

TEST(AdjustPose, DoesNothingWithoutAUsableSize)
{
    // An empty size, a zero width, a zero height and a negative width all leave the helper inert:
    // the press is ignored with pressX at 0, the drag returns the identity and endDrag returns
    // zero angles.
    const cv::Size sizes[] = {cv::Size(), cv::Size(0, 480), cv::Size(640, 0), cv::Size(-640, 320)};
    for (const cv::Size& size : sizes)
    {
        AdjustPose pose;
        pose.setImageSize(size);
        pose.beginDrag(cv::Point(10, 10));
        EXPECT_EQ(pose.pressX, 0);
        EXPECT_EQ(maxDiff(pose.dragTo(cv::Point(200, 100)), cv::Matx33d::eye()), 0.0);
        EXPECT_EQ(pose.endDrag(), cv::Vec3d(0, 0, 0));
    }
}

TEST(AdjustPose, QuarterWidthDragTurnsYawByAQuarterTurn)
{
    AdjustPose pose;
    pose.setImageSize(cv::Size(640, 320));
    pose.beginDrag(cv::Point(100, 160));
    // A 160-pixel drag across a 640-pixel width is a quarter of 360 degrees, pi / 2.
    EXPECT_LT(maxDiff(pose.dragTo(cv::Point(260, 160)), rotY(kPi / 2)), 1e-12);
    const cv::Vec3d first = pose.endDrag();
    EXPECT_NEAR(first[0], kPi / 2, 1e-12);
    EXPECT_NEAR(first[1], 0, 1e-12);
    EXPECT_NEAR(first[2], 0, 1e-12);

    // The next drag starts from where the last one ended.
    pose.beginDrag(cv::Point(300, 40));
    // The same 160 pixels on another row add a second quarter turn; at pi the sign of the
    // recovered angle is ambiguous, so only its magnitude is compared.
    EXPECT_LT(maxDiff(pose.dragTo(cv::Point(460, 40)), rotY(kPi / 2) * rotY(kPi / 2)), 1e-12);
    EXPECT_NEAR(std::fabs(pose.endDrag()[0]), kPi, 1e-9);
}

TEST(AdjustPose, StillOrOutsideCursorKeepsThePose)
{
    AdjustPose pose;
    pose.setImageSize(cv::Size(640, 320));
    pose.beginDrag(cv::Point(320, 100));
    const cv::Matx33d tilted = pose.dragTo(cv::Point(330, 180));
    EXPECT_GT(maxDiff(tilted, cv::Matx33d::eye()), 0.1);
    // x of -1 or 640 and y of 320 lie one pixel past the edges; dragging there returns the last
    // pose unchanged.
    const cv::Point outside[] = {cv::Point(-1, 100), cv::Point(640, 100), cv::Point(100, 320)};
    for (const cv::Point& p : outside)
        EXPECT_EQ(maxDiff(pose.dragTo(p), tilted), 0.0);
    pose.endDrag();
    pose.beginDrag(cv::Point(50, 50));
    // Pressing and dragging at the same point adds no movement, so the tilt kept by endDrag is
    // returned exactly.
    EXPECT_EQ(maxDiff(pose.dragTo(cv::Point(50, 50)), tilted), 0.0);
    // A press outside the preview keeps the old press point.
    pose.beginDrag(cv::Point(700, 50));
    EXPECT_EQ(pose.pressX, 50);
}

TEST(AdjustPose, VerticalDragTurnsPressPointOntoCursorRow)
{
    AdjustPose pose;
    pose.setImageSize(cv::Size(640, 320));
    pose.beginDrag(cv::Point(400, 120));
    const cv::Matx33d r = pose.dragTo(cv::Point(400, 200));
    // Both directions come from the same 640 by 320 preview, with 320 and 160 as its half sizes.
    const cv::Vec3d p = equirectDirection(400, 120, 320, 160);
    const cv::Vec3d q = equirectDirection(400, 200, 320, 160);
    // The rotation carries the press direction exactly onto the cursor direction, and a
    // determinant of 1 shows it is a proper rotation without reflection.
    EXPECT_LT(cv::norm(r * p - q), 1e-12);
    EXPECT_NEAR(cv::determinant(r), 1.0, 1e-12);
}

TEST(PoseAngles, InvertPoseMatrixIncludingThePoles)
{
    const cv::Vec3d cases[] = {{0.3, -0.2, 0.1}, {-2.9, 1.2, -3.0}, {1.0, kPi / 2, 0.4}, {-0.5, -kPi / 2, 0.7},
                               {0, 0, 0}};
    for (const cv::Vec3d& a : cases)
    {
        const cv::Matx33d m = poseMatrix(a[0], a[1], a[2]);
        const cv::Vec3d back = poseAngles(m);
        EXPECT_LT(maxDiff(poseMatrix(back[0], back[1], back[2]), m), 1e-12) << a;
        // At pitch of plus or minus pi / 2, yaw and roll act on the same axis, so poseAngles sets
        // roll to 0 and returns the pitch as given; only the rebuilt matrix is compared with the
        // input there.
        if (std::fabs(std::fabs(a[1]) - kPi / 2) < 1e-15)
        {
            EXPECT_EQ(back[2], 0.0);
            EXPECT_EQ(back[1], a[1]);
        }
        else
            EXPECT_LT(cv::norm(back - a), 1e-12) << a;
    }
}

cv::Mat randomImage(int w, int h)
{
    cv::Mat img(h, w, CV_8UC3);
    // The fixed seed 7 gives the same image on every run.
    cv::RNG rng(7);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    return img;
}

TEST(RotateEquirect, IdentityAndYawQuarterTurn)
{
    const cv::Mat src = randomImage(256, 128);
    cv::Mat same, turned;
    rotateEquirectImage(src, same, cv::Matx33d::eye());
    ASSERT_EQ(same.size(), src.size());
    ASSERT_EQ(same.type(), CV_8UC3);
    cv::Mat diff;
    cv::absdiff(same, src, diff);
    // The identity may differ from the source by at most one grey level of interpolation rounding.
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1.0);

    // At direction d the destination shows the source at Ry(pi/2) d: a quarter width to the right.
    rotateEquirectImage(src, turned, rotY(kPi / 2));
    int worst = 0;
    for (int y = 0; y < src.rows; y++)
        for (int x = 0; x < src.cols; x++)
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(turned.at<cv::Vec3b>(y, x)[c] - src.at<cv::Vec3b>(y, (x + 64) % 256)[c]));
    EXPECT_LE(worst, 1);
}

TEST(RotateEquirect, ColumnsWrapWithTenBitWeights)
{
    cv::Mat src(64, 128, CV_8UC3, cv::Scalar::all(0));
    src.col(127).setTo(cv::Scalar(200, 100, 40));
    cv::Mat dst;
    // Column 0 then samples at sx = -0.3: 308/1024 of the last column, 716/1024 of column 0.
    rotateEquirectImage(src, dst, rotY(-0.3 / 64 * kPi));
    const cv::Vec3b v = dst.at<cv::Vec3b>(32, 0);
    // 200, 100 and 40 times 308 / 1024 truncate to 60, 30 and 12; column 0 is black and adds
    // nothing.
    EXPECT_EQ(v, cv::Vec3b(200 * 308 / 1024, 100 * 308 / 1024, 40 * 308 / 1024));
}

TEST(RotateEquirect, ReusesDestinationAndRendersInPlace)
{
    const cv::Mat src = randomImage(128, 64);
    cv::Mat expected;
    rotateEquirectImage(src, expected, poseMatrix(0.4, 0.3, -0.2));
    cv::Mat dst(64, 128, CV_8UC3, cv::Scalar::all(9));
    // The address is kept to show that a destination of matching size and type is written into
    // rather than reallocated.
    const uchar* buffer = dst.data;
    rotateEquirectImage(src, dst, poseMatrix(0.4, 0.3, -0.2));
    EXPECT_EQ(dst.data, buffer);
    EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0.0);
    cv::Mat inPlace = src.clone();
    // Passing the same Mat as source and destination must give exactly the result of a separate
    // destination.
    rotateEquirectImage(inPlace, inPlace, poseMatrix(0.4, 0.3, -0.2));
    EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);

    // A four-channel source breaks the CV_8UC3 precondition and must raise a contract error naming
    // the check and the function.
    expectContractError([&] { rotateEquirectImage(cv::Mat(8, 16, CV_8UC4), dst, cv::Matx33d::eye()); },
                        "src.type() == CV_8UC3", "rotateEquirectImage");
}

TEST(RotateEquirect, PoleDirectionsPastUnitLengthAreClamped)
{
    // Row y holds the value y; a rotation a hair longer than unit length pushes the
    // polar directions' y component past 1.
    cv::Mat src(256, 512, CV_8UC3);
    for (int y = 0; y < src.rows; y++)
        src.row(y).setTo(cv::Scalar::all(y));
    cv::Mat dst;
    rotateEquirectImage(src, dst, cv::Matx33d::eye() * (1 + 1e-4));
    // Every output row must stay within two grey levels of its own index, including the top and
    // bottom rows where the overshoot occurs.
    for (int y = 0; y < dst.rows; y++)
    {
        double lo, hi;
        cv::minMaxLoc(dst.row(y).reshape(1), &lo, &hi);
        ASSERT_GE(lo, y - 2.0) << y;
        ASSERT_LE(hi, y + 2.0) << y;
    }
}

} // namespace
