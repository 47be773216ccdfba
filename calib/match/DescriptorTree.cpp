/*
 * Answers k-nearest-neighbour queries over caller-owned descriptor arrays with an ANN kd-tree,
 * leaving out points at squared distance 0. The constructor stores the pointers unchanged in Impl
 * and builds the tree over that array. nearest sets the visit limit, runs a priority search and
 * asks for more neighbours until k nonzero ones are collected or nothing more can be had.
 */
#include "calib/match/DescriptorTree.h"

#include <ANN/ANN.h>

#include <algorithm>
#include <stdexcept>

struct DescriptorTree::Impl
{
    std::vector<ANNpoint> points;
    std::unique_ptr<ANNkd_tree> tree;
    int maxPointsVisited = 0;
};

DescriptorTree::DescriptorTree(const std::vector<const double*>& points, int maxPointsVisited)
    : impl_(std::make_unique<Impl>())
{
    if (points.empty())
        throw std::invalid_argument("DescriptorTree: no points");
    // The tree reads the arrays in place and never writes them.
    impl_->points.reserve(points.size());
    for (const double* p : points)
        impl_->points.push_back(const_cast<ANNpoint>(p));
    impl_->maxPointsVisited = maxPointsVisited;
    // One point per leaf and the library's suggested split rule; points is not changed after this,
    // so the array the tree was built on stays valid.
    impl_->tree = std::make_unique<ANNkd_tree>(impl_->points.data(),
                                               static_cast<int>(impl_->points.size()),
                                               kDimension, 1, ANN_KD_SUGGEST);
}

DescriptorTree::~DescriptorTree() = default;

void DescriptorTree::nearest(const double* query, int k, int* indices, double* distances) const
{
    const int n = static_cast<int>(impl_->points.size());
    std::fill(indices, indices + k, -1);
    std::fill(distances, distances + k, kMissingDistance);
    if (k <= 0)
        return;
    // The library may report the query itself and exact duplicates at distance 0; ask for
    // more neighbours until k others are found or every point has been offered.
    annMaxPtsVisit(impl_->maxPointsVisited);
    // One extra, so that dropping the query itself still leaves k.
    int ask = std::min(n, k + 1);
    std::vector<ANNidx> idx;
    std::vector<ANNdist> dist;
    for (;;)
    {
        idx.assign(ask, ANN_NULL_IDX);
        dist.assign(ask, ANN_DIST_INF);
        impl_->tree->annkPriSearch(const_cast<ANNpoint>(query), ask, idx.data(), dist.data(),
                                   0.0);
        int found = 0;
        int zeros = 0;
        bool exhausted = false;
        for (int j = 0; j < ask; ++j)
        {
            // A null index means the search returned fewer points than asked, so asking again for
            // more cannot help.
            if (idx[j] == ANN_NULL_IDX)
            {
                exhausted = true;
                break;
            }
            if (dist[j] == 0)
            {
                ++zeros;
                continue;
            }
            if (found < k)
            {
                indices[found] = idx[j];
                distances[found] = dist[j];
                ++found;
            }
        }
        if (found == k || exhausted || ask == n)
            return;
        // A retry refills from the nearest point, so earlier partial results are cleared.
        std::fill(indices, indices + k, -1);
        std::fill(distances, distances + k, kMissingDistance);
        // Example: k = 2, n = 10, three points at distance 0: ask 3 finds none, then ask = max(6,
        // 5) = 6 finds both.
        ask = std::min(n, std::max(2 * ask, k + zeros));
    }
}
