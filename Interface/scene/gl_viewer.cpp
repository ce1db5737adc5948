/*
 * Turns toolkit events into calls on the view, selection and edit code of its base
 * `Oxel::GLSetup`, then asks for a repaint. Work that draws or picks runs between `makeCurrent`
 * and `makeNonCurrent`, and the picture itself is drawn only from the paint handler. Menu commands
 * and keys end in the same methods, and update handlers check or grey the menu entries from the
 * same state. Edits first pass `EditsRefused` and then report through `EditDone`, which brings the
 * host's scene tree and undo labels up to date. The host pointer is tested before each use.
 */
#include "Interface/scene/gl_viewer.h"

#include "Interface/common/app_state.h"
#include "Interface/common/busy_state.h"
#include "Interface/common/language.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_multi.h"

// Last: the X key symbols, for the keys the toolkit does not name.
#include <fxkeys.h>

// The `FXMAPFUNCS` entries cover whole ranges of ids, so the ids between the two ends must stay
// contiguous in the enum. Handlers of a range work out which entry was meant from its distance to
// the first id.
FXDEFMAP(GLQViewer) GLQViewerMap[] = {
    FXMAPFUNC(FX::SEL_PAINT, 0, GLQViewer::onPaint),
    FXMAPFUNC(FX::SEL_CONFIGURE, 0, GLQViewer::onConfigure),
    FXMAPFUNC(FX::SEL_LEFTBUTTONPRESS, 0, GLQViewer::onButtonPress),
    FXMAPFUNC(FX::SEL_MIDDLEBUTTONPRESS, 0, GLQViewer::onButtonPress),
    FXMAPFUNC(FX::SEL_LEFTBUTTONRELEASE, 0, GLQViewer::onButtonRelease),
    FXMAPFUNC(FX::SEL_MIDDLEBUTTONRELEASE, 0, GLQViewer::onButtonRelease),
    FXMAPFUNC(FX::SEL_MOTION, 0, GLQViewer::onMotion),
    FXMAPFUNC(FX::SEL_MOUSEWHEEL, 0, GLQViewer::onMouseWheel),
    FXMAPFUNC(FX::SEL_KEYPRESS, 0, GLQViewer::onKeyPress),
    FXMAPFUNC(FX::SEL_KEYRELEASE, 0, GLQViewer::onKeyRelease),
    FXMAPFUNC(FX::SEL_TIMEOUT, GLQViewer::ID_HOVER, GLQViewer::onHover),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_POINT_CLOUD, GLQViewer::onCmdPointCloud),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_WIREFRAME, GLQViewer::onCmdWireframe),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_MIXED, GLQViewer::onCmdMixed),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_SOLID, GLQViewer::onCmdSolid),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_HIDDEN_LINE, GLQViewer::onCmdHiddenLine),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_COLORED_WIREFRAME, GLQViewer::onCmdColoredWireframe),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_INSTANCE_BOXES, GLQViewer::onCmdInstanceBoxes),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_INSTANCE_POINTS, GLQViewer::onCmdInstancePoints),
    FXMAPFUNCS(FX::SEL_UPDATE, GLQViewer::ID_POINT_CLOUD, GLQViewer::ID_INSTANCE_POINTS, GLQViewer::onUpdStyle),
    FXMAPFUNCS(FX::SEL_COMMAND, GLQViewer::ID_VIEW_FRONT, GLQViewer::ID_VIEW_BOTTOM, GLQViewer::onCmdView),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_FIT, GLQViewer::onCmdFit),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_CENTER, GLQViewer::onCmdFit),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_LEVEL, GLQViewer::onCmdLevel),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_RESET, GLQViewer::onCmdReset),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_NEXT_CAMERA, GLQViewer::onCmdNextCamera),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_HIDE_SELECTION, GLQViewer::onCmdHideSelection),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_SHOW_ALL, GLQViewer::onCmdShowAll),
    FXMAPFUNCS(FX::SEL_COMMAND, GLQViewer::ID_MOUSE_SELECT, GLQViewer::ID_MOUSE_DOLLY, GLQViewer::onCmdMouseAction),
    FXMAPFUNCS(FX::SEL_UPDATE, GLQViewer::ID_MOUSE_SELECT, GLQViewer::ID_MOUSE_DOLLY, GLQViewer::onUpdMouseAction),
    FXMAPFUNCS(FX::SEL_COMMAND, GLQViewer::ID_UNDO, GLQViewer::ID_REDO, GLQViewer::onCmdUndo),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_DELETE, GLQViewer::onCmdDelete),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_DUPLICATE, GLQViewer::onCmdDuplicate),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_GROUP, GLQViewer::onCmdGroup),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_UNGROUP, GLQViewer::onCmdUngroup),
    FXMAPFUNCS(FX::SEL_UPDATE, GLQViewer::ID_UNDO, GLQViewer::ID_UNGROUP, GLQViewer::onUpdEdit),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_MOVE_TO_ORIGIN, GLQViewer::onCmdMoveToOrigin),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_MOVE_TO_GROUND, GLQViewer::onCmdMoveToGround),
    FXMAPFUNC(FX::SEL_COMMAND, GLQViewer::ID_REVERT_YZ, GLQViewer::onCmdRevertYZ),
};

