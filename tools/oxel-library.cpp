// Makes the program's default material library:
//   oxel-library FOLDER
// writes FOLDER/Default/ with the library document, its 96 x 96 preview icons (each
// material rendered on the material editor's own preview scene, as the Material
// Workshop renders icons), its names and its index scenes. The materials are plain
// diffuse Whitted materials of the engine's own modules.
#include "Interface/widgets/icon_pixels.h"
#include "Modeller/library_files.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"
#include "core/object/any.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/render/material_preview.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "modules/textures/textures.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t icon_side = 96;

struct Swatch {
    const char* name;
    float r, g, b;
};

const Swatch swatches[] = {
    {"Chalk", 0.85f, 0.85f, 0.82f}, {"Brick Red", 0.55f, 0.16f, 0.10f}, {"Moss", 0.20f, 0.40f, 0.12f},
    {"Slate", 0.22f, 0.26f, 0.32f}, {"Ochre", 0.72f, 0.50f, 0.15f},    {"Ink", 0.05f, 0.05f, 0.08f},
};

Oxel::Handle new_module(Oxel::Kernel& kernel, const char* name, int type) {
    const Oxel::Linker& linker = kernel.GetLinker();
    const int index = linker.FindModule(x::string(name), type);
    return index < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker.NewObject(index));
}

// The model's icon as the program renders it (the material editor's preview on its
// internal scene, then its display filter, as the Material Workshop's Rebuild does):
// 96 x 96 words appended to `out`. False when the render fails.
bool render_icon(Oxel::MaterialPreview& preview, const Oxel::Model& model, std::vector<std::uint32_t>& out) {
    if (!preview.SetMaterial(model, false)) return false;
    x::float_image image;
    if (!preview.Render(image) || !image.shown_picture()) return false;
    preview.FilterImage(image);
    IconPixels pixels;
    const unsigned fx = image.supersampling_x, fy = image.supersampling_y;
    if (fx * fy >= 2) {
        if (!FloatImageBoxFilteredIconPixels(image, fx, fy, pixels)) return false;
    } else {
        pixels = FloatImageIconPixels(image);
    }
    if (pixels.width() != icon_side || pixels.height() != icon_side) return false;
    out.insert(out.end(), pixels.data(), pixels.data() + std::size_t(icon_side) * icon_side);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: oxel-library FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/Default/";
    ::mkdir(argv[1], 0777);
    ::mkdir(folder.c_str(), 0777);
    Oxel::Kernel kernel;
    Oxel::InitializeApplicationKernel(kernel, x::string("/nonexistent/Quarimond.ini"));
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    library->SetName(x::string("Default"));
    x::array<x::string> names;
    std::vector<std::uint32_t> pixels;
    for (const Swatch& s : swatches) {
        auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        model->SetName(x::string(s.name));
        model->surface = new_module(kernel, "Sphere", Oxel::type_surface);
        model->material = new_module(kernel, "Whitted Material", Oxel::type_material);
        if (model->material.empty() || model->surface.empty()) {
            std::fprintf(stderr, "Error: the engine has no Sphere or Whitted Material\n");
            return 1;
        }
        model->material->SetName(x::string(s.name));
        model->material->SetChild(x::string("./Diffuse/"), Oxel::NewConstantTexture(x::shading_color(s.r, s.g, s.b)),
                                  Oxel::type_texture);
        library->entries.push_back(model);
        names.push_back(x::string(s.name));
    }
    // The icons: each material on the preview's own scene, rendered by the engine.
    auto room = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    kernel.AddScene(room);
    kernel.SetActiveScene(room);
    Oxel::MaterialPreview preview;
    if (!preview.BuildInternalScene(&kernel, int(icon_side), int(icon_side))) {
        std::fprintf(stderr, "Error: the material preview's scene could not be built\n");
        return 1;
    }
    for (const Oxel::Handle& entry : library->entries)
        if (!render_icon(preview, *x::iconnector_cast<Oxel::Model>(entry).get(), pixels)) {
            std::fprintf(stderr, "Error: the preview of \"%s\" did not render\n", entry->GetName().c_str());
            return 1;
        }
    Oxel::Modeller* xml = nullptr;
    for (const Oxel::Handle& h : kernel.GetList(Oxel::Kernel::modellers))
        if (!h.empty() && h->GetModuleName() == x::string("XML Modeller")) xml = dynamic_cast<Oxel::Modeller*>(h.get());
    const std::string document = folder + "Default.xml";
    bool ok = xml && xml->Save(x::string(document.c_str()), library);
    ok = ok && Oxel::WritePreviewImages(x::string((folder + "Default.previews").c_str()), 96, 96, pixels,
                                        std::uint32_t(library->entries.size()));
    ok = ok && Oxel::WriteLibraryNames(x::string((folder + "Default.names").c_str()), names);
    ok = ok && Oxel::IndexLibraryScene(kernel, x::string(document.c_str()), true);
    kernel.GetLog().flush();
    if (!ok) std::fprintf(stderr, "Error: the default library was not written completely\n");
    return ok ? 0 : 1;
}
