/*
 * Checks serialBlend, which adds one camera's image and mask at a time to a running panorama image
 * and coverage mask, across the seam modes and blend types listed by allModes. A shared Rig
 * supplies three overlapping cameras, and each test feeds them in order, so later calls see the
 * coverage left by earlier ones. The tests snapshot the panorama before each call and count
 * changed pixels inside masks built around it. Other tests cover containment, out-of-range
 * options, tiny overlaps and argument checks.
 */
#include "engine/blend/SerialBlend.h"

#include "support/ExpectCvError.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Three cameras of a 256 x 128 panorama, the last running over the right edge onto the left
// one; each sees the same textured scene at its own brightness.
struct Rig
{
    static constexpr int width = 256, height = 128;
    std::vector<cv::Mat> images, masks;

    Rig()
    {
        cv::Mat scene(height, width, CV_8UC3);
        // A fixed seed keeps the scene, and so every blend result, the same from run to run.
        cv::RNG rng(99);
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(scene, scene, cv::Size(7, 7), 2.0);
        const double gains[] = {0.9, 1.0, 1.1};
        // Neighbouring cameras overlap by 20 columns: cameras 0 and 1 in x 90 to 109, cameras 1
        // and 2 in x 180 to 199, and cameras 2 and 0 in x 0 to 19 through camera 2's second
        // rectangle.
        const std::vector<std::vector<cv::Rect>> areas = {
            {cv::Rect(0, 10, 110, 110)}, {cv::Rect(90, 5, 110, 105)}, {cv::Rect(180, 20, 76, 108), cv::Rect(0, 20, 20, 108)}};
        for (int i = 0; i < 3; i++)
        {
            cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
            for (const cv::Rect& r : areas[i])
                mask(r).setTo(255);
            cv::Mat image(height, width, CV_8UC3, cv::Scalar(0));
            // The gain product saturates to 8 bits, and the masked copy leaves each image black
            // outside its own area.
            cv::Mat(scene * gains[i]).copyTo(image, mask);
            images.push_back(image);
            masks.push_back(mask);
        }
    }
};

// Every set built here shares linearRadius 20, maxLevels 16 and minSize 2.
BlendParam param(int seamMode, int blendType, int seamSearchMode = 1, int seamScale = 8, int refine = 1,
                 double roiRatio = 0.75)
{
    BlendParam p;
    p.seamMode = seamMode;
    p.blendType = blendType;
    p.linearRadius = 20;
    p.maxLevels = 16;
    p.minSize = 2;
    p.seamScale = seamScale;
    p.seamSearchMode = seamSearchMode;
    p.refineSeam = refine;
    p.roiRatio = roiRatio;
    return p;
}

// Goes into SCOPED_TRACE so a failing check names its option set; maxLevels and minSize are left
// out.
std::string describe(const BlendParam& p)
{
    return "seam " + std::to_string(p.seamMode) + " blend " + std::to_string(p.blendType) + " search " +
           std::to_string(p.seamSearchMode) + " scale " + std::to_string(p.seamScale) + " refine " +
           std::to_string(p.refineSeam) + " radius " + std::to_string(p.linearRadius) + " ratio " +
           std::to_string(p.roiRatio);
}

// For camera 1's box (90, 5, 110, 105) this gives (82, -3, 126, 121), clipped to (82, 0, 126,
// 118); camera 2's wrapped mask spans the full width, so its box does too.
cv::Rect grownRect(const cv::Mat& m)
{
    cv::Rect r = cv::boundingRect(m);
    return cv::Rect(r.x - 8, r.y - 8, r.width + 16, r.height + 16) & cv::Rect(0, 0, m.cols, m.rows);
}

int differentPixels(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::Mat any;
    // Sums the channel differences into one saturated 8-bit channel, so a difference in any
    // channel leaves it nonzero.
    cv::transform(d, any, cv::Matx13f(1, 1, 1));
    return cv::countNonZero((any > 0) & where);
}

