/*
 * Works out the camera parameters of a multi-camera rig from one snapshot per camera, then
 * stitches a preview with them. The constructor fixes the frame size, per-snapshot crop rectangles
 * and a starting field of view by lens type. calculate clears earlier results, then runs feature
 * extraction, matching, optimization and preview in that order, recording a failureReason at
 * whichever stage stops. optimize tries several starting fields of view through optimizeFrom on
 * the shared panoAlgorithm, keeping results only for a possible rig. updateParameters turns the
 * found poses and exports them.
 */
#include "calib/driver/StitchingParamCalculation.h"

#include "calib/driver/ConvertImage.h"
#include "calib/optimize/FieldOfViewEstimate.h"
#include "calib/pose/AdjustPose.h"
#include "calib/sift/Sift.h"
#include "engine/blend/SerialBlend.h"
#include "engine/warp/ZReproject.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QWidget>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Mean error (pixels) by which a sound rig may fit worse than twice an impossible one.
constexpr double kFitSlack = 0.2;

// Progress updates are skipped when no dialog is given.
void setProgress(QProgressDialog* dialog, int value)
{
    if (dialog)
        dialog->setValue(value);
}

// Snapshots in a format without a direct Mat view are converted first.
QImage usableSnapshot(const QImage& image)
{
    switch (image.format())
    {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB888:
        return image;
    default:
        return image.convertToFormat(QImage::Format_RGB32);
    }
}

} // namespace

// The frame size comes from the first snapshot. Every snapshot gets a full-frame crop rectangle
// unless its lens type takes the caller's rectangles.
StitchingParamCalculation::StitchingParamCalculation(QVector<QImage*> imageList, int type,
                                                     QVector<QRect> rects, float startHfov)
    : images(imageList), givenLensType(type)
{
    lensKnown = toImageType(type, lensType);
    // Without snapshots, panoAlgorithm is still created so later calls find one. The list is
    // cleared so that calculate refuses to run.
    if (images.isEmpty() || !images[0])
    {
        std::printf("[Error]: image input size is 0................");
        std::fflush(stdout);
        images.clear();
        panoAlgorithm = std::make_shared<PanoAlgorithm>();
        panoAlgorithm->outputPrefix = "pano";
        return;
    }
    imageWidth = images[0]->width();
    imageHeight = images[0]->height();
    for (int i = 0; i < images.size(); i++)
        cropRects.push_back(QRect(QPoint(0, 0), QPoint(imageWidth - 1, imageHeight - 1)));

    // A rectilinear 1920 x 1080 snapshot starts at 68 degrees; a 1080 x 1920 one starts at 48.
    const bool landscape = imageHeight < imageWidth;
    if (!lensKnown)
    {
        std::printf("[Error]: unknow image type.................");
        std::fflush(stdout);
        initialHfov = 0;
    }
    else
    {
        switch (lensType)
        {
        case ImageTypeRectilinear:
            initialHfov = landscape ? 68 : 48;
            break;
        case ImageTypeFullFrameFishEye:
            initialHfov = landscape ? 150 : 88;
            break;
        case ImageTypeDrumFishEye:
            initialHfov = landscape ? 180 : 100;
            // Drum and circular fisheye lenses use the rectangles passed in. calculate checks that
            // these cover every snapshot.
            cropRects = rects;
            break;
        case ImageTypeCircularFishEye:
            initialHfov = 180;
            cropRects = rects;
            break;
        }
    }
    // A positive start from the caller replaces the lens default and, through startGiven, is tried
    // first.
    if (startHfov > 0 && lensKnown)
    {
        initialHfov = startHfov;
        startGiven = true;
    }
    panoAlgorithm = std::make_shared<PanoAlgorithm>();
    panoAlgorithm->outputPrefix = "pano";
}

StitchingParamCalculation::~StitchingParamCalculation() {}

QImage StitchingParamCalculation::getPreviewImage() const
{
    return previewImage;
}

// Gives each snapshot without a name its index. For example, two names for four snapshots add "2"
// and "3"; existing names are kept.
void StitchingParamCalculation::nameUnnamedImages()
{
    for (size_t i = imageNames.size(); i < static_cast<size_t>(images.size()); i++)
        imageNames.push_back(std::to_string(i));
}

QString StitchingParamCalculation::getFailureReason() const
{
    return failureReason;
}

