#pragma once

#include <memory>
#include <vector>

// Nearest-neighbour search over 128-value descriptors (a kd-tree over the arrays in place;
// they must outlive the tree). A point at squared distance 0 from the query - the query
// itself or an exact duplicate - is never reported.
class DescriptorTree
{
public:
    static constexpr int kDimension = 128;
    static constexpr double kMissingDistance = 3.4028234663852886e38;

    // maxPointsVisited limits every search (0: no limit). Throws when the tree cannot be built.
    DescriptorTree(const std::vector<const double*>& points, int maxPointsVisited);
    ~DescriptorTree();
    DescriptorTree(const DescriptorTree&) = delete;
    DescriptorTree& operator=(const DescriptorTree&) = delete;

    // The k nearest other points of query in ascending squared distance; where fewer
    // exist, index -1 with kMissingDistance.
    void nearest(const double* query, int k, int* indices, double* distances) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
