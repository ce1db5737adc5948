// Every module of the registry and the engine's own objects, each of their Real,
// Integer, RGB and Transform parameters set to the numbers a hand or a fault puts
// there (NaN, +-inf, -1, 0, 1e30, 2^31 - 1) through a script's set and through a
// scene file's Parameter element. Each value is refused (the object keeps what it
// had, one "Warning: " or "Error: " line says so) or lies inside the range the row
// declares; every such row declares one. After each value taken, a tiny picture with
// the module in use is finite and not negative.
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/io/modeller.h"
#include "core/object/value_range.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/startup/script.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Object;
using x::vec3;

// The numbers of the walk, as a script and a scene file write them.
const char* const numbers[] = {"nan", "inf", "-inf", "-1", "0", "1e30", "2147483647"};

// A value's text for a row of that type: the number itself, in each channel, or on
// the diagonal and the origin of a frame.
std::string value_text(int type, const std::string& n) {
    switch (type) {
        case x::value_type::rgb: return n + " " + n + " " + n;
        case x::value_type::transform:
            return n + " 0 0 " + n + " 0 " + n + " 0 " + n + " 0 0 " + n + " " + n;
        default: return n;
    }
}

const char* type_word(int type) {
    switch (type) {
        case x::value_type::real: return "Real";
        case x::value_type::integer: return "Integer";
        case x::value_type::rgb: return "RGB";
        default: return "Transform";
    }
}

// The numbers a value holds (one, three channels, twelve entries).
std::vector<double> numbers_of(const x::any& v) {
    switch (v.get_type()) {
        case x::value_type::integer: return {double(v.get_integer())};
        case x::value_type::real: return {double(v.get_real())};
        case x::value_type::boolean: return {v.get_bool() ? 1.0 : 0.0};
        case x::value_type::rgb: {
            const x::rgb_triple& c = v.get_rgb();
            return {c.red, c.green, c.blue};
        }
        case x::value_type::transform: {
            const x::transform& t = v.get_transform();
            std::vector<double> out;
            for (const vec3* column : {&t.x_axis, &t.y_axis, &t.z_axis, &t.origin})
                for (float e : {column->x, column->y, column->z}) out.push_back(e);
            return out;
        }
        default: return {};
    }
}

bool same(const x::any& a, const x::any& b) {
    const std::vector<double> p = numbers_of(a), q = numbers_of(b);
    if (p.size() != q.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == q[i] || (std::isnan(p[i]) && std::isnan(q[i])))) return false;
    return true;
}

// The "Warning: " and "Error: " lines of a log's text.
int faults(const std::string& text) {
    int n = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("Warning: ", 0) == 0 || line.rfind("Error: ", 0) == 0) ++n;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

