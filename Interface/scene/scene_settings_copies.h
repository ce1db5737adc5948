// The working copies behind the Scene Settings dialog: the lights, cameras and global
// settings of the kernel's active scene, cloned when the dialog opens, edited,
// renamed and removed there, and written back into the scene only by Ok. Cancel
// simply drops them, so the copies must be deep enough that no edit of a copy
// reaches the scene's own objects.
#pragma once

#include "core/object/object.h"
#include "engine/scene/scene.h"

namespace Oxel {
class Kernel;
}

class SceneSettingsCopies {
public:
    enum List { lights_list = 0, cameras_list = 1 };

    // A given light list (a light group's members) is edited in place of the scene's.
    SceneSettingsCopies(Oxel::Kernel& kernel, const x::array<Oxel::Handle>* lights);

    // Fills a list with clones of the scene's entries (of the given list for lights)
    // and answers the entry to show: the initial index when one was given, else the
    // scene's active entry, else 0; -1 for none.
    long FillLights();
    long FillCameras();
    // Clones the scene's global settings; a scene without a medium gets a new
    // "Simple Fog Interior" in the copy, which Ok drops again while it is void.
    void FillGlobalSettings();

    // Renames entry i; false when i is outside the list.
    bool Rename(List list, long i, const x::string& name);
    // Erases entry i and answers the entry to show then (the one now at i, else the
    // new last one, else -1); -1 and nothing changed when i is outside the list.
    long Remove(List list, long i);
    void RemoveAll(List list);

    // Ok: the scene takes the copies; the current entries (-1: none) become active.
    void Commit(long current_light, long current_camera);

    // A clone of a light that shares nothing an edit can reach with the original: its
    // emittances' radiance links and textures are the copy's own.
    static Oxel::Handle CloneLightForEditing(const Oxel::Handle& light);

    x::array<Oxel::Handle>& Entries(List list) { return list == lights_list ? lights : cameras; }

    x::array<Oxel::Handle> lights;
    x::array<Oxel::Handle> cameras;
    Oxel::Handle globalSettings;
    long initialLight = -1;
    long initialCamera = -1;
    bool writeLights = true;
    bool writeCameras = true;

private:
    // The kernel's active scene; a new empty one (with a warning) when it has none.
    Oxel::Scene& ActiveScene();
    Oxel::Kernel& kernel_;
};
