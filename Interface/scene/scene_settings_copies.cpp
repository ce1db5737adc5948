/*
 * Copies the active scene's lights, cameras and global settings into members, changes entries only
 * there, and hands the members back to the scene in Commit. The Fill methods come first: Commit
 * assigns each list whole, so a list that was never filled would empty the scene's, unless its
 * write flag is off. List entries are addressed by index, with -1 standing for none. Cloning an
 * object is not enough for lights, so a second pass compares clone and original by pointer and
 * replaces the emission textures they still share.
 */
#include "Interface/scene/scene_settings_copies.h"

#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/interior.h"
#include "core/shading/textures/textures.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/texture_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"

namespace {

// The sign is tested before the cast to an unsigned type, so -1 is refused for a list of any size.
bool inside(long i, const x::array<Oxel::Handle>& list) { return i >= 0 && std::size_t(i) < list.size(); }

// An emittance's clone may still share what feeds its emission: a linked texture
// module, or the constant colour texture of a light without a link. Each shared one
// is replaced by the copy's own.
void own_emission_textures(Oxel::Emittance& copy, Oxel::Emittance& original) {
    for (unsigned i = 0, n = copy.GetTextureLinkCount(); i < n; ++i) {
        x::iconnector<Oxel::Texture>* link = copy.GetTextureLink(i);
        x::iconnector<Oxel::Texture>* original_link = original.GetTextureLink(i);
        x::iconnector<x::texture>* slot = copy.GetTextureSlot(i);
        x::iconnector<x::texture>* original_slot = original.GetTextureSlot(i);
        // Equal pointers mean that the clone took over the link itself and not a module of its
        // own.
        if (link && !link->empty() && original_link && link->get() == original_link->get()) {
            *link = Oxel::CloneTextureLink(*original_link);
            // Keeps the link filled, because the slot's texture is read through it just below.
            if (link->empty()) *link = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);
            if (slot) {
                // The slot was fed by the module just replaced, so it is pointed at the new
                // module's texture; otherwise edits and rendering would use different textures.
                const x::texture* t = (*link)->GetConstTexture();
                *slot = t ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(t)) : x::iconnector<x::texture>();
            }
        } else if (slot && original_slot && !slot->empty() && slot->get() == original_slot->get() &&
                   (*slot)->kind() == x::texture_kind::constant) {
            *slot = x::iconnector<x::texture>::owning(
                new x::ConstantTexture(static_cast<const x::ConstantTexture&>(**slot)));
        }
    }
}

void own_light_parts(Oxel::Light& copy, const Oxel::Light& original) {
    auto* e = dynamic_cast<Oxel::Emittance*>(Oxel::HeldObject(copy.emittance));
    auto* o = dynamic_cast<Oxel::Emittance*>(Oxel::HeldObject(original.emittance));
    if (e && o && e != o) own_emission_textures(*e, *o);
    // Sublights are paired by index, which relies on a clone keeping their order; groups within
    // groups are reached by the recursion.
    for (std::size_t i = 0; i < copy.subLights.size() && i < original.subLights.size(); ++i) {
        auto* c = dynamic_cast<Oxel::Light*>(Oxel::HeldObject(copy.subLights[i]));
        auto* s = dynamic_cast<const Oxel::Light*>(Oxel::HeldObject(original.subLights[i]));
        if (c && s && c != s) own_light_parts(*c, *s);
    }
}

}  // namespace

SceneSettingsCopies::SceneSettingsCopies(Oxel::Kernel& kernel, const x::array<Oxel::Handle>* given)
    : kernel_(kernel) {
    if (given) lights = *given;
}

Oxel::Scene& SceneSettingsCopies::ActiveScene() {
    // Callers get a reference and never test for null, so a scene is made here if need be. It
    // belongs to the kernel, not to the copies, and so does not go away with them.
    if (kernel_.ActiveScene().empty()) {
        kernel_.GetLog().write("Warning: Active scene is null\n");
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel_.AddScene(scene);
        kernel_.SetActiveScene(scene);
    }
    return *kernel_.ActiveScene().get();
}

Oxel::Handle SceneSettingsCopies::CloneLightForEditing(const Oxel::Handle& light) {
    if (light.empty()) return Oxel::Handle::owning(new Oxel::Light);
    Oxel::Handle copy = light->Clone();
    auto* c = dynamic_cast<Oxel::Light*>(Oxel::HeldObject(copy));
    auto* o = dynamic_cast<const Oxel::Light*>(light.get());
    if (c && o) own_light_parts(*c, *o);
    return copy;
}

