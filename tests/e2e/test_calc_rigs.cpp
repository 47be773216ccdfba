// Rigs made with v360 from one textured scene, at several lenses, go through the whole
// calculation over several RANSAC seeds: every seed recovers the rig, and a rig that
// cannot be solved fails with its reason and leaves nothing to export.

#include "calib/driver/StitchingParamCalculation.h"
#include "calib/match/KeyPointMatcher.h"

#include "calib/v360_rig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace
{

using namespace calctest;

const uint32_t kSeeds[] = {1000003u, 2000006u, 6000018u};

class CalcRigs : public ::testing::TestWithParam<RigLayout>
{
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        folder = new QTemporaryDir();
        scene = new cv::Mat(texturedScene(4096, 2048, 20261216));
    }
    static void TearDownTestSuite()
    {
        setRansacSeedForTesting(false);
        delete scene;
        delete folder;
    }

    static std::vector<QImage> render(const RigLayout& rig, const cv::Mat& from)
    {
        std::vector<QImage> shots = renderV360Rig(rig, from, folder->path().toStdString());
        for (const QImage& s : shots)
            EXPECT_FALSE(s.isNull()) << rig.name;
        return shots;
    }

    // One calculation as the wizard runs it, the preview written into the test folder.
    static std::unique_ptr<StitchingParamCalculation> calculate(const RigLayout& rig, std::vector<QImage>& shots,
                                                                QImage& preview)
    {
        QVector<QImage*> list;
        for (QImage& s : shots)
            list.push_back(&s);
        auto calc = std::make_unique<StitchingParamCalculation>(list, rigLensType(rig), rigCropRects(rig));
        for (size_t i = 0; i < shots.size(); i++)
            calc->imageNames.push_back((folder->path() + "/" + QString::number(i)).toStdString());
        preview = calc->calculate();
        return calc;
    }

    // Matching and optimisation again under another seed; false when they do not solve the rig.
    static bool solveAgain(StitchingParamCalculation& calc, uint32_t seed)
    {
        setRansacSeedForTesting(true, seed);
        return calc.matchFeatures(nullptr) == 0 && calc.optimize(nullptr) == 0 &&
            calc.panoAlgorithm->componentList().size() == 1;
    }

    // Every camera is exported with the lens type it was calculated with and, when the rig
    // was given crop rectangles, with its rectangle.
    static void expectExported(const RigLayout& rig, const std::vector<PhotoParam>& results)
    {
        for (const PhotoParam& p : results)
        {
            EXPECT_EQ(p.imageType, rigLensType(rig));
            if (rigCropped(rig))
                EXPECT_EQ(QRect(p.cropX, p.cropY, p.cropWidth, p.cropHeight), rigCropRects(rig)[0]);
        }
    }

    static QTemporaryDir* folder;
    static cv::Mat* scene;
};

QTemporaryDir* CalcRigs::folder = nullptr;
cv::Mat* CalcRigs::scene = nullptr;