// The update range from `ID_UNDO` to `ID_UNGROUP` must also end before the scene moves:
// `onUpdEdit` would otherwise grey them whenever nothing is selected.
static_assert(GLQViewer::ID_UNGROUP < GLQViewer::ID_MOVE_TO_ORIGIN, "the scene moves' numbers are fixed");

FXIMPLEMENT(GLQViewer, FX::FXGLCanvas, GLQViewerMap, ARRAYNUMBER(GLQViewerMap))

namespace {

// Milliseconds the pointer rests before the object under it is looked for.
constexpr FX::FXuint hover_delay = 60;

}  // namespace

// The host is kept as a plain pointer, not owned, so it must outlive the viewer's use of it.
GLQViewer::GLQViewer(FX::FXComposite* parent, FX::FXGLVisual* visual, ViewerHost& host, FX::FXuint options)
    : FX::FXGLCanvas(parent, visual, static_cast<FX::FXObject*>(nullptr), 0, options), host_(&host) {
    // FOX marks a window that can receive input with this flag.
    flags |= FX::FXWindow::FLAG_ENABLED;
    // Both callbacks capture a bare `this`, so they are valid only as long as the viewer. An edit
    // reported through `edit_done` counts as not structural: the tree is synced, not rebuilt.
    selection_changed = [this] { SelectionChanged(); };
    edit_done = [this] { EditDone(false); };
}

// A pending hover timeout holds a raw pointer to this object and would otherwise fire after its
// destruction.
GLQViewer::~GLQViewer() { getApp()->removeTimeout(this, ID_HOVER); }

// Only marks the window for repainting; the drawing comes later through `onPaint`. Calling it
// several times in one handler is therefore cheap, and it needs no current context.
void GLQViewer::Redraw() { update(); }

// The labels are refreshed after `SetScene`, so the host reads the undo state that the new scene
// leaves.
void GLQViewer::ShowScene(const x::iconnector<Oxel::Scene>& s) {
    SetScene(s);
    if (host_) host_->UpdateUndoRedoLabels();
    Redraw();
}

// The qualified call reaches the base version; an unqualified one would call this method again. A
// mounted camera is released here, and `Unlock` does not mount it again.
void GLQViewer::Lock() {
    Oxel::GLSetup::Lock();
    UnmountCamera();
    Redraw();
}

void GLQViewer::Unlock() {
    Oxel::GLSetup::Unlock();
    Redraw();
}

// A negative index selects nothing, since the cast would turn -1 into a huge unsigned number.
void GLQViewer::SelectCamera(int index) {
    if (index >= 0) Oxel::GLSetup::SelectCamera(static_cast<std::size_t>(index));
    Redraw();
}

void GLQViewer::SelectionChanged() {
    if (host_) host_->SyncSceneTree();
    Redraw();
}

