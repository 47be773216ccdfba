#include "calib/optimize/PanoAlgorithm.h"
#include "engine/params/PhotoParam.h"
#include "engine/warp/ZReproject.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "calib/model/Pano13Filter.h"

namespace
{

const int kWidth = 640;
const int kHeight = 480;

struct Pose
{
    double yaw, pitch, roll;
};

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
    const int panoW = 1024, panoH = 512;
    std::vector<LensTransform> lens(cams.size());
    for (size_t i = 0; i < cams.size(); ++i)
        setupLensTransform(lens[i], cams[i], panoW, panoH, kWidth, kHeight);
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
            const size_t step = pair.size() / maxPerPair + 1;
            for (size_t k = 0; k < pair.size(); k += step)
                points.push_back(pair[k]);
        }
    }
    return points;
}

double angleDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return std::fabs(d);
}

std::vector<std::string> names(size_t n)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(std::to_string(i));
    return v;
}

} // namespace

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
    alg.addImages(names(cams.size()), std::vector<CropRect>(cams.size(), {0, 0, kWidth, kHeight}), 150.0f, 1,
                  points);
    alg.groupImagesByComponent();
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
    EXPECT_LT(alg.errorMean, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, RigRecovery,
    ::testing::Values(RigCase{"FourFisheyes", 170, 0, 0, 0, {{0, 0, 0}, {90, 4, -3}, {179, -5, 2}, {-88, 3, 5}}},
                      RigCase{"ThreeDistortedShifted", 190, -0.03, 6, -4, {{0, 0, 0}, {121, -6, 3}, {-118, 5, -4}}}),
    [](const ::testing::TestParamInfo<RigCase>& info) { return std::string(info.param.name); });