// The first seed runs the whole calculation; the others repeat matching and optimisation on
// the same keypoints, which is all a seed changes.
TEST_P(CalcRigs, EverySeedRecoversTheRig)
{
    const RigLayout& rig = GetParam();
    std::vector<QImage> shots = render(rig, *scene);
    ASSERT_EQ(shots.size(), rig.poses.size());
    setRansacSeedForTesting(true, kSeeds[0]);
    QImage preview;
    const auto calc = calculate(rig, shots, preview);
    for (uint32_t seed : kSeeds)
    {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        if (seed != kSeeds[0])
            ASSERT_TRUE(solveAgain(*calc, seed)) << calc->getFailureReason().toStdString();
        else
        {
            ASSERT_FALSE(preview.isNull()) << calc->getFailureReason().toStdString();
            EXPECT_TRUE(calc->getFailureReason().isEmpty());
        }
        EXPECT_LT(calc->optimizationError, 1.0);
        EXPECT_LT(worstRelativePoseError(rig, calc->results), 0.2);
        EXPECT_LT(worstFieldOfViewError(rig, calc->results), 0.1);
        expectExported(rig, calc->results);
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, CalcRigs, ::testing::ValuesIn(calibrationRigs()),
                         [](const ::testing::TestParamInfo<RigLayout>& info) { return info.param.name; });

class OverlapRigs : public CalcRigs
{
};

// Rigs whose overlaps bend away from any one homography: over five seeds the rig is never
// exported wrong (wrong is a camera more than 0.5 degrees off, or the field of view more than
// 1 degree; a solved rig is held to a tenth of that turn), a seed that does not solve it
// refuses it with its reason and nothing to export, and at most one seed does.
TEST_P(OverlapRigs, NeverExportsAWrongRig)
{
    const RigLayout& rig = GetParam();
    std::vector<QImage> shots = render(rig, *scene);
    ASSERT_EQ(shots.size(), rig.poses.size());
    setRansacSeedForTesting(true, kSeeds[0]);
    QImage preview;
    const auto calc = calculate(rig, shots, preview);
    int refused = 0;
    for (uint32_t k = 0; k < 5; k++)
    {
        const uint32_t seed = kSeeds[0] * (k + 1);
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const bool solved = k > 0 ? solveAgain(*calc, seed) : !preview.isNull();
        if (!solved)
        {
            refused++;
            EXPECT_FALSE(calc->getFailureReason().isEmpty());
            EXPECT_TRUE(calc->results.empty());
            continue;
        }
        EXPECT_TRUE(calc->getFailureReason().isEmpty()) << calc->getFailureReason().toStdString();
        EXPECT_LT(worstRelativePoseError(rig, calc->results), 0.05);
        EXPECT_LT(worstFieldOfViewError(rig, calc->results), 1.0);
        expectExported(rig, calc->results);
    }
    EXPECT_LE(refused, 1);
}

INSTANTIATE_TEST_SUITE_P(Overlaps, OverlapRigs, ::testing::ValuesIn(overlapRigs()),
                         [](const ::testing::TestParamInfo<RigLayout>& info) { return info.param.name; });

// Snapshots that no single rig explains: each camera of its own scene, or one camera with
// another lens than the others. The calculation fails, says why, and exports nothing.
TEST_F(CalcRigs, UnsolvableRigsFailWithTheirReason)
{
    setRansacSeedForTesting(true, kSeeds[0]);
    const RigLayout rig{"Unsolvable", 640, 360, 0, 190, calibrationRigs()[0].poses};

    std::vector<QImage> unrelated;
    for (size_t i = 0; i < rig.poses.size(); i++)
    {
        RigLayout one = rig;
        one.name = "Unrelated" + std::to_string(i);
        one.poses = {rig.poses[i]};
        const std::vector<QImage> shot = render(one, texturedScene(2048, 1024, 7 + i));
        ASSERT_EQ(shot.size(), 1u);
        unrelated.push_back(shot[0]);
    }

    std::vector<QImage> mixedLenses = render(rig, *scene);
    RigLayout narrow = rig;
    narrow.name = "Narrow";
    narrow.hfov = 130;
    narrow.poses = {rig.poses[1]};
    mixedLenses[1] = render(narrow, *scene).at(0);

    struct Case
    {
        const char* name;
        std::vector<QImage>* shots;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"unrelated scenes", &unrelated, ""},
        {"one camera with another lens", &mixedLenses, "the rig could not be solved: mean control-point error "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QImage preview;
        ::testing::internal::CaptureStdout();
        const auto calc = calculate(rig, *c.shots, preview);
        const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
        EXPECT_TRUE(preview.isNull());
        EXPECT_TRUE(calc->getPreviewImage().isNull());
        EXPECT_TRUE(calc->results.empty());
        const QString reason = calc->getFailureReason();
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(reason.startsWith(c.reasonStart)) << reason.toStdString();
        if (reason.startsWith("the rig could not be solved"))
        {
            // The reason carries the smallest error of all starts, far above the bound.
            const QRegularExpressionMatch m = QRegularExpression("error ([0-9.]+) px$").match(reason);
            ASSERT_TRUE(m.hasMatch()) << reason.toStdString();
            const double error = m.captured(1).toDouble();
            EXPECT_GT(error, StitchingParamCalculation::maxOptimizationError) << reason.toStdString();
            EXPECT_GT(calc->optimizationError, StitchingParamCalculation::maxOptimizationError);
            std::vector<double> startErrors;
            auto starts = QRegularExpression("optimization from hfov [0-9.]+: error ([0-9.e+-]+) px").globalMatch(out);
            while (starts.hasNext())
                startErrors.push_back(starts.next().captured(1).toDouble());
            ASSERT_GE(startErrors.size(), 2u) << out.toStdString();
            EXPECT_NEAR(error, *std::min_element(startErrors.begin(), startErrors.end()), 0.005) << out.toStdString();
            EXPECT_NEAR(calc->optimizationError, error, 0.005);
        }

        const QString path = QDir(folder->path()).filePath("unsolved.ztvo");
        calc->updateParameters(0.3f, 0, 0, path);
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
