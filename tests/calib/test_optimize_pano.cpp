/*
 * Recovers known camera rigs through the panorama optimiser and checks its helper steps.
 * rigControlPoints and patchControlPoints build control points by mapping shared panorama pixels
 * into each camera through the engine's lens transform. The end-to-end tests feed those points to
 * PanoAlgorithm in a fixed order: addImages, then groupImagesByComponent, then optimizePanorama or
 * optimizeBreadthFirst. The recovered lens and poses are then compared with the truth. Other tests
 * call the static helpers directly: lens and sanity flag choice, variable sets, the libpano13
 * description built by fillAlignInfo and freed by releaseAlignInfo, runOptimizer, removeImages and
 * estimateFieldOfView. The last tests check how the StitchingParamCalculation driver handles
 * rejected starts and fields of view the lens type cannot have.
 */
#include "calib/driver/StitchingParamCalculation.h"
#include "calib/optimize/FieldOfViewEstimate.h"
#include "calib/optimize/PanoAlgorithm.h"
#include "engine/params/PhotoParam.h"
#include "engine/warp/ZReproject.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "calib/model/Pano13Filter.h"

namespace
{

// The source image size, used as the crop, as the lens transform's source size and as the bound of
// the inside check.
const int kWidth = 640;
const int kHeight = 480;

struct Pose
{
    double yaw, pitch, roll;
};

// Always sets the full-frame fisheye type; ring overrides it afterwards for other lenses.
PhotoParam fisheye(const Pose& pose, double hfov)
{
    PhotoParam p;
    p.imageType = ImageTypeFullFrameFishEye;
    p.cropWidth = kWidth;
    p.cropHeight = kHeight;
    p.hfov = hfov;
    p.yaw = pose.yaw;
    p.pitch = pose.pitch;
    p.roll = pose.roll;
    return p;
}

// Control points between every pair of cameras: panorama pixels seen by both cameras,
// mapped into each frame through the engine's lens model, at most maxPerPair per pair.
std::vector<ControlPoint> rigControlPoints(const std::vector<PhotoParam>& cams, size_t maxPerPair)
{
    // The panorama is sampled every 7 pixels from offset (5, 3). That gives about 146 by 73
    // candidate pixels per camera pair.
    const int panoW = 1024, panoH = 512;
    std::vector<LensTransform> lens(cams.size());
    for (size_t i = 0; i < cams.size(); ++i)
        setupLensTransform(lens[i], cams[i], panoW, panoH, kWidth, kHeight);
    // Keeps points at least 4 pixels inside the frame, so no point sits on the border.
    auto inside = [](double x, double y) { return x >= 4 && y >= 4 && x < kWidth - 4 && y < kHeight - 4; };

    std::vector<ControlPoint> points;
    for (size_t a = 0; a < cams.size(); ++a)
    {
        for (size_t b = a + 1; b < cams.size(); ++b)
        {
            std::vector<ControlPoint> pair;
            for (int row = 3; row < panoH; row += 7)
            {
                for (int col = 5; col < panoW; col += 7)
                {
                    ControlPoint cp;
                    // dstToSrc maps a panorama pixel back into a camera. A pixel both cameras see
                    // therefore gives an exact match between them.
                    lens[a].dstToSrc(cp.xA, cp.yA, col, row);
                    lens[b].dstToSrc(cp.xB, cp.yB, col, row);
                    if (!inside(cp.xA, cp.yA) || !inside(cp.xB, cp.yB))
                        continue;
                    cp.imageA = static_cast<uint32_t>(a);
                    cp.imageB = static_cast<uint32_t>(b);
                    cp.active = 1;
                    pair.push_back(cp);
                }
            }
            // The step size caps each pair at maxPerPair. For example, 250 points with a cap of 60
            // give a step of 5 and keep 50 points. Fewer points than the cap give a step of 1 and
            // keep them all, and an empty pair adds nothing.
            const size_t step = pair.size() / maxPerPair + 1;
            for (size_t k = 0; k < pair.size(); k += step)
                points.push_back(pair[k]);
        }
    }
    return points;
}

// Points of every pair from one patch of its overlap, as RANSAC hands them over: the
// pick-th of the pair's points (spread by a large prime) is the centre, and the points
// within radius pixels of it in image A are thinned to at most maxPerPair.
std::vector<ControlPoint> patchControlPoints(const std::vector<PhotoParam>& cams, size_t maxPerPair,
                                             double radius, size_t pick)
{
    // With a cap this large the step is 1, so every point of every pair is returned.
    const std::vector<ControlPoint> all = rigControlPoints(cams, 1000000);
    std::vector<ControlPoint> points;
    for (size_t a = 0; a < cams.size(); ++a)
    {
        for (size_t b = a + 1; b < cams.size(); ++b)
        {
            std::vector<ControlPoint> pair;
            for (const ControlPoint& cp : all)
                if (cp.imageA == a && cp.imageB == b)
                    pair.push_back(cp);
            if (pair.empty())
                continue;
            // Spreads the centre over the pair as pick changes. With 500 points, pick 0 takes
            // index 13 and pick 1 takes 7932 % 500 = 432.
            const ControlPoint centre = pair[(pick * 7919 + 13) % pair.size()];
            std::vector<ControlPoint> patch;
            for (const ControlPoint& cp : pair)
                if (std::hypot(cp.xA - centre.xA, cp.yA - centre.yA) <= radius)
                    patch.push_back(cp);
            // The same thinning as in rigControlPoints, so at most maxPerPair points are taken
            // from the patch.
            const size_t step = patch.size() / maxPerPair + 1;
            for (size_t k = 0; k < patch.size(); k += step)
                points.push_back(patch[k]);
        }
    }
    return points;
}

// Builds the rotation from angles in degrees as yaw about y, then pitch about x, then roll about
// z.
cv::Matx33d poseOf(double yaw, double pitch, double roll)
{
    const double k = 3.14159265358979323846 / 180;
    auto rx = [](double t) { return cv::Matx33d(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)); };
    auto ry = [](double t) { return cv::Matx33d(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)); };
    auto rz = [](double t) { return cv::Matx33d(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1); };
    return ry(yaw * k) * rx(pitch * k) * rz(roll * k);
}