const std::vector<BlendParam> allModes()
{
    // Brace-initialised in BlendParam's field declaration order, so its values do not follow
    // param()'s argument order.
    BlendParam preview{1, 2, 125, 16, 2, 8, 8, 1, 0.75};
    // The two param(2, 0, ...) sets differ only in roiRatio, 0.75 against 0.0.
    return {param(0, 0), param(0, 1), param(0, 2), param(1, 0), param(1, 1), param(1, 2),
            param(2, 0, 1, 8, 1, 0.75), param(2, 0, 1, 8, 1, 0.0), param(2, 1, 8, 4, 0), param(2, 2, 8, 8, 1), preview};
}

TEST(SerialBlend, CoverageGrowsAndNothingOutsideTheWorkAreaChanges)
{
    Rig rig;
    for (const BlendParam& p : allModes())
    {
        SCOPED_TRACE(describe(p));
        // whatever lies under the empty coverage must survive where the blend does not reach
        cv::Mat blendImage(Rig::height, Rig::width, CV_8UC3);
        // Noise rather than black under the empty coverage makes any stray write visible.
        cv::RNG(5).fill(blendImage, cv::RNG::UNIFORM, 0, 256);
        cv::Mat blendMask(Rig::height, Rig::width, CV_8UC1, cv::Scalar(0));
        cv::Mat expectedUnion = blendMask.clone();
        for (int i = 0; i < 3; i++)
        {
            SCOPED_TRACE(i);
            const cv::Mat before = blendImage.clone(), maskBefore = blendMask.clone();
            serialBlend(p, rig.images[i], rig.masks[i], blendImage, blendMask);
            expectedUnion |= rig.masks[i];
            EXPECT_EQ(cv::countNonZero(blendMask != expectedUnion), 0);

            cv::Mat untouched(Rig::height, Rig::width, CV_8UC1, cv::Scalar(255));
            // Without a seam the whole new coverage may change; with one, the first call may
            // change only its own mask, and later calls only the union of the grown boxes around
            // the new mask and the old coverage.
            if (p.seamMode == 0)
                untouched.setTo(0, blendMask);
            else if (i == 0)
                untouched.setTo(0, rig.masks[i]);
            else
            {
                cv::Rect roi = grownRect(rig.masks[i]) | grownRect(maskBefore);
                untouched(roi).setTo(0);
            }
            EXPECT_EQ(differentPixels(blendImage, before, untouched), 0);

            // with a seam the first image lands as it is; pasting keeps one of the two values
            if ((i == 0 && p.seamMode != 0) || p.blendType == 0)
            {
                // At i == 0 maskBefore is empty, so mine is the whole mask and old is empty.
                cv::Mat mine = rig.masks[i] & ~maskBefore, old = maskBefore & ~rig.masks[i];
                EXPECT_EQ(differentPixels(blendImage, rig.images[i], mine), 0);
                if (p.seamMode != 0)
                {
                    EXPECT_EQ(differentPixels(blendImage, before, old), 0);
                    cv::Mat both = rig.masks[i] & maskBefore;
                    cv::Mat oldHere, newHere;
                    cv::Mat d1, d2;
                    cv::absdiff(blendImage, before, d1);
                    cv::absdiff(blendImage, rig.images[i], d2);
                    cv::transform(d1, oldHere, cv::Matx13f(1, 1, 1));
                    cv::transform(d2, newHere, cv::Matx13f(1, 1, 1));
                    // Every overlap pixel must equal either the old panorama or the new image, so
                    // pasting along a seam never mixes the two sources.
                    EXPECT_EQ(cv::countNonZero((oldHere > 0) & (newHere > 0) & both), 0);
                }
            }
        }
    }
}

