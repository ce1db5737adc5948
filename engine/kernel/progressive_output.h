// What the progressive tracers share at the ends of a render: the colour hooks that
// keep texture colours linear under a gamma filter, and the running image they save
// after each pass.
#pragma once

#include "core/base/xstring.h"

namespace x {
class float_image;
}  // namespace x

namespace Oxel {

class Kernel;

// With `enable` and a tone filter that corrects gamma, texture colours are raised to
// the filter's reverse gamma through the kernel's colour hooks (so that the filter
// does not wash them out); otherwise the hooks are removed.
void SetupColorCorrection(bool enable, Kernel* kernel);

// Saves the image (its pixels over its weight, through the installed tone filter)
// as the running image of a progressive render: under the last component of `name`
// alone, in the running image folder (RunningImagePath). False when nothing is left
// to write or the kernel cannot save it.
bool SaveRunningImage(Kernel* kernel, const x::string& name, const x::float_image& image);

}  // namespace Oxel
