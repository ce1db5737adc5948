// "3DS Modeller": imports a 3D Studio ".3ds" file into a scene: its cameras, its
// lights, and one model per mesh and material. It cannot save. Its one parameter,
// "Import Scale" (a Real, 0.01), multiplies every position with the file's master
// scale.
#pragma once

#include "core/kinds/io/modeller.h"

#include <atomic>

namespace Oxel {

class C3DSModeller : public Module<C3DSModeller, Modeller> {
public:
    static constexpr const char* module_name = "3DS Modeller";
    // The kernel whose log, registry and bitmaps every instance uses.
    static bool SetModuleKernel(Kernel* kernel);

    C3DSModeller();
    C3DSModeller(const C3DSModeller& other);
    C3DSModeller& operator=(const C3DSModeller& other);

    static const ParameterTable<C3DSModeller>& Parameters();

    // "Loading Scene" while the file is read and the cameras and lights are made,
    // then "Creating Models" with the fraction of the meshes built; nothing (stage 0,
    // progress 0) once a load has returned. Read from other threads while a load runs.
    float GetProgress(x::string* status) override;

    // Fills the target, which must be a scene: the scene is emptied, named after the
    // file, given a black ambient light and filled with what the file defines. False,
    // the scene as it was, when the target is no scene (nothing logged), the file
    // cannot be opened (nothing logged beyond the "Parsing 3ds file " line) or the
    // file is damaged (an "Error: " line naming the chunk at fault).
    bool Load(const x::string& file, const Handle& target) override;
    // Names ending in ".3ds", letter case aside.
    bool CanLoad(const x::string& file) override;
    // "3ds".
    StringList GetLoadExtensions() override;

    float importScale = 0.01f;

private:
    // 0 idle, 1 reading the file (and making cameras and lights), 2 making models.
    std::atomic<int> stage_{0};
    std::atomic<float> progress_{0};
};

}  // namespace Oxel
