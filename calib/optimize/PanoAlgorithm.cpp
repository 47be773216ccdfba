/*
 * Drives libpano13's optimiser on the PanoramaImage in pano. runDescription fills an AlignInfo
 * from a model, points libpano13's globals at it, runs the solver or only scores the points, and
 * copies angles, lens terms and residuals back. optimizePanorama sizes the output, then
 * optimizeStaged runs orientation stages and lens stages that are undone or retried on implausible
 * results. rejectedRuns counts refused descriptions across all stages and decides paramsAccepted.
 */
#include "calib/optimize/PanoAlgorithm.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/graph/breadth_first_search.hpp>

#include "calib/model/Pano13Filter.h"
#include "calib/pose/AdjustPose.h"
#include "calib/model/Rounding.h"

// Indexed by PanoOptions::outputFormat; a value outside the list gives an empty name.
const std::vector<std::string> outputFormatNames = {
    "JPEG", "PNG", "TIFF", "TIFF_m", "TIFF_mask", "TIFF_multilayer", "TIFF_multilayer_mask",
    "PICT", "PSD", "PSD_m", "PSD_mask", "PAN", "IVR", "IVR_java", "VRML", "QTVR", "HDR", "HDR_m",
    "EXR", "EXR_m"};

namespace
{

// Copies text into one of libpano13's fixed-size name fields, cut to fit.
template <size_t N>
void copyName(char (&field)[N], const std::string& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

std::string outputFormatText(const PanoOptions& o)
{
    std::string name;
    if (o.outputFormat >= 0 && static_cast<size_t>(o.outputFormat) < outputFormatNames.size())
        name = outputFormatNames[o.outputFormat];
    // Format 0 carries a quality, for example "JPEG q90". The others carry compression and an
    // optional crop tag, for example "TIFF c:<compression> r:CROP".
    if (o.outputFormat == 0)
        return name + " q" + PanoramaImage::formatInt(static_cast<unsigned int>(o.quality));
    std::string text = name + " c:" + o.compression;
    if (o.saveCropped)
        text += " r:CROP";
    return text;
}

// Colour 0's radial term 0 from the other three; colours 1 and 2 follow colour 0.
void spreadCorrection(cPrefs& cp)
{
    // Term 0 makes the four terms add up to 1. With a = 0.01, b = -0.02 and c = 0, term 0 becomes
    // 1.01.
    cp.radial_params[0][0] = 1.0 - (cp.radial_params[0][3] + cp.radial_params[0][2] + cp.radial_params[0][1]);
    for (int colour = 1; colour < 3; ++colour)
    {
        for (int k = 0; k < 4; ++k)
            cp.radial_params[colour][k] = cp.radial_params[0][k];
        cp.vertical_params[colour] = cp.vertical_params[0];
        cp.horizontal_params[colour] = cp.horizontal_params[0];
    }
}

template <typename T>
bool allocate(T*& p, int n)
{
    // calloc zeroes the block. A count of zero or less yields null and still counts as success.
    p = n > 0 ? static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T))) : nullptr;
    return n <= 0 || p != nullptr;
}

// A field of view the optimiser may go on from: at least 1 degree and no more than the
// image's lens can have (a rectilinear one below 180).
bool fovUsable(const SrcPanoImg& img)
{
    // Uses the upper bound of the image's lens kind, so one angle can pass for a fisheye and fail
    // for a rectilinear lens.
    return img.hfov >= 1 && img.hfov <= fovRangeOfLensKind(lensKindOfOptimiserFormat(img.projection)).maxDeg;
}

// Optimises each newly discovered image against its already discovered neighbours; with
// freeFov the shared field of view too, which every image then takes when it is usable.
// Rejected descriptions are counted in `rejected`.
struct DiscoverVisitor : public boost::default_bfs_visitor
{
    PanoramaImage* model;
    bool freeFov;
    int* rejected;

    DiscoverVisitor(PanoramaImage* m, bool fov, int* r) : model(m), freeFov(fov), rejected(r) {}