// A kernel with a small lit scene: a sphere of a Whitted material before a pinhole
// camera of 4 x 4 pixels, an omni light above, the standard tracer without
// antialiasing, the refraction-enhanced estimator and the octree.
struct Stage {
    Stage()
        : linker(x::iconnector<Oxel::Linker>::owning(new Oxel::Linker)),
          log(new testing_modules::TextLog),
          kernel(linker, x::iconnector<x::Log>::owning(log)),
          stack(&kernel) {
        Oxel::RegisterBuiltinModules(*linker, *log);
        linker->SetKernel(&kernel);
        scene = kernel.GetActiveSceneHandle()->get_or_create();
        scene->SetName(x::string("Room"));
        kernel.GetList(Oxel::Kernel::scenes).push_back(Handle::from_block(kernel.GetActiveSceneHandle()->block()));

        sphere = make("Sphere", Oxel::type_surface);
        material = make("Whitted Material", Oxel::type_material);
        material->ExecuteCommand(x::string("./Diffuse/Set Constant Texture"), &stack);
        material->SetParameterByPath(x::string("./Diffuse/Constant Texture/Color"), x::any(x::rgb_triple{0.5f, 0.5f, 0.5f}),
                                     &stack);
        auto* m = new Oxel::Model;
        m->SetName(x::string("Ball"));
        m->surface = sphere;
        m->material = material;
        model = Handle::owning(m);
        scene->models.push_back(model);

        Handle omni = make("Omni Light", Oxel::type_emittance);
        omni->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &stack);
        omni->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr);
        light = light_of(omni);
        scene->lights.push_back(light);

        place_camera(make("Pinhole Camera", Oxel::type_camera));
        activate(Oxel::Kernel::environments, make("Octree Environment", Oxel::type_environment));
        activate(Oxel::Kernel::direct_light_estimators, make("Refraction Enhanced", Oxel::type_direct_light_estimator));
        Handle tracer = make("Standard Ray Tracer", Oxel::type_ray_tracer);
        tracer->SetParameter(x::string("Antialiasing"), x::any("None"), nullptr);
        activate(Oxel::Kernel::ray_tracers, tracer);
    }
    ~Stage() { linker->SetKernel(nullptr); }

    Handle make(const char* name, int type) {
        const int i = linker->FindModule(x::string(name), type);
        return i < 0 ? Handle() : Handle::owning(linker->NewObject(i));
    }
    Handle light_of(const Handle& emittance) {
        x::transform above;
        above.origin = vec3(0, 0, 3);
        auto* l = new Oxel::Light(emittance, above, x::shading_color(0, 0, 0), true, false, false, 1.0f, false, true,
                                  true, 4.0f, 0.2f);
        l->SetName(x::string("Lamp"));
        return Handle::owning(l);
    }
    void activate(Oxel::Kernel::List list, const Handle& module) {
        kernel.GetList(list).push_back(module);
        kernel.SetActive(list, module);
    }
    void place_camera(const Handle& camera) {
        camera->SetParameter(x::string("Resolution"), x::any("4x4"), nullptr);
        if (auto* c = dynamic_cast<Oxel::Camera*>(camera.get()))
            c->SetFrame(x::transform(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), vec3(0, 0, 4),
                                     x::transform::orthonormal));
        scene->cameras = x::array<Handle>();
        scene->cameras.push_back(camera);
        scene->activeCamera = camera;
    }

    // Puts the module where the picture uses it; false for a kind no picture uses
    // (shaders, image handlers, modellers, interfaces, libraries).
    bool place(const Handle& module, int type, const char* name) {
        auto& m = static_cast<Oxel::Model&>(*model);
        switch (type) {
            case Oxel::type_ray_tracer: activate(Oxel::Kernel::ray_tracers, module); return true;
            case Oxel::type_irradiance_estimator: activate(Oxel::Kernel::irradiance_estimators, module); return true;
            case Oxel::type_direct_light_estimator: activate(Oxel::Kernel::direct_light_estimators, module); return true;
            case Oxel::type_filter: activate(Oxel::Kernel::filters, module); return true;
            case Oxel::type_environment: activate(Oxel::Kernel::environments, module); return true;
            case Oxel::type_camera: place_camera(module); return true;
            case Oxel::type_surface: m.surface = module; return true;
            case Oxel::type_material: m.material = module; return true;
            case Oxel::type_interior: m.interior = module; return true;
            case Oxel::type_acceptance_modifier: m.acceptanceModifier = module; return true;
            case Oxel::type_intersection_modifier: m.intersectionModifier = module; return true;
            case Oxel::type_radiance_modifier: m.radianceModifier = module; return true;
            case Oxel::type_emittance:
                scene->lights = x::array<Handle>();
                scene->lights.push_back(light_of(module));
                return true;
            case Oxel::type_light:
                static_cast<Oxel::Light&>(*module).SetName(x::string("Lamp"));
                scene->lights = x::array<Handle>();
                scene->lights.push_back(module);
                return true;
            case Oxel::type_model:
                scene->models = x::array<Handle>();
                scene->models.push_back(module);
                return true;
            case Oxel::type_texture: {
                // In the sphere material's diffuse slot.
                const x::string set = x::string("./Diffuse/Set ") + x::string(name);
                return material->ExecuteCommand(set, &stack);
            }
            case Oxel::type_global_settings:
                scene->globalSettings = module;
                return true;
            default: return false;
        }
    }

    // The path a script names an object of the kernel's tree by ("./Scenes/.../"),
    // empty when the object is not in it.
    std::string path_of(const Object* target) { return path_below(kernel, target, "./"); }
    std::string path_below(Object& parent, const Oxel::Object* target, const std::string& prefix) {
        for (unsigned i = 0; i < parent.GetChildCount(); ++i) {
            const Handle child = parent.GetChild(i);
            if (child.empty()) continue;
            std::string name = parent.GetChildName(i).c_str();
            if (name.rfind("./", 0) == 0) name = name.substr(2);
            const std::string path = prefix + name + "/";
            if (child.get() == target) return path;
            if (prefix.size() > 200) continue;
            const std::string below = path_below(*child, target, path);
            if (!below.empty()) return below;
        }
        return "";
    }

    // The tiny picture: every channel finite and not negative.
    void render_is_sound(const std::string& what) {
        x::float_image image;
        if (!kernel.Render(image)) return;  // a refused set-up renders nothing
        for (unsigned y = 0; y < image.rows(); ++y)
            for (unsigned x = 0; x < image.columns(); ++x) {
                const x::rgbf& p = image.at(x, y);
                for (float c : {p.r, p.g, p.b})
                    if (!(std::isfinite(c) && c >= 0)) {
                        ADD_FAILURE() << what << ": pixel " << x << ", " << y << " is " << c;
                        return;
                    }
            }
    }

    x::iconnector<Oxel::Linker> linker;
    testing_modules::TextLog* log;
    Oxel::Kernel kernel;
    Oxel::ObjectStack stack;
    Oxel::Scene* scene = nullptr;
    Handle sphere, material, model, light;
};