// Starting fields of view in order: the caller's if given, the control-point estimate, the lens
// default, then a fixed list per lens family. Non-positive or NaN values, and any within 1 degree
// of an earlier entry, are dropped. A fisheye with estimate 180.4 and default 150 gives 180.4,
// 150, 220, 120.
std::vector<float> StitchingParamCalculation::optimizationStarts() const
{
    static const float fisheyeStarts[] = {150, 180, 220, 120};
    static const float rectilinearStarts[] = {68, 90, 120, 150, 50};
    std::vector<float> starts;
    auto add = [&](float hfov) {
        if (!(hfov > 0))
            return;
        for (float s : starts)
            if (std::fabs(s - hfov) < 1)
                return;
        starts.push_back(hfov);
    };
    if (startGiven)
        add(initialHfov);
    add(estimatedHfov);
    add(initialHfov);
    if (lensKnown && lensType == ImageTypeRectilinear)
        for (float h : rectilinearStarts)
            add(h);
    else
        for (float h : fisheyeStarts)
            add(h);
    return starts;
}

QImage StitchingParamCalculation::calculate(QWidget* parent)
{
    // A failed run must leave nothing to export, not the results of an earlier stage.
    results.clear();
    previewImage = QImage();
    controlPoints.clear();
    keyPointsPerImage.clear();
    failureReason.clear();
    if (!lensKnown)
    {
        failureReason = QString("unknown lens type %1").arg(givenLensType);
        return QImage();
    }
    // extractFeatures indexes cropRects by snapshot. Caller-given rectangles may be fewer than the
    // snapshots.
    if (images.isEmpty() || cropRects.size() < images.size())
    {
        failureReason = "no snapshots, or fewer crop rectangles than snapshots";
        return QImage();
    }
    for (const QImage* image : images)
    {
        if (!image || image->isNull())
        {
            failureReason = "a snapshot is missing";
            return QImage();
        }
    }
    // matchFeatures needs a name for every snapshot.
    nameUnnamedImages();

    // Window-modal blocks only its parent, so it needs one.
    if (!parent)
        parent = QApplication::activeWindow();
    // The unique_ptr closes the dialog on every return path.
    std::unique_ptr<QProgressDialog> dialog(new QProgressDialog(parent));
    dialog->setMinimumSize(400, 50);
    dialog->resize(400, 50);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QCoreApplication::translate("StitchingParamCalculation", "Stitching Image ......"));
    dialog->setRange(0, 100);
    dialog->setStyleSheet("background:rgb(110,110,110)");
    dialog->setValue(0);
    dialog->show();
    QCoreApplication::processEvents();

    const int count = images.size();
    for (int i = 0; i < count; i++)
    {
        // Each snapshot advances progress by int(20 / count), for example 6 for three snapshots.
        // keyPointsPerImage gains one entry per snapshot in this order, and matchFeatures relies
        // on that order for image indices.
        extractFeatures(images[i], dialog.get(), static_cast<int>(20.0f / count), i);
        std::cout << "[Info]:feature extraction  " << i + 1 << " done............" << std::endl;
    }

    if (matchFeatures(dialog.get()) == -1)
    {
        std::cout << "[Error]:feature matching  failed............" << std::endl;
        failureReason = "feature matching failed";
        return QImage();
    }
    std::cout << "[Info]:feature matching  done............" << std::endl;

    if (optimize(dialog.get()) == -1)
    {
        std::cout << "[Error]:optimization  failed............" << std::endl;
        std::cout << "[Error]:" << failureReason.toStdString() << std::endl;
        dialog->setValue(100);
        results.clear();
        return QImage();
    }
    std::cout << "[Info]:optimization done............" << std::endl;
    std::cout << "[Info]:optimization error:" << optimizationError << std::endl;

    // optimize also returns 0 when the rig splits into several groups, so that case is refused
    // here.
    const size_t groups = panoAlgorithm->componentList().size();
    if (groups != 1)
    {
        std::cout << "[Error]: Not enough components, Optimization failed.........." << std::endl;
        failureReason = QString("the snapshots fall into %1 groups without control points between them").arg(groups);
        dialog->setValue(100);
        results.clear();
        return QImage();
    }

    if (stitchPreview(previewImage, dialog.get()) != 0)
    {
        failureReason = "the preview could not be stitched";
        results.clear();
        previewImage = QImage();
        return QImage();
    }
    dialog->setValue(100);
    // A deep copy, so the caller's image shares no pixels with previewImage.
    return previewImage.copy();
}

