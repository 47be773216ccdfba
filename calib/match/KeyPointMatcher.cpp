/*
 * Finds control points between every ordered pair of images from their keypoint descriptors. All
 * descriptors go into one nearest-neighbour tree; each keypoint's neighbours pass a distance-ratio
 * test, and the `record` lambda files the surviving pairs into a table indexed by the two image
 * indices. Each table cell is then reduced to its geometrically consistent matches, thinned to a
 * spread-out set of at most 30, and turned into control points, which are finally scaled back to
 * full-size pixels. The RANSAC seed comes from a file-level flag and value that the test hook
 * sets.
 */
#include "calib/match/KeyPointMatcher.h"

#include "calib/match/DescriptorTree.h"
#include "calib/match/HomographyEstimator.h"
#include "calib/match/SphereRotationEstimator.h"
#include "platform/base/Check.h"

#include <QProgressDialog>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace
{

// Radians per degree, used to turn a field of view in degrees into radians for the focal-length
// range.
constexpr double kDegree = 3.14159265358979323846 / 180;
constexpr int kNeighbours = 3;
constexpr double kRatio = static_cast<double>(0.4f);
constexpr int kMinMatches = 6;
constexpr int kMaxControlPoints = 30;
constexpr int kRansacThreshold = 4;
constexpr int kRansacIterations = 1000;
// The control points of a pair are spread over a grid of this many cells squared laid over the
// bounding box of its inliers in the first image.
constexpr int kSpreadGrid = 5;

using MatchTable = std::vector<std::vector<PointMatchList>>;

// Shared by every cell's estimator; while `fixedRansacSeed` is false, cells estimated within the
// same clock second get the same seed.
bool fixedRansacSeed = false;
uint32_t ransacSeed = 0;

uint32_t cellSeed()
{
    return fixedRansacSeed ? ransacSeed : static_cast<uint32_t>(std::time(nullptr));
}

// Ascending rank puts the most distinctive matches first and matches with an infinite rank last.
bool byRank(const std::shared_ptr<PointMatch>& l, const std::shared_ptr<PointMatch>& r)
{
    return matchRank(*l) < matchRank(*r);
}

// The geometrically consistent matches of one cell: a turn on the sphere for the fisheye
// lenses, whose overlaps bend too far for one homography, and a homography for rectilinear
// ones.
void keepConsistent(PointMatchList& inliers, const FeatureImageInfo& info)
{
    // The rejected matches are collected here only to satisfy the estimators' interface and are
    // discarded on return.
    PointMatchList outliers;
    if (info.lensType == ImageTypeRectilinear)
    {
        HomographyEstimator estimator;
        estimator.threshold = kRansacThreshold;
        estimator.iterations = kRansacIterations;
        estimator.random.seed(cellSeed());
        estimator.estimateHomography(inliers, outliers);
        return;
    }
    SphereRotationEstimator estimator;
    estimator.threshold = kRansacThreshold;
    estimator.iterations = kRansacIterations;
    estimator.random.seed(cellSeed());
    // The fisheye model measures radii from the image middle, so the optical centre is taken to be
    // there.
    estimator.centreX = info.imageWidth / 2.0;
    estimator.centreY = info.imageHeight / 2.0;
    // Any field of view a fisheye can have across the image's width.
    const FovRange fov = fovRangeOfLensKind(lensKindOfImageType(info.lensType));
    // An equidistant lens maps the image width to fov radians, so focal = width / fov; the widest
    // field gives the smallest focal. Example: width 1000 at 180 degrees gives 1000 / pi, about
    // 318 pixels per radian.
    estimator.minFocal = info.imageWidth / (fov.maxDeg * kDegree);
    estimator.maxFocal = info.imageWidth / (fov.minDeg * kDegree);
    estimator.estimate(inliers, outliers);
}

// At most `cap` inliers spread over the overlap: the most distinctive one of every cell of a
// grid over their bounding box in the first image, then the most distinctive of the rest.
// With square cells the grid follows the box's shape, so that the narrow overlap of two
// rectilinear images is split along its length.
void keepSpread(PointMatchList& inliers, size_t cap, bool squareCells)
{
    // Lists already within the cap keep their order unsorted.
    if (inliers.size() <= cap)
        return;
    // Stable sort so that matches of equal rank keep their table order, which makes the choice
    // repeatable.
    std::stable_sort(inliers.begin(), inliers.end(), byRank);
    double left = inliers[0]->xA, right = left, top = inliers[0]->yA, bottom = top;
    for (const auto& m : inliers)
    {
        left = std::min(left, m->xA);
        right = std::max(right, m->xA);
        top = std::min(top, m->yA);
        bottom = std::max(bottom, m->yA);
    }
    const double aspect =
        squareCells && bottom > top && right > left ? (right - left) / (bottom - top) : 1;
    const int cells = kSpreadGrid * kSpreadGrid;
    // Columns scale with the square root of the aspect so cells stay near square. Example: a 1000
    // x 250 box has aspect 4, so columns = round(5 x 2) = 10 and rows = 25 / 10 = 2, giving 20
    // cells.
    const int columns = std::min(std::max(static_cast<int>(std::lround(kSpreadGrid * std::sqrt(aspect))), 1), cells);
    const int rows = std::max(cells / columns, 1);
    auto cellOf = [](double v, double lo, double hi, int count) {
        // A zero span puts every point in cell 0; the clamp sends the point on the far edge, where
        // the fraction reaches count, into the last cell.
        const int c = hi > lo ? static_cast<int>((v - lo) / (hi - lo) * count) : 0;
        return std::min(std::max(c, 0), count - 1);
    };
    std::vector<char> taken(static_cast<size_t>(rows * columns), 0);
    PointMatchList chosen, rest;
    for (const auto& m : inliers)
    {
        const int cell = cellOf(m->yA, top, bottom, rows) * columns + cellOf(m->xA, left, right, columns);
        // Matches are visited best-ranked first, so each cell keeps its most distinctive match.
        if (!taken[cell] && chosen.size() < cap)
        {
            taken[cell] = 1;
            chosen.push_back(m);
        }
        else
            rest.push_back(m);
    }
    // `rest` is still in rank order, so the remaining places go to the best matches not yet
    // chosen.
    for (size_t j = 0; chosen.size() < cap && j < rest.size(); ++j)
        chosen.push_back(rest[j]);
    inliers.swap(chosen);
}

} // namespace

