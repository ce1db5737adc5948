/*
 * Packs the user data of layer rows as they are appended to a section, and takes the leaf or the
 * last folder out of "./" parameter paths.
 */
#include "Interface/materials/editor/material_editor_records.h"

#include <cstring>
#include <string>

bool AppendLayerRow(LayerSection& section, std::uint32_t page, std::uint32_t sectionIndex, const LayerRow& row,
                    std::uint32_t& userData) {
    if (section.layers.size() >= max_section_layers || sectionIndex >= max_page_records) return false;
    // Computed before the push, while the size is still the new layer's index.
    userData = LayerUserData(page, static_cast<std::uint32_t>(section.layers.size()), sectionIndex);
    section.layers.push_back(row);
    return true;
}

namespace Oxel {

x::string PathLeaf(const x::string& path) {
    const char* text = path.c_str();
    if (std::strncmp(text, "./", 2) != 0) return path;
    // The "./" prefix guarantees a slash, so strrchr finds one.
    const char* slash = std::strrchr(text, '/');
    return x::string(slash + 1);
}

x::string ChannelOfPath(const x::string& path) {
    const std::string text = path.c_str();
    const std::size_t end = text.rfind('/');
    if (text.compare(0, 2, "./") != 0 || end == std::string::npos || end <= 2) return PathLeaf(path);
    // In "./Diffuse/Null Texture" end is 9 and start is 2, giving seven characters.
    const std::size_t start = text.rfind('/', end - 1) + 1;
    return x::string(text.substr(start, end - start).c_str());
}

}  // namespace Oxel