    void discover_vertex(CPGraph::vertex_descriptor v, const CPGraph& g) const
    {
        // Neighbours that are no longer white have already been discovered, so they already hold
        // positions to optimise against.
        auto colours = boost::get(boost::vertex_color, g);
        std::set<unsigned int> s{static_cast<unsigned int>(v)};
        auto adjacent = boost::adjacent_vertices(v, g);
        for (auto it = adjacent.first; it != adjacent.second; ++it)
            if (boost::get(colours, *it) != boost::white_color)
                s.insert(static_cast<unsigned int>(*it));
        // The start vertex has no discovered neighbours and keeps its values.
        if (s.size() <= 1)
            return;
        std::unique_ptr<PanoramaImage> sub = model->makeSubset(s);
        // makeSubset numbers images in ascending order, so v's subset index is its rank in s. For
        // s = {1, 4, 6} and v = 4, c is 1.
        const size_t c = static_cast<size_t>(std::distance(s.begin(), s.find(static_cast<unsigned int>(v))));
        for (size_t i = 0; i < sub->optimizeVariables.size(); ++i)
            sub->optimizeVariables[i].clear();
        sub->optimizeVariables[c] = {"r", "p", "y"};
        // The field of view is freed on subset image 0, the lowest index in s. fillAlignInfo reads
        // 'v' only there and links the other images to it.
        if (freeFov)
            sub->optimizeVariables[0].insert("v");
        if (PanoAlgorithm::runOptimizer(*sub) != 0)
            ++*rejected;
        // Kept so that a field of view that comes out unusable can be put back after the copy
        // below. The copy happens even when the run was rejected.
        const double hfov = model->images[v]->hfov;
        *model->images[v] = *sub->images[c];
        if (!freeFov)
            return;
        if (fovUsable(*sub->images[0]))
            for (auto& img : model->images)
                img->hfov = sub->images[0]->hfov;
        else
            model->images[v]->hfov = hfov;
    }
};

// Copies of every image of a model and of the point residuals, to be put back.
struct SavedImages
{
    std::vector<std::unique_ptr<SrcPanoImg>> copies;
    // Non-owning pointers into copies, in the form assignImageValues takes.
    std::vector<SrcPanoImg*> pointers;
    std::vector<double> residuals;

    explicit SavedImages(const PanoramaImage& model)
    {
        for (const auto& img : model.images)
        {
            copies.push_back(std::make_unique<SrcPanoImg>(*img));
            pointers.push_back(copies.back().get());
        }
        for (const ControlPoint& cp : model.controlPoints)
            residuals.push_back(cp.residual);
    }

    void restore(PanoramaImage& model) const
    {
        model.assignImageValues(pointers);
        // Residuals go back by position, so the point list must be in the same order as when
        // saved.
        for (size_t i = 0; i < residuals.size() && i < model.controlPoints.size(); ++i)
            model.controlPoints[i].residual = residuals[i];
    }
};

double meanResidual(const PanoramaImage& model)
{
    double lowest = 0, highest = 0, mean = 0, variance = 0;
    model.controlPointErrorStats(lowest, highest, mean, variance);
    return mean;
}

constexpr double kDegreeAngle = 3.14159265358979323846 / 180;
// A lens stage that turns some camera more than kLensMoveDeg against the others, by more
// pixels than kLensMovePerGain times the mean error it takes off, is not kept.
constexpr double kLensMoveDeg = 0.05;
constexpr double kLensMovePerGain = 10;

// Largest turn, in degrees, of any image relative to image 0 between two sets of values.
double rigMoveDegrees(const std::vector<SrcPanoImg*>& before, const PanoramaImage& after)
{
    if (before.empty() || before.size() != after.images.size())
        return 0;
    // Yaw, pitch and roll in degrees become a rotation through poseMatrix.
    auto pose = [](const SrcPanoImg& img) {
        return poseMatrix(img.yaw * kDegreeAngle, img.pitch * kDegreeAngle, img.roll * kDegreeAngle);
    };
    const cv::Matx33d before0 = pose(*before[0]), after0 = pose(*after.images[0]);
    double worst = 0;
    for (size_t i = 1; i < before.size(); ++i)
    {
        // Compares each image's rotation relative to image 0 before and after, so turning the
        // whole rig together counts as no move.
        const cv::Matx33d change = (before0.t() * pose(*before[i])).t() * (after0.t() * pose(*after.images[i]));
        // The rotation angle is acos((trace - 1) / 2). A trace of 3 gives 0 degrees and a trace of
        // 1 gives 90. Clamping keeps rounding from leaving acos's domain.
        const double c = std::max(-1.0, std::min(1.0, (cv::trace(change) - 1) / 2));
        worst = std::max(worst, std::acos(c) / kDegreeAngle);
    }
    return worst;
}

// Pixels per radian at the centre of an image.
double focalPixels(const SrcPanoImg& img)
{
    const double half = img.hfov * kDegreeAngle / 2;
    if (img.projection == LensKindRectilinear)
        return half > 0 && half < 1.5 ? img.width / 2.0 / std::tan(half) : 0;
    return half > 0 ? img.width / (2 * half) : 0;
}

} // namespace

