// The cache files of density estimation, which travel with scenes: a ".irr" file with
// the smoothed energy of every mesh collector and a ".cau" file with the caustic
// photon map, under one stem.
//
//   ".irr": "QI01", the mesh detail d (float), the slot count L (u32), then per slot
//           its kind (u32: 0 no collector, 2 a subdivision collector) and, for kind
//           2, the collector's records (x::mesher::write).
//   ".cau": "QP01", then the photon map block (x::PhotonMap::Write).
//
// The meshes are not stored: a load rebuilds every collector from the scene's model
// of the same slot at the stored detail, which gives the same vertices in the same
// order while the models are unchanged, and a collector whose record count no longer
// fits its rebuilt mesh refuses the file. Both files are read whole into new objects
// before the caller's are touched; a save writes both under temporary names and
// renames them only when both are complete.
#pragma once

#include "core/accel/photon_map.h"
#include "core/base/iconnector.h"
#include "core/math/transform.h"
#include "core/shading/light/mesher.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace x {

class Log;
class surface;

// What an initialisation or a load leaves for the render.
struct DensityCache {
    float detail = 0.5f;                         // the mesh detail the collectors were built at
    std::vector<iconnector<mesher>> collectors;  // one per model slot; empty: no collector
    std::unique_ptr<PhotonMap> caustics = std::make_unique<PhotonMap>();
};

// The model of one slot as a load rebuilds its collector: its world frame and
// surface (null: nothing to rebuild from).
struct CollectorSource {
    transform frame;
    const surface* geometry = nullptr;
};

// The two file names of a stem; no stem: "photonmap.irr" and "photonmap.cau".
std::string density_irr_name(const std::string* stem);
std::string density_cau_name(const std::string* stem);

// Writes both files; false with an "Error: " line when either can not be written (the
// files already there are then left as they were).
bool save_density_cache(const std::string& irr, const std::string& cau, const DensityCache& cache, Log& log);

// Reads both open files into `out` (replaced only on success). `smallest_detail`:
// details below it (or not finite) are refused, as they would subdivide the scene
// without bound. Every failure is an "Error: " line naming the file, and false.
bool read_density_cache(std::FILE* irr, const std::string& irr_name, std::FILE* cau, const std::string& cau_name,
                        const std::vector<CollectorSource>& models, float smallest_detail, DensityCache& out,
                        Log& log);
// The same from the named files.
bool load_density_cache(const std::string& irr, const std::string& cau, const std::vector<CollectorSource>& models,
                        float smallest_detail, DensityCache& out, Log& log);

}  // namespace x
