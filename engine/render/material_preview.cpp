/*
 * Shows a material on a preview model by rendering a small scene through the kernel, whose state
 * is swapped for the render and put back afterwards. Bind takes the scene and render settings from
 * the kernel, while BuildInternalScene makes a scene and leaves the settings empty. Whether
 * renderSettings_ is empty then decides the path in Render, Stop and FilterImage. SetMaterial
 * finds the preview model by name and replaces it, starting from the copy in savedModel_, and
 * RotateCamera starts from the frame in cameraFrame_. One of the two set-up calls must come first,
 * because rendering needs kernel_.
 */
#include "engine/render/material_preview.h"

#include "core/image/image.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/kinds/appearance/surface.h"
#include "core/shading/light/emittance.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/light.h"
#include "engine/scene/rendersettings.h"
#include "engine/scene/scene.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Oxel {

namespace {

constexpr float pi = 3.1415927f;
constexpr float degree = 0.017453292f;

// Runs its action when the scope ends, by return or by exception: the kernel's state
// goes back even when a tracer throws in mid-render.
template <class F>
class Restore {
public:
    explicit Restore(F f) : f_(std::move(f)) {}
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    // Destructors are noexcept by default, so an action that throws ends the program.
    ~Restore() { f_(); }

private:
    F f_;
};

x::transform translation(const x::vec3& t) { return x::transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, t, x::transform::orthonormal); }

// Rotations about the world axes: Rx turns y towards z, Ry z towards x, Rz x towards y.
x::transform rotation_x(float a) {
    // The first three arguments are the images of the x, y and z axes. At 90 degrees the second is
    // (0, 0, 1): y has become z.
    const float c = std::cos(a), s = std::sin(a);
    return x::transform({1, 0, 0}, {0, c, s}, {0, -s, c}, {0, 0, 0}, x::transform::orthonormal);
}
x::transform rotation_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return x::transform({c, 0, -s}, {0, 1, 0}, {s, 0, c}, {0, 0, 0}, x::transform::orthonormal);
}
x::transform rotation_z(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return x::transform({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0}, x::transform::orthonormal);
}
// The last transform listed acts on a point first. An empty list gives the default transform.
x::transform compose(std::initializer_list<x::transform> right_to_left) {
    x::transform result;
    for (const x::transform& t : right_to_left) result = x::transform::compose(result, t);
    return result;
}

// Appends to a scene list; a list without an active entry makes its first one active.
void append(x::array<Handle>& list, Handle& active, const Handle& entry) {
    list.push_back(entry);
    if (active.empty()) active = list[0];
}

Handle make(const Linker& linker, int index) { return index < 0 ? Handle() : Handle::owning(linker.NewObject(index)); }

// The new model gets a record of its own instead of sharing the source's; a missing record and one
// without entries both give an empty connector.
x::iconnector<TextureCoordinates> copy_of_record(const x::iconnector<TextureCoordinates>& record) {
    if (record.empty() || record->size() == 0) return {};
    return x::iconnector<TextureCoordinates>::owning(new TextureCoordinates(*record));
}

// True only for an Emittance module whose emittance part exists and is not black. SetMaterial uses
// it to keep light-emitting models on the preview's own shape.
bool emits(const Model& model) {
    if (model.emittance.empty()) return false;
    const auto* module = dynamic_cast<const Emittance*>(model.emittance.get());
    const x::emittance* part = module ? module->GetEmittance() : nullptr;
    return part && !part->is_black();
}

}  // namespace

bool MaterialPreview::Bind(Kernel* kernel) {
    kernel_ = kernel;
    if (!kernel) return false;
    scene_ = *kernel->GetActiveSceneHandle();
    renderSettings_ = kernel->GetRenderSettings();
    // Empties the saved model, so that the next SetMaterial saves the preview model of this scene
    // and not that of the previous one.
    savedModel_.ReleaseModules();
    cameraFrame_ = x::transform();
    // The reference for RotateCamera; it stays the default transform when the scene has no usable
    // camera.
    if (Camera* camera = active_camera()) cameraFrame_ = camera->GetFrameConst();
    return true;
}