bool PanoAlgorithm::movesFarForLittle(double moveDeg, double focalPx, double gainPx)
{
    // Example: a 0.1-degree move at focal 2000 shifts about 0.1 × 0.01745 × 2000 ≈ 3.5 px. A gain
    // of 0.2 px allows only 2 px, so the stage counts as moving far for little. A negative gain
    // counts as 0.
    return moveDeg > kLensMoveDeg && moveDeg * kDegreeAngle * focalPx > kLensMovePerGain * std::max(gainPx, 0.0);
}

namespace
{

// Mean control-point error (pixels) above which the orientation stages run again with the
// field of view free from the start.
constexpr double kPositionStageError = 5.0;

} // namespace

PanoAlgorithm::PanoAlgorithm() : outputPrefix("./temp/pano")
{
}

PanoAlgorithm::~PanoAlgorithm() = default;

void PanoAlgorithm::addImages(std::vector<std::string> names, std::vector<CropRect> rects, float hfov,
                              ImageType lensType, const std::vector<ControlPoint>& points)
{
    // Points are set before the images are added, so their indices must already refer to the
    // images in names order.
    pano.setCtrlPoints(points);
    for (size_t i = 0; i < names.size(); ++i)
    {
        // An image without a rectangle gets a default CropRect. Size and crop both come from the
        // rectangle.
        const CropRect r = i < rects.size() ? rects[i] : CropRect{};
        SrcPanoImg img;
        img.fileName = names[i];
        img.width = r.width;
        img.height = r.height;
        img.projection = lensKindOfImageType(lensType);
        img.cropMode = 1;
        img.cropX = r.x;
        img.cropY = r.y;
        img.cropWidth = r.width;
        img.cropHeight = r.height;
        img.reserved = 1.0;
        img.lensType = lensType;
        img.hfov = hfov;
        pano.addImage(img);
    }
}

void PanoAlgorithm::removeImages(std::vector<std::string> names)
{
    // Each position k in names removes image k. Going from the last position down keeps the
    // indices still to be removed valid.
    for (size_t k = names.size(); k-- > 0;)
    {
        const uint32_t i = static_cast<uint32_t>(k);
        if (i >= pano.images.size())
        {
            std::printf("[Error]:image index exceed\n");
            continue;
        }
        std::vector<ControlPoint> kept;
        for (ControlPoint cp : pano.controlPoints)
        {
            if (cp.imageA == i || cp.imageB == i)
                continue;
            // Points on higher images shift down by one to follow the erase.
            if (cp.imageA > i)
                --cp.imageA;
            if (cp.imageB > i)
                --cp.imageB;
            kept.push_back(cp);
        }
        pano.controlPoints = kept;
        pano.images.erase(pano.images.begin() + i);
        pano.optimizeVariables.erase(pano.optimizeVariables.begin() + i);
        // A reference image that no longer exists falls back to image 0.
        if (pano.options.referenceImage >= pano.images.size())
            pano.options.referenceImage = 0;
        if (pano.options.auxReferenceImage >= pano.images.size())
            pano.options.auxReferenceImage = 0;
    }
}

void PanoAlgorithm::groupImagesByComponent()
{
    CPGraph graph;
    pano.buildControlPointGraph(graph);
    imageGroups.clear();
    for (size_t i = 0; i < pano.images.size(); ++i)
    {
        // Each group starts with the image's own file name, followed by the names of its graph
        // neighbours.
        std::vector<std::string> group{pano.fileName(*pano.images[i])};
        auto adjacent = boost::adjacent_vertices(i, graph);
        for (auto it = adjacent.first; it != adjacent.second; ++it)
            group.push_back(pano.fileName(*pano.images[*it]));
        imageGroups.push_back(group);
    }
    pano.findControlPointComponents(graph, components);
}

std::vector<std::set<uint32_t>> PanoAlgorithm::componentList() const
{
    return components;
}

