#pragma once

// libpano13's transform and optimiser interface, for our sources only.
#include "calib/model/Pano13Types.h"

#pragma push_macro("min")
extern "C" {
#include <pano13/filter.h>

// Exported by the library but missing from its headers: the distance of control point
// `num` under the current values of the description set with SetGlobalPtr, with its two
// components.
int EvaluateControlPointErrorAndComponents(int num, double* errptr, double errComponent[2]);
}
#pragma pop_macro("min")