// A missing module leaves out only the parts that need it. The scene is installed in any case, and
// the result is true only when all the modules were found, so false can still leave a partly
// filled scene.
bool MaterialPreview::BuildInternalScene(Kernel* kernel, int width, int height) {
    kernel_ = kernel;
    if (!kernel) return false;
    scene_.reset();
    renderSettings_.reset();
    savedModel_.ReleaseModules();
    cameraFrame_ = x::transform();

    const Linker& linker = *kernel->GetLinkerHandle().get_or_create();
    const int plane = linker.FindModule(x::string("Plane"), type_surface);
    const int whitted = linker.FindModule(x::string("Whitted Material"), type_material);
    const int sphere = linker.FindModule(x::string("Sphere"), type_surface);
    const int omni = linker.FindModule(x::string("Omni Light"), type_emittance);
    const int constant = linker.FindModule(x::string("Constant Texture"), type_texture);
    const int checker = linker.FindModule(x::string("Checker Texture"), type_texture);
    const int pinhole = linker.FindModule(x::string("Pinhole Camera"), type_camera);

    Handle floor, back, preview, camera, light1, light2;
    if (plane >= 0) {
        auto* f = new Model;
        // 1.1 below the origin, which leaves a gap of 0.1 under a sphere of radius 1 centred
        // there.
        f->frame = translation({0, 0, -1.1f});
        f->surface = make(linker, plane);
        floor = Handle::owning(f);
        auto* b = new Model;
        // The shift acts first and the turn second: (0, 0, -6.1) becomes (-6.1, 0, 0), and the
        // plane's z axis comes to point along x.
        b->frame = compose({rotation_y(90 * degree), translation({0, 0, -6.1f})});
        b->surface = make(linker, plane);
        back = Handle::owning(b);
        if (whitted >= 0) {
            auto checkers = [&](float low, float high) {
                // Without the checker module a plain Texture takes its place, so the calls below
                // still have an object to act on.
                Handle c = checker >= 0 ? make(linker, checker) : Handle::owning(new Texture);
                c->SetParameter(x::string("Low Color"), x::any(x::rgb_triple{0, 0, low}), nullptr);
                c->SetParameter(x::string("High Color"), x::any(x::rgb_triple{high, high, 0}), nullptr);
                c->SetParameter(x::string("Local"), x::any(false), nullptr);
                return c;
            };
            Handle material = make(linker, whitted);
            material->SetChild(x::string("./Ambient/"), checkers(0.3f, 0.3f), type_any);
            material->SetChild(x::string("./Diffuse/"), checkers(0.75f, 0.75f), type_any);
            // The floor handle already owns f, so the pointer is still valid here. Only the floor
            // gets the checkers; the back wall keeps the material of a new Model.
            f->material = material;
        }
    }
    if (sphere >= 0) {
        auto* m = new Model;
        m->frame = rotation_y(pi);
        m->surface = make(linker, sphere);
        m->surface->SetParameter(x::string("Radius"), x::any(1.0f), nullptr);
        // SetMaterial looks the model up by this name, so without it no material could be shown.
        m->SetName(x::string(material_model_name));
        preview = Handle::owning(m);
    }
    if (pinhole >= 0) {
        camera = make(linker, pinhole);
        if (auto* c = dynamic_cast<Camera*>(camera.get())) {
            // Read from the right: the camera moves 3 back along its z axis, tilts, then turns
            // about the vertical. It ends near (2.90, 0, 0.78) with its z axis towards the origin.
            // The rotations keep the distance of 3, so the focus distance below puts the focus on
            // the origin, which RotateCamera then circles.
            c->SetFrame(compose({rotation_z(90 * degree), rotation_x(-105 * degree), translation({0, 0, -3})}));
            c->SetResolution(width, height);
            c->SetFocusDistance(3);
        }
    }
    if (omni >= 0 && constant >= 0) {
        Handle emitter = make(linker, omni);
        emitter->SetParameter(x::string("Attenuation"), x::any("None"), nullptr);
        Handle white = make(linker, constant);
        white->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr);
        emitter->SetChild(x::string("./Radiance/"), white, type_any);
        // Both lights are built from the same emitter and differ only in position.
        const auto light = [&](const x::vec3& at) {
            auto* l = new Light(emitter, translation(at), x::shading_color(0, 0, 0), true, false, false, pi, false,
                                true, true, 4, 0.2f);
            l->multiplier = pi;
            return Handle::owning(l);
        };
        light1 = light({3, 3, 3});
        light2 = light({-3, 0, 0});
    }

    auto* scene = new Scene;
    scene->SetName(x::string("Material Library"));
    for (const Handle* model : {&floor, &back, &preview})
        if (!model->empty()) append(scene->models, scene->activeModel, *model);
    if (!camera.empty()) append(scene->cameras, scene->activeCamera, camera);
    for (const Handle* light : {&light1, &light2})
        if (!light->empty()) append(scene->lights, scene->activeLight, *light);
    scene_ = x::iconnector<Scene>::owning(scene);
    // Must follow the assignment of scene_, from which active_camera reads.
    if (Camera* c = active_camera()) cameraFrame_ = c->GetFrameConst();
    return plane >= 0 && whitted >= 0 && sphere >= 0 && omni >= 0 && constant >= 0 && checker >= 0 && pinhole >= 0;
}