void PanoAlgorithm::optimizePanorama()
{
    PanoOptions opts = pano.options;
    opts.projection = 2;
    panoProjectionFeaturesQuery(opts.projection, &opts.projectionFeatures);
    opts.projectionParams.resize(static_cast<size_t>(std::max(opts.projectionFeatures.numberOfParameters, 0)));
    opts.updateProjection();

    // A fixed width is set first so that computeOptimalScale measures the lenses against a known
    // panorama.
    opts.setWidth(30000, false);
    opts.height = 15000;
    opts.roi[0] = 0;
    opts.roi[1] = 0;
    opts.roi[2] = 30000;
    opts.roi[3] = 15000;
    pano.setOptions(opts);

    // Example: a factor of 0.4 gives a width of 12000 and a height of 6000. roundToInt32
    // saturates, a negative width is clipped to 0, and the height is at least 1.
    const int32_t w = roundToInt32(pano.computeOptimalScale() * 30000);
    opts.setWidth(static_cast<unsigned int>(std::max<int32_t>(w, 0)), true);
    opts.height = static_cast<uint32_t>(std::max<int32_t>(w / 2, 1));
    opts.roi[0] = 0;
    opts.roi[1] = 0;
    opts.roi[2] = static_cast<int32_t>(opts.width);
    opts.roi[3] = static_cast<int32_t>(opts.height);
    pano.setOptions(opts);

    rejectedRuns = 0;
    optimizeStaged();

    // The statistics describe the values as they stand, whatever the last run was.
    finalValuesAccepted = evaluateResiduals(pano) == 0;
    // The parameters count as accepted only when no stage at all was rejected.
    paramsAccepted = finalValuesAccepted && rejectedRuns == 0;
    std::printf("set optimization error\n");
    pano.controlPointErrorStats(errorMin, errorMax, errorMean, errorVariance);
}

int PanoAlgorithm::lensFlags(double q10, double q90, double firstFov)
{
    // Example: q10 = 0.3 and q90 = 1.5 spread more than 1 and add the a and c terms. A first field
    // of view of 70 adds the shift.
    int flags = OptimizePosition | OptimizeRadialB | OptimizeFov;
    if (q90 - q10 > 1.0)
        flags |= OptimizeRadialAC;
    if (firstFov > 60)
        flags |= OptimizeShift;
    return flags;
}

bool PanoAlgorithm::sanityFlags(int& flags, const PanoramaImage& model)
{
    bool fovTooSmall = false, radialTooLarge = false, shiftTooLarge = false;
    for (const auto& img : model.images)
    {
        fovTooSmall = fovTooSmall || !fovUsable(*img);
        // Any one image past a bound drops that group of terms for all images. The flags are
        // changed through the reference.
        radialTooLarge = radialTooLarge || std::fabs(img->a) > 0.8 || std::fabs(img->b) > 0.8 || std::fabs(img->c) > 0.8;
        shiftTooLarge = shiftTooLarge || std::fabs(img->d) > 2000 || std::fabs(img->e) > 2000;
    }
    if (fovTooSmall)
        flags &= ~OptimizeFov;
    if (radialTooLarge)
        flags &= ~OptimizeRadialAC;
    if (shiftTooLarge)
        flags &= ~OptimizeShift;
    return fovTooSmall || radialTooLarge || shiftTooLarge;
}