// Gives the rotation angle from the trace, clamped so rounding cannot push acos outside its
// domain. The identity has trace 3 and gives 0 degrees.
double rotationDegrees(const cv::Matx33d& r)
{
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(r) - 1) / 2));
    return std::acos(c) * 180 / 3.14159265358979323846;
}

// Wraps the difference into [-180, 180] and returns its size. For 179 and -179, fmod gives 358,
// which wraps to -2, so the result is 2.
double angleDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return std::fabs(d);
}

// Image names "0", "1", …, which the group and removal checks look for.
std::vector<std::string> names(size_t n)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(std::to_string(i));
    return v;
}

} // namespace

// beta, shiftX and shiftY go into each PhotoParam and are expected back as the image's b, d and e
// terms.
struct RigCase
{
    const char* name;
    double hfov;
    double beta;
    double shiftX, shiftY;
    std::vector<Pose> poses;
};

class RigRecovery : public ::testing::TestWithParam<RigCase>
{
};

// Points made from known poses through the engine's lens model are optimised back to them.
TEST_P(RigRecovery, RecoversPosesAndLens)
{
    const RigCase& rig = GetParam();
    std::vector<PhotoParam> cams;
    for (const Pose& p : rig.poses)
    {
        cams.push_back(fisheye(p, rig.hfov));
        cams.back().beta = rig.beta;
        cams.back().shiftX = rig.shiftX;
        cams.back().shiftY = rig.shiftY;
    }
    const std::vector<ControlPoint> points = rigControlPoints(cams, 60);

    PanoAlgorithm alg;
    // Every run starts from a field of view of 150 degrees, whatever the true lens.
    alg.addImages(names(cams.size()), std::vector<CropRect>(cams.size(), {0, 0, kWidth, kHeight}), 150.0f,
                  ImageTypeFullFrameFishEye, points);
    alg.groupImagesByComponent();
    // All cameras must form one connected component before the whole rig can be optimised.
    ASSERT_EQ(alg.componentList().size(), 1u);
    alg.optimizePanorama();

    ASSERT_EQ(alg.pano.images.size(), cams.size());
    EXPECT_NEAR(alg.pano.images[0]->hfov, rig.hfov, 0.1);
    for (size_t i = 0; i < cams.size(); ++i)
    {
        const SrcPanoImg& img = *alg.pano.images[i];
        // the lens is shared: every image carries image 0's terms
        EXPECT_NEAR(img.hfov, rig.hfov, 0.1) << "image " << i;
        EXPECT_NEAR(img.b, rig.beta, 1e-3) << "image " << i;
        EXPECT_NEAR(img.d, rig.shiftX, 0.05) << "image " << i;
        EXPECT_NEAR(img.e, rig.shiftY, 0.05) << "image " << i;
        EXPECT_LT(angleDiff(img.yaw, rig.poses[i].yaw), 0.05) << "image " << i;
        EXPECT_LT(angleDiff(img.pitch, rig.poses[i].pitch), 0.05) << "image " << i;
        EXPECT_LT(angleDiff(img.roll, rig.poses[i].roll), 0.05) << "image " << i;
    }
    // The mean and maximum residuals must both stay below 0.1.
    EXPECT_LT(alg.errorMean, 0.1);
    EXPECT_LT(alg.errorMax, 0.1);
    EXPECT_GE(alg.errorMin, 0.0);
}

// Each case's name becomes the suffix of the instantiated test's name.
INSTANTIATE_TEST_SUITE_P(
    Rigs, RigRecovery,
    ::testing::Values(RigCase{"FourFisheyes", 170, 0, 0, 0, {{0, 0, 0}, {90, 4, -3}, {179, -5, 2}, {-88, 3, 5}}},
                      RigCase{"ThreeDistortedShifted", 190, -0.03, 6, -4, {{0, 0, 0}, {121, -6, 3}, {-118, 5, -4}}}),
    [](const ::testing::TestParamInfo<RigCase>& info) { return std::string(info.param.name); });