// Mode 1 hides, mode 2 toggles and any other mode shows. The result says whether at least one
// index named an object, not whether its visibility changed. An index given twice in mode 2 is
// toggled twice and ends as it began.
bool GLQViewer::SetObjectsVisibility(const x::array<int>& models, const x::array<int>& lights,
                                     const x::array<int>& cameras, int mode) {
    if (IsLocked()) return false;
    bool any = false;
    const x::array<int>* lists[3] = {&models, &lights, &cameras};
    // The kinds number the lists from 1, so `kind - 1` picks the list: models, lights, cameras. A
    // new kind placed between them would need its own entry in `lists`.
    for (int kind = kind_model; kind <= kind_camera; ++kind)
        for (int i : *lists[kind - 1]) {
            Oxel::GLObject* object = ObjectAt(i, kind);
            if (!object) continue;
            any = true;
            object->SetHidden(mode == 2 ? !object->IsHidden() : mode == 1);
            // A hidden object must not stay selected. `RemoveFromSelection` takes a handle while
            // `ObjectAt` gives a plain pointer, hence the search for the handle that holds it.
            if (object->IsHidden() && object->IsSelected()) {
                for (const Oxel::GLObjectHandle& h : objects)
                    if (h.get() == object) RemoveFromSelection(h);
            }
        }
    ViewChanged();
    SelectionChanged();
    return any;
}

// Mode 1 selects, mode 3 toggles and any other mode deselects. False means only that the viewer is
// locked; true is returned even when no index was valid or nothing changed.
bool GLQViewer::ChangeObjectsSelection(const x::array<int>& models, const x::array<int>& lights,
                                       const x::array<int>& cameras, int mode) {
    if (IsLocked()) return false;
    const x::array<int>* lists[3] = {&models, &lights, &cameras};
    for (int kind = kind_model; kind <= kind_camera; ++kind)
        for (int i : *lists[kind - 1]) {
            const int index = GetObjectIndex(i, kind);
            // Both the index in its own list and the position it maps to in `objects` are checked
            // before the array is read.
            if (i < 0 || index < 0 || static_cast<std::size_t>(index) >= objects.size()) continue;
            // The handle is copied, so the object stays held whatever the selection calls do to
            // the lists.
            const Oxel::GLObjectHandle object = objects[static_cast<std::size_t>(index)];
            const bool select = mode == 1 || (mode == 3 && !object->IsSelected());
            if (select && !object->IsSelected())
                AddToSelection(object);
            else if (!select && object->IsSelected())
                RemoveFromSelection(object);
        }
    SelectionChanged();
    return true;
}

// Maps the toolkit's state bits to the viewer's own, dropping mouse buttons and lock keys. Shift
// and Control together give `modifier_shift | modifier_control`.
unsigned GLQViewer::Modifiers(FX::FXuint state) const {
    return ((state & FX::SHIFTMASK) ? modifier_shift : 0u) | ((state & FX::CONTROLMASK) ? modifier_control : 0u) |
           ((state & FX::ALTMASK) ? modifier_alt : 0u);
}

long GLQViewer::onPaint(FX::FXObject*, FX::FXSelector, void*) {
    if (!makeCurrent()) return 1;
    // The size is read again at each paint, so the frame fits the window even if no configure
    // event came first.
    viewport_width = getWidth();
    viewport_height = getHeight();
    if (viewport_width > 0 && viewport_height > 0) {
        if (BeginFrame())
            Draw();
        // A single-buffered visual has no back buffer to show, so the swap depends on the visual.
        if (static_cast<FX::FXGLVisual*>(getVisual())->isDoubleBuffer()) swapBuffers();
    }
    makeNonCurrent();
    return 1;
}

// Stores the new size at once, so input that arrives before the next paint is not measured against
// the old one.
long GLQViewer::onConfigure(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    FX::FXGLCanvas::onConfigure(sender, selector, data);
    viewport_width = getWidth();
    viewport_height = getHeight();
    return 1;
}