// Writes the script or scene file of one value and runs it through its road.
struct Roads {
    std::string folder;

    bool script(Stage& s, const std::string& path, int type, const std::string& text) {
        const std::string file = folder + "/set.qst";
        std::ofstream(file) << "set \"" << path << "\" " << type_word(type) << " \"" << text << "\"\n";
        return Oxel::ParseScript(x::string(file.c_str()), &s.kernel, true, nullptr, nullptr);
    }
    bool scene_file(Stage& s, const Handle& module, const std::string& name, int type, const std::string& text) {
        const std::string file = folder + "/set.xml";
        std::ofstream(file) << "<!-- \"" << file << "\" -->\n<Root Label=\"" << module->GetModuleName().c_str()
                            << "\" Name=\"" << module->GetName().c_str() << "\" Type=\""
                            << s.linker->GetTypeName(module->GetModuleType()).c_str() << "\">\n<Parameter Name=\""
                            << name << "\" Type=\"" << type_word(type) << "\" Value=\"" << text << "\"/>\n</Root>\n";
        Handle modeller = s.make("XML Modeller", Oxel::type_modeller);
        return static_cast<Oxel::Modeller&>(*modeller).Load(x::string(file.c_str()), module);
    }
};

// Whether the value read lies inside the declared range (a frame's axes are the
// range check's own business).
bool inside(const Oxel::Range& range, const x::any& value) {
    for (double v : numbers_of(value))
        if (!range.takes(v)) return false;
    return true;
}

struct Walked {
    int modules = 0, parameters = 0, values = 0, renders = 0;
    std::set<std::string> undeclared;
    std::set<std::string> unreached;  // by no script path
};

