#include "Interface/materials/workshop/icon_build.h"

#include "Interface/widgets/icons.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/widgets/wait_or_cancel.h"
#include "Interface/common/busy_state.h"
#include "core/image/image.h"

#include <memory>

FXDEFMAP(IconBuild) IconBuildMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, IconBuild::ID_STEP, IconBuild::onStep),
    FXMAPFUNC(FX::SEL_IO_READ, IconBuild::ID_STEP, IconBuild::onStep),
};

FXIMPLEMENT(IconBuild, FX::FXObject, IconBuildMap, ARRAYNUMBER(IconBuildMap))

namespace {

bool building = false;
// The running build's wake-up: the preview worker signals it as its render ends, so
// the GUI thread takes the icon at once and needs no polling. Set and cleared on the
// GUI thread while no render runs.
std::atomic<FX::FXGUISignal*> wake{nullptr};

void render_ended() {
    if (FX::FXGUISignal* signal = wake.load(std::memory_order_acquire)) signal->signal();
}

}  // namespace

bool IconBuild::Building() { return building; }

IconBuild::IconBuild(FX::FXApp* application, const ModelList& list) : app(application), models(list) {}

IconBuild::~IconBuild() {
    if (app) app->removeTimeout(this, ID_STEP);
    for (FX::FXIcon* icon : icons) delete icon;
}

int IconBuild::Run(FX::FXWindow* owner) {
    if (IsApplicationBusy() || dMaterialEditor::PreviewRunning || models.empty()) return 0;
    dMaterialEditor::LoadMaterialEditorScene();
    const int keptWidth = dMaterialEditor::PreviewWidth, keptHeight = dMaterialEditor::PreviewHeight;
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = icon_side;
    building = true;
    running.store(true, std::memory_order_release);
    stopAsked.store(false, std::memory_order_relaxed);
    progress.store(0.0f, std::memory_order_relaxed);
    next = 0;
    done = 0;
    FX::FXGUISignal signal(app, this, ID_STEP);
    wake.store(&signal, std::memory_order_release);
    MERayTraceThread& thread = dMaterialEditor::PreviewThread;
    void (*const keptEnded)() = thread.ended;
    thread.ended = render_ended;
    std::unique_ptr<dWaitOrCancel> wait;
    if (owner) {
        wait.reset(new dWaitOrCancel(&running, &progress, &stopAsked, owner));
        wait->create();
        wait->show(FX::PLACEMENT_OWNER);
    }
    onStep(nullptr, 0, nullptr);
    // Not modal: the other windows keep taking input (their scene commands refuse
    // while the build runs).
    if (!done) app->runUntil(done);
    if (rendering) {
        // The loop ended early (the program quits): the render in hand is stopped and
        // its worker ended before the signal it would wake goes.
        StopMaterialPreview(thread, std::chrono::seconds(10));
        thread.Join();
        dMaterialEditor::PreviewRunning = false;
        rendering = false;
        running.store(false, std::memory_order_release);
    }
    thread.ended = keptEnded;
    wake.store(nullptr, std::memory_order_release);
    dMaterialEditor::PreviewWidth = keptWidth;
    dMaterialEditor::PreviewHeight = keptHeight;
    building = false;
    return int(icons.size());
}

void IconBuild::finish_icon() {
    MERayTraceThread& thread = dMaterialEditor::PreviewThread;
    thread.Join();
    dMaterialEditor::PreviewRunning = false;
    rendering = false;
    x::float_image& image = dMaterialEditor::PreviewImage;
    auto* icon = new FX::FXIcon(app, nullptr, 0, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, icon_side,
                                icon_side);
    const unsigned fx = image.supersampling_x, fy = image.supersampling_y;
    const bool rendered = !thread.failed.load(std::memory_order_relaxed) && image.shown_picture();
    dMaterialEditor::Preview.FilterImage(image);
    if (rendered && fx * fy < 2 && image.columns() == unsigned(icon_side) && image.rows() == unsigned(icon_side)) {
        FillIconFromFloatImage(icon, image);
    } else if (rendered && fx * fy >= 2 && image.columns() == icon_side * fx && image.rows() == icon_side * fy) {
        // A preview camera that renders super-sampled: its blocks averaged, as the
        // editor's pane shows it.
        FillIconFromFloatImageBoxFiltered(icon, image, fx, fy);
    } else {
        // A failed render gives a black icon.
        const float black[3] = {0, 0, 0};
        FillIconWithColor(icon, black);
    }
    icons.push_back(icon);
    progress.store(float(icons.size()) / float(models.size()), std::memory_order_relaxed);
    if (iconDone) iconDone(*this);
}

long IconBuild::onStep(FX::FXObject*, FX::FXSelector, void*) {
    if (rendering) {
        // A wake-up meant for a render that was already taken.
        if (dMaterialEditor::PreviewThread.Running()) return 1;
        finish_icon();
    }
    if (stopAsked.load(std::memory_order_acquire) || next >= models.size()) {
        running.store(false, std::memory_order_release);
        done = 1;
        // The event loop waits for the next event before it looks at `done` again.
        if (FX::FXGUISignal* signal = wake.load(std::memory_order_relaxed)) signal->signal();
        return 1;
    }
    x::iconnector<Oxel::Model> model = models[next++];
    model.get_or_create();
    rendering = dMaterialEditor::StartMaterialPreview(model, false);
    if (!rendering) {
        // No worker could start: the icon stays black and the build goes on.
        rendering = false;
        dMaterialEditor::PreviewRunning = false;
        dMaterialEditor::PreviewImage.set_shown_picture(false);
        dMaterialEditor::PreviewThread.failed.store(true, std::memory_order_relaxed);
        finish_icon();
    }
    if (!rendering) app->addTimeout(this, ID_STEP, 0);
    return 1;
}