long GLQViewer::onButtonPress(FX::FXObject*, FX::FXSelector selector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    setFocus();
    // With the pointer grabbed, motion and release arrive here even when a drag leaves the window;
    // `onButtonRelease` ends the grab. The focus set before it brings the keys here.
    grab();
    const int button = FXSELTYPE(selector) == FX::SEL_LEFTBUTTONPRESS ? button_left : button_middle;
    // A press may pick a gizmo's handle.
    const bool current = makeCurrent();
    // The press is passed on even when the context could not be made current, so only a context
    // that was obtained is released afterwards.
    const bool changed = ButtonDown(button, event->win_x, event->win_y, Modifiers(event->state));
    if (current) makeNonCurrent();
    if (changed || IsNavigating()) Redraw();
    return 1;
}

long GLQViewer::onButtonRelease(FX::FXObject*, FX::FXSelector selector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    // Comes before the early return below, so a failed context cannot leave the pointer grabbed.
    ungrab();
    const int button = FXSELTYPE(selector) == FX::SEL_LEFTBUTTONRELEASE ? button_left : button_middle;
    if (!makeCurrent()) return 1;
    ButtonUp(button, event->win_x, event->win_y, Modifiers(event->state));

    makeNonCurrent();
    Redraw();
    return 1;
}

long GLQViewer::onMotion(FX::FXObject*, FX::FXSelector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    // Set before `Motion`, so the move is handled with the modifiers that held when it happened.
    // Alt held during the motion is the second argument, as with the `carry` keys in `onKeyPress`.
    SetModifiers(Modifiers(event->state), (event->state & FX::ALTMASK) != 0);
    // An erase stroke picks through the context on every motion of its drag.
    const bool current = mouse_action == 6 && makeCurrent();
    const bool changed = Motion(event->win_x, event->win_y, Modifiers(event->state));
    if (current) makeNonCurrent();
    if (changed) Redraw();
    if (!IsNavigating()) {
        hover_x_ = event->win_x;
        hover_y_ = event->win_y;
        // Adding a timeout with the same target and id reschedules the pending one, so the pick
        // runs only once the pointer rests. Motions at 0, 40 and 80 ms give a single hover at
        // about 140 ms.
        getApp()->addTimeout(this, ID_HOVER, hover_delay);
    }
    return 1;
}

// The timeout carries no pointer position, so the one stored by the last motion is used. Repaints
// only when the hovered state changed.
long GLQViewer::onHover(FX::FXObject*, FX::FXSelector, void*) {
    if (!makeCurrent()) return 1;
    const bool changed = UpdateHover(hover_x_, hover_y_);
    makeNonCurrent();
    if (changed) Redraw();
    return 1;
}

long GLQViewer::onMouseWheel(FX::FXObject*, FX::FXSelector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    // A wheel notch counts 120, so 240 becomes 2 steps and -120 becomes -1. The integer division
    // drops fractions: 60 gives 0.
    if (Wheel(event->code / 120)) Redraw();
    return 1;
}

long GLQViewer::onKeyPress(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    const bool carry = event->code == FX::KEY_x || event->code == FX::KEY_X || event->code == FX::KEY_Alt_L ||
                       event->code == FX::KEY_Alt_R;
    // A key event carries the modifier state from before the key went down, so pressing Shift
    // itself does not show in `state` and its bit is added by hand.
    SetModifiers(Modifiers(event->state) | (event->code == FX::KEY_Shift_L || event->code == FX::KEY_Shift_R
                                                ? modifier_shift
                                                : 0u),
                 carry);
    if (view_changed) Redraw();
    // Control and Alt combinations go to the base class, so Ctrl+D is not taken for the plain D
    // key. The modifiers have already been updated above.
    if (event->state & (FX::CONTROLMASK | FX::ALTMASK))
        return FX::FXGLCanvas::onKeyPress(sender, selector, data);
    switch (event->code) {
        case FX::KEY_1:
        case FX::KEY_2:
        case FX::KEY_3:
        case FX::KEY_4:
        case FX::KEY_5:
        case FX::KEY_6:
            // The digit's distance from 1 is the distance from `view_front`: key 3 gives
            // `view_front + 2`, the same view as the third entry of `onCmdView`.
            SetView(static_cast<std::uint32_t>(event->code - FX::KEY_1) + view_front);
            break;
        case FX::KEY_f:
        case FX::KEY_F: Fit(false); break;
        case FX::KEY_d:
        case FX::KEY_D: Fit(true); break;
        case FX::KEY_l:
        case FX::KEY_L: LevelView(); break;
        case FX::KEY_r:
        case FX::KEY_R: ResetView(); break;
        case FX::KEY_c:
        case FX::KEY_C: CycleCamera(); break;
        case FX::KEY_h:
        // Called directly with selector 0 and no data, as are the delete and duplicate handlers
        // below, so these three must not read their arguments. Their result is returned as it is:
        // 0 leaves the key unhandled when nothing was done.
        case FX::KEY_H: return onCmdHideSelection(this, 0, nullptr);
        case FX::KEY_Delete:
        case FX::KEY_KP_Delete: return onCmdDelete(this, 0, nullptr);
        case FX::KEY_Insert:
        case FX::KEY_KP_Insert: return onCmdDuplicate(this, 0, nullptr);
        case FX::KEY_m:
        case FX::KEY_M:
            if (host_) host_->EditViewerSelection();
            return 1;
        case FX::KEY_Escape:
            // Escape stops the walkthrough and cancels a drag even in a locked viewer; only
            // clearing the selection needs it unlocked.
            walkthroughPlaying = false;
            CancelDrag();
            if (!IsLocked() && ClearSelection()) SelectionChanged();
            break;
        default: return FX::FXGLCanvas::onKeyPress(sender, selector, data);
    }
    Redraw();
    return 1;
}

