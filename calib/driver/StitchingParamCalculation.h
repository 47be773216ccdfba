#pragma once

#include "calib/match/KeyPointMatcher.h"
#include "calib/model/ControlPoint.h"
#include "calib/optimize/PanoAlgorithm.h"
#include "calib/sift/KeyPoint.h"
#include "engine/params/PhotoParam.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <memory>
#include <string>
#include <vector>

class QProgressDialog;
class QWidget;

// Camera parameters of a rig from one snapshot per camera: SIFT keypoints, matching,
// staged optimisation, a 2048 x 1024 preview, and the export turned by the user's angles.
class StitchingParamCalculation
{
public:
    // The snapshots are not owned and must outlive the object. lensType is an ImageType's
    // number: rectilinear, full-frame fisheye, drum or circular fisheye (these two use the
    // given crop rectangles; the field of view is then the angle across the rectangle's
    // width); calculate refuses any other number. startHfov, when above 0, is the field of
    // view the optimisation starts from instead of the lens type's default.
    StitchingParamCalculation(QVector<QImage*> images, int lensType, QVector<QRect> rects,
                              float startHfov = 0);
    virtual ~StitchingParamCalculation();
    StitchingParamCalculation(const StitchingParamCalculation&) = delete;
    StitchingParamCalculation& operator=(const StitchingParamCalculation&) = delete;

    // The whole pipeline under a progress dialog that blocks parent (the active window when
    // none is given). A copy of the preview, or a null image on failure, which also leaves
    // no results to export; getFailureReason then says why.
    QImage calculate(QWidget* parent = nullptr);
    QImage getPreviewImage() const;
    // Why the last calculate failed; empty after a success.
    QString getFailureReason() const;
    // Turns every camera so that the exported rig shows what the preview showed turned by
    // (yaw, pitch, roll) in radians, then writes the parameter file. False when there is
    // nothing to export or the file could not be written.
    bool updateParameters(float yaw, float pitch, float roll, QString path);

    // The steps of calculate; 0 on success, -1 on failure. optimize takes a result only when
    // libpano13 accepted the description of every stage, the mean control-point error computed
    // again under the final values is at most maxOptimizationError, and the field of view is
    // one the lens can have; otherwise it starts again from the next field of view of
    // optimizationStarts, and fails, naming the best start's error, when none gives a sound
    // result. Cameras in several groups end the search (calculate then refuses them).
    int extractFeatures(QImage* image, QProgressDialog* dialog, int progressStep, int index);
    int matchFeatures(QProgressDialog* dialog);
    int optimize(QProgressDialog* dialog);
    int stitchPreview(QImage& out, QProgressDialog* dialog);
    // The caller's start when given, then the field of view the control points tell
    // (estimatedHfov, once optimize has found it), the lens type's default and a few fixed
    // fields of view that reach rectilinear rigs of 60 to 150 degrees and fisheye rigs of
    // 120 to 230 degrees.
    std::vector<float> optimizationStarts() const;

    // Mean control-point error (pixels of the snapshots) above which a rig counts as not
    // solved; sound rigs stay well below one pixel, wrong solutions far above.
    static constexpr double maxOptimizationError = 5.0;

    FeatureImageInfo imageInfo;
    std::vector<ControlPoint> controlPoints;
    QVector<QImage*> images;
    QVector<QRect> cropRects;
    QImage previewImage;
    float initialHfov = 0;
    bool startGiven = false;
    // What the control points tell of the field of view; 0 when they cannot tell.
    float estimatedHfov = 0;
    // The lens type as given; lensKnown is false for a number outside ImageType, and
    // lensType then rectilinear.
    int32_t givenLensType = 0;
    bool lensKnown = false;
    ImageType lensType = ImageTypeRectilinear;
    std::shared_ptr<PanoAlgorithm> panoAlgorithm;
    std::vector<std::vector<std::shared_ptr<libsift::KeyPoint>>> keyPointsPerImage;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    std::vector<std::string> imageNames;
    std::vector<PhotoParam> results;
    int32_t previewWidth = 2048;
    int32_t previewHeight = 1024;
    double optimizationError = 0;
    // The shared field of view the last start ended at.
    double foundHfov = 0;
    QString failureReason;

private:
    // Snapshots without a name are called by their number.
    void nameUnnamedImages();
    // One staged optimisation of all snapshots from the field of view hfov into results and
    // optimizationError; false when the result is not a possible rig (see optimize), and
    // `evaluated` false when not even its error could be computed.
    bool optimizeFrom(float hfov, QProgressDialog* dialog, bool& evaluated);
};

// New orientation (degrees) of a camera at (yaw, pitch, roll) degrees once the panorama is
// turned as the preview was by the angles (radians): the camera pose P^T C with P the
// preview's rotation. Pitch near +-90 degrees gives roll 0 and the whole turn in yaw.
void turnCameraPose(double& yaw, double& pitch, double& roll, double turnYaw, double turnPitch,
                    double turnRoll);
