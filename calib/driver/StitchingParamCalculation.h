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
    // The snapshots are not owned and must outlive the object. lensType: 0 rectilinear,
    // 1 full-frame fisheye, 2 or 3 circular fisheye (these use the given crop rectangles).
    StitchingParamCalculation(QVector<QImage*> images, int lensType, QVector<QRect> rects);
    virtual ~StitchingParamCalculation();
    StitchingParamCalculation(const StitchingParamCalculation&) = delete;
    StitchingParamCalculation& operator=(const StitchingParamCalculation&) = delete;

    // The whole pipeline under a progress dialog that blocks parent (the active window when
    // none is given). A copy of the preview, or a null image on failure, which also leaves
    // no results to export.
    QImage calculate(QWidget* parent = nullptr);
    QImage getPreviewImage() const;
    // Turns every camera so that the exported rig shows what the preview showed turned by
    // (yaw, pitch, roll) in radians, then writes the parameter file. False when there is
    // nothing to export or the file could not be written.
    bool updateParameters(float yaw, float pitch, float roll, QString path);

    // The steps of calculate; 0 on success, -1 on failure.
    int extractFeatures(QImage* image, QProgressDialog* dialog, int progressStep, int index);
    int matchFeatures(QProgressDialog* dialog);
    int optimize(QProgressDialog* dialog);
    int stitchPreview(QImage& out, QProgressDialog* dialog);

    FeatureImageInfo imageInfo;
    std::vector<ControlPoint> controlPoints;
    QVector<QImage*> images;
    QVector<QRect> cropRects;
    QImage previewImage;
    float initialHfov = 0;
    int32_t lensType = 0;
    std::shared_ptr<PanoAlgorithm> panoAlgorithm;
    std::vector<std::vector<std::shared_ptr<libsift::KeyPoint>>> keyPointsPerImage;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    std::vector<std::string> imageNames;
    std::vector<PhotoParam> results;
    int32_t previewWidth = 2048;
    int32_t previewHeight = 1024;
    double optimizationError = 0;
};

// New orientation (degrees) of a camera at (yaw, pitch, roll) degrees once the panorama is
// turned as the preview was by the angles (radians): the camera pose P^T C with P the
// preview's rotation. Pitch near +-90 degrees gives roll 0 and the whole turn in yaw.
void turnCameraPose(double& yaw, double& pitch, double& roll, double turnYaw, double turnPitch,
                    double turnRoll);
