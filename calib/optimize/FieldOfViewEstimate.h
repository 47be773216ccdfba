#pragma once

#include "calib/model/ControlPoint.h"
#include "engine/params/PhotoParam.h"

#include <vector>

// The shared horizontal field of view (degrees) that best explains the control points of a
// rig of cameras turning about one centre: for each candidate the points become rays of the
// lens (rectilinear or equidistant fisheye, the angle across `width`), every camera pair's
// rotation is fitted to its rays along a spanning tree of the pairs, and the candidate whose
// rotations leave the smallest ray error over all pairs, loops included, wins. 0 when the
// points cannot tell (no pair with enough points, or the best lies at the end of the range).
double estimateFieldOfView(const std::vector<ControlPoint>& points, LensKind lens, int width, int height);
