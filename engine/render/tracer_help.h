// Help texts that several ray tracers give their parameters of the same name.
#pragma once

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