void PanoAlgorithm::optimizeStaged()
{
    if (pano.images.empty())
        return;

    // Only type-0 points guide the breadth-first stage; all points, line types included, return
    // for the joint stage.
    const std::vector<ControlPoint> allPoints = pano.controlPoints;
    std::vector<ControlPoint> normalPoints;
    for (const ControlPoint& cp : allPoints)
        if (cp.cpType == 0)
            normalPoints.push_back(cp);
    // The orientation stages: breadth first, then all orientations at once. The field of
    // view is free in the second: a start far from the lens leaves an error that the
    // orientations alone cannot absorb, and the lens stage cannot leave the wrong
    // orientations they settled on. When that still leaves a large error, or a description
    // was rejected, the breadth-first stage runs again with the field of view free too, and
    // the better result is kept.
    const SavedImages start(pano);
    // Breadth first places each image against its neighbours, then all orientations and the field
    // of view are optimised together.
    auto orient = [&](bool freeFov) {
        pano.setCtrlPoints(normalPoints);
        optimizeBreadthFirst(freeFov);
        pano.setCtrlPoints(allPoints);
        const SavedImages beforePosition(pano);
        buildOptimizeVariables(OptimizePosition | OptimizeFov);
        runStage();
        // A field of view that collapses, or leaves what the lens can have, is not kept.
        if (!fovUsable(*pano.images[0]))
        {
            beforePosition.restore(pano);
            buildOptimizeVariables(OptimizePosition);
            runStage();
        }
    };
    orient(false);
    const double firstError = meanResidual(pano);
    const int firstRejected = rejectedRuns;
    // The negated test also catches a NaN mean.
    if (!(firstError <= kPositionStageError) || firstRejected > 0)
    {
        const SavedImages first(pano);
        start.restore(pano);
        rejectedRuns = 0;
        orient(true);
        // The second try wins only when it had no rejections and either the first had some or its
        // mean error is lower.
        const bool better = rejectedRuns == 0 && (firstRejected > 0 || meanResidual(pano) < firstError);
        if (!better)
        {
            first.restore(pano);
            rejectedRuns = firstRejected;
        }
    }

    // Read after the orientation stages and used by lensFlags.
    const double firstFov = pano.images[0]->hfov;
    double rMin = 0, rMax = 0, rMean = 0, rVar = 0, q10 = 0, q90 = 0;
    if (!pano.controlPoints.empty())
        pano.controlPointRadialStats(rMin, rMax, rMean, rVar, q10, q90);
    int flags = lensFlags(q10, q90, firstFov);

    // The baseline that every lens stage and every fallback goes back to.
    const SavedImages saved(pano);
    const std::vector<SrcPanoImg*>& savedPointers = saved.pointers;
    const double savedError = meanResidual(pano);

    auto lensStage = [&](int stageFlags) {
        // A rejected lens stage leaves the saved values, so it does not count when the re-run
        // from them succeeds.
        const int beforeLens = rejectedRuns;
        buildOptimizeVariables(stageFlags);
        runStage();
        const bool lensRejected = rejectedRuns > beforeLens;

        // A sane and accepted result is kept as it stands. Otherwise the run restarts from the
        // saved values with the flags that sanityFlags trimmed.
        if (!sanityFlags(stageFlags, pano) && !lensRejected)
            return;
        rejectedRuns = beforeLens;
        pano.assignImageValues(savedPointers);
        buildOptimizeVariables(stageFlags);
        runStage();

        bool radialBTooLarge = false;
        for (const auto& img : pano.images)
            radialBTooLarge = radialBTooLarge || std::fabs(img->b) > 0.8;
        // b past 0.8 on any image causes one more restart from the saved values, without b.
        if (radialBTooLarge)
        {
            pano.assignImageValues(savedPointers);
            buildOptimizeVariables(stageFlags & ~OptimizeRadialB);
            runStage();
        }
    };
    // Lens terms the points do not pin down let the lens stage turn the rig for next to no
    // error: such a run is not kept, and the stage runs again without the shift, then without
    // the radial terms too, down to the field of view alone.
    const int beforeLens = rejectedRuns;
    // Each entry drops more terms. The last one leaves only orientations and the field of view.
    const int fewer[] = {0, OptimizeShift, OptimizeShift | OptimizeRadialAC,
                         OptimizeShift | OptimizeRadialAC | OptimizeRadialB};
    for (int drop : fewer)
    {
        rejectedRuns = beforeLens;
        if (drop != 0)
            saved.restore(pano);
        lensStage(flags & ~drop);
        // Records the flags of the last stage run, which is the one kept.
        lensFlagsKept = flags & ~drop;
        // The loop stops at the first stage whose rig turn is small or buys enough error. If none
        // does, the field-of-view-only stage stands.
        if (!movesFarForLittle(rigMoveDegrees(saved.pointers, pano), focalPixels(*pano.images[0]),
                               savedError - meanResidual(pano)))
            break;
    }
}

void PanoAlgorithm::runStage()
{
    if (runOptimizer(pano) != 0)
        ++rejectedRuns;
}

std::vector<std::set<std::string>> PanoAlgorithm::buildOptimizeVariables(int flags)
{
    struct FlagNames
    {
        int flag;
        bool exceptFirst;
        std::vector<const char*> names;
    };
    // exceptFirst keeps image 0's orientation fixed as the anchor. fillAlignInfo reads only a
    // name's first letter and honours lens letters only on image 0. Names starting with E, V or R
    // set nothing there.
    static const FlagNames table[] = {
        {OptimizePosition, true, {"r", "p", "y"}},
        {OptimizeExposure, true, {"Eev"}},
        {OptimizeWhiteBalance, true, {"Er", "Eb"}},
        {OptimizeFov, false, {"v"}},
        {OptimizeRadialB, false, {"b"}},
        {OptimizeRadialAC, false, {"a", "c"}},
        {OptimizeShift, false, {"d", "e"}},
        {OptimizeShear, false, {"g", "t"}},
        {OptimizeVignetting, false, {"Vb", "Vc", "Vd"}},
        {OptimizeVignettingCentre, false, {"Vx", "Vy"}},
        {OptimizeResponse, false, {"Ra", "Rb", "Rc", "Rd", "Re"}},
    };
    // Example: OptimizePosition | OptimizeFov with three images gives image 0 {"v"} and images 1
    // and 2 {"p", "r", "v", "y"}.
    std::vector<std::set<std::string>> vars(pano.images.size());
    for (size_t i = 0; i < vars.size(); ++i)
        for (const FlagNames& f : table)
            if ((flags & f.flag) && !(f.exceptFirst && i == 0))
                vars[i].insert(f.names.begin(), f.names.end());
    pano.optimizeVariables = vars;
    return vars;
}