int StitchingParamCalculation::extractFeatures(QImage* image, QProgressDialog* dialog, int progressStep,
                                               int index)
{
    const QImage cropped = image->copy(cropRects[index]);
    double s = 1;
    // Scales so neither side exceeds 1024: 3840 x 2160 gives s = 0.2667 and 1024 x 576. The added
    // 0.0001 keeps a product like 1023.9999 from truncating to 1023.
    if (cropped.width() > 1024 || cropped.height() > 1024)
        s = std::min(1024.0 / cropped.width(), 1024.0 / cropped.height());
    const int width = static_cast<int>(cropped.width() * s + 0.0001);
    const int height = static_cast<int>(cropped.height() * s + 0.0001);
    const QImage scaled = cropped.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage grey = toGrayImage(scaled);

    // imageInfo is overwritten for every snapshot, so matchFeatures passes the last snapshot's
    // size, scale and field of view for all of them.
    imageInfo.lensType = lensType;
    imageInfo.imageWidth = width;
    imageInfo.imageHeight = height;
    imageInfo.hfov = static_cast<double>(initialHfov);
    imageInfo.scaleFactor = s;

    // progressStep * index is where this snapshot's share of the progress range begins.
    keyPointsPerImage.push_back(libsift::detectKeyPoints(1, &grey, progressStep * index, dialog));
    return 0;
}

int StitchingParamCalculation::matchFeatures(QProgressDialog* dialog)
{
    std::vector<std::shared_ptr<libsift::KeyPoint>> all;
    std::vector<std::string> names;
    // Flattens the keypoints of all snapshots into one list, tagging each with its snapshot index.
    // The parallel names vector holds one entry per keypoint.
    for (size_t i = 0; i < keyPointsPerImage.size(); i++)
    {
        for (const auto& kp : keyPointsPerImage[i])
        {
            kp->imageIndex = static_cast<int32_t>(i);
            all.push_back(kp);
            names.push_back(imageNames[i]);
        }
    }
    // Without keypoints, matching is skipped and 0 is returned. optimize then fails because there
    // are no control points.
    if (!all.empty())
    {
        if (!matchKeyPoints(names, images.size(), all, imageInfo, 20, 40, dialog, controlPoints))
            return -1;
    }
    std::cout << "matching point size: " << controlPoints.size() << std::endl;
    return 0;
}

int StitchingParamCalculation::optimize(QProgressDialog* dialog)
{
    results.clear();
    failureReason.clear();
    if (controlPoints.empty())
    {
        failureReason = "no control points were found between the snapshots";
        return -1;
    }
    // The estimate uses the first crop rectangle's size; an empty list gives a null rectangle.
    const QRect& frame = cropRects.isEmpty() ? QRect() : cropRects[0];
    estimatedHfov = static_cast<float>(
        estimateFieldOfView(controlPoints, lensKindOfImageType(lensType), frame.width(), frame.height()));
    std::cout << "[Info]:field of view told by the control points: " << estimatedHfov << std::endl;

    const std::vector<float> starts = optimizationStarts();
    double bestError = std::numeric_limits<double>::infinity();
    // The best fit of a field of view that the lens cannot have, and its error.
    double impossibleHfov = 0;
    double impossibleError = maxOptimizationError;
    // Starts are tried in order, and the first acceptable rig ends the search with its results
    // kept. impossibleError begins at maxOptimizationError, so until an impossible fit is seen the
    // bound 2 * max + 0.2 never decides anything. Once a fit at 0.5 px is recorded, a later
    // possible rig is accepted only up to 1.2 px.
    for (size_t k = 0; k < starts.size(); k++)
    {
        bool evaluated = false;
        const bool possible = optimizeFrom(starts[k], dialog, evaluated);
        std::cout << "[Info]:optimization from hfov " << starts[k] << ": ";
        if (evaluated)
            std::cout << "error " << optimizationError << " px" << (possible ? "" : ", not a possible rig");
        else
            std::cout << "parameters rejected";
        std::cout << std::endl;
        // A rig in several groups is refused by calculate; another start cannot join them.
        if (panoAlgorithm->componentList().size() != 1)
            return 0;
        // A rig the points fit far worse than a field of view the lens cannot have is not
        // the rig either: the points tell that lens.
        if (possible && optimizationError <= maxOptimizationError &&
            !(optimizationError > 2 * impossibleError + kFitSlack))
            return 0;
        if (evaluated)
            bestError = std::min(bestError, optimizationError);
        // Keeps the lowest-error fit whose field of view the lens cannot have. Only fits below
        // maxOptimizationError qualify.
        if (evaluated && optimizationError < impossibleError &&
            !isFovPossible(lensKindOfImageType(lensType), foundHfov))
        {
            impossibleHfov = foundHfov;
            impossibleError = optimizationError;
        }
    }
    // Clearing leaves nothing to export. The reason reports an impossible field of view first,
    // then the best finite error, else that every start was rejected.
    results.clear();
    if (impossibleHfov != 0)
    {
        const FovRange range = fovRangeOfLensKind(lensKindOfImageType(lensType));
        optimizationError = bestError;
        failureReason = QString("the rig could not be solved: the control points fit a field of view of %1 degrees, "
                                "outside %2 to %3 for this lens type")
                            .arg(impossibleHfov, 0, 'f', 1)
                            .arg(range.minDeg)
                            .arg(range.maxDeg);
    }
    else if (std::isfinite(bestError))
    {
        optimizationError = bestError;
        failureReason = QString("the rig could not be solved: mean control-point error %1 px").arg(bestError, 0, 'f', 2);
    }
    else
    {
        optimizationError = std::numeric_limits<double>::infinity();
        failureReason = "the rig could not be solved: libpano13 rejected the parameters of every start";
    }
    return -1;
}

