/*
 * Turns scene names into paths, either by falling back on the ".qzx" twin of a missing file or by
 * checking a stored name and building its path under the program folder.
 */
#include "Interface/common/scene_file_name.h"

#include "core/base/file.h"

#include <string>

bool ResolveSceneFileName(x::string& path) {
    if (Oxel::FileExists(path.c_str())) return true;
    std::string compressed = path.c_str();
    const std::size_t dot = compressed.rfind('.');
    const std::size_t separator = compressed.find_last_of("/\\");
    // A dot inside a folder name is no extension: "a.b/scene" becomes "a.b/scene.qzx", while
    // "a/scene.xml" becomes "a/scene.qzx".
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) compressed.resize(dot);
    compressed += ".qzx";
    if (!Oxel::FileExists(compressed.c_str())) return false;
    path = compressed.c_str();
    return true;
}

namespace {

bool plain_component(const std::string& part) {
    // Refusing a leading dot also shuts out "..", which would climb out of the folder.
    return !part.empty() && part[0] != '.' && part.find('\\') == std::string::npos;
}

}  // namespace

bool MaterialEditorScenePath(const x::string& programFolder, x::string& name, x::string& path) {
    std::string text = name.c_str();
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        if (!plain_component(text)) return false;
        // "glass" becomes "glass/glass".
        text += "/" + text;
    } else if (!plain_component(text.substr(0, slash)) || !plain_component(text.substr(slash + 1)) ||
               text.find('/', slash + 1) != std::string::npos) {
        return false;
    }
    name = text.c_str();
    path = (std::string(programFolder.c_str()) + "/MaterialEditor/Scenes/" + text + ".xml").c_str();
    return true;
}
