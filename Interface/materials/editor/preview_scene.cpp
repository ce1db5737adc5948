/*
 * Gives a material preview its scene, from a stored file when one can be loaded and bound, else
 * the internal one. Loading goes through the kernel's own scene list and active scene, so
 * LoadPreviewSceneFile saves that state, empties it, loads, binds and then restores it on success
 * and failure alike. LoadMaterialEditorScene chooses between the two sources.
 */
#include "Interface/materials/editor/preview_scene.h"

#include "Interface/common/scene_file_name.h"
#include "engine/kernel/kernel.h"
#include "engine/render/material_preview.h"
#include "engine/scene/rendersettings.h"

bool LoadPreviewSceneFile(Oxel::MaterialPreview& preview, Oxel::Kernel& kernel, const x::string& path,
                          const x::string& sceneName) {
    const x::iconnector<Oxel::RenderSettings> modules = kernel.GetRenderSettings();
    const x::iconnector<Oxel::Scene> active = *kernel.GetActiveSceneHandle();
    x::array<Oxel::Handle>& scenes = kernel.GetList(Oxel::Kernel::scenes);
    // A copy is needed because `scenes` refers to the kernel's own list, which is emptied before
    // the load.
    const x::array<Oxel::Handle> kept = scenes;
    kernel.GetActiveSceneHandle();  // warns again when there is none
    kernel.SetActiveScene(x::iconnector<Oxel::Scene>());
    scenes = x::array<Oxel::Handle>();
    bool loaded = false;
    // Bind runs only after a successful load, and before the restore below takes the loaded scene
    // out of the kernel again.
    if (kernel.Load(path) && preview.Bind(&kernel)) {
        kernel.GetLog().write("Using stored material editor scene \"").write(sceneName.c_str()).write("\"\n");
        loaded = true;
    } else {
        kernel.GetLog().write("Error opening material editor scene \"").write(path.c_str()).write("\"\n");
    }
    kernel.GetList(Oxel::Kernel::scenes) = kept;
    kernel.SetActiveScene(active);
    kernel.SetRenderSettings(*modules);
    return loaded;
}

bool LoadMaterialEditorScene(Oxel::MaterialPreview& preview, Oxel::Kernel& kernel, const x::string& programFolder,
                             x::string& sceneName, int width, int height) {
    if (preview.GetKernel()) return true;
    x::string path;
    // Each test needs the one before it: the path is made from the name, resolved to a file, then
    // loaded. The first that fails leads to the internal scene.
    if (!sceneName.empty() && MaterialEditorScenePath(programFolder, sceneName, path) &&
        ResolveSceneFileName(path) && LoadPreviewSceneFile(preview, kernel, path, sceneName))
        return true;
    kernel.GetLog()
        .write("Failure to read material editor scene \"")
        .write(sceneName.c_str())
        .write("\" - reverting to internal scene.\n");
    preview.BuildInternalScene(&kernel, width, height);
    sceneName = x::string();
    return true;
}
