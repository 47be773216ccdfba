#pragma once

// libpano13's record types (Image, pano_projection_features, ...). Its headers carry no
// C++ linkage guards and define a function-like `min`, which is kept out of our code.
#include <cstddef> // panorama.h uses size_t without declaring it

#pragma push_macro("min")
extern "C" {
#include <pano13/panorama.h>
}
#pragma pop_macro("min")
