#include "calib/match/KeyPointMatcher.h"

#include "calib/match/DescriptorTree.h"
#include "calib/match/HomographyEstimator.h"
#include "platform/base/Check.h"

#include <QProgressDialog>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace
{

constexpr int kNeighbours = 3;
constexpr double kRatio = static_cast<double>(0.4f);
constexpr int kMinMatches = 6;
constexpr int kMaxControlPoints = 30;
constexpr int kRansacThreshold = 4;
constexpr int kRansacIterations = 1000;

using MatchTable = std::vector<std::vector<PointMatchList>>;

bool fixedRansacSeed = false;
uint32_t ransacSeed = 0;

uint32_t cellSeed()
{
    return fixedRansacSeed ? ransacSeed : static_cast<uint32_t>(std::time(nullptr));
}

} // namespace

void setRansacSeedForTesting(bool fixed, uint32_t seed)
{
    fixedRansacSeed = fixed;
    ransacSeed = seed;
}

double matchRank(const PointMatch& match)
{
    const double gap = match.dist2 - match.dist1;
    if (gap > 0)
        return match.dist1 / gap;
    return std::numeric_limits<double>::infinity();
}

bool matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount,
                    std::vector<std::shared_ptr<libsift::KeyPoint>> keypoints,
                    const FeatureImageInfo& info, int progressFrom, int progressTo,
                    QProgressDialog* dialog, std::vector<ControlPoint>& controlPoints)
{
    controlPoints.clear();
    if (keypoints.empty())
        return false;
    ZTVO_CHECK(imageNames.size() == keypoints.size(), "matchKeyPoints");
    for (const auto& kp : keypoints)
        ZTVO_CHECK(kp && kp->imageIndex >= 0 && kp->imageIndex < imageCount, "matchKeyPoints");

    const int n = static_cast<int>(keypoints.size());
    const size_t images = static_cast<size_t>(imageCount);
    MatchTable table(images, std::vector<PointMatchList>(images));

    std::vector<const double*> descriptors;
    descriptors.reserve(keypoints.size());
    for (const auto& kp : keypoints)
        descriptors.push_back(kp->descriptor.data());
    const int maxVisit =
        static_cast<int>(std::max(1.0, std::log(static_cast<double>(n)) / 6.907755278982137) *
                         200.0);

    std::unique_ptr<DescriptorTree> tree;
    try
    {
        tree = std::make_unique<DescriptorTree>(descriptors, maxVisit);
    }
    catch (...)
    {
        return false;
    }

    auto record = [&](int i, int k, double dA, double dB) {
        const libsift::KeyPoint& a = *keypoints[i];
        const libsift::KeyPoint& b = *keypoints[k];
        if (a.imageIndex == b.imageIndex)
            return;
        auto match = std::make_shared<PointMatch>();
        match->fxA = a.x;
        match->fyA = a.y;
        match->fxB = b.x;
        match->fyB = b.y;
        match->xA = a.posX;
        match->yA = a.posY;
        match->xB = b.posX;
        match->yB = b.posY;
        match->dist1 = dA;
        match->dist2 = dB;
        match->keyPointA = keypoints[i];
        match->keyPointB = keypoints[k];
        match->imageNameA = imageNames[i];
        match->imageNameB = imageNames[k];
        for (const auto& other : table[b.imageIndex][a.imageIndex])
            if (other->xA == match->xB && other->yA == match->yB && other->xB == match->xA &&
                other->yB == match->yA)
                return;
        table[a.imageIndex][b.imageIndex].push_back(std::move(match));
    };

    int indices[kNeighbours];
    double distances[kNeighbours];
    for (int i = 0; i < n; ++i)
    {
        if (dialog && (i + 1) % 25 == 0)
        {
            if (dialog->wasCanceled())
                break;
            dialog->setValue(progressFrom +
                             static_cast<int>(static_cast<long long>(i + 1) *
                                              (progressTo - progressFrom - 5) / n));
        }
        tree->nearest(descriptors[i], kNeighbours, indices, distances);
        if (indices[0] <= i)
            continue;
        if (distances[0] / distances[1] <= kRatio)
        {
            record(i, indices[0], distances[0], distances[1]);
        }
        else if (distances[1] / distances[2] <= kRatio)
        {
            record(i, indices[0], distances[0], distances[1]);
            if (indices[1] >= 0)
                record(i, indices[1], distances[1], distances[2]);
        }
    }
    tree.reset();

    const int cells = imageCount * imageCount;
    int done = 0;
    for (int a = 0; a < imageCount; ++a)
    {
        for (int b = 0; b < imageCount; ++b)
        {
            PointMatchList& cell = table[a][b];
            if (!cell.empty())
            {
                HomographyEstimator estimator;
                estimator.threshold = kRansacThreshold;
                estimator.iterations = kRansacIterations;
                estimator.random.seed(cellSeed());
                PointMatchList inliers = cell;
                PointMatchList outliers;
                if (inliers.size() >= static_cast<size_t>(kMinMatches))
                    estimator.estimateHomography(inliers, outliers);
                if (inliers.size() >= static_cast<size_t>(kMinMatches))
                {
                    if (inliers.size() > static_cast<size_t>(kMaxControlPoints))
                        std::partial_sort(inliers.begin(), inliers.begin() + kMaxControlPoints,
                                          inliers.end(),
                                          [](const auto& l, const auto& r) {
                                              return matchRank(*l) < matchRank(*r);
                                          });
                    const size_t keep =
                        std::min(inliers.size(), static_cast<size_t>(kMaxControlPoints));
                    for (size_t j = 0; j < keep; ++j)
                    {
                        ControlPoint cp;
                        cp.imageA = static_cast<uint32_t>(a);
                        cp.imageB = static_cast<uint32_t>(b);
                        cp.xA = inliers[j]->xA;
                        cp.yA = inliers[j]->yA;
                        cp.xB = inliers[j]->xB;
                        cp.yB = inliers[j]->yB;
                        cp.residual = 0;
                        cp.cpType = 0;
                        cp.active = 1;
                        controlPoints.push_back(cp);
                    }
                }
                cell.clear();
            }
            ++done;
            if (dialog && !dialog->wasCanceled())
                dialog->setValue((progressTo - 5) + (100 * done / cells) * 5 / 100);
        }
    }

    unscaleControlPoints(controlPoints, info.lensType, info.hfov, info.imageWidth,
                         info.imageHeight, info.scaleFactor);
    return true;
}