long GLQViewer::onKeyRelease(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    unsigned modifiers = Modifiers(event->state);
    // On release the state still contains the key being released, the mirror case of `onKeyPress`,
    // so the Shift bit is taken out here.
    if (event->code == FX::KEY_Shift_L || event->code == FX::KEY_Shift_R) modifiers &= ~modifier_shift;
    SetModifiers(modifiers, false);
    if (view_changed) Redraw();
    return FX::FXGLCanvas::onKeyRelease(sender, selector, data);
}

// The style variables belong to the `Oxel` namespace, not to this viewer, so changing them
// notifies nobody; each style command ends here to mark the view changed and repaint.
long GLQViewer::StyleChanged() {
    ViewChanged();
    Redraw();
    return 1;
}

long GLQViewer::onCmdPointCloud(FX::FXObject*, FX::FXSelector, void*) {
    Oxel::GLRenderStyle = 0;
    Oxel::GLHiddenLineMode = false;
    return StyleChanged();
}

long GLQViewer::onCmdWireframe(FX::FXObject*, FX::FXSelector, void*) {
    // Both 1 and 2 are wireframe styles, chosen by `GLWireframeSelection`; `onUpdStyle` checks the
    // same menu entry for either.
    Oxel::GLRenderStyle = Oxel::GLWireframeSelection ? 1 : 2;
    Oxel::GLHiddenLineMode = false;
    return StyleChanged();
}

long GLQViewer::onCmdMixed(FX::FXObject*, FX::FXSelector, void*) {
    Oxel::GLRenderStyle = 3;
    Oxel::GLHiddenLineMode = false;
    return StyleChanged();
}

long GLQViewer::onCmdSolid(FX::FXObject*, FX::FXSelector, void*) {
    Oxel::GLRenderStyle = 4;
    Oxel::GLHiddenLineMode = false;
    return StyleChanged();
}

long GLQViewer::onCmdHiddenLine(FX::FXObject*, FX::FXSelector, void*) {
    // Hidden line is style 2 plus a flag, not a style number of its own. That is why the other
    // style commands clear the flag.
    Oxel::GLRenderStyle = 2;
    Oxel::GLHiddenLineMode = true;
    return StyleChanged();
}

long GLQViewer::onCmdColoredWireframe(FX::FXObject*, FX::FXSelector, void*) {
    Oxel::GLColoredWireframe = !Oxel::GLColoredWireframe;
    return StyleChanged();
}

long GLQViewer::onCmdInstanceBoxes(FX::FXObject*, FX::FXSelector, void*) {
    // Boxes and points share one variable, so turning one on turns the other off, and choosing the
    // active one again returns to 0.
    Oxel::GLInstanceMode = Oxel::GLInstanceMode == 1 ? 0 : 1;
    return StyleChanged();
}