// Null when there is no scene, no active camera, or an active entry that is not a Camera; callers
// must test for it.
Camera* MaterialPreview::active_camera() const {
    if (scene_.empty() || scene_->activeCamera.empty()) return nullptr;
    return dynamic_cast<Camera*>(scene_->activeCamera.get());
}

bool MaterialPreview::SetMaterial(const Model& model, bool modelShape) {
    if (scene_.empty()) scene_ = x::iconnector<Scene>::owning(new Scene);
    x::array<Handle>& models = scene_->models;
    // An index equal to the list's size means not found. That is also the outcome for the empty
    // scene made above, so the call then returns false.
    std::size_t index = models.size();
    const x::string name(material_model_name);
    for (std::size_t i = 0; i < models.size(); ++i)
        if (models[i]->HasName(name)) {
            index = i;
            break;
        }
    if (index == models.size()) return false;

    Model* found = dynamic_cast<Model*>(models[index].get_or_create());
    if (!found) return false;
    // The first call saves the preview model and later calls put it back before building on it.
    // Otherwise a model shown with its own shape would be fitted to the box and frame of the one
    // shown before it. An empty saved surface stands for nothing saved yet.
    if (savedModel_.surface.empty()) savedModel_ = *found;
    else *found = savedModel_;

    auto* n = new Model;
    // The replacement keeps the name, so the next call can find it.
    n->SetName(found->GetName());
    const bool ownShape = modelShape && !model.surface.empty() && !emits(model);
    if (!ownShape) {
        n->frame = found->frame;
        n->surface = found->surface;
        n->mapChannel = copy_of_record(found->mapChannel);
    } else {
        n->surface = model.surface;
        n->mapChannel = copy_of_record(model.mapChannel);
        x::vec3 min1, max1, min2, max2;
        // An unbounded surface reports no box: it is shown at its own size, centred.
        const auto* given = dynamic_cast<const Surface*>(model.surface.get());
        const auto* shown = dynamic_cast<const Surface*>(found->surface.get());
        const bool bounded = given && shown && given->GetBoundingBox(min1, max1) && shown->GetBoundingBox(min2, max2);
        if (bounded) {
            // The given box is measured after the model's own frame, because that frame also acts
            // first in the composed transform below.
            model.frame.apply_to_box(min1, max1);
            float s = std::numeric_limits<float>::infinity();
            // Takes the smallest ratio, so the shape fits on every axis and keeps its proportions.
            // A given box of 4 x 2 x 1 against a shown one of 2 x 2 x 2 has ratios 0.5, 1 and 2,
            // so s is 0.5. A flat axis is skipped to avoid dividing by zero.
            for (int a = 0; a < 3; ++a) {
                const float e1 = max1[a] - min1[a], e2 = max2[a] - min2[a];
                if (e1 > 0) s = std::fmin(s, e2 / e1);
            }
            // Still infinite when no axis gave a finite ratio, as for a box that is a single
            // point; the shape then keeps its size.
            if (!std::isfinite(s)) s = 1;
            const x::vec3 c1 = (min1 + max1) * 0.5f, c2 = (min2 + max2) * 0.5f;
            const x::transform scale({s, 0, 0}, {0, s, 0}, {0, 0, s}, {0, 0, 0}, x::transform::orthogonal);
            // Read from the right: place the model by its own frame, move its box centre to the
            // origin, scale, move to the centre of the preview's box, then apply the preview's
            // frame. The point c1 thus lands on c2 before that last step.
            n->frame = compose({found->frame, translation(c2), scale, translation(-c1), model.frame});
        } else {
            // The model's own frame is left out, so its placement in its source scene has no
            // effect.
            n->frame = found->frame;
        }
    }
    n->material = model.material;
    n->emittance = model.emittance;
    n->interior = model.interior;
    n->acceptanceModifier = model.acceptanceModifier;
    n->intersectionModifier = model.intersectionModifier;
    n->radianceModifier = model.radianceModifier;
    n->flags = model.flags;
    // This may release the last owner of the old model, so found must not be used after it.
    models[index] = Handle::owning(n);

    // Without stored settings the preview takes the global settings of the kernel's active scene.
    // This replaces what an earlier SetGlobalSettings put there, so call that one after
    // SetMaterial.
    if (renderSettings_.empty() && kernel_) {
        const x::iconnector<Scene>& active = *kernel_->GetActiveSceneHandle();
        scene_->globalSettings = active.empty() ? Handle() : active->globalSettings;
    }
    return true;
}