namespace
{

void fisheyeFromEquirectangular(double& px, double& py, float width, float height, float hfov)
{
    const float f = width / (hfov * 2 * 3.1415926f / 360);
    float lon = (static_cast<float>(px) - width / 2) / f;
    float phi = 1.5707963f - (static_cast<float>(py) - height / 2) / f;
    if (phi < 0)
    {
        phi = -phi;
        lon = lon + 3.1415926f;
    }
    if (phi > 3.1415926f)
    {
        lon = lon + 3.1415926f;
        phi = 6.2831852f - phi;
    }
    const float a = std::cos(lon) * std::sin(phi);
    const float b = std::sin(lon) * std::sin(phi);
    const float c = std::cos(phi);
    const float rho = std::sqrt(b * b + c * c);
    if (rho == 0)
    {
        px = width / 2.2f;
        py = height / 2;
        return;
    }
    const float theta = std::atan2(rho, a);
    const float r = f * theta;
    px = width / 2.2f + r * b / rho;
    py = height / 2 + r * c / rho;
}

} // namespace

void unscaleControlPoints(std::vector<ControlPoint>& controlPoints, ImageType lensType,
                          double hfov, int imageWidth, int imageHeight, double scaleFactor)
{
    for (ControlPoint& cp : controlPoints)
    {
        if (lensType == ImageTypeCircularFishEye)
        {
            const float w = static_cast<float>(imageWidth);
            const float h = static_cast<float>(imageHeight);
            const float fov = static_cast<float>(hfov);
            fisheyeFromEquirectangular(cp.xA, cp.yA, w, h, fov);
            fisheyeFromEquirectangular(cp.xB, cp.yB, w, h, fov);
        }
        cp.xA /= scaleFactor;
        cp.yA /= scaleFactor;
        cp.xB /= scaleFactor;
        cp.yB /= scaleFactor;
    }
}
