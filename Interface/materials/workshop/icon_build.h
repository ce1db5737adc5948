// Preview icons of materials, 96 x 96, rendered one model at a time on the material
// preview's worker while the GUI thread goes on running its event loop: the windows
// stay live and a wait window shows the progress with a Cancel that stops the build
// once the icon being rendered is done.
//
// Everything that touches a handle (putting a model's material on the preview scene,
// reading the finished image into an icon) happens on the GUI thread, between two
// renders; the worker only renders. While a build runs IsApplicationBusy() holds,
// so no command changes the scene under it (the preview makes its own scene the
// kernel's active one while it renders).
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "engine/scene/model.h"

#include <fx.h>

#include <atomic>

class IconBuild : public FX::FXObject {
    FXDECLARE(IconBuild)
public:
    enum { ID_STEP = 1, ID_LAST };
    static constexpr int icon_side = 96;
    using ModelList = x::array<x::iconnector<Oxel::Model>>;

    IconBuild(FX::FXApp* application, const ModelList& models);
    ~IconBuild() override;

    // Renders the models' icons in order with the wait window owned by `owner`
    // (none for a null owner) and answers how many were rendered: all of them, or
    // fewer after Cancel. Refused (0) while a load, render, script, walkthrough or
    // another build runs, or while the material editor's preview renders. The
    // editor's preview size is the same afterwards.
    int Run(FX::FXWindow* owner);
    // Asks the build to stop after the icon being rendered (what Cancel does).
    void Cancel() { stopAsked.store(true, std::memory_order_release); }

    long onStep(FX::FXObject*, FX::FXSelector, void*);

    // The rendered icons, one per rendered model in order, not yet created on the
    // display; whoever takes one out of the list owns it (the rest go with the build).
    x::array<FX::FXIcon*> icons;

    std::atomic<bool> running{false};
    std::atomic<bool> stopAsked{false};
    std::atomic<float> progress{0.0f};

    // A build runs (GUI thread only).
    static bool Building();
    // Called once, on the GUI thread, each time an icon was rendered (tests and
    // the speed figure watch the build through it).
    void (*iconDone)(IconBuild&) = nullptr;

protected:
    IconBuild() = default;

private:
    void finish_icon();
    FX::FXApp* app = nullptr;
    ModelList models;
    std::size_t next = 0;
    bool rendering = false;
    FX::FXuint done = 0;
};
