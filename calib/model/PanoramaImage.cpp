/*
 * Holds the optimiser's project: options, owned source images, control points and one variable set
 * per image, kept parallel to the images. Changes to points or to the reference images add the
 * images involved to changedImages. makeSubset copies chosen images, their variable sets and the
 * points between them under new indices, so part of the project can be optimised alone. The
 * statistics methods read residuals and point positions. buildControlPointGraph and
 * findControlPointComponents turn the points into an image graph and its connected components.
 */
#include "calib/model/PanoramaImage.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include <boost/graph/connected_components.hpp>

#include "engine/warp/ZReproject.h"

namespace
{

// The engine's lens record of an image, its lens area being the whole image.
PhotoParam lensParams(const SrcPanoImg& img)
{
    // Maps the short coefficient names a, b, c, d, e, g and t onto the engine's alpha, beta,
    // gamma, shifts and shears, and the crop to the full image size.
    PhotoParam p;
    p.imageType = imageTypeOfLensKind(lensKindOfOptimiserFormat(img.projection));
    p.cropWidth = img.width;
    p.cropHeight = img.height;
    p.hfov = img.hfov;
    p.alpha = img.a;
    p.beta = img.b;
    p.gamma = img.c;
    p.shiftX = img.d;
    p.shiftY = img.e;
    p.shearX = img.g;
    p.shearY = img.t;
    p.yaw = img.yaw;
    p.pitch = img.pitch;
    p.roll = img.roll;
    return p;
}

// Running mean and sum of squared deviations.
struct RunningStats
{
    // max starts at 0 and min at the caller's bound, so both suit non-negative samples below that
    // bound.
    double min, max, mean = 0, sum = 0;
    int count = 0;
    RunningStats(double initialMin) : min(initialMin), max(0) {}
    void add(double e)
    {
        ++count;
        // Welford's update. Adding 1 then 3 gives mean 1 and sum 0, then mean 2 and sum +=
        // (3-2)*(3-1) = 2, so variance() returns 2/1 = 2.
        const double newMean = mean + (e - mean) / count;
        sum += (e - newMean) * (e - mean);
        mean = newMean;
        max = std::max(max, e);
        min = std::min(min, e);
    }
    double variance() const { return sum / (count - 1); }
};

} // namespace

unsigned int PanoramaImage::addImage(const SrcPanoImg& img)
{
    // The new image's index is the old count, and its variable set goes in at the same index so
    // both vectors stay the same length.
    const unsigned int index = static_cast<unsigned int>(images.size());
    images.push_back(std::make_unique<SrcPanoImg>(img));
    optimizeVariables.emplace_back();
    changedImages.insert(index);
    return index;
}

SrcPanoImg PanoramaImage::imageCopy(unsigned int i) const
{
    return *images[i];
}

std::string PanoramaImage::fileName(const SrcPanoImg& img) const
{
    return img.fileName;
}

void PanoramaImage::setCtrlPoints(const std::vector<ControlPoint>& points)
{
    // Images of the points being replaced are marked as well as those of the new points, so an
    // image that loses all its points still counts as changed.
    for (const ControlPoint& cp : controlPoints)
    {
        changedImages.insert(cp.imageA);
        changedImages.insert(cp.imageB);
    }
    controlPoints = points;
    for (const ControlPoint& cp : controlPoints)
    {
        changedImages.insert(cp.imageA);
        changedImages.insert(cp.imageB);
    }
    controlPointsChanged = true;

    // Line types: the distinct codes above 2 become 3, 4, 5, ... in ascending order.
    std::set<int32_t> lineTypes;
    for (const ControlPoint& cp : controlPoints)
        if (cp.cpType > 2)
            lineTypes.insert(cp.cpType);
    std::map<int32_t, int32_t> renumber;
    // Example: codes {3, 7, 9} become 3, 4 and 5. Only points whose code actually moves mark their
    // images again.
    int32_t next = 3;
    for (int32_t code : lineTypes)
        renumber[code] = next++;
    for (ControlPoint& cp : controlPoints)
    {
        if (cp.cpType <= 2)
            continue;
        const int32_t code = renumber[cp.cpType];
        if (code != cp.cpType)
        {
            cp.cpType = code;
            changedImages.insert(cp.imageA);
            changedImages.insert(cp.imageB);
        }
    }
}

void PanoramaImage::setOptions(const PanoOptions& newOptions)
{
    if (newOptions.referenceImage != options.referenceImage)
    {
        changedImages.insert(newOptions.referenceImage);
        changedImages.insert(options.referenceImage);
    }
    if (newOptions.auxReferenceImage != options.auxReferenceImage)
    {
        changedImages.insert(newOptions.auxReferenceImage);
        changedImages.insert(options.auxReferenceImage);
    }
    options = newOptions;
}

int PanoramaImage::assignImageValues(const std::vector<SrcPanoImg*>& values)
{
    int assigned = 0;
    // Copies pairwise up to the shorter of the two lists; extra values or extra images are left
    // alone.
    for (size_t i = 0; i < values.size() && i < images.size(); ++i)
    {
        *images[i] = *values[i];
        ++assigned;
    }
    return assigned;
}