// The optimisation starts from the driver's default of 150 degrees whatever the lens, and
// the patch each pair's points come from is chance: every patch must give the same rig.
TEST(PanoOptimize, FisheyeRigsConvergeFromTheDefaultStartForEveryPatch)
{
    struct LensCase
    {
        double hfov;
        std::vector<Pose> poses;
    };
    // The third lens has six cameras, two of them pitched close to straight down and straight up.
    const LensCase cases[] = {
        {120, {{0, 2, -1}, {91, -3, 2}, {179, 4, 1}, {-88, -2, -3}}},
        {190, {{0, 2, -1}, {91, -3, 2}, {179, 4, 1}, {-88, -2, -3}}},
        {220, {{0, 1, 2}, {90, -3, -1}, {180, 2, 1}, {-90, 1, -3}, {30, -82, 4}, {-150, 84, -2}}},
    };
    for (const LensCase& lens : cases)
    {
        std::vector<PhotoParam> cams;
        for (const Pose& p : lens.poses)
            cams.push_back(fisheye(p, lens.hfov));
        for (size_t pick = 0; pick < 6; ++pick)
        {
            SCOPED_TRACE(::testing::Message() << "hfov " << lens.hfov << " patch " << pick);
            PanoAlgorithm alg;
            alg.addImages(names(cams.size()), std::vector<CropRect>(cams.size(), {0, 0, kWidth, kHeight}), 150.0f,
                          ImageTypeFullFrameFishEye, patchControlPoints(cams, 30, 40, pick));
            alg.groupImagesByComponent();
            ASSERT_EQ(alg.componentList().size(), 1u);
            alg.optimizePanorama();
            ASSERT_EQ(alg.pano.images.size(), cams.size());
            EXPECT_NEAR(alg.pano.images[0]->hfov, lens.hfov, 0.1);
            const SrcPanoImg& first = *alg.pano.images[0];
            // Poses are compared relative to camera 0, so a turn of the whole rig is not counted
            // as an error.
            const cv::Matx33d found0 = poseOf(first.yaw, first.pitch, first.roll);
            const cv::Matx33d true0 = poseOf(lens.poses[0].yaw, lens.poses[0].pitch, lens.poses[0].roll);
            double worst = 0;
            for (size_t i = 1; i < cams.size(); ++i)
            {
                const SrcPanoImg& img = *alg.pano.images[i];
                const cv::Matx33d foundRel = found0.t() * poseOf(img.yaw, img.pitch, img.roll);
                const cv::Matx33d trueRel = true0.t() * poseOf(lens.poses[i].yaw, lens.poses[i].pitch, lens.poses[i].roll);
                worst = std::max(worst, rotationDegrees(trueRel.t() * foundRel));
            }
            EXPECT_LT(worst, 0.05);
            EXPECT_LT(alg.errorMean, 0.1);
        }
    }
}

namespace
{

// A two-image project with one shared point, ready for a description.
void twoImages(PanoramaImage& pano, int projection = 3)
{
    for (int i = 0; i < 2; ++i)
    {
        SrcPanoImg img;
        img.fileName = std::to_string(i);
        img.width = kWidth;
        img.height = kHeight;
        img.projection = projection;
        img.hfov = 150;
        img.yaw = 10.0 * i;
        img.a = 0.1;
        img.b = 0.3;
        img.c = 0.05;
        img.d = 3;
        img.e = -2;
        pano.addImage(img);
    }
    ControlPoint cp;
    cp.imageA = 0;
    cp.imageB = 1;
    cp.xA = 600;
    cp.yA = 200;
    cp.xB = 40;
    cp.yB = 210;
    pano.setCtrlPoints({cp});
}

} // namespace