namespace {

// The entry of the scene's list that holds the active handle; 0 when it is in none,
// -1 for an empty list.
long active_position(const x::array<Oxel::Handle>& list, const Oxel::Handle& active) {
    if (list.size() == 0) return -1;
    // A handle listed twice gives its first position.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!active.empty() && list[i].get() == active.get()) return long(i);
    return 0;
}

}  // namespace

long SceneSettingsCopies::FillLights() {
    Oxel::Scene& scene = ActiveScene();
    // Lights given to the constructor are already here and are kept; only an empty list is taken
    // from the scene.
    if (lights.size() == 0) lights = scene.lights;
    for (std::size_t i = 0; i < lights.size(); ++i) lights[i] = CloneLightForEditing(lights[i]);
    return initialLight != -1 ? initialLight : active_position(scene.lights, scene.activeLight);
}

long SceneSettingsCopies::FillCameras() {
    Oxel::Scene& scene = ActiveScene();
    cameras = scene.cameras;
    for (std::size_t i = 0; i < cameras.size(); ++i)
        cameras[i] = cameras[i].empty() ? Oxel::Handle::owning(new Oxel::Camera) : cameras[i]->Clone();
    // The search runs over the scene's own list, because the clones are different objects from the
    // active camera. The index fits both lists, as the clones keep the order.
    return initialCamera != -1 ? initialCamera : active_position(scene.cameras, scene.activeCamera);
}

void SceneSettingsCopies::FillGlobalSettings() {
    Oxel::Scene& scene = ActiveScene();
    // Must stay before the next line, which calls through scene.globalSettings without testing it.
    scene.EditGlobalSettings();
    globalSettings = scene.globalSettings->Clone();
    if (globalSettings.empty()) globalSettings = Oxel::Handle::owning(new Oxel::GlobalSettings);
    auto* settings = static_cast<Oxel::GlobalSettings*>(globalSettings.get());
    if (settings->globalMedium.empty()) {
        const Oxel::Linker& linker = kernel_.GetLinker();
        int index = linker.FindModule(x::string("Simple Fog Interior"), Oxel::type_interior);
        // Without the module, or if it yields no object, the medium stays empty, which Commit
        // copes with.
        if (index >= 0)
            if (Oxel::Object* fog = linker.NewObject(index)) settings->globalMedium = Oxel::Handle::owning(fog);
    }
}

bool SceneSettingsCopies::Rename(List list, long i, const x::string& name) {
    x::array<Oxel::Handle>& entries = Entries(list);
    if (!inside(i, entries)) return false;
    // An empty entry first gets a default object of the list's kind, so that there is something to
    // carry the name.
    if (entries[i].empty())
        entries[i] = list == lights_list ? Oxel::Handle::owning(new Oxel::Light) : Oxel::Handle::owning(new Oxel::Camera);
    entries[i]->SetName(name);
    return true;
}

long SceneSettingsCopies::Remove(List list, long i) {
    x::array<Oxel::Handle>& entries = Entries(list);
    if (!inside(i, entries)) return -1;
    entries.erase(std::size_t(i), 1);
    // Of three entries, removing 1 answers 1, the former entry 2; removing 2 answers 1, the new
    // last one; removing a sole entry 0 answers -1.
    if (inside(i, entries)) return i;
    return inside(i - 1, entries) ? i - 1 : -1;
}

void SceneSettingsCopies::RemoveAll(List list) { Entries(list) = x::array<Oxel::Handle>(); }

void SceneSettingsCopies::Commit(long current_light, long current_camera) {
    Oxel::Scene& scene = ActiveScene();
    if (globalSettings.empty()) globalSettings = Oxel::Handle::owning(new Oxel::GlobalSettings);
    auto* settings = static_cast<Oxel::GlobalSettings*>(globalSettings.get());
    // A plain Interior fills an empty medium so that IsVoid can be called on it next.
    if (settings->globalMedium.empty()) settings->globalMedium = Oxel::Handle::owning(new Oxel::Interior);
    // An untouched fog (every coefficient zero) adds no medium to the scene.
    if (settings->globalMedium->IsVoid()) settings->globalMedium.release();
    // Written whatever the two write flags say; they govern only the lists and their active
    // entries.
    scene.globalSettings = globalSettings;
    // An emptied list leaves no active entry behind that is no longer in it.
    if (writeLights) {
        scene.lights = lights;
        if (inside(current_light, lights)) scene.activeLight = lights[current_light];
        else if (lights.size() == 0) scene.activeLight.release();
    }
    if (writeCameras) {
        scene.cameras = cameras;
        if (inside(current_camera, cameras)) scene.activeCamera = cameras[current_camera];
        else if (cameras.size() == 0) scene.activeCamera.release();
    }
}
