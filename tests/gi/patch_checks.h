// Checks of the global-illumination oracle tests on patch means: a field that must be
// uniform, and the box measured at other sizes and powers against itself.
#pragma once

#include "gi/yardstick.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace yardstick {

// Every patch channel within 5 % of `value` (the estimators' noise is of low
// frequency: a patch varies about as one of its gathers does), and the mean of every
// channel of every patch, where that noise averages out, within `tolerance`.
// YARDSTICK_LOG prints the patches.
inline void ExpectUniform(const std::vector<PatchStat>& stats, double value, double tolerance,
                          const std::string& what) {
    ASSERT_FALSE(stats.empty()) << what;
    double sum = 0;
    int n = 0;
    for (const PatchStat& s : stats) {
        EXPECT_GT(s.pixels, 0) << what << " " << s.name;
        for (double c : {s.mean.r, s.mean.g, s.mean.b}) {
            EXPECT_NEAR(c, value, 0.05 * value) << what << " " << s.name;
            sum += c, ++n;
        }
    }
    EXPECT_NEAR(sum / n, value, tolerance * value) << what;
    if (std::getenv("YARDSTICK_LOG")) {
        std::printf("%s: expected %.5g, mean %.5g (%+.2f%%)\n", what.c_str(), value, sum / n, 100 * (sum / n / value - 1));
        Print(stats);
    }
}

// The nine patches of each box of MeasureScaledBoxes within 1 % of the unit box's
// times its factor (within 10^-4 for the brighter copy, which draws the same numbers).
inline void ExpectScaledBoxesAlike(const std::vector<ScaledBox>& boxes) {
    ASSERT_EQ(boxes.size(), 4u);
    for (const ScaledBox& box : boxes) {
        ASSERT_EQ(box.stats.size(), 9u) << box.scene;
        for (std::size_t i = 0; i < box.stats.size(); ++i) {
            const double want = boxes[0].stats[i].mean.luminance() * box.factor;
            EXPECT_NEAR(box.stats[i].mean.luminance(), want, (box.factor == 1 ? 0.01 : 1e-4) * want)
                << box.scene << " " << box.stats[i].name;
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%-40s %-18s %+.3f%%\n", box.scene.c_str(), box.stats[i].name.c_str(),
                            100 * (box.stats[i].mean.luminance() / want - 1));
        }
    }
}

}  // namespace yardstick