void setRansacSeedForTesting(bool fixed, uint32_t seed)
{
    fixedRansacSeed = fixed;
    ransacSeed = seed;
}

// Example: dist1 = 1 and dist2 = 3 give 1 / 2 = 0.5. A gap of 0 or less yields infinity rather
// than a division by zero or a negative rank.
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
    // Cleared first so that every false return leaves the output empty.
    controlPoints.clear();
    if (keypoints.empty())
        return false;
    ZTVO_CHECK(imageNames.size() == keypoints.size(), "matchKeyPoints");
    for (const auto& kp : keypoints)
        ZTVO_CHECK(kp && kp->imageIndex >= 0 && kp->imageIndex < imageCount, "matchKeyPoints");

    const int n = static_cast<int>(keypoints.size());
    const size_t images = static_cast<size_t>(imageCount);
    // `table[a][b]` holds matches whose first keypoint lies in image a; the diagonal stays empty
    // because same-image matches are never recorded.
    MatchTable table(images, std::vector<PointMatchList>(images));

    std::vector<const double*> descriptors;
    descriptors.reserve(keypoints.size());
    for (const auto& kp : keypoints)
        descriptors.push_back(kp->descriptor.data());
    // The tree's visit budget is never below 200 and grows with the logarithm of the keypoint
    // count.
    const int maxVisit =
        static_cast<int>(std::max(1.0, std::log(static_cast<double>(n)) / 6.907755278982137) *
                         200.0);

    std::unique_ptr<DescriptorTree> tree;
    try
    {
        // A failure to build the tree, thrown as any exception, ends the run with false and no
        // control points.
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
        // A correspondence already stored from the other image's side, with its positions swapped,
        // is not stored again, so each pair of points appears in only one of (a, b) and (b, a).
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
        // Progress is polled every 25 keypoints. Cancelling stops the search, but the matches
        // found so far still go through the geometric stage. This stage uses the range minus its
        // last 5 units, and the 64-bit product avoids overflow for large counts.
        if (dialog && (i + 1) % 25 == 0)
        {
            if (dialog->wasCanceled())
                break;
            dialog->setValue(progressFrom +
                             static_cast<int>(static_cast<long long>(i + 1) *
                                              (progressTo - progressFrom - 5) / n));
        }
        tree->nearest(descriptors[i], kNeighbours, indices, distances);
        // Only neighbours with a higher index are taken, so each keypoint pair is examined from
        // its lower-index side.
        if (indices[0] <= i)
            continue;
        // Ratio test: the nearest neighbour counts only when it is clearly closer than the second.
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
    // The tree is released before the geometric stage, which no longer needs it.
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
                // A copy is filtered, so the table's list stays intact until it is cleared below.
                PointMatchList inliers = cell;
                if (inliers.size() >= static_cast<size_t>(kMinMatches))
                    keepConsistent(inliers, info);
                // Checked again because the estimator can shrink the list below the minimum of 6.
                if (inliers.size() >= static_cast<size_t>(kMinMatches))
                {
                    keepSpread(inliers, kMaxControlPoints, info.lensType == ImageTypeRectilinear);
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
                // Clearing each cell once it is consumed frees the matches during the pass.
                cell.clear();
            }
            ++done;
            if (dialog && !dialog->wasCanceled())
                dialog->setValue((progressTo - 5) + (100 * done / cells) * 5 / 100);
        }
    }

    // Positions are in the scaled images until this call converts them.
    unscaleControlPoints(controlPoints, info.lensType, info.hfov, info.imageWidth,
                         info.imageHeight, info.scaleFactor);
    return true;
}

void unscaleControlPoints(std::vector<ControlPoint>& controlPoints, ImageType, double, int, int,
                          double scaleFactor)
{
    // Example: with scaleFactor 0.5, a coordinate of 100 in the scaled image becomes 200 at full
    // size.
    for (ControlPoint& cp : controlPoints)
    {
        cp.xA /= scaleFactor;
        cp.yA /= scaleFactor;
        cp.xB /= scaleFactor;
        cp.yB /= scaleFactor;
    }
}