void walk_module(int index, const std::string& folder, Walked& walked) {
    Stage s;
    Object* made = s.linker->NewObject(index);
    if (!made) return;  // a record that makes nothing by itself (a template's)
    const Handle module = Handle::owning(made);
    const std::string module_name = module->GetModuleName().c_str();
    const int type = module->GetModuleType();
    const bool rendered = s.place(module, type, module_name.c_str());
    // A texture is made by its slot; the one in use is the slot's.
    Handle used = module;
    if (type == Oxel::type_texture) {
        used = s.material->GetChildByPath(x::string("./Diffuse/") + x::string(module_name.c_str()), Oxel::type_any);
        if (used.empty()) used = module;
    }
    const std::string path = s.path_of(used.get());
    if (path.empty() && rendered) walked.unreached.insert(module_name);
    ++walked.modules;
    Roads roads{folder};
    for (const x::string& pname : used->GetParameterNames(&s.stack)) {
        const std::string name = pname.c_str();
            const int ptype = used->GetParameterType(pname, &s.stack);
        if (ptype != x::value_type::real && ptype != x::value_type::integer && ptype != x::value_type::rgb &&
            ptype != x::value_type::transform)
            continue;
            x::any original;
        if (!used->GetParameter(pname, original, &s.stack)) continue;
        // A row that does not take back its own value is read-only.
        s.log->text.clear();
        if (!used->SetParameter(pname, original, &s.stack)) continue;
        ++walked.parameters;
        const Oxel::Range* range = Oxel::ParameterRange(*used, pname);
        if (!range) walked.undeclared.insert(module_name + " / " + name);
        for (int road = 0; road < 2; ++road) {
            if (road == 0 && path.empty()) continue;  // no script reaches it
            x::any last;
            for (const char* n : numbers) {
                const std::string text = value_text(ptype, n);
                const std::string what = module_name + " / " + name + " = " + text + (road ? " (scene file)" : " (script)");
                x::any before;
                used->GetParameter(pname, before, &s.stack);
                s.log->text.clear();
                if (road == 0)
                    roads.script(s, path + name, ptype, text);
                else
                    roads.scene_file(s, used, name, ptype, text);
                ++walked.values;
                x::any after;
                used->GetParameter(pname, after, &s.stack);
                if (same(before, after)) {
                    // Refused, or the value it had: a refusal says so once.
                    const int lines = faults(s.log->text);
                    if (lines > 1) ADD_FAILURE() << what << ": " << lines << " lines\n" << s.log->text;
                    continue;
                }
                if (range && !inside(*range, after))
                    ADD_FAILURE() << what << ": took a value outside " << range->text().c_str();
                for (double v : numbers_of(after))
                    if (!std::isfinite(v)) ADD_FAILURE() << what << ": holds " << v;
                // "Max Iterations" of -1 (any negative, for the standard tracer) runs
                // passes until the render is stopped, as its help says: not rendered.
                const std::vector<double> taken = numbers_of(after);
                const bool endless = name == "Max Iterations" && !taken.empty() && taken[0] < 0;
                if (rendered && !endless && !same(after, last)) {
                    s.render_is_sound(what);
                    ++walked.renders;
                    last = after;
                }
                used->SetParameter(pname, original, &s.stack);
            }
        }
    }
}

TEST(ParameterRanges, EveryNumberOfEveryModuleIsRefusedOrInsideItsRange) {
    Oxel::SetRenderPriority(0);
    const std::string folder = ".";  // the test's scratch folder
    Walked walked;
    Oxel::Linker registry;
    testing_modules::TextLog quiet;
    Oxel::RegisterBuiltinModules(registry, quiet);
    for (int i = 0; i < registry.GetModuleCount(); ++i) {
        SCOPED_TRACE(registry.GetModuleName(i));
        walk_module(i, folder, walked);
    }
    for (int i = Oxel::Linker::first_builtin; i >= Oxel::Linker::last_builtin; --i) walk_module(i, folder, walked);
    std::string list;
    for (const std::string& u : walked.undeclared) list += "  " + u + "\n";
    EXPECT_TRUE(walked.undeclared.empty()) << walked.undeclared.size() << " rows without a range:\n" << list;
    std::string unreached;
    for (const std::string& u : walked.unreached) unreached += "  " + u + "\n";
    EXPECT_TRUE(walked.unreached.empty()) << "modules no script reaches:\n" << unreached;
    std::printf("%d modules, %d parameters, %d values, %d renders\n", walked.modules, walked.parameters,
                walked.values, walked.renders);
}

}  // namespace
