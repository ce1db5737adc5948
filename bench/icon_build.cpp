// Preview icons of the Material Workshop: the time of building 20 icons on the
// preview worker (the GUI thread running its event loop and collecting each icon
// from a timer) against 20 single previews rendered at 96 x 96 on the calling
// thread, the materials of the box example's models taken in turn. Prints both, their
// ratio and the load average; several rounds, alternating.
//
// Usage (needs a display): xvfb-run -a bench/icon_build [rounds] [SCENE]
#include "Interface/common/app_state.h"
#include "Interface/materials/workshop/icon_build.h"
#include "Interface/materials/editor/material_editor.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"

#include <fx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string scene = argc > 2 ? argv[2] : std::string(OXEL_EXAMPLES_FOLDER) + "/box.qzx";
    FX::FXApp app("icon_build", "bench");
    int one = 1;
    app.init(one, argv);
    app.create();
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
    Oxel::InitializeApplicationKernel(GlobalKernel, x::string(""));
    if (!GlobalKernel.Load(scene.c_str()) || GlobalKernel.ActiveScene().empty()) {
        std::fprintf(stderr, "icon_build: cannot open %s\n", scene.c_str());
        return 1;
    }
    const auto& models = GlobalKernel.ActiveScene()->models;
    IconBuild::ModelList twenty;
    for (std::size_t i = 0; i < 20; ++i) twenty.push_back(x::iconnector_cast<Oxel::Model>(models[i % models.size()]));
    dMaterialEditor::LoadMaterialEditorScene();
    double worst = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = IconBuild::icon_side;
        for (const auto& model : twenty) {
            dMaterialEditor::StartMaterialPreview(model, true);
            dMaterialEditor::Preview.FilterImage(dMaterialEditor::PreviewImage);
        }
        const double single = seconds_since(start);
        start = std::chrono::steady_clock::now();
        IconBuild build(&app, twenty);
        const int built = build.Run(nullptr);
        const double icons = seconds_since(start);
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("round %d: 20 single previews %.3f s, %d icons on the worker %.3f s, ratio %.3f (load %.2f %.2f %.2f)\n",
                    r + 1, single, built, icons, icons / single, load[0], load[1], load[2]);
        worst = std::max(worst, icons / single);
    }
    std::printf("highest ratio %.3f\n", worst);
    return 0;
}