long GLQViewer::onCmdInstancePoints(FX::FXObject*, FX::FXSelector, void*) {
    Oxel::GLInstanceMode = Oxel::GLInstanceMode == 2 ? 0 : 2;
    return StyleChanged();
}

long GLQViewer::onUpdStyle(FX::FXObject* sender, FX::FXSelector selector, void*) {
    bool on = false;
    // Hidden line mode leaves the style at 2, so without this test Wireframe would be checked
    // along with Hidden Line.
    const bool plain = !Oxel::GLHiddenLineMode;
    switch (FXSELID(selector)) {
        case ID_POINT_CLOUD: on = plain && Oxel::GLRenderStyle == 0; break;
        case ID_WIREFRAME: on = plain && (Oxel::GLRenderStyle == 1 || Oxel::GLRenderStyle == 2); break;
        case ID_MIXED: on = plain && Oxel::GLRenderStyle == 3; break;
        case ID_SOLID: on = plain && Oxel::GLRenderStyle == 4; break;
        case ID_HIDDEN_LINE: on = Oxel::GLHiddenLineMode; break;
        case ID_COLORED_WIREFRAME: on = Oxel::GLColoredWireframe; break;
        case ID_INSTANCE_BOXES: on = Oxel::GLInstanceMode == 1; break;
        case ID_INSTANCE_POINTS: on = Oxel::GLInstanceMode == 2; break;
        default: break;
    }
    sender->handle(this, FXSEL(FX::SEL_COMMAND, on ? FX::FXWindow::ID_CHECK : FX::FXWindow::ID_UNCHECK), nullptr);
    return 1;
}

long GLQViewer::onCmdView(FX::FXObject*, FX::FXSelector selector, void*) {
    // Relies on the view ids and the view constants running in the same order.
    SetView(static_cast<std::uint32_t>(FXSELID(selector) - ID_VIEW_FRONT) + view_front);
    Redraw();
    return 1;
}

// What is selected in the host's scene tree decides the objects to fit. With no host or an empty
// tree selection all three lists stay empty and the view is fitted without a list.
void GLQViewer::Fit(bool center_only) {
    x::array<int> models, lights, cameras;
    if (host_) host_->SceneTreeSelection(models, lights, cameras);
    if (!models.empty() || !lights.empty() || !cameras.empty())
        FitViewToObjects(models, lights, cameras, center_only);
    else
        FitView(center_only);
    Redraw();
}

long GLQViewer::onCmdFit(FX::FXObject*, FX::FXSelector selector, void*) {
    Fit(FXSELID(selector) == ID_CENTER);
    return 1;
}

long GLQViewer::onCmdLevel(FX::FXObject*, FX::FXSelector, void*) {
    LevelView();
    Redraw();
    return 1;
}

long GLQViewer::onCmdReset(FX::FXObject*, FX::FXSelector, void*) {
    ResetView();
    Redraw();
    return 1;
}

long GLQViewer::onCmdNextCamera(FX::FXObject*, FX::FXSelector, void*) {
    CycleCamera();
    Redraw();
    return 1;
}

long GLQViewer::onCmdHideSelection(FX::FXObject*, FX::FXSelector, void*) {
    // Returns 0 when nothing was hidden, so the tree is synced only after a real change.
    if (IsLocked() || !HideSelection()) return 0;
    SelectionChanged();
    return 1;
}

long GLQViewer::onCmdShowAll(FX::FXObject*, FX::FXSelector, void*) {
    if (IsLocked() || !ShowAll()) return 0;
    SelectionChanged();
    return 1;
}

long GLQViewer::onCmdMouseAction(FX::FXObject*, FX::FXSelector selector, void*) {
    // Actions count from 1: `ID_MOUSE_SELECT` gives 1, and the sixth id gives the 6 that
    // `onMotion` tests for an erase stroke. `onUpdMouseAction` uses the same sum in reverse.
    SetMouseAction(FXSELID(selector) - ID_MOUSE_SELECT + 1);
    return 1;
}