std::unique_ptr<PanoramaImage> PanoramaImage::makeSubset(const std::set<unsigned int>& indices) const
{
    auto sub = std::make_unique<PanoramaImage>();
    sub->options = options;
    sub->controlPointsChanged = controlPointsChanged;
    sub->changedImages = changedImages;

    // Because indices is an ordered set, new indices follow the old order. {2, 5, 7} maps 2→0, 5→1
    // and 7→2, and indices beyond the image count are skipped.
    std::map<unsigned int, unsigned int> newIndex;
    for (unsigned int i : indices)
    {
        if (i >= images.size())
            continue;
        newIndex[i] = static_cast<unsigned int>(sub->images.size());
        sub->images.push_back(std::make_unique<SrcPanoImg>(*images[i]));
        sub->optimizeVariables.push_back(optimizeVariables[i]);
    }
    for (const ControlPoint& cp : controlPoints)
    {
        auto a = newIndex.find(cp.imageA);
        auto b = newIndex.find(cp.imageB);
        // A point survives only when both of its images are in the subset.
        if (a == newIndex.end() || b == newIndex.end())
            continue;
        ControlPoint p = cp;
        p.imageA = a->second;
        p.imageB = b->second;
        sub->controlPoints.push_back(p);
    }
    auto ref = newIndex.find(options.referenceImage);
    // A reference image left out of the subset falls back to new index 0.
    sub->options.referenceImage = ref == newIndex.end() ? 0 : ref->second;
    auto aux = newIndex.find(options.auxReferenceImage);
    sub->options.auxReferenceImage = aux == newIndex.end() ? 0 : aux->second;
    return sub;
}

double PanoramaImage::computeOptimalScale() const
{
    if (images.empty())
        return 1.0;
    // A 360-degree panorama of the options' width; its middle lies half a pixel before
    // the centre pixel.
    const int panoWidth = static_cast<int>(options.width);
    // The diagonal step taken through each lens measures source pixels per panorama pixel at the
    // centre. The largest factor over all images is returned. With width 30000, height is 15000,
    // cx 14999.5 and cy 7499.5.
    const int panoHeight = panoWidth / 2;
    const double cx = panoWidth / 2 - 0.5, cy = panoHeight / 2 - 0.5;
    double best = 0;
    for (const auto& img : images)
    {
        LensTransform t;
        setupLensTransform(t, lensParams(*img), panoWidth, panoHeight, img->width, img->height);
        double x0, y0, x1, y1;
        t.dstToSrc(x0, y0, cx, cy);
        t.dstToSrc(x1, y1, cx + 1.0, cy + 1.0);
        // A diagonal step of one pixel each way is sqrt(2) long, so the division turns the
        // distance into a per-pixel factor.
        const double s = std::hypot(x1 - x0, y1 - y0) / std::sqrt(2.0);
        best = std::max(best, s);
    }
    return best;
}

void PanoramaImage::controlPointErrorStats(double& min, double& max, double& mean, double& var) const
{
    // With no points, min stays at this bound and max stays at 0.
    RunningStats s(1000000.0);
    for (const ControlPoint& cp : controlPoints)
        s.add(cp.residual);
    min = s.min;
    max = s.max;
    mean = s.mean;
    var = s.variance();
}

void PanoramaImage::controlPointRadialStats(double& min, double& max, double& mean, double& var,
                                            double& q10, double& q90) const
{
    RunningStats s(1000.0);
    std::vector<double> radii;
    radii.reserve(controlPoints.size() * 2);
    auto addEnd = [&](uint32_t image, double x, double y) {
        const SrcPanoImg& img = *images[image];
        // Radius is measured from the image centre in units of half the image height. In a
        // 4000x3000 image, (3500, 1500) gives r = 1 and the corner (4000, 3000) gives about 1.667.
        const double half = img.height / 2.0;
        const double nx = (x - img.width / 2.0) / half;
        const double ny = (y - img.height / 2.0) / half;
        const double r = std::sqrt(nx * nx + ny * ny);
        radii.push_back(r);
        s.add(r);
    };
    for (const ControlPoint& cp : controlPoints)
    {
        addEnd(cp.imageA, cp.xA, cp.yA);
        addEnd(cp.imageB, cp.xB, cp.yB);
    }
    min = s.min;
    max = s.max;
    mean = s.mean;
    var = s.variance();
    std::sort(radii.begin(), radii.end());
    // With no points, q10 and q90 keep whatever the caller passed in. Otherwise they are order
    // statistics; with n = 20, q10 = radii[2] and q90 = radii[18].
    if (!radii.empty())
    {
        const size_t n = radii.size();
        q10 = radii[static_cast<size_t>(std::floor(n * 0.1))];
        q90 = radii[static_cast<size_t>(std::floor(n * 0.9))];
    }
}

void PanoramaImage::buildControlPointGraph(CPGraph& graph) const
{
    graph.clear();
    for (size_t i = 0; i < images.size(); ++i)
        boost::add_vertex(graph);
    for (const ControlPoint& cp : controlPoints)
    {
        const uint32_t larger = std::max(cp.imageA, cp.imageB);
        // The edge lookup is only made once both ends exist as vertices. A point naming an image
        // past the image count adds vertices up to it.
        if (larger < boost::num_vertices(graph) && boost::edge(cp.imageA, cp.imageB, graph).second)
            continue;
        while (boost::num_vertices(graph) <= larger)
            boost::add_vertex(graph);
        boost::add_edge(cp.imageA, cp.imageB, graph);
    }
}

int PanoramaImage::findControlPointComponents(const CPGraph& graph, CPComponents& components) const
{
    std::vector<int> component(boost::num_vertices(graph));
    // Vertices get component numbers 0..count-1, and each vertex goes into the set at its number.
    // An empty graph returns 0 and leaves one empty set.
    const int count = component.empty() ? 0 : boost::connected_components(graph, &component[0]);
    components.clear();
    components.emplace_back();
    for (size_t v = 0; v < component.size(); ++v)
    {
        while (components.size() <= static_cast<size_t>(component[v]))
            components.emplace_back();
        components[component[v]].insert(static_cast<uint32_t>(v));
    }
    return count;
}

std::string PanoramaImage::formatInt(unsigned int value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}