bool StitchingParamCalculation::optimizeFrom(float hfov, QProgressDialog* dialog, bool& evaluated)
{
    // QRect's right and bottom are inclusive, hence the + 1.
    std::vector<CropRect> rects;
    for (const QRect& r : cropRects)
    {
        CropRect c;
        c.x = r.left();
        c.y = r.top();
        c.width = r.right() - r.left() + 1;
        c.height = r.bottom() - r.top() + 1;
        rects.push_back(c);
    }
    // One rectangle per snapshot, padding with default CropRect values or dropping extra ones.
    rects.resize(images.size());
    nameUnnamedImages();
    std::vector<std::string> names(imageNames.begin(), imageNames.begin() + images.size());

    // Each call adds the snapshots anew with hfov as the start, and removeImages below takes them
    // out again. Every start therefore begins from the same empty model.
    panoAlgorithm->addImages(names, rects, hfov, lensType, controlPoints);
    panoAlgorithm->groupImagesByComponent();
    std::cout << "componets is " << panoAlgorithm->componentList().size() << std::endl;

    setProgress(dialog, 42);
    panoAlgorithm->optimizePanorama();
    setProgress(dialog, 45);
    optimizationError = panoAlgorithm->errorMean;

    const auto& model = panoAlgorithm->pano.images;
    results.clear();
    foundHfov = 0;
    // The error of values that libpano13 rejects cannot be computed again.
    evaluated = !model.empty() && panoAlgorithm->finalValuesAccepted;
    bool possible = evaluated && panoAlgorithm->paramsAccepted;
    if (!model.empty())
    {
        // Lens values of the first image are shared by every camera, while crop and pose come from
        // each image. vfov is fixed at 180.
        const SrcPanoImg& first = *model[0];
        foundHfov = first.hfov;
        possible = possible && isFovPossible(lensKindOfImageType(lensType), first.hfov);
        for (const auto& img : model)
        {
            PhotoParam p;
            p.imageType = first.lensType;
            p.cropMode = first.cropMode;
            p.cropX = img->cropX;
            p.cropY = img->cropY;
            p.cropWidth = img->cropWidth;
            p.cropHeight = img->cropHeight;
            p.hfov = first.hfov;
            p.vfov = 180.0;
            p.alpha = first.a;
            p.beta = first.b;
            p.gamma = first.c;
            p.shiftX = first.d;
            p.shiftY = first.e;
            p.shearX = first.g;
            p.shearY = first.t;
            p.yaw = img->yaw;
            p.pitch = img->pitch;
            p.roll = img->roll;
            // Any non-finite pose or lens value marks the rig impossible, though results keep it
            // until optimize clears them.
            possible = possible && std::isfinite(p.yaw) && std::isfinite(p.pitch) && std::isfinite(p.roll) &&
                std::isfinite(p.alpha) && std::isfinite(p.beta) && std::isfinite(p.gamma) &&
                std::isfinite(p.shiftX) && std::isfinite(p.shiftY);
            results.push_back(p);
        }
    }
    possible = possible && std::isfinite(optimizationError);
    if (!possible)
        std::cout << "[Info]:optimization from hfov " << hfov << " ended at hfov "
                  << (model.empty() ? 0.0 : model[0]->hfov) << " with " << panoAlgorithm->rejectedRuns
                  << " rejected runs" << std::endl;
    panoAlgorithm->removeImages(names);
    return possible;
}

