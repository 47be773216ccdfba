#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "calib/model/ControlPoint.h"
#include "calib/model/PanoOptions.h"
#include "calib/model/SrcPanoImg.h"

// Images linked by control points: one vertex per image (vertex index = image index), at
// most one edge per image pair, a colour per vertex for breadth-first searches.
typedef boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS,
                              boost::property<boost::vertex_color_t, boost::default_color_type>>
    CPGraph;
// One ordered set of image indices per connected component.
typedef std::vector<std::set<uint32_t>> CPComponents;

// The panorama project the optimiser works on: options, source images, control points
// and per-image sets of variables to optimise.
class PanoramaImage
{
public:
    PanoramaImage() = default;
    virtual ~PanoramaImage() = default;
    PanoramaImage(const PanoramaImage&) = delete;
    PanoramaImage& operator=(const PanoramaImage&) = delete;

    // Appends a copy of img with an empty variable set; returns its index.
    unsigned int addImage(const SrcPanoImg& img);
    // A copy of image i (i must be valid).
    SrcPanoImg imageCopy(unsigned int i) const;
    std::string fileName(const SrcPanoImg& img) const;

    // Replaces the control points and renumbers line-type codes above 2 to 3, 4, 5, ...
    void setCtrlPoints(const std::vector<ControlPoint>& points);
    void setOptions(const PanoOptions& newOptions);
    // Image i takes every field of values[i]; returns the number assigned.
    int assignImageValues(const std::vector<SrcPanoImg*>& values);
    // A renumbered copy holding only the given images and the points between them.
    std::unique_ptr<PanoramaImage> makeSubset(const std::set<unsigned int>& indices) const;

    // Width factor that gives about one panorama pixel per source pixel at the centre.
    double computeOptimalScale() const;
    void controlPointErrorStats(double& min, double& max, double& mean, double& var) const;
    void controlPointRadialStats(double& min, double& max, double& mean, double& var,
                                 double& q10, double& q90) const;
    void buildControlPointGraph(CPGraph& graph) const;
    int findControlPointComponents(const CPGraph& graph, CPComponents& components) const;

    static std::string formatInt(unsigned int value);

    std::set<uint32_t> changedImages;
    std::vector<std::unique_ptr<SrcPanoImg>> images;
    std::vector<ControlPoint> controlPoints;
    std::vector<std::set<std::string>> optimizeVariables;
    bool controlPointsChanged = false;
    PanoOptions options;
};
