#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "calib/model/ControlPoint.h"
#include "calib/model/PanoramaImage.h"
#include "engine/params/PhotoParam.h"

struct AlignInfo;

// Crop rectangle of one image, in pixels.
struct CropRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Names of the output formats, indexed by PanoOptions::outputFormat.
extern const std::vector<std::string> outputFormatNames;

// Optimisation flags of buildOptimizeVariables.
enum OptimizeFlag
{
    OptimizePosition = 1,      // "r", "p", "y" of every image but image 0
    OptimizeRadialB = 2,       // "b"
    OptimizeRadialAC = 4,      // "a", "c"
    OptimizeShift = 8,         // "d", "e"
    OptimizeFov = 16,          // "v"
    OptimizeShear = 32,        // "g", "t"
    OptimizeVignetting = 64,   // "Vb", "Vc", "Vd"
    OptimizeVignettingCentre = 128, // "Vx", "Vy"
    OptimizeExposure = 256,    // "Eev"
    OptimizeWhiteBalance = 512, // "Er", "Eb"
    OptimizeResponse = 1024    // "Ra" .. "Re"
};

// The panorama project of one parameter calculation: images, control points and the
// staged optimisation of orientations and the shared lens through libpano13.
class PanoAlgorithm
{
public:
    PanoAlgorithm();
    ~PanoAlgorithm();
    PanoAlgorithm(const PanoAlgorithm&) = delete;
    PanoAlgorithm& operator=(const PanoAlgorithm&) = delete;

    // Replaces the control points, then adds one image per name with its crop rectangle,
    // the initial horizontal field of view and the lens type.
    void addImages(std::vector<std::string> names, std::vector<CropRect> rects, float hfov,
                   ImageType lensType, const std::vector<ControlPoint>& points);
    // Removes as many images as names are given, from the last index down.
    void removeImages(std::vector<std::string> names);
    void groupImagesByComponent();
    // Sizes the output, optimises in stages and fills the error statistics from the residuals
    // computed again under the final values; paramsAccepted then tells whether libpano13
    // accepted the description of every stage and of the final values.
    void optimizePanorama();
    std::vector<std::set<uint32_t>> componentList() const;

    // The stages, usable on their own.
    void optimizeStaged();
    // With freeFov each step also optimises the shared field of view.
    void optimizeBreadthFirst(bool freeFov = false);
    // The flag stage choice from the spread of control-point radii and image 0's hfov.
    static int lensFlags(double q10, double q90, double firstFov);
    // After the lens stage: true when some image has hfov < 1 or beyond what its lens can
    // have, |a|, |b| or |c| > 0.8 or |d| or |e| > 2000; the flags of those terms are then
    // taken out of `flags`.
    static bool sanityFlags(int& flags, const PanoramaImage& model);
    // A lens stage whose freed terms turn some camera by moveDeg against the others (focalPx
    // pixels per radian) for a mean error gain of gainPx: true when it moves the rig far for
    // next to nothing, which the points then do not pin down.
    static bool movesFarForLittle(double moveDeg, double focalPx, double gainPx);
    // One variable set per image of the project for a flag word; replaces the project's sets.
    std::vector<std::set<std::string>> buildOptimizeVariables(int flags);
    // One optimiser run over every image of model; 0, or 2 when the description is rejected.
    static int runOptimizer(PanoramaImage& model);
    // Every point's residual under the model's current values, without optimising; 0, or 2
    // when the description is rejected (the residuals are then left as they were).
    static int evaluateResiduals(PanoramaImage& model);
    // Fills a zeroed description from model, vars and the image set; releaseAlignInfo frees it.
    static void fillAlignInfo(PanoramaImage& model, AlignInfo* info,
                              const std::vector<std::set<std::string>>& vars,
                              const std::set<unsigned int>& imageSet);
    static void releaseAlignInfo(AlignInfo* info);

    PanoramaImage pano;
    std::vector<std::set<uint32_t>> components;
    std::vector<std::vector<std::string>> imageGroups;
    std::string outputPrefix;
    double errorMin = 0;
    double errorMax = 0;
    double errorMean = 0;
    double errorVariance = 0;
    // Runs of the last optimizePanorama whose description libpano13 rejected, in the stages
    // that led to the kept values.
    int rejectedRuns = 0;
    // The lens flags of the lens stage whose values were kept.
    int lensFlagsKept = 0;
    // The final values passed libpano13's check, so the statistics are theirs.
    bool finalValuesAccepted = false;
    bool paramsAccepted = false;

private:
    static int runDescription(PanoramaImage& model, bool optimise);
    // runOptimizer on the project, counting a rejection.
    void runStage();
};
