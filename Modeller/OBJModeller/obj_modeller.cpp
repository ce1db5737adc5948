// "OBJ Modeller", version "1.02": the Wavefront OBJ importer.
#include "Modeller/OBJModeller/obj_modeller.h"

// --- registration ---

namespace {
// Turns a Wavefront OBJ file into engine models by running a parser and a scene builder in
// sequence. Load checks the target, has parseOBJ fill an OBJModel, tests the scaled positions,
// looks up the mesh and bump modules, and lets OBJSceneBuilder make the models in a separate list.
// The target scene is emptied and filled after that list is complete, so the earlier exits leave
// it untouched. The kernel pointer below is shared by the instances and supplies log and registry,
// while stage_ and progress_ belong to one instance and are atomics because GetProgress may run in
// another thread.
Oxel::ModuleKernel module_kernel;
}  // namespace

// A null kernel is stored too and answered with false; Load then writes to a local log, and the
// builder gets no kernel to take bitmaps or modules from.
bool Oxel::COBJModeller::SetModuleKernel(Kernel* kernel) {
    module_kernel = kernel;
    return kernel != nullptr;
}

using Oxel::COBJModeller;
OXEL_MODULE(COBJModeller)

// --- the module ---

#include "Modeller/OBJModeller/WavefrontOBJ/OBJParser.h"
#include "Modeller/OBJModeller/obj_scene.h"
#include "Modeller/import_road.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"

#include <cmath>
#include <cstdio>
#include <chrono>
#include <new>
#include <string>