int StitchingParamCalculation::stitchPreview(QImage& out, QProgressDialog* dialog)
{
    const cv::Size panoSize(previewWidth, previewHeight);
    cv::Mat pano = cv::Mat::zeros(panoSize, CV_8UC3);
    cv::Mat panoMask = cv::Mat::zeros(panoSize, CV_8UC1);

    BlendParam param;
    param.seamMode = 1;
    param.blendType = 2;
    param.linearRadius = 125;
    param.maxLevels = 16;
    param.minSize = 2;
    param.seamScale = 8;
    param.seamSearchMode = 8;
    param.refineSeam = 1;
    param.roiRatio = 0.75;

    // Only snapshots that have a result are blended.
    const int count = std::min(images.size(), static_cast<int>(results.size()));
    // Progress runs from 45 to 100 in two steps per snapshot. With four snapshots, step = 6.875,
    // so snapshot 0 reports 51 after warping and 58 after blending, and the last reports 100.
    const float step = static_cast<float>(55.0 / (2 * count));
    for (int i = 0; i < count; i++)
    {
        // snapshot must outlive src, which is a view of its pixels for the 32-bit formats.
        const QImage snapshot = usableSnapshot(*images[i]);
        const cv::Mat src = QImage2cvMat(snapshot);
        cv::Mat src3(src.size(), CV_8UC3);
        const int fromTo[] = {0, 0, 1, 1, 2, 2};
        // Copies channels 0..2 into a three-channel Mat. For 32-bit formats this drops the fourth
        // byte; on little-endian hosts those bytes lie as B, G, R, A, which leaves OpenCV's B, G,
        // R order.
        cv::mixChannels(&src, 1, &src3, 1, fromTo, 3);

        cv::Mat warped, mask;
        reprojectImageCubic(src3, warped, mask, results[i], panoSize);
        setProgress(dialog, static_cast<int>(static_cast<float>(2 * i + 1) * step + 45.0f));
        // Each warped snapshot is blended into pano and panoMask in turn, in snapshot order.
        serialBlend(param, warped, mask, pano, panoMask);
        setProgress(dialog, static_cast<int>(static_cast<float>(2 * i + 2) * step + 45.0f));
    }
    out = cvMat2QImage(pano);

    // The panorama is also written as tmp_pano.jpg in the directory of the first snapshot's name,
    // or in the working directory when the name has no slash. The function returns 0 whatever the
    // write does.
    std::string path;
    if (!imageNames.empty())
    {
        const std::string& first = imageNames[0];
        const size_t slash = first.find_last_of("/\\");
        if (slash != std::string::npos)
            path = first.substr(0, slash + 1);
    }
    path += "tmp_pano.jpg";
    cv::imwrite(path, pano);
    return 0;
}

// Camera angles are in degrees and converted with kDegree before poseMatrix, but the turn angles
// are passed unconverted, so they must already be in poseMatrix's unit. The new pose is the
// transpose, the inverse, of the turn applied to the camera's rotation, read back in degrees.
void turnCameraPose(double& yaw, double& pitch, double& roll, double turnYaw, double turnPitch,
                    double turnRoll)
{
    const cv::Matx33d turn = poseMatrix(turnYaw, turnPitch, turnRoll);
    const cv::Matx33d camera = poseMatrix(yaw * kDegree, pitch * kDegree, roll * kDegree);
    const cv::Vec3d angles = poseAngles(turn.t() * camera);
    yaw = angles[0] / kDegree;
    pitch = angles[1] / kDegree;
    roll = angles[2] / kDegree;
}

bool StitchingParamCalculation::updateParameters(float yaw, float pitch, float roll, QString path)
{
    if (results.empty())
    {
        std::cout << "parameter caculation failed.............." << std::endl;
        return false;
    }
    std::cout << "[Info]: start updating parameters................" << std::endl;
    std::vector<PhotoParam> turned = results;
    for (PhotoParam& p : turned)
        turnCameraPose(p.yaw, p.pitch, p.roll, yaw, pitch, roll);
    std::cout << "[Info]: updating parameters................done" << std::endl;
    // The results stay unturned until the file is written, so a failed export can be retried.
    if (!savePhotoParams(path.toStdString(), turned))
    {
        std::cout << "[Error]: export parameters to " << path.toStdString() << " failed................"
                  << std::endl;
        return false;
    }
    // Stored only after a successful write. Each successful call turns the stored results again,
    // so turns accumulate.
    results = turned;
    std::cout << "[Info]: export parameters................done" << std::endl;
    return true;
}
