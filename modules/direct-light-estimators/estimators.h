// Direct light estimators that code builds directly rather than by name: the
// registry does not offer them.
#pragma once

#include "core/kinds/render/direct_light_estimator.h"

namespace Oxel {

class Kernel;

// "Simple Shadow": every light a point at its position, one hard shadow segment each.
// The kernel (whose active environment it binds and whose log it writes to) is handed
// to the module's kernel hook, as the registry would.
x::iconnector<DirectLightEstimator> NewSimpleShadowEstimator(Kernel* kernel);

}  // namespace Oxel
