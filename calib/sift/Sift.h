#pragma once

#include "calib/sift/KeyPoint.h"

#include <memory>
#include <vector>

class QImage;
class QProgressDialog;

namespace libsift
{

// Finds the keypoints of a grey snapshot (the red byte of every pixel is read). The dialog,
// when given, is set to progressValue once before any work. Every keypoint gets imageIndex.
// Images with 12 rows or fewer, or 12 columns or fewer, give no keypoints.
std::vector<std::shared_ptr<KeyPoint>> detectKeyPoints(int imageIndex, const QImage* image,
                                                       int progressValue,
                                                       QProgressDialog* dialog);

} // namespace libsift