bool MaterialPreview::SetResolution(int width, int height) {
    Camera* camera = active_camera();
    if (!camera) return false;
    camera->SetResolution(width, height);
    return true;
}

// The angle is absolute: the turn starts from cameraFrame_ and not from the current frame, so 30
// degrees twice still gives 30. The pivot p is the point at focus distance along the camera's z
// axis, and the turn about a vertical line through it keeps the camera's distance to p.
bool MaterialPreview::RotateCamera(float degrees) {
    Camera* camera = active_camera();
    if (!camera) return false;
    const float f = camera->GetFocusDistance();
    const x::vec3 p = cameraFrame_.origin + cameraFrame_.z_axis * f;
    camera->SetFrame(compose({translation(p), rotation_z(degrees * degree), translation(-p), cameraFrame_}));
    return true;
}

bool MaterialPreview::Render(x::float_image& image) {
    if (!kernel_) return false;
    return renderSettings_.empty() ? render_internal(image) : render_stored(image);
}

namespace {

// The kernel's active tracer renders (a plain one, which renders nothing, when there
// is none: it is not installed, so a stop from another thread reads the kernel's
// handle unchanged).
bool prepare_and_render(Kernel& kernel, x::float_image& image) {
    // Rendering goes ahead even when preparation fails, but success needs both. The scene and
    // settings must be swapped in before this call.
    const bool prepared = kernel.PrepareRender();
    x::iconnector<RayTracer>* active = kernel.GetActiveRayTracerHandle();
    x::iconnector<RayTracer> tracer = active->empty() ? x::iconnector<RayTracer>::owning(new RayTracer) : *active;
    const bool rendered = tracer->Render(image);
    return prepared && rendered;
}

}  // namespace

