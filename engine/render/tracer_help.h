// Help texts and ranges that several ray tracers give their parameters of the same
// name.
#pragma once

#include "core/object/value_range.h"

namespace Oxel {

// A depth or bounce count: any from 0, a path's own limit holding when the render
// starts; a bound that an Integer's billions stay clear of.
constexpr Range tracer_depth_range = between(0, 1000000000);
constexpr int tracer_depth_bound = 1000000000;
// A pass count: -1 for passes without end (until the render is stopped), else up to
// a million.
constexpr Range tracer_passes = between(-1, 1000000);

}  // namespace Oxel

namespace Oxel::tracer_help {

inline constexpr const char* max_ray_tracing_depth =
    "When tracing a ray, if the depth becomes greater than this value then tracing stops. This value should be "
    "high enough to include reflections and refractions that the user expects to see from in the scene but low "
    "enough not to waste time on sampling dark paths.\n";

inline constexpr const char* max_iterations =
    "The (maximum) number of passes that will take place until the image is considered finished. This mode makes "
    "a perfect match with path tracing variants where noise gets reduced in each pass and it is actually "
    "activated when the value is greater than 1 (-1 means infinite passes).";

}  // namespace Oxel::tracer_help