void PanoAlgorithm::optimizeBreadthFirst(bool freeFov)
{
    CPGraph graph;
    pano.buildControlPointGraph(graph);
    const uint32_t start = pano.options.referenceImage;
    // A reference image outside the graph leaves the model untouched.
    if (start >= boost::num_vertices(graph))
        return;
    boost::breadth_first_search(graph, boost::vertex(start, graph),
                                boost::visitor(DiscoverVisitor(&pano, freeFov, &rejectedRuns))
                                    .color_map(boost::get(boost::vertex_color, graph)));
}

int PanoAlgorithm::runOptimizer(PanoramaImage& model)
{
    return runDescription(model, true);
}

int PanoAlgorithm::evaluateResiduals(PanoramaImage& model)
{
    return runDescription(model, false);
}

int PanoAlgorithm::runDescription(PanoramaImage& model, bool optimise)
{
    std::set<unsigned int> all;
    // Every image is included, so the points passed to libpano13 keep the order of
    // model.controlPoints and index i below matches point i.
    for (unsigned int i = 0; i < model.images.size(); ++i)
        all.insert(i);

    AlignInfo info;
    // Zeroing leaves every pointer null, so releaseAlignInfo can free whatever fillAlignInfo did
    // or did not allocate.
    std::memset(&info, 0, sizeof(info));
    // The check refuses a description without variables, so an evaluation names one that it
    // never optimises.
    fillAlignInfo(model, &info, optimise ? model.optimizeVariables : std::vector<std::set<std::string>>{{"y"}}, all);
    // An optimisation starts image 0 from a fixed b; an evaluation takes the lens as it is.
    if (!optimise && info.im && !model.images.empty())
    {
        for (int i = 0; i < info.numIm; ++i)
        {
            info.im[i].cP.radial_params[0][2] = model.images[0]->b;
            spreadCorrection(info.im[i].cP);
        }
    }

    int result = 0;
    if (CheckParams(&info) != 0)
    {
        std::fprintf(stderr, "\nBad params\n");
        // 2 is returned when the check fails. Otherwise 0 is returned, whatever the solver
        // reached.
        result = 2;
    }
    else
    {
        // The optimiser reaches the description and its parameter mapping only through
        // these globals and callbacks.
        SetGlobalPtr(&info);
        if (optimise)
        {
            OptInfo opt;
            std::memset(&opt, 0, sizeof(opt));
            opt.numVars = info.numParam;
            opt.numData = info.numPts;
            opt.SetVarsToX = SetLMParams;
            opt.SetXToVars = SetAlignParams;
            opt.fcn = info.fcn;
            opt.message[0] = '\0';
            RunLMOptimizer(&opt);

            // Lens terms come back from the same slots that fillAlignInfo wrote. Radial slot 3 is
            // a, slot 2 is b and slot 1 is c.
            for (unsigned int i = 0; i < model.images.size() && i < static_cast<unsigned int>(info.numIm); ++i)
            {
                const Image& rec = info.im[i];
                SrcPanoImg& img = *model.images[i];
                img.hfov = rec.hfov;
                img.yaw = rec.yaw;
                img.pitch = rec.pitch;
                img.roll = rec.roll;
                img.a = rec.cP.radial_params[0][3];
                img.b = rec.cP.radial_params[0][2];
                img.c = rec.cP.radial_params[0][1];
                img.d = rec.cP.horizontal_params[0];
                img.e = rec.cP.vertical_params[0];
                img.g = rec.cP.shear_x;
                img.t = rec.cP.shear_y;
            }
        }
        for (int i = 0; i < info.numPts && static_cast<size_t>(i) < model.controlPoints.size(); ++i)
        {
            double error = 0;
            double components[2] = {0, 0};
            EvaluateControlPointErrorAndComponents(i, &error, components);
            // The absolute value is stored, so residuals are never negative.
            model.controlPoints[i].residual = std::fabs(error);
        }
        // Clears the global so that no later call reaches this stack-local description.
        SetGlobalPtr(nullptr);
    }
    releaseAlignInfo(&info);
    return result;
}