long GLQViewer::onUpdMouseAction(FX::FXObject* sender, FX::FXSelector selector, void*) {
    const bool on = mouse_action == FXSELID(selector) - ID_MOUSE_SELECT + 1;
    sender->handle(this, FXSEL(FX::SEL_COMMAND, on ? FX::FXWindow::ID_CHECK : FX::FXWindow::ID_UNCHECK), nullptr);
    return 1;
}

// --- edits ---

x::transform GLQViewer::GetInsertFrame() {
    // Setting 0 is the view's frame, 1 the global frame and 2 the frame of the first cursor
    // object. Any other setting, or 2 without a cursor, gives a default transform.
    switch (insertFrameSetting) {
        case 0:
            return view_frame;
        case 1:
            return GetGlobalFrame();
        case 2:
            if (Oxel::GLObject* cursor = ObjectAt(0, kind_cursor)) return cursor->GetFrame();
            return x::transform();
        default:
            return x::transform();
    }
}

// Adds the application's busy state to the base's own reasons, so calls made through this class
// respect both.
bool GLQViewer::EditsRefused() const { return Oxel::GLSetup::EditsRefused() || IsApplicationBusy(); }

// Pass true when objects were added to, removed from or regrouped in the scene's lists: the tree's
// items then no longer match and must be rebuilt. Other edits only need a sync.
void GLQViewer::EditDone(bool structural) {
    if (host_) {
        if (structural)
            host_->RebuildSceneTree();
        else
            host_->SyncSceneTree();
        host_->UpdateUndoRedoLabels();
    }
    Redraw();
}

// Repaints but leaves the scene tree and the undo labels alone; a caller that needs them current
// calls `EditDone`, as `onCmdDelete` does.
bool GLQViewer::DeleteObjects(const x::array<int>& models, const x::array<int>& lights,
                              const x::array<int>& cameras) {
    if (EditsRefused() || !Oxel::GLSetup::DeleteObjects(models, lights, cameras, true)) return false;
    // What left the scene leaves the selection too: the gizmos would move it unseen.
    if (const auto* gone = dynamic_cast<const Oxel::GLMulti*>(GetLastUndoRecord().target.get())) {
        // The deleted objects are found as members of the newest undo record's target, so this
        // must run before another edit adds a record. When the target is not a `GLMulti`, the cast
        // gives null and the selection is left as it is.
        const x::array<Oxel::GLObjectHandle> members = gone->GetMembers();
        for (const Oxel::GLObjectHandle& member : members)
            if (member->IsSelected()) RemoveFromSelection(member);
    }
    Redraw();
    return true;
}

long GLQViewer::onCmdUndo(FX::FXObject*, FX::FXSelector selector, void*) {
    const bool redo = FXSELID(selector) == ID_REDO;
    // The keys reach here while the menu entries are greyed: a busy application says why.
    if ((host_ && host_->RefuseEditWhileBusy(redo ? TIP_REDO : TIP_UNDO)) || EditsRefused()) return 0;
    // The kind is read before `Redo` or `Undo` runs, because afterwards the newest record is a
    // different one. Kind 0 means there is nothing to take back or repeat.
    const std::uint32_t kind = redo ? GetLastRedoKind() : GetLastUndoKind();
    if (kind == 0) return 0;
    if (redo)
        Redo();
    else
        Undo();
    // Kinds 4 to 9 change the scene's lists.
    EditDone(kind >= Oxel::UndoRecord::kind_delete && kind <= Oxel::UndoRecord::kind_ungroup_lights);
    return 1;
}

long GLQViewer::onCmdDelete(FX::FXObject*, FX::FXSelector, void*) {
    // The order matters: the host is asked first so that it can tell the user why, then the silent
    // check runs, and the deletion starts only if both let it pass.
    if ((host_ && host_->RefuseEditWhileBusy(TRCM_DELETE)) || EditsRefused() || !DeleteSelection()) return 0;
    EditDone(true);
    return 1;
}

long GLQViewer::onCmdDuplicate(FX::FXObject*, FX::FXSelector, void*) {
    if ((host_ && host_->RefuseEditWhileBusy(MENU_DUPLICATE)) || EditsRefused() || !DuplicateSelection()) return 0;
    EditDone(true);
    return 1;
}

