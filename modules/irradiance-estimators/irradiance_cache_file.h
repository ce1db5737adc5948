// The ".cch" file of the diffuse interreflection estimator: the shapes of the plain
// octrees of its irradiance stores, one tree block per store (no boxes, no records).
//
//   "QC01", u32 S, then S blocks:  u32 N, then N nodes in pre-order, each
//   u32 c (0 or 8) and c signed child positions in the block's node list.
//
// Files travel with scenes, so the reader trusts nothing: every count is bounded by
// the bytes left before anything is allocated, every tree is checked whole (child
// counts 0 or 8, positions 1 to N - 1, each node a child once and after its parent,
// depth bounded), and a refused file leaves the caller's stores as they were.
#pragma once

#include "modules/irradiance-estimators/irradiance_store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace x {

class Log;

using IrradianceStores = std::vector<std::shared_ptr<IrradianceStore>>;

// Deeper trees are refused: a cube halved this often is below float resolution.
inline constexpr std::uint32_t irradiance_cache_max_depth = 128;

// The file's bytes for these stores (an empty handle writes as one leaf).
std::vector<std::uint8_t> encode_irradiance_cache(const IrradianceStores& stores);
// New stores from the bytes, their plain trees of the file's shapes (no boxes yet);
// false with `error` saying why, `stores` untouched.
bool decode_irradiance_cache(const std::uint8_t* data, std::size_t size, IrradianceStores& stores,
                             std::string& error);

// Writes through a temporary file renamed over `path`; false with an "Error: " line
// when the file cannot be written (no file left behind).
bool save_irradiance_cache(const std::string& path, const IrradianceStores& stores, Log& log);
// False with an "Error: " line naming the file when it cannot be read or is refused;
// `stores` is replaced only on success.
bool load_irradiance_cache(const std::string& path, IrradianceStores& stores, Log& log);

// Gives a loaded (or kept) tree its boxes: the root the scene's cube as a new root
// gets it, every child the octant of its slot.
void place_irradiance_tree(IrradianceTree& root, const vec3& box_min, const vec3& box_max);
void place_irradiance_tree(IrradianceGradientTree& root, const vec3& box_min, const vec3& box_max);

}  // namespace x