TEST(PanoOptimize, LensFlagChoice)
{
    // In every expected word bits 1, 2 and 16 are set. Rows three and four sit either side of a
    // boundary: a spread of 1.0 at 60 degrees drops bits 4 and 8, while 1.01 at 60.5 keeps both.
    struct
    {
        double q10, q90, firstFov;
        int flags;
    } cases[] = {
        {0.3, 1.5, 150, 1 | 2 | 4 | 8 | 16},
        {0.5, 1.4, 50, 1 | 2 | 16},
        {0.5, 1.5, 60, 1 | 2 | 16},
        {0.5, 1.51, 60.5, 1 | 2 | 4 | 8 | 16},
        {0.0, 1.2, 40, 1 | 2 | 4 | 16},
        {0.2, 0.4, 90, 1 | 2 | 8 | 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PanoAlgorithm::lensFlags(c.q10, c.q90, c.firstFov), c.flags) << c.q90 - c.q10 << " " << c.firstFov;
}

TEST(PanoOptimize, SanityChecksAfterLensStage)
{
    // In this table an implausible field of view clears 16, large a, b or c terms clear 4, and
    // large shifts d or e clear 8. Any such fault asks for a rerun.
    struct
    {
        const char* name;
        double hfov, a, b, c, d, e;
        int flagsIn;
        bool rerun;
        int flagsOut;
    } cases[] = {
        {"sound", 150, 0.1, -0.2, 0.05, 30, -40, 31, false, 31},
        {"hfov 0.5", 0.5, 0, 0, 0, 0, 0, 31, true, 31 & ~16},
        {"a 0.9", 150, 0.9, 0, 0, 0, 0, 31, true, 31 & ~4},
        {"c -0.85", 150, 0, 0, -0.85, 0, 0, 31, true, 31 & ~4},
        {"b 0.81", 150, 0, 0.81, 0, 0, 0, 31, true, 31 & ~4},
        {"d 2500", 150, 0, 0, 0, 2500, 0, 31, true, 31 & ~8},
        {"e -2001", 150, 0, 0, 0, 0, -2001, 31, true, 31 & ~8},
        {"a 0.9 without its flag", 150, 0.9, 0, 0, 0, 0, 19, true, 19},
    };
    for (const auto& c : cases)
    {
        // Image 0 is a sound 150-degree image, so only the second image carries the fault.
        PanoramaImage pano;
        SrcPanoImg good;
        good.hfov = 150;
        pano.addImage(good);
        SrcPanoImg img;
        img.hfov = c.hfov;
        img.a = c.a;
        img.b = c.b;
        img.c = c.c;
        img.d = c.d;
        img.e = c.e;
        pano.addImage(img);
        int flags = c.flagsIn;
        EXPECT_EQ(PanoAlgorithm::sanityFlags(flags, pano), c.rerun) << c.name;
        EXPECT_EQ(flags, c.flagsOut) << c.name;
    }
    // both faults of one run take out both flags
    PanoramaImage pano;
    SrcPanoImg small, bent;
    small.hfov = 0.5;
    bent.hfov = 150;
    bent.a = 0.9;
    pano.addImage(small);
    pano.addImage(bent);
    int flags = 31;
    EXPECT_TRUE(PanoAlgorithm::sanityFlags(flags, pano));
    // 31 with 16 and 4 removed is 11.
    EXPECT_EQ(flags, 1 | 2 | 8);

    // a field of view beyond what the lens can have counts as one that collapsed
    struct
    {
        int projection;
        double hfov;
        bool rerun;
    } lenses[] = {{0, 185, true}, {0, 170, false}, {3, 185, false}, {2, 361, true}};
    for (const auto& l : lenses)
    {
        PanoramaImage model;
        SrcPanoImg img;
        img.projection = l.projection;
        img.hfov = l.hfov;
        model.addImage(img);
        int lensFlags = 31;
        EXPECT_EQ(PanoAlgorithm::sanityFlags(lensFlags, model), l.rerun) << l.projection << " " << l.hfov;
        EXPECT_EQ(lensFlags, l.rerun ? 31 & ~16 : 31) << l.projection << " " << l.hfov;
    }
}

TEST(PanoOptimize, VariableSetsOfFlagWord)
{
    PanoAlgorithm alg;
    for (int i = 0; i < 3; ++i)
        alg.pano.addImage(SrcPanoImg());
    // The result is stored on the project as well as returned. Image 0 is the anchor, so it gets
    // no yaw, pitch or roll.
    const auto vars = alg.buildOptimizeVariables(1 | 2 | 16);
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0], (std::set<std::string>{"b", "v"}));
    EXPECT_EQ(vars[1], (std::set<std::string>{"b", "p", "r", "v", "y"}));
    EXPECT_EQ(vars[2], vars[1]);
    EXPECT_EQ(alg.pano.optimizeVariables, vars);

    // 2047 sets the low eleven bits. Image 0 then has 18 variables and every other image 24, and
    // image 0 still lacks y, Eev and Er.
    const auto all = alg.buildOptimizeVariables(2047);
    EXPECT_EQ(all[0].count("Eev") + all[0].count("Er") + all[0].count("y"), 0u);
    EXPECT_EQ(all[1].size(), 24u);
    EXPECT_EQ(all[0].size(), 18u);
}

