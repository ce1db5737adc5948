// Placing the sun for a place, date and time, and pointing the sky at the scene's
// sun light. The sun generation is being written separately; until it lands both
// operations refuse, so the scene's "GenerateSun" and "UpdateSky" commands are
// parsed and answered false.
#include "engine/scene/scene.h"

namespace Oxel {

bool Scene::GenerateSun(Object*, float, float, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                        std::int32_t, std::int32_t, const x::string&) {
    return false;
}

bool Scene::UpdateSky(const x::string&) { return false; }

}  // namespace Oxel