TEST(SerialBlend, WholeContainmentShortcuts)
{
    Rig rig;
    cv::Mat inner(Rig::height, Rig::width, CV_8UC1, cv::Scalar(0));
    // x 20 to 59, y 30 to 69 lies within camera 0's area, x 0 to 109, y 10 to 119.
    inner(cv::Rect(20, 30, 40, 40)).setTo(255);
    for (int seamMode : {1, 2})
    {
        SCOPED_TRACE(seamMode);
        BlendParam p = param(seamMode, 2);
        cv::Mat blendImage(Rig::height, Rig::width, CV_8UC3, cv::Scalar(0)), blendMask(Rig::height, Rig::width, CV_8UC1, cv::Scalar(0));
        serialBlend(p, rig.images[0], rig.masks[0], blendImage, blendMask);

        // a mask that lies wholly inside the coverage changes nothing
        cv::Mat image = rig.images[1].clone();
        // A constant colour shows any pixel the call writes; the clone only supplies size and
        // type.
        image.setTo(cv::Scalar(1, 2, 3));
        const cv::Mat keptImage = blendImage.clone(), keptMask = blendMask.clone();
        serialBlend(p, image, inner, blendImage, blendMask);
        EXPECT_EQ(differentPixels(blendImage, keptImage, cv::Mat(Rig::height, Rig::width, CV_8UC1, cv::Scalar(255))), 0);
        EXPECT_EQ(cv::countNonZero(blendMask != keptMask), 0);

        // a mask that holds all of the coverage replaces the panorama inside it
        cv::Mat outer(Rig::height, Rig::width, CV_8UC1, cv::Scalar(0));
        // Columns 0 to 149 over the full height contain camera 0's area, the only coverage so far.
        outer(cv::Rect(0, 0, 150, 128)).setTo(255);
        serialBlend(p, image, outer, blendImage, blendMask);
        EXPECT_EQ(differentPixels(blendImage, image, outer), 0);
        EXPECT_EQ(differentPixels(blendImage, keptImage, ~outer), 0);
        EXPECT_EQ(cv::countNonZero(blendMask != outer), 0);
    }
}

// Returns only the image, so two option sets can be compared by their final pixels.
cv::Mat blendAll(const Rig& rig, const BlendParam& p)
{
    cv::Mat blendImage(Rig::height, Rig::width, CV_8UC3, cv::Scalar(0)), blendMask(Rig::height, Rig::width, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 3; i++)
        serialBlend(p, rig.images[i], rig.masks[i], blendImage, blendMask);
    return blendImage;
}

TEST(SerialBlend, OutOfRangeOptionsActLikeTheirReplacements)
{
    Rig rig;
    struct Case
    {
        std::string name;
        BlendParam given, same;
    };
    BlendParam base = param(2, 2, 8, 8, 1);
    auto with = [&](auto change) {
        BlendParam p = base;
        change(p);
        return p;
    };
    // Each given set must blend without throwing and produce exactly the pixels of the set beside
    // it.
    const std::vector<Case> cases = {
        {"blend type 7", with([](BlendParam& p) { p.blendType = 7; }), base},
        {"seam mode 5", with([](BlendParam& p) { p.seamMode = 5; }), base},
        {"seam mode -1", with([](BlendParam& p) { p.seamMode = -1; }), base},
        {"max levels 0", with([](BlendParam& p) { p.maxLevels = 0; }), base},
        {"min size 1", with([](BlendParam& p) { p.minSize = 1; }), base},
        {"min size 65", with([](BlendParam& p) { p.minSize = 65; }), base},
        // a coarse cut needs a reduction of 2 or more
        {"seam scale 1", with([](BlendParam& p) { p.seamScale = 1; }), base},
        {"seam scale 0", with([](BlendParam& p) { p.seamScale = 0; }), base},
        {"seam scale 33", with([](BlendParam& p) { p.seamScale = 33; }), base},
        {"search mode 40", with([](BlendParam& p) { p.seamSearchMode = 40; }), base},
        {"linear radius -1", param(1, 1), param(1, 1)},
    };
    // Cases are taken by value, so the patch below touches only this copy; param() always sets
    // radius 20, hence the adjustment here.
    for (Case c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.name == "linear radius -1")
        {
            c.given.linearRadius = -1;
            // A negative radius must give the same output as a radius of 100.
            c.same.linearRadius = 100;
        }
        cv::Mat a, b;
        ASSERT_NO_THROW(a = blendAll(rig, c.given));
        b = blendAll(rig, c.same);
        EXPECT_EQ(differentPixels(a, b, cv::Mat(a.size(), CV_8UC1, cv::Scalar(255))), 0);
    }
}