TEST(PanoOptimize, DescriptionOfProject)
{
    PanoramaImage pano;
    twoImages(pano);
    pano.images[0]->pitch = 2;
    pano.images[1]->roll = -3;
    pano.optimizeVariables[0] = {"v", "b", "a", "Eev", "y"};
    pano.optimizeVariables[1] = {"y", "p", "r", "v", "b", "Er"};

    // The locale is set to something other than "C" first, so the check below can tell the call
    // changed it.
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    AlignInfo info;
    // The record is zeroed before filling, and each fill is paired with releaseAlignInfo at the
    // end of the test.
    std::memset(&info, 0, sizeof(info));
    PanoAlgorithm::fillAlignInfo(pano, &info, pano.optimizeVariables, {0, 1});
    // the optimiser's description switches the whole C locale for the rest of the run
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    ASSERT_EQ(info.numIm, 2);
    ASSERT_EQ(info.numPts, 1);
    EXPECT_EQ(info.numParam, 4 + 3);  // image 0: v, b, a, y; image 1: y, p, r
    EXPECT_NE(info.fcn, nullptr);
    // These values are fixed in the description whatever the project holds.
    EXPECT_EQ(info.pano.format, 4);
    EXPECT_EQ(info.pano.width, 4000u);
    EXPECT_STREQ(info.st.srcName, "buf");
    EXPECT_EQ(info.st.feather, 10);
    EXPECT_EQ(info.sP.fastStep, 40);
    EXPECT_EQ(info.sP.optCreatePano, 0);

    const Image& first = info.im[0];
    EXPECT_EQ(first.format, 3);
    EXPECT_DOUBLE_EQ(first.hfov, 150);
    EXPECT_DOUBLE_EQ(first.pitch, 2);
    // The radial terms are laid out as [3] = a, [2] = b and [1] = c, with [0] = 1 − (a + b + c).
    // Here that is 1 − 0.15001 = 0.84999, and channel 2 repeats channel 0.
    EXPECT_DOUBLE_EQ(first.cP.radial_params[0][3], 0.1);
    // image 0 always starts from b = 0.00001
    EXPECT_DOUBLE_EQ(first.cP.radial_params[0][2], 0.00001);
    EXPECT_DOUBLE_EQ(first.cP.radial_params[0][1], 0.05);
    EXPECT_DOUBLE_EQ(first.cP.radial_params[0][0], 1 - (0.1 + 0.00001 + 0.05));
    EXPECT_DOUBLE_EQ(first.cP.radial_params[2][0], first.cP.radial_params[0][0]);
    // The shifts d = 3 and e = −2 land in horizontal_params[0] and vertical_params[1].
    EXPECT_DOUBLE_EQ(first.cP.horizontal_params[0], 3);
    EXPECT_DOUBLE_EQ(first.cP.vertical_params[1], -2);
    // Chosen variables read 1 and unchosen ones read 0; c was not in image 0's set.
    EXPECT_EQ(info.opt[0].hfov, 1);
    EXPECT_EQ(info.opt[0].b, 1);
    EXPECT_EQ(info.opt[0].yaw, 1);
    EXPECT_EQ(info.opt[0].c, 0);

    // other images share image 0's lens through links
    const Image& second = info.im[1];
    // v and b read 2 even though image 1 lists them, so they are not counted as parameters of
    // their own. shear_y reads 2 as well, though image 1 never listed it.
    EXPECT_EQ(info.opt[1].hfov, 2);
    EXPECT_EQ(info.opt[1].b, 2);
    EXPECT_EQ(info.opt[1].shear_y, 2);
    EXPECT_EQ(info.opt[1].yaw, 1);
    EXPECT_EQ(info.opt[1].roll, 1);
    EXPECT_DOUBLE_EQ(second.hfov, 150);
    EXPECT_DOUBLE_EQ(second.cP.radial_params[0][2], 0.00001);
    EXPECT_DOUBLE_EQ(second.cP.horizontal_params[0], 3);
    EXPECT_DOUBLE_EQ(second.yaw, 10);
    EXPECT_DOUBLE_EQ(second.roll, -3);
    EXPECT_STREQ(second.name, "1");

    // The control point is copied with its image indices and both coordinates.
    EXPECT_EQ(info.cpt[0].num[0], 0);
    EXPECT_EQ(info.cpt[0].num[1], 1);
    EXPECT_DOUBLE_EQ(info.cpt[0].x[1], 40);
    EXPECT_DOUBLE_EQ(info.cpt[0].y[0], 200);
    PanoAlgorithm::releaseAlignInfo(&info);
}

TEST(PanoOptimize, OutputFormatText)
{
    struct
    {
        int format;
        int quality;
        bool cropped;
        const char* text;
    } cases[] = {
        {3, 100, true, "TIFF_m c:LZW r:CROP"},
        {0, 90, true, "JPEG q90"},
        {0, 100, false, "JPEG q100"},
        {3, 100, false, "TIFF_m c:LZW"},
        {19, 100, true, "EXR_m c:LZW r:CROP"},
    };
    for (const auto& c : cases)
    {
        PanoramaImage pano;
        twoImages(pano);
        PanoOptions o = pano.options;
        o.outputFormat = c.format;
        o.quality = c.quality;
        o.saveCropped = c.cropped;
        pano.setOptions(o);
        AlignInfo info;
        std::memset(&info, 0, sizeof(info));
        PanoAlgorithm::fillAlignInfo(pano, &info, pano.optimizeVariables, {0, 1});
        EXPECT_STREQ(info.pano.name, c.text);
        PanoAlgorithm::releaseAlignInfo(&info);
    }
    // The table of output format names has 20 entries.
    EXPECT_EQ(outputFormatNames.size(), 20u);
}

