/*
 * Gives the ray tracer base its inert defaults: tracing and rendering answer false, while
 * preparing a thread succeeds. The working part is the tone filter: SetFilter stores it with its
 * correction settings in one process-wide ColorCorrection, which MapThroughInstalledFilter and
 * FindFilterWhiteLevel read back. Both therefore follow whichever filter was set last.
 */
#include "core/kinds/render/ray_tracer.h"

#include "core/object/any.h"

#include <cmath>

namespace Oxel {

int RayTracer::GetModuleType() const { return type_ray_tracer; }
x::string RayTracer::GetModuleName() const { return x::string(); }
bool RayTracer::Finish() { return true; }
bool RayTracer::Stop() { return false; }
float RayTracer::GetProgress(x::string*) { return 0; }

bool RayTracer::InitializeThread(int, int) { return true; }

bool RayTracer::InitializeThreads(x::array<x::iconnector<RayTracer>>& tracers, int offset) {
    bool all = true;
    for (std::size_t i = 0; i < tracers.size(); ++i) {
        if (tracers[i].empty()) {
            all = false;
            continue;
        }
        if (!tracers[i]->InitializeThread(static_cast<int>(i), offset)) all = false;
    }
    return all;
}

bool RayTracer::IsInitialized() const { return false; }
int RayTracer::GetPassCount() const { return single_thread_only; }
bool RayTracer::TracePoint(int, int, x::shading_color&) { return false; }
bool RayTracer::TracePixel(const x::Ray&, x::shading_color&) { return false; }

bool RayTracer::TracePixelSplit(const x::Ray& ray, x::shading_color& out, x::shading_color& second,
                                x::shading_color& third, x::shading_color& fourth) {
    // Blackened before the trace, so the three are defined even when TracePixel refuses.
    second = x::shading_color(0, 0, 0);
    third = x::shading_color(0, 0, 0);
    fourth = x::shading_color(0, 0, 0);
    return TracePixel(ray, out);
}

bool RayTracer::Render(x::float_image&) { return false; }
bool RayTracer::RenderThread(x::float_image&, std::mutex&) { return false; }
bool RayTracer::RenderRegion(x::float_image&, int, int, int, int, int) { return false; }
void RayTracer::Splat(int, int, const x::shading_color&) {}
int RayTracer::PhasedTilePasses() const { return 0; }
void RayTracer::EndTilePhase() {}

bool RayTracer::SetFilter(const x::iconnector<Filter>& filter) {
    ColorCorrection& state = ColorCorrection::global();
    state.filter = filter;
    bool on = false;
    if (!filter.empty()) {
        x::any value;
        // A filter without the setting asks for the correction; a Boolean decides by
        // its value, a number when not zero, any other type says no.
        on = filter->GetParameter(x::string("Reverse Correction"), value, nullptr) ? value.get_bool() : true;
        if (on) {
            x::any gamma;
            state.reverse_gamma =
                filter->GetParameter(x::string("Reverse Gamma"), gamma, nullptr) ? gamma.get_real() : 0.0f;
        }
    }
    // With the correction off the gamma goes back to 1, so that none survives from an earlier
    // filter; a correcting filter without a gamma setting gives 0 instead.
    if (!on) state.reverse_gamma = 1;
    state.correction_on = on;
    return true;
}

ColorCorrection& ColorCorrection::global() {
    static ColorCorrection state;
    return state;
}

x::shading_color MapThroughInstalledFilter(const x::shading_color& colour) {
    const x::iconnector<Filter>& filter = ColorCorrection::global().filter;
    return filter.empty() ? colour : filter->MapColor(colour);
}

float FindFilterWhiteLevel() {
    const x::iconnector<Filter>& filter = ColorCorrection::global().filter;
    if (filter.empty()) return 1;
    // For a filter that multiplies by 0.4, levels 1, 2 and 3 average 0.4, 0.8 and 1.2; the step
    // then halves to 0.5, and level 2.5 averages 1 and is returned.
    float level = 1, step = 1;
    bool rising = true;
    for (int i = 0; i < 100000; ++i) {
        x::shading_color m = filter->MapColor(x::shading_color(level, level, level));
        float sum = m.r + m.g + m.b;
        // A sum that is zero, negative or NaN counts as too dark, so the search climbs.
        if (sum > 0) {
            float average = sum * 0.33333334f;
            if (std::fabs(average - 1) < 0.0002f) return level;
            if (average >= 1) {
                if (rising) step /= 2;
                rising = false;
                level -= step;
                continue;
            }
        }
        if (!rising) step /= 2;
        rising = true;
        level += step;
    }
    // Reached only when no level matched: a filter that stays below white makes the level climb by
    // 1 each time, ending at 100001.
    return level;
}

}  // namespace Oxel