TEST(SerialBlend, LargeSeamScaleOnSmallOverlap)
{
    // overlaps of 3 x 3 pixels (a 19 x 19 rectangle once grown) and of a 2-row panorama
    struct Case
    {
        cv::Size size;
        cv::Rect a, b;
    };
    // Overlaps are x 57 to 59, y 37 to 39 in the first case and x 30 to 39 on both rows in the
    // second.
    for (Case c : {Case{cv::Size(128, 96), cv::Rect(0, 0, 60, 40), cv::Rect(57, 37, 60, 40)},
                   Case{cv::Size(64, 2), cv::Rect(0, 0, 40, 2), cv::Rect(30, 0, 34, 2)}})
    {
        SCOPED_TRACE(c.size);
        cv::Mat scene(c.size, CV_8UC3);
        cv::RNG(3).fill(scene, cv::RNG::UNIFORM, 0, 256);
        cv::Mat m1(c.size, CV_8UC1, cv::Scalar(0)), m2 = m1.clone();
        m1(c.a).setTo(255);
        m2(c.b).setTo(255);
        cv::Mat blendImage(c.size, CV_8UC3, cv::Scalar(0)), blendMask(c.size, CV_8UC1, cv::Scalar(0));
        BlendParam p = param(2, 0, 8, 32, 1);
        serialBlend(p, scene, m1, blendImage, blendMask);
        // Adding 20 sets the second camera's pixels apart from the first's, except where all three
        // channels saturate.
        cv::Mat other = scene + cv::Scalar(20, 20, 20);
        ASSERT_NO_THROW(serialBlend(p, other, m2, blendImage, blendMask));
        EXPECT_EQ(cv::countNonZero(blendMask != (m1 | m2)), 0);
        // Outside the overlap each camera's pixels must land unchanged, whatever the seam does
        // inside it.
        EXPECT_EQ(differentPixels(blendImage, scene, m1 & ~m2), 0);
        EXPECT_EQ(differentPixels(blendImage, other, m2 & ~m1), 0);
    }
}

TEST(SerialBlend, ContractErrors)
{
    cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1)), mask(8, 8, CV_8UC1, cv::Scalar(255));
    cv::Mat blendImage(8, 8, CV_8UC3, cv::Scalar(0)), blendMask(8, 8, CV_8UC1, cv::Scalar(0));
    cv::Mat wrongMask(8, 9, CV_8UC1, cv::Scalar(255)), wrongImage(8, 8, CV_8UC4, cv::Scalar(0));
    // Types are checked before sizes, so a 9-column mask of the right type fails only the size
    // condition.
    const std::string types = "image.data && image.type() == CV_8UC3 && mask.data && mask.type() == CV_8UC1 && blendImage.data && blendImage.type() == CV_8UC3 && blendMask.data && blendMask.type() == CV_8UC1";
    const std::string sizes = "mask.size() == imageSize && blendImage.size() == imageSize && blendMask.size() == imageSize";
    BlendParam p = param(2, 2);
    expectContractError([&] { serialBlend(p, wrongImage, mask, blendImage, blendMask); }, types, "serialBlend");
    expectContractError([&] { serialBlend(p, image, mask, wrongImage, blendMask); }, types, "serialBlend");
    expectContractError([&] { serialBlend(p, image, wrongMask, blendImage, blendMask); }, sizes, "serialBlend");
    // The failed calls must not write to either panorama matrix.
    EXPECT_EQ(cv::countNonZero(blendMask), 0);
    // reshape(1) gives countNonZero the single-channel view it needs.
    EXPECT_EQ(cv::countNonZero(blendImage.reshape(1)), 0);
}

} // namespace
