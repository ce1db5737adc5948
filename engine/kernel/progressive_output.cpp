/*
 * Switches the colour hooks on or off around one global exponent, stored before the kernel
 * installs the hook that reads it, and hands running images to the kernel's image handlers.
 */
#include "engine/kernel/progressive_output.h"

#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"

#include <cmath>

namespace Oxel {

namespace {

// The exponent is read from the global state at each call: at 2.2, a channel of 0.5 becomes about
// 0.218.
void ApplyReverseGamma(x::shading_color* c) {
    float e = ColorCorrection::global().hook_exponent;
    c->r = std::pow(c->r, e);
    c->g = std::pow(c->g, e);
    c->b = std::pow(c->b, e);
}

}  // namespace

void SetupColorCorrection(bool enable, Kernel* k) {
    ColorCorrection& state = ColorCorrection::global();
    if (enable && state.correction_on) {
        state.hook_exponent = state.reverse_gamma;
        if (k) k->SetColorHooks(&ApplyReverseGamma, state.reverse_gamma);
    } else {
        state.hook_exponent = 1;
        if (k) k->SetColorHooks(nullptr, 1.0f);
    }
}

bool SaveRunningImage(Kernel* kernel, const x::string& name, const x::float_image& image) {
    const x::string path = RunningImagePath(name);
    return kernel && !path.empty() && kernel->SaveImage(path, image, &MapThroughInstalledFilter, 0);
}

}  // namespace Oxel
