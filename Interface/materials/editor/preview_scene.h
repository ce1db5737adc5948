// The material editor's preview scene: a stored scene file below the program
// folder, named in the settings, or else the preview's internal scene. Plain
// functions on a given preview and kernel, which the editor calls with its own.
#pragma once

#include "core/base/xstring.h"

namespace Oxel {
class Kernel;
class MaterialPreview;
}

// Loads the scene file on the kernel and binds the preview to the scene and render
// modules it brought ("Using stored material editor scene \"NAME\"\n", NAME the
// scene's settings name); a file that does not load logs "Error opening material
// editor scene \"PATH\"\n" and answers false. Either way the kernel's scene list,
// active scene and render modules are put back as they were: the loaded scene
// belongs to the preview alone.
bool LoadPreviewSceneFile(Oxel::MaterialPreview& preview, Oxel::Kernel& kernel, const x::string& path,
                          const x::string& sceneName);

// Gives an unbound preview its scene: the stored scene the settings name names
// (MaterialEditorScenePath, then its compressed twin), or, when the name is empty
// or refused, the file is missing or does not load, the internal scene at width x
// height after the line "Failure to read material editor scene \"NAME\" - reverting
// to internal scene.\n"; the name is then emptied. A bound preview is left as it is.
// Always true.
bool LoadMaterialEditorScene(Oxel::MaterialPreview& preview, Oxel::Kernel& kernel, const x::string& programFolder,
                             x::string& sceneName, int width, int height);
