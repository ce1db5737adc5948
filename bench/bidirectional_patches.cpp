// bidirectional_patches: the table tests/scenes/bidirectional.tsv, which the Metropolis
// tests compare their patches with: the nine patch luminances of the Cornell box and
// of its narrow-gap variant rendered by the "Bidirectional Path Tracer" (32 passes,
// 32 x 32, no super sampling) over 8 seeds from 101, each with its standard error.
//
//   bidirectional_patches > tests/scenes/bidirectional.tsv
//
// Run it again when the bidirectional tracer changes what it renders.
#include "gi/progressive_roads.h"

#include <cstdio>

int main() {
    std::printf("# scene\tpatch\tluminance\tstandard error\n");
    std::printf("# Bidirectional Path Tracer, 32 passes, 32 x 32, seeds 101 to 108 (bench/bidirectional_patches)\n");
    const auto patches = yardstick::Patches("cornell");
    for (const char* scene : {"cornell", "cornell_gap"}) {
        yardstick::Stage reference(scene, 32);
        if (!reference.Use(progressive::Bidirectional({{"Max Iterations", x::any(32)}}))) return 1;
        const std::vector<yardstick::PatchStat> stats = reference.Measure(patches, 8, 101);
        if (stats.size() != patches.size()) return 1;
        for (const yardstick::PatchStat& s : stats)
            std::printf("%s\t%s\t%.7g\t%.4g\n", scene, s.name.c_str(), s.mean.luminance(), s.error.luminance());
    }
    return 0;
}