namespace Oxel {

namespace {

// The text of the file name after its last "/" or "\", up to its last "." when that
// dot lies in it: D:\models\chair.old.obj gives chair.old.
x::string scene_name(const std::string& file) {
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The dot counts only when it lies at or after start. In dir.v2/chair the slash is at 6, so
    // start is 7, the dot at 3 is ignored and the name is chair.
    const std::size_t dot = file.rfind('.');
    const std::size_t stop = dot != std::string::npos && dot >= start ? dot : file.size();
    return x::string(file.substr(start, stop - start).c_str());
}

// The first position that leaves single precision at the scale, 1-based as the file
// counts them; 0 when every one stays finite.
std::size_t position_out_of_range(const WavefrontOBJ::OBJModel& model, float scale) {
    // The test repeats the arithmetic with which fill_lists stores a vertex: narrow to float, then
    // multiply. A coordinate of 1e38 fits a float, but at scale 10 the product is infinite, so
    // that position is reported. Change both places together.
    for (std::size_t i = 0; i < model.positions.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(float(model.positions[i].c[k]) * scale)) return i + 1;
    return 0;
}

}  // namespace

COBJModeller::COBJModeller() { SetName(x::string(module_name)); }

// Atomics cannot be copied, so the copy takes the two parameters and starts idle with stage and
// fraction at 0. Assignment below likewise leaves the target's own progress alone.
COBJModeller::COBJModeller(const COBJModeller& other)
    : Module(other), importScale(other.importScale), groupByMaterial(other.groupByMaterial) {}

COBJModeller& COBJModeller::operator=(const COBJModeller& other) {
    Module::operator=(other);
    importScale = other.importScale;
    groupByMaterial = other.groupByMaterial;
    return *this;
}

const ParameterTable<COBJModeller>& COBJModeller::Parameters() {
    using M = COBJModeller;
    // Built on the first call and shared by the instances, hence the instance passed to the
    // accessors. A setter that gets a value of another type returns false and leaves the field as
    // it was.
    static const ParameterTable<M> table = {
        param<M>(
            "Import Scale", x::value_type::real, "", [](M& m, x::any& v) { v = x::any(m.importScale); },
            [](M& m, const x::any& v) {
                if (v.get_type() != x::value_type::real) return false;
                m.importScale = v.get_real();
                return true;
            }).in(Oxel::above(0, 1e6)),
        param<M>(
            "Group by Material", x::value_type::boolean, "", [](M& m, x::any& v) { v = x::any(m.groupByMaterial); },
            [](M& m, const x::any& v) {
                if (v.get_type() != x::value_type::boolean) return false;
                m.groupByMaterial = v.get_bool();
                return true;
            }),
    };
    return table;
}

float COBJModeller::GetProgress(x::string* status) {
    // The fraction before the stage: a load writes the new stage before it restarts
    // the fraction, so a fraction read here never belongs to a later stage than the
    // one read after it.
    const float progress = progress_.load();
    if (status) {
        const int stage = stage_.load();
        *status = x::string(stage == 1 ? "Loading Scene" : stage == 2 ? "Constructing Models" : "");
    }
    return progress;
}

bool COBJModeller::CanLoad(const x::string& file) { return EndsWithExtension(file, ".obj"); }

StringList COBJModeller::GetLoadExtensions() {
    StringList list;
    list.push_back(x::string("obj"));
    return list;
}

bool COBJModeller::Load(const x::string& file, const Handle& target) {
    stage_ = 1;
    progress_ = 0;
    auto failed = [this] {
        stage_ = 0;
        progress_ = 0;
        return false;
    };
    // The empty test comes first because the handle is dereferenced right after it. The reported
    // module type and the dynamic_cast must both agree before the target counts as a scene.
    Scene* scene = target.empty() || target->GetModuleType() != type_scene ? nullptr
                                                                          : dynamic_cast<Scene*>(target.get());
    if (!scene) return failed();

    x::Log quiet;
    x::Log& log = module_kernel ? module_kernel->GetLog() : quiet;
    const std::string name(file.c_str());
    log.write("Parsing obj file ").write(file.c_str()).write("\n");

    try {
        auto start = std::chrono::steady_clock::now();
        WavefrontOBJ::OBJModel model;
        std::uint32_t largest = 0;
        std::string error;
        // Besides the model, the parser hands back the largest position index in use, which later
        // sizes the builder's vertex map, and it advances progress_ itself.
        if (!WavefrontOBJ::parseOBJ(name, model, groupByMaterial, false, false, &largest, &progress_, &error)) {
            if (!error.empty()) log.write("Error: ").write(error.c_str()).write("\n");
            return failed();
        }
        if (const std::size_t bad = position_out_of_range(model, importScale)) {
            char scale[32];
            std::snprintf(scale, sizeof scale, "%g", double(importScale));
            log.write("Error: Position ").write(std::to_string(bad).c_str()).write(" of ").write(file.c_str());
            log.write(" lies out of range at the import scale ").write(scale).write("\n");
            return failed();
        }
        progress_ = 1.0f;
        log.write("Successfully parsed file in ").write(WholeSecondsSince(start)).write(" seconds\n");

        OBJSceneBuilder::Setup setup;
        setup.kernel = module_kernel;
        setup.log = &log;
        const Linker& linker = module_kernel ? module_kernel->GetLinker() : *x::iconnector<Linker>().get();
        setup.meshModule = linker.FindModule(x::string("Triangular Mesh"), type_surface);
        if (setup.meshModule == -1) log.write("Warning: Can not retrieve Triangular Mesh surface\n");
        setup.bumpModule = linker.FindModule(x::string("Bump Mapping"), type_intersection_modifier);
        if (setup.bumpModule == -1) log.write("Warning: Can not retrieve \"Bump Mapping\"\n");

        log.write("Begining scene creation\n");
        start = std::chrono::steady_clock::now();
        // The stage is written before the fraction restarts, matching the opposite read order in
        // GetProgress. Swapped, a reader could pair the new 0 with the old stage.
        stage_ = 2;
        setup.importScale = importScale;
        progress_ = 0;
        setup.progress = &progress_;
        // Built aside, so that the scene keeps its content should memory run out.
        x::array<Handle> models;
        OBJSceneBuilder(setup).CreateOBJModels(model, largest, models);

        scene->Initialize();
        scene->SetName(scene_name(name));
        for (const Handle& m : models) scene->models.push_back(m);
        // A file without usable faces still loads successfully: the scene is emptied and renamed,
        // and no model is made active here.
        if (scene->activeModel.empty() && !scene->models.empty()) scene->activeModel = scene->models[0];
        log.write("Successfully created scene in ").write(WholeSecondsSince(start)).write(" seconds\n");
        return true;
    } catch (const std::bad_alloc&) {
        log.write("Error: Not enough memory to load ").write(file.c_str()).write("\n");
        return failed();
    }
}

}  // namespace Oxel