TEST(PanoOptimize, LongImageNamesAreCutToTheRecord)
{
    PanoramaImage pano;
    twoImages(pano);
    // The name is far longer than the record. It is cut to MAX_PATH_LENGTH − 1 characters, which
    // leaves room for the terminator.
    const std::string longName(3 * MAX_PATH_LENGTH, 'n');
    pano.images[1]->fileName = longName;
    AlignInfo info;
    std::memset(&info, 0, sizeof(info));
    PanoAlgorithm::fillAlignInfo(pano, &info, pano.optimizeVariables, {0, 1});
    EXPECT_EQ(std::string(info.im[1].name), longName.substr(0, MAX_PATH_LENGTH - 1));
    PanoAlgorithm::releaseAlignInfo(&info);

    // and a whole run with it
    pano.optimizeVariables[1] = {"y"};
    EXPECT_EQ(PanoAlgorithm::runOptimizer(pano), 0);
    EXPECT_EQ(pano.images[1]->fileName, longName);
}

TEST(PanoOptimize, RejectedDescriptionKeepsTheImages)
{
    // Each spoilt project must make runOptimizer return 2 and print "Bad params". It must also
    // leave image 1's yaw and b and every residual as they were.
    struct
    {
        const char* name;
        void (*spoil)(PanoramaImage&);
    } cases[] = {
        {"hfov 0", [](PanoramaImage& p) { p.images[0]->hfov = 0; }},
        {"nothing to optimise", [](PanoramaImage& p) { p.optimizeVariables[1].clear(); }},
        {"no control points", [](PanoramaImage& p) { p.controlPoints.clear(); }},
        {"rectilinear beyond 180 degrees",
         [](PanoramaImage& p) {
             p.images[0]->projection = p.images[1]->projection = 0;
             p.images[0]->hfov = 200;
         }},
    };
    for (const auto& c : cases)
    {
        PanoramaImage pano;
        twoImages(pano);
        // Yaw and pitch of image 1 are opened, and every residual is set to 7 as a marker, so any
        // write by a rejected run would show.
        pano.optimizeVariables[1] = {"y", "p"};
        for (ControlPoint& cp : pano.controlPoints)
            cp.residual = 7;
        c.spoil(pano);
        // A snapshot of image 1, taken before the run, to compare against afterwards.
        const SrcPanoImg before = pano.imageCopy(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(PanoAlgorithm::runOptimizer(pano), 2) << c.name;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("\nBad params\n"), std::string::npos) << c.name;
        EXPECT_DOUBLE_EQ(pano.images[1]->yaw, before.yaw) << c.name;
        EXPECT_DOUBLE_EQ(pano.images[1]->b, before.b) << c.name;
        for (const ControlPoint& cp : pano.controlPoints)
            EXPECT_DOUBLE_EQ(cp.residual, 7) << c.name;
    }
}

struct ChainCase
{
    const char* name;
    uint32_t reference;
    std::vector<Pose> poses;
};

class BreadthFirst : public ::testing::TestWithParam<ChainCase>
{
};