// Models come first: with two models and a light selected, only the models are grouped. Lights are
// grouped only when no model is selected.
bool GLQViewer::GroupSelection(const x::string& name) {
    if (EditsRefused()) return false;
    const int m = static_cast<int>(ModelCount()), l = static_cast<int>(LightCount());
    const x::array<int> models = GetSelectedIndices(kind_model, m);
    const bool done = !models.empty() ? GroupModels(models, name) : GroupLights(GetSelectedIndices(kind_light, l), name);
    if (done) EditDone(true);
    return done;
}

// Ungroups at most one object per call, trying models before lights. Ungrouping changes the
// scene's lists, so the remaining indices, collected beforehand, might no longer name the same
// objects; `done` stops their use.
bool GLQViewer::UngroupSelection() {
    if (EditsRefused()) return false;
    bool done = false;
    for (int i : GetSelectedIndices(kind_model, static_cast<int>(ModelCount())))
        if (!done && UngroupModel(i)) done = true;
    for (int i : GetSelectedIndices(kind_light, static_cast<int>(LightCount())))
        if (!done && UngroupLight(i)) done = true;
    if (done) EditDone(true);
    return done;
}

long GLQViewer::onCmdGroup(FX::FXObject*, FX::FXSelector, void*) {
    if ((host_ && host_->RefuseEditWhileBusy(TRCM_GROUP)) || EditsRefused() || GetSelectionCount() == 0) return 0;
    FX::FXString caption = GetLanguageString(TRCM_GROUP);
    // The menu label may end in "...", which does not belong in a dialog title. The shortened text
    // also serves as the suggested name.
    caption.substitute("...", "");
    FX::FXString name = caption;
    if (!FX::FXInputDialog::getString(name, getShell(), caption, caption)) return 0;
    // `GroupSelection` checks `EditsRefused` again, which matters because the state may have
    // changed while the dialog was open.
    return GroupSelection(x::string(name.text())) ? 1 : 0;
}

long GLQViewer::onCmdUngroup(FX::FXObject*, FX::FXSelector, void*) {
    // Needs no check of `EditsRefused` here, since `UngroupSelection` begins with it.
    if (host_ && host_->RefuseEditWhileBusy(TRCM_UNGROUP)) return 0;
    return UngroupSelection() ? 1 : 0;
}

long GLQViewer::onUpdEdit(FX::FXObject* sender, FX::FXSelector selector, void*) {
    bool on = !EditsRefused();
    switch (FXSELID(selector)) {
        case ID_UNDO: on = on && GetLastUndoKind() != 0; break;
        case ID_REDO: on = on && GetLastRedoKind() != 0; break;
        // Delete, duplicate, group and ungroup all need a selection, while undo and redo depend
        // only on their history.
        default: on = on && GetSelectionCount() > 0; break;
    }
    sender->handle(this, FXSEL(FX::SEL_COMMAND, on ? FX::FXWindow::ID_ENABLE : FX::FXWindow::ID_DISABLE), nullptr);
    return 1;
}

// Runs one of the scene's own move methods, given as a member pointer, and returns 0 without
// touching the view when the method reports failure.
long GLQViewer::MoveScene(bool (Oxel::Scene::*move)()) {
    if (EditsRefused() || scene.empty()) return 0;
    // A connector of its own keeps the scene held, and keeps `ShowScene` from being handed a
    // reference to the very member it sets.
    const x::iconnector<Oxel::Scene> moved = scene;
    if (!(moved.get()->*move)()) return 0;
    // The same scene is set again so that the viewer takes over the moved data; only then is the
    // tree rebuilt from it.
    ShowScene(moved);
    EditDone(true);
    return 1;
}

long GLQViewer::onCmdMoveToOrigin(FX::FXObject*, FX::FXSelector, void*) { return MoveScene(&Oxel::Scene::MoveToOrigin); }
long GLQViewer::onCmdMoveToGround(FX::FXObject*, FX::FXSelector, void*) { return MoveScene(&Oxel::Scene::MoveToGround); }
long GLQViewer::onCmdRevertYZ(FX::FXObject*, FX::FXSelector, void*) { return MoveScene(&Oxel::Scene::RevertYZ); }