bool MaterialPreview::render_stored(x::float_image& image) {
    Kernel& kernel = *kernel_;
    const x::iconnector<Scene> keptScene = *kernel.GetActiveSceneHandle();
    const x::iconnector<RenderSettings> keptModules = kernel.GetRenderSettings();
    // Built before the first change, so an exception from either setter below is undone as well.
    // The handles it captures are declared earlier and therefore outlive it.
    Restore back([&] {
        kernel.SetRenderSettings(*keptModules);
        kernel.SetActiveScene(keptScene);
    });
    kernel.SetActiveScene(scene_);
    kernel.SetRenderSettings(*renderSettings_);
    return prepare_and_render(kernel, image);
}

bool MaterialPreview::render_internal(x::float_image& image) {
    Kernel& kernel = *kernel_;
    x::iconnector<IrradianceEstimator>* irradiance = kernel.GetActiveIrradianceEstimatorHandle();
    const x::iconnector<IrradianceEstimator> keptIrradiance = *irradiance;
    const x::iconnector<Scene> keptScene = *kernel.GetActiveSceneHandle();
    // The direct light estimator as it was (the kernel's handle may not change while
    // the preview renders) and which of its two settings were changed.
    const x::iconnector<DirectLightEstimator> estimator = *kernel.GetActiveDirectLightEstimatorHandle();
    // Each flag records a change that was really made, so the restore action leaves untouched a
    // setting that could not be read or that refused its new value.
    bool enabledSet = false, antialiasingSet = false;
    x::any keptAntialiasing;
    const x::string enabledName("Enabled"), antialiasingName("Antialiasing");
    Restore back([&] {
        if (enabledSet) estimator->SetParameter(enabledName, x::any(false), nullptr);
        if (antialiasingSet) estimator->SetParameter(antialiasingName, keptAntialiasing, nullptr);
        *irradiance = keptIrradiance;
        kernel.SetActiveScene(keptScene);
    });
    // The preview renders without the kernel's active irradiance estimator; the restore action
    // puts it back.
    irradiance->reset();
    kernel.SetActiveScene(scene_);
    if (!estimator.empty()) {
        x::any value;
        // Only a boolean false is switched on, which is why the restore action can write false
        // without having kept the old value.
        if (estimator->GetParameter(enabledName, value, nullptr) && value.get_type() == x::value_type::boolean &&
            !value.get_bool())
            enabledSet = estimator->SetParameter(enabledName, x::any(true), nullptr);
        if (estimator->GetParameter(antialiasingName, keptAntialiasing, nullptr))
            antialiasingSet = estimator->SetParameter(antialiasingName, x::any("Lowest"), nullptr);
    }
    return prepare_and_render(kernel, image);
}

bool MaterialPreview::Stop() {
    if (!kernel_) return false;
    // Follows the same choice as Render, so the command goes to the tracer of the settings in use.
    // Without a tracer the answer is false.
    RayTracer* tracer = renderSettings_.empty() ? kernel_->GetActiveRayTracerHandle()->get()
                                                : dynamic_cast<RayTracer*>(renderSettings_->activeRayTracer.get());
    // "Stop Tracing" rather than the bare stop: the standard tracer then also drops
    // the pass it is in.
    return tracer && tracer->ExecuteCommandByPath(x::string("Stop Tracing"), nullptr);
}

bool MaterialPreview::FilterImage(x::float_image& image) {
    if (!kernel_) return false;
    // Render has put the kernel's own settings back by the time it returns, so with stored
    // settings the filters must come from those and not from the kernel.
    if (renderSettings_.empty()) return kernel_->ApplyFilters(image, Filter::after_render);
    return ApplyFilterList(image, renderSettings_->filters, Filter::after_render);
}

bool MaterialPreview::SetGlobalSettings(const Handle& settings) {
    // Creates a scene when there is none, so the settings have a place to be kept; that scene has
    // no preview model and no camera yet.
    if (scene_.empty()) scene_ = x::iconnector<Scene>::owning(new Scene);
    scene_->globalSettings = settings;
    return true;
}

}  // namespace Oxel
