// "OBJ Modeller": imports a Wavefront OBJ file, with the MTL libraries it names,
// into a scene. It cannot save. Its parameters: "Import Scale" (a Real, the factor
// every position is multiplied by) and "Group by Material" (a Boolean: one model
// per material rather than per group and material).
#pragma once

#include "core/kinds/io/modeller.h"

#include <atomic>

namespace Oxel {

class COBJModeller : public Module<COBJModeller, Modeller> {
public:
    static constexpr const char* module_name = "OBJ Modeller";
    // The kernel whose log, registry and bitmaps every instance uses.
    static bool SetModuleKernel(Kernel* kernel);

    COBJModeller();
    COBJModeller(const COBJModeller& other);
    COBJModeller& operator=(const COBJModeller& other);

    static const ParameterTable<COBJModeller>& Parameters();

    // "Loading Scene" with the fraction of the file read, then "Constructing Models"
    // with the fraction of the records built; after a load the last values stay, a
    // failed load returns both to nothing. Read from other threads while a load runs.
    float GetProgress(x::string* status) override;

    // Reads the file into the target, which must be a scene: the scene is emptied,
    // named after the file and given one model per record. False, the scene as it
    // was, when the target is no scene, the file cannot be opened (nothing logged
    // beyond the "Parsing obj file " line) or the file is refused (an "Error: "
    // line that names the line of the file at fault).
    bool Load(const x::string& file, const Handle& target) override;
    // Names ending in ".obj", letter case aside.
    bool CanLoad(const x::string& file) override;
    // "obj".
    StringList GetLoadExtensions() override;

    float importScale = 1.0f;
    bool groupByMaterial = true;

private:
    // 0 idle, 1 reading the file, 2 building the models.
    std::atomic<int> stage_{0};
    std::atomic<float> progress_{0};
};

}  // namespace Oxel
