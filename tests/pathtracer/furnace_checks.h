// What the path tracer's statistical tests share: the furnace stage with a wide lens,
// and the check of a uniform image against its closed form (a sanitized build traces
// fewer paths: tests/time_limits.h).
#pragma once

#include "pathtracer/estimators.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


namespace estimators {

// The mean over the whole image (every batch) within `tolerance` of the value, and
// every surround patch within three of its standard errors and the tolerance.
inline void ExpectUniform(const std::vector<Image>& images, double value, double tolerance, const std::string& what) {
    const yardstick::PatchStat whole = Measure(images, {0, 0, 1, 1});
    for (double c : {whole.mean.r, whole.mean.g, whole.mean.b}) EXPECT_NEAR(c, value, tolerance * value) << what;
    for (const yardstick::Patch& p : yardstick::Patches("surround")) {
        const yardstick::PatchStat s = Measure(images, p.rect);
        EXPECT_NEAR(s.mean.g, value, 3 * s.error.g + tolerance * value) << what << " " << p.name;
    }
    if (std::getenv("YARDSTICK_LOG"))
        std::printf("%-24s %.5f (+- %.5f) against %.5f\n", what.c_str(), whole.mean.g, whole.error.g, value);
}

// A stage of a furnace seen through a wide lens: the light tracer's joins land in the
// image three times as often (the walls read the same everywhere).
struct Furnace : yardstick::Stage {
    explicit Furnace(const char* scene) : Stage(scene, 16) {
        wide = Loaded() && Camera()->SetParameter(x::string("Focal Length (mm)"), x::any(10.0f), nullptr);
    }
    bool wide = false;
};

}  // namespace estimators