// A chain of cameras (no points between the ends) plus one camera without points: the
// breadth-first stage alone brings the chain to its poses and leaves the others alone.
TEST_P(BreadthFirst, OrientsTheChainFromTheReference)
{
    const ChainCase& chain = GetParam();
    std::vector<PhotoParam> cams;
    for (const Pose& p : chain.poses)
        cams.push_back(fisheye(p, 170));
    std::vector<ControlPoint> points;
    // Keeps only points between neighbours. rigControlPoints always has imageA < imageB, so this
    // leaves the chain 0–1–2 with nothing between 0 and 2.
    for (const ControlPoint& cp : rigControlPoints(cams, 40))
        if (cp.imageB == cp.imageA + 1)
            points.push_back(cp);

    PanoAlgorithm alg;
    // One more name than cameras adds an image that has no control points.
    std::vector<std::string> n = names(cams.size() + 1);
    alg.addImages(n, std::vector<CropRect>(n.size(), {0, 0, kWidth, kHeight}), 170.0f, ImageTypeFullFrameFishEye, points);
    PanoOptions o = alg.pano.options;
    o.referenceImage = chain.reference;
    alg.pano.setOptions(o);
    alg.groupImagesByComponent();
    EXPECT_EQ(alg.componentList().size(), 2u);
    ASSERT_EQ(alg.imageGroups.size(), n.size());
    // In both instantiations, entry 1 lists 1, 0, 2 and entry 3 holds only the lone image.
    EXPECT_EQ(alg.imageGroups[1], (std::vector<std::string>{"1", "0", "2"}));
    EXPECT_EQ(alg.imageGroups[3], (std::vector<std::string>{"3"}));

    // Only the breadth-first stage runs here, so each field of view stays at the 170 given.
    alg.optimizeBreadthFirst();
    for (size_t i = 0; i < cams.size(); ++i)
    {
        const SrcPanoImg& img = *alg.pano.images[i];
        EXPECT_LT(angleDiff(img.yaw, chain.poses[i].yaw), 0.05) << "image " << i;
        EXPECT_LT(angleDiff(img.pitch, chain.poses[i].pitch), 0.05) << "image " << i;
        EXPECT_LT(angleDiff(img.roll, chain.poses[i].roll), 0.05) << "image " << i;
        EXPECT_DOUBLE_EQ(img.hfov, 170) << "image " << i;
    }
    const SrcPanoImg& lone = *alg.pano.images[cams.size()];
    // The image without points keeps its zero pose exactly.
    EXPECT_EQ(lone.yaw, 0);
    EXPECT_EQ(lone.pitch, 0);
    EXPECT_EQ(lone.roll, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, BreadthFirst,
    ::testing::Values(ChainCase{"FromFirst", 0, {{0, 0, 0}, {70, 3, -2}, {140, -4, 3}}},
                      ChainCase{"FromMiddle", 1, {{-70, 2, 1}, {0, 0, 0}, {70, -3, 2}}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(PanoOptimize, RemoveImages)
{
    PanoAlgorithm alg;
    ControlPoint a, b, c;
    a.imageA = 0, a.imageB = 1;
    b.imageA = 1, b.imageB = 2, b.xA = 5;
    c.imageA = 2, c.imageB = 0;
    alg.addImages(names(3), std::vector<CropRect>(3, {0, 0, kWidth, kHeight}), 150.0f, ImageTypeDrumFishEye, {a, b, c});
    // A drum fisheye type is stored as a circular fisheye projection with crop mode 1.
    EXPECT_EQ(alg.pano.images[0]->projection, LensKindCircularFishEye);
    EXPECT_EQ(alg.pano.images[0]->cropMode, 1);
    EXPECT_EQ(alg.pano.images[0]->cropWidth, kWidth);
    PanoOptions o = alg.pano.options;
    o.referenceImage = 2;
    o.auxReferenceImage = 1;
    alg.pano.setOptions(o);

    // one name removes image 0; the points of the others move down
    alg.removeImages({"any"});
    ASSERT_EQ(alg.pano.images.size(), 2u);
    EXPECT_EQ(alg.pano.images[0]->fileName, "1");
    EXPECT_EQ(alg.pano.optimizeVariables.size(), 2u);
    ASSERT_EQ(alg.pano.controlPoints.size(), 1u);
    EXPECT_EQ(alg.pano.controlPoints[0].imageA, 0u);
    EXPECT_EQ(alg.pano.controlPoints[0].imageB, 1u);
    EXPECT_DOUBLE_EQ(alg.pano.controlPoints[0].xA, 5);
    // The references set to 2 and 1 above read 0 and 1 afterwards.
    EXPECT_EQ(alg.pano.options.referenceImage, 0u);
    EXPECT_EQ(alg.pano.options.auxReferenceImage, 1u);

    // indices beyond the list are reported and skipped; the model ends empty
    testing::internal::CaptureStdout();
    alg.removeImages(names(4));
    // Four names on two images remove both, and each index beyond the list prints one exact line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Error]:image index exceed\n[Error]:image index exceed\n");
    EXPECT_TRUE(alg.pano.images.empty());
    EXPECT_TRUE(alg.pano.controlPoints.empty());
    EXPECT_TRUE(alg.pano.optimizeVariables.empty());
}

namespace
{

// A ring of `count` cameras of one lens, evenly turned, with a little pitch and roll.
std::vector<PhotoParam> ring(int imageType, double hfov, int count)
{
    std::vector<PhotoParam> cams;
    for (int k = 0; k < count; ++k)
    {
        // Yaws past the halfway point are shifted down by 360, so they stay in (−180, 180]. Four
        // cameras give 0, 90, 180 and −90. Pitch cycles through −1, 0 and 1, and roll alternates
        // between 1.5 and −1.5.
        cams.push_back(fisheye({k * 360.0 / count - (2 * k > count ? 360 : 0), (k % 3) - 1.0, 1.5 - (k % 2) * 3}, hfov));
        cams.back().imageType = imageType;
    }
    return cams;
}

double worstPoseError(const std::vector<PhotoParam>& truth, const std::vector<PhotoParam>& found)
{
    // A size mismatch returns 360 degrees, so any pose bound fails.
    if (found.size() != truth.size())
        return 360;
    const cv::Matx33d found0 = poseOf(found[0].yaw, found[0].pitch, found[0].roll);
    const cv::Matx33d true0 = poseOf(truth[0].yaw, truth[0].pitch, truth[0].roll);
    double worst = 0;
    for (size_t i = 1; i < truth.size(); ++i)
    {
        // Compares each camera relative to camera 0, so only the rig's shape is measured.
        const cv::Matx33d foundRel = found0.t() * poseOf(found[i].yaw, found[i].pitch, found[i].roll);
        const cv::Matx33d trueRel = true0.t() * poseOf(truth[i].yaw, truth[i].pitch, truth[i].roll);
        worst = std::max(worst, rotationDegrees(trueRel.t() * foundRel));
    }
    return worst;
}

} // namespace

// The control points of a ring tell its field of view at both ends of every lens's range;
// points that cannot tell it give 0.
TEST(FieldOfViewEstimate, TellsTheRingsFieldOfView)
{
    struct Case
    {
        int imageType;
        double hfov;
        int count;
    } cases[] = {
        {ImageTypeRectilinear, 60, 8},       {ImageTypeRectilinear, 110, 4},      {ImageTypeRectilinear, 150, 3},
        {ImageTypeFullFrameFishEye, 120, 4}, {ImageTypeFullFrameFishEye, 190, 4}, {ImageTypeFullFrameFishEye, 230, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << c.imageType << " hfov " << c.hfov);
        const std::vector<ControlPoint> points = rigControlPoints(ring(c.imageType, c.hfov, c.count), 30);
        EXPECT_NEAR(estimateFieldOfView(points, lensKindOfImageType(c.imageType), kWidth, kHeight), c.hfov, 1.0);
    }

    std::vector<ControlPoint> few = rigControlPoints(ring(ImageTypeRectilinear, 110, 4), 30);
    // Five points are too few to tell the field of view, so the estimate must be 0. An empty list
    // must give 0 too.
    few.resize(5);
    EXPECT_EQ(estimateFieldOfView(few, LensKindRectilinear, kWidth, kHeight), 0);
    EXPECT_EQ(estimateFieldOfView({}, LensKindFullFrameFishEye, kWidth, kHeight), 0);
}

// A start that libpano13 rejects is no result (never an error of 0): the project says so,
// and the calculation goes on to the next start and solves the rig there. The statistics
// are those of the final values, whatever the residuals held before.
TEST(PanoOptimize, RejectedStagesAreAFailedStart)
{
    const std::vector<PhotoParam> cams = ring(ImageTypeRectilinear, 110, 4);
    const std::vector<ControlPoint> points = rigControlPoints(cams, 30);

    struct Case
    {
        float start;
        bool accepted;
    } cases[] = {{250, false}, {110, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "start " << c.start);
        PanoAlgorithm alg;
        alg.addImages(names(cams.size()), std::vector<CropRect>(cams.size(), {0, 0, kWidth, kHeight}), c.start,
                      ImageTypeRectilinear, points);
        alg.groupImagesByComponent();
        // The optimiser's console output is captured and thrown away, only to keep the test quiet.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        alg.optimizePanorama();
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(alg.paramsAccepted, c.accepted);
        EXPECT_EQ(alg.rejectedRuns == 0, c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_NEAR(alg.pano.images[0]->hfov, 110, 0.1);
        EXPECT_LT(alg.errorMean, 0.1);
        // The residuals are overwritten with 50, then evaluateResiduals recomputes them. The
        // recomputed mean must equal errorMean, which shows the statistics come from the final
        // values.
        for (ControlPoint& cp : alg.pano.controlPoints)
            cp.residual = 50;
        EXPECT_EQ(PanoAlgorithm::evaluateResiduals(alg.pano), 0);
        double lowest, highest, mean, variance;
        alg.pano.controlPointErrorStats(lowest, highest, mean, variance);
        EXPECT_NEAR(mean, alg.errorMean, 1e-9);
    }

    QImage shot(kWidth, kHeight, QImage::Format_RGB32);
    QVector<QImage*> shots(static_cast<int>(cams.size()), &shot);
    // The driver starts from 250 degrees. Every shot is the same blank image, because only the
    // control points matter here.
    StitchingParamCalculation calc(shots, ImageTypeRectilinear, {}, 250);
    calc.controlPoints = points;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = calc.optimize(nullptr);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // Success comes only after the 250-degree start is reported as rejected and a later start
    // solves the rig.
    ASSERT_EQ(result, 0) << calc.getFailureReason().toStdString();
    EXPECT_EQ(calc.optimizationStarts().front(), 250);
    EXPECT_NE(out.find("optimization from hfov 250: parameters rejected"), std::string::npos) << out;
    ASSERT_EQ(calc.results.size(), cams.size());
    EXPECT_NEAR(calc.results[0].hfov, 110, 0.1);
    EXPECT_LT(worstPoseError(cams, calc.results), 0.05);
    EXPECT_LT(calc.optimizationError, 0.1);
}

// Points that a fisheye explains only with a field of view no fisheye has (a ring of ten
// 45-degree lenses given as full-frame fisheyes) fit well from every start, yet the rig is
// refused, naming that field of view, and nothing is left to export.
TEST(PanoOptimize, FieldOfViewOutsideTheLensTypeIsRefused)
{
    // Ten 45-degree cameras are passed off as full-frame fisheyes.
    const std::vector<PhotoParam> cams = ring(ImageTypeFullFrameFishEye, 45, 10);
    QImage shot(kWidth, kHeight, QImage::Format_RGB32);
    QVector<QImage*> shots(static_cast<int>(cams.size()), &shot);
    StitchingParamCalculation calc(shots, ImageTypeFullFrameFishEye, {});
    calc.controlPoints = rigControlPoints(cams, 30);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = calc.optimize(nullptr);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // The driver returns −1 and keeps no results. It still records a found field of view near 45,
    // and the reason names a value starting with 4 and the range 60 to 360.
    EXPECT_EQ(result, -1) << out;
    EXPECT_TRUE(calc.results.empty());
    EXPECT_NEAR(calc.foundHfov, 45, 1.0) << out;
    const std::string reason = calc.getFailureReason().toStdString();
    EXPECT_NE(reason.find("field of view of 4"), std::string::npos) << reason;
    EXPECT_NE(reason.find("outside 60 to 360"), std::string::npos) << reason;
}
