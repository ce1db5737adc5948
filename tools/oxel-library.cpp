// Makes the program's default material library:
//   oxel-library FOLDER
// writes FOLDER/Default/ with the library document, its 96 x 96 preview icons (a lit
// sphere drawn in each material's colour), its names and its index scenes. The
// materials are plain Whitted materials of the engine's own modules.
#include "Modeller/library_files.h"
#include "core/kinds/material_library.h"
#include "core/kinds/modeller.h"
#include "core/object/any.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"
#include "engine/startup/startup.h"
#include "modules/textures/textures.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Swatch {
    const char* name;
    float r, g, b;
    float shininess;
};

const Swatch swatches[] = {
    {"Chalk", 0.85f, 0.85f, 0.82f, 5},     {"Brick Red", 0.55f, 0.16f, 0.10f, 10},
    {"Moss", 0.20f, 0.40f, 0.12f, 5},      {"Slate", 0.22f, 0.26f, 0.32f, 40},
    {"Ochre", 0.72f, 0.50f, 0.15f, 20},    {"Ink", 0.05f, 0.05f, 0.08f, 80},
};

Oxel::Handle new_module(Oxel::Kernel& kernel, const char* name, int type) {
    const Oxel::Linker& linker = kernel.GetLinker();
    const int index = linker.FindModule(x::string(name), type);
    return index < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker.NewObject(index));
}

// A sphere lit from the upper left on a dark ground, 96 x 96, RGBA words.
void draw_icon(const Swatch& s, std::vector<std::uint32_t>& out) {
    const float lx = -0.5f, ly = -0.6f, lz = 0.62f;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            const float u = (x + 0.5f - 48) / 40, v = (y + 0.5f - 48) / 40, d = u * u + v * v;
            float r = 0.12f, g = 0.12f, b = 0.13f;
            if (d < 1) {
                const float w = std::sqrt(1 - d);
                const float lambert = std::fmax(0.f, u * lx + v * ly + w * lz);
                const float highlight = std::pow(std::fmax(0.f, 2 * lambert * w - lz), s.shininess) * 0.5f;
                r = s.r * (0.15f + 0.85f * lambert) + highlight;
                g = s.g * (0.15f + 0.85f * lambert) + highlight;
                b = s.b * (0.15f + 0.85f * lambert) + highlight;
            }
            auto byte = [](float c) { return std::uint32_t(std::lround(std::fmin(1.f, std::fmax(0.f, c)) * 255)); };
            out.push_back(byte(r) | byte(g) << 8 | byte(b) << 16 | 0xffu << 24);
        }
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
        model->material->SetParameterByPath(x::string("Shininess"), x::any(s.shininess), nullptr);
        library->entries.push_back(model);
        names.push_back(x::string(s.name));
        draw_icon(s, pixels);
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