void PanoAlgorithm::releaseAlignInfo(AlignInfo* info)
{
    std::free(info->im);
    std::free(info->opt);
    std::free(info->cpt);
    // free on null does nothing, and the counts are zeroed, so a second release is harmless.
    std::free(info->t);
    std::free(info->cim);
    info->im = nullptr;
    info->opt = nullptr;
    info->cpt = nullptr;
    info->t = nullptr;
    info->cim = nullptr;
    info->numIm = 0;
    info->numPts = 0;
    info->nt = 0;
}

void PanoAlgorithm::fillAlignInfo(PanoramaImage& model, AlignInfo* info,
                                  const std::vector<std::set<std::string>>& vars,
                                  const std::set<unsigned int>& imageSet)
{
    // libpano13 reads and writes numbers with the C library; this stays for the whole run.
    std::setlocale(LC_ALL, "C");

    const int numImages = static_cast<int>(model.images.size());
    int numPoints = 0;
    // Only points with both ends in imageSet are counted, matching the copy loop below.
    for (const ControlPoint& cp : model.controlPoints)
        if (imageSet.count(cp.imageA) && imageSet.count(cp.imageB))
            ++numPoints;
    info->numIm = numImages;
    info->numPts = numPoints;
    info->nt = 0;
    info->t = nullptr;
    // On an allocation failure the description is left partly filled.
    if (!allocate(info->im, numImages) || !allocate(info->opt, numImages) ||
        !allocate(info->cpt, numPoints) || !allocate(info->cim, numImages))
        return;

    const PanoOptions& o = model.options;
    SetImageDefaults(&info->pano);
    copyName(info->st.srcName, "buf");
    info->st.destName[0] = '\0';
    info->st.feather = 10;
    info->st.seam = _middle;

    for (int i = 0; i < numImages; ++i)
    {
        SetImageDefaults(&info->im[i]);
        std::memset(&info->opt[i], 0, sizeof(optVars));
        info->cim[i].num = i;
        info->cim[i].x[0] = i;
        info->cim[i].x[1] = 0;
        info->cim[i].x[2] = 0;
        info->cim[i].set[0] = info->cim[i].set[1] = info->cim[i].set[2] = 1;
    }

    Image& pano = info->pano;
    pano.format = _equirectangular;
    pano.width = o.width;
    pano.height = o.height;
    pano.hfov = o.hfov;
    copyName(pano.name, outputFormatText(o));
    spreadCorrection(pano.cP);
    SetCorrectionRadius(&pano.cP);

    info->sP.gamma = o.gamma;
    // A non-positive gamma is reported and still passed on.
    if (o.gamma <= 0)
        std::printf("Syntax error in script in mode description.......\n");
    info->sP.interpolator = o.interpolator;
    switch (o.remapAcceleration)
    {
    case 0: info->sP.fastStep = FAST_TRANSFORM_STEP_NONE; break;
    case 1: info->sP.fastStep = FAST_TRANSFORM_STEP_NORMAL; break;
    case 2: info->sP.fastStep = FAST_TRANSFORM_STEP_MORPH; break;
    default: break;
    }
    info->sP.optCreatePano = static_cast<int>(o.photometricScale) != 0;

    int numParam = 0;
    for (int i = 0; i < numImages; ++i)
    {
        const SrcPanoImg& img = *model.images[i];
        Image& rec = info->im[i];
        optVars& opt = info->opt[i];
        rec.width = static_cast<uint32_t>(img.width);
        rec.height = static_cast<uint32_t>(img.height);
        switch (img.projection)
        {
        // These format numbers pass straight through to libpano13, and 19 maps to _equisolid. Any
        // other value stops filling at this image.
        case 0: case 1: case 2: case 3: case 4: case 7: case 8: case 10:
            rec.format = img.projection;
            break;
        case 19:
            rec.format = _equisolid;
            break;
        default:
            std::printf("Syntax error in script: Line %d", 0);
            return;
        }
        if (img.projection == 1 || img.projection == 4)
            rec.cP.correction_mode |= correction_mode_vertical;

        if (i == 0)
        {
            // Only image 0 carries real lens values. The shared field of view and lens terms live
            // there.
            rec.hfov = img.hfov;
            rec.cP.radial_params[0][3] = img.a;
            // Image 0 always starts from this b, whatever the image holds.
            rec.cP.radial_params[0][2] = 0.00001;
            rec.cP.radial_params[0][1] = img.c;
            rec.cP.horizontal_params[0] = img.d;
            rec.cP.vertical_params[0] = img.e;
            rec.cP.shear_x = img.g;
            rec.cP.shear_y = img.t;
        }
        else
        {
            // Flag 2 links each lens value to image 2 - 2 = 0. The zeros are placeholders that the
            // link loop overwrites.
            opt.hfov = opt.a = opt.b = opt.c = opt.d = opt.e = opt.shear_x = opt.shear_y = 2;
            rec.hfov = 0;
            rec.cP.radial_params[0][3] = rec.cP.radial_params[0][2] = rec.cP.radial_params[0][1] = 0;
            rec.cP.horizontal_params[0] = rec.cP.vertical_params[0] = 0;
            rec.cP.shear_x = rec.cP.shear_y = 0;
        }
        rec.yaw = img.yaw;
        rec.pitch = img.pitch;
        rec.roll = img.roll;
        copyName(rec.name, img.fileName);
        rec.cP.radial = 1;
        rec.cP.vertical = 1;
        rec.cP.horizontal = 1;
        rec.cP.shear = 1;

        if (static_cast<size_t>(i) < vars.size())
        {
            for (const std::string& name : vars[i])
            {
                int* flag = nullptr;
                // Only the first letter counts. Unknown letters set nothing, and lens letters on
                // any image but 0 leave the link flag in place.
                switch (name.empty() ? '\0' : name[0])
                {
                case 'p': flag = &opt.pitch; break;
                case 'r': flag = &opt.roll; break;
                case 'y': flag = &opt.yaw; break;
                case 'a': flag = i == 0 ? &opt.a : nullptr; break;
                case 'b': flag = i == 0 ? &opt.b : nullptr; break;
                case 'c': flag = i == 0 ? &opt.c : nullptr; break;
                case 'd': flag = i == 0 ? &opt.d : nullptr; break;
                case 'e': flag = i == 0 ? &opt.e : nullptr; break;
                case 'g': flag = i == 0 ? &opt.shear_x : nullptr; break;
                case 't': flag = i == 0 ? &opt.shear_y : nullptr; break;
                case 'v': flag = i == 0 ? &opt.hfov : nullptr; break;
                default: break;
                }
                if (flag)
                {
                    *flag = 1;
                    ++numParam;
                }
            }
        }
    }

    int k = 0;
    for (const ControlPoint& cp : model.controlPoints)
    {
        if (!imageSet.count(cp.imageA) || !imageSet.count(cp.imageB))
            continue;
        // Points are copied in model order, skipping those outside imageSet.
        controlPoint& rec = info->cpt[k++];
        rec.type = cp.cpType;
        rec.num[0] = static_cast<int>(cp.imageA);
        rec.num[1] = static_cast<int>(cp.imageB);
        rec.x[0] = cp.xA;
        rec.x[1] = cp.xB;
        rec.y[0] = cp.yA;
        rec.y[1] = cp.yB;
    }

    info->numParam = numParam;
    info->data = nullptr;
    info->fcn = fcnPano;

    // Linked values (flag 2 + k) come from image k.
    for (int i = 0; i < numImages; ++i)
    {
        Image& rec = info->im[i];
        const optVars& opt = info->opt[i];
        auto link = [&](int flag, auto member) {
            // Flags 0 (fixed) and 1 (optimised) link nothing. Example: image 3 with opt.hfov = 2
            // copies image 0's hfov.
            if (flag >= 2 && flag - 2 < numImages)
                member(rec) = member(info->im[flag - 2]);
        };
        link(opt.hfov, [](Image& r) -> double& { return r.hfov; });
        link(opt.yaw, [](Image& r) -> double& { return r.yaw; });
        link(opt.pitch, [](Image& r) -> double& { return r.pitch; });
        link(opt.roll, [](Image& r) -> double& { return r.roll; });
        link(opt.a, [](Image& r) -> double& { return r.cP.radial_params[0][3]; });
        link(opt.b, [](Image& r) -> double& { return r.cP.radial_params[0][2]; });
        link(opt.c, [](Image& r) -> double& { return r.cP.radial_params[0][1]; });
        link(opt.d, [](Image& r) -> double& { return r.cP.horizontal_params[0]; });
        link(opt.e, [](Image& r) -> double& { return r.cP.vertical_params[0]; });
        link(opt.shear_x, [](Image& r) -> double& { return r.cP.shear_x; });
        link(opt.shear_y, [](Image& r) -> double& { return r.cP.shear_y; });
    }
    // Runs after linking so that every image's term 0 and its other colours follow the linked
    // values.
    for (int i = 0; i < numImages; ++i)
        spreadCorrection(info->im[i].cP);
}
