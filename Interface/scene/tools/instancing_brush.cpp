/*
 * Drives the dialog that scatters instances of one chosen model over a set of canvas models by
 * brush stroke, eraser or bulk run. The widgets write into `settings`, and the update handlers
 * keep the list and buttons in step with it and with the active scene. PreparePackage must succeed
 * before any placement: it finds or makes the package that holds the instance frames, seeds the
 * brush points and, when asked, builds the environment holding the canvas. Strokes then arrive
 * through the viewer's brush_event and go to PaintAt or EraseAt, while Populate places many
 * instances at once, on a worker thread when the number is large. Handlers that touch scene
 * handles give up while the host is busy, because other threads may be using them.
 */
#include "Interface/scene/tools/instancing_brush.h"

#include "Interface/common/c_numbers.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/tools/instancing_strokes.h"
#include "Interface/common/language.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/widgets/wait_or_cancel.h"
#include "core/shading/textures/textures.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"
#include "modules/textures/textures.h"
#include "viewer/drawing/published_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

// The SEL_UPDATE entries are polled by the toolkit whenever it refreshes the widgets, so their
// handlers must stay cheap and must bear being called at any moment. The three grid spinners share
// one handler through an identifier range, and both message types lead to it, so a spacing is
// stored while it is being changed as well as when the change is finished.
FXDEFMAP(dInstancingBrush) dInstancingBrushMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_INSTANCE, dInstancingBrush::onCmdInstance),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_INSTANCE_LIST, dInstancingBrush::onCmdInstanceList),
    FXMAPFUNC(FX::SEL_UPDATE, dInstancingBrush::ID_INSTANCE_LIST, dInstancingBrush::onUpdInstanceList),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_CANVAS, dInstancingBrush::onCmdCanvas),
    FXMAPFUNC(FX::SEL_UPDATE, dInstancingBrush::ID_POPULATE, dInstancingBrush::onUpdPopulate),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_POPULATE, dInstancingBrush::onCmdPopulate),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_BRUSH, dInstancingBrush::onCmdBrush),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_ERASER, dInstancingBrush::onCmdEraser),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dInstancingBrush::ID_ERASER, dInstancingBrush::onRightBtnPressEraser),
    FXMAPFUNC(FX::SEL_UPDATE, dInstancingBrush::ID_BRUSH, dInstancingBrush::onUpdBrushOrEraser),
    FXMAPFUNC(FX::SEL_UPDATE, dInstancingBrush::ID_ERASER, dInstancingBrush::onUpdBrushOrEraser),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_DIRECTION_SLIDER, dInstancingBrush::onChgPerturbationSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_DIRECTION_TEXT, dInstancingBrush::onChgPerturbationText),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_NORMAL_SLIDER, dInstancingBrush::onChgPerturbationSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_NORMAL_TEXT, dInstancingBrush::onChgPerturbationText),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_ROLL_SLIDER, dInstancingBrush::onChgPerturbationSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_ROLL_TEXT, dInstancingBrush::onChgPerturbationText),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_SCALE_SLIDER, dInstancingBrush::onChgPerturbationSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_SCALE_TEXT, dInstancingBrush::onChgPerturbationText),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_DISTANCE_DIAL, dInstancingBrush::onChgDistanceDial),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_DISTANCE_TEXT, dInstancingBrush::onChgDistanceText),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_TOOL_SIZE_DIAL, dInstancingBrush::onChgToolSizeDial),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_TOOL_SIZE_TEXT, dInstancingBrush::onChgToolSizeText),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_POPULATION_DIAL, dInstancingBrush::onChgPopulationDial),
    FXMAPFUNC(FX::SEL_CHANGED, dInstancingBrush::ID_POPULATION_TEXT, dInstancingBrush::onChgPopulationText),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_GRID, dInstancingBrush::onCmdGrid),
    FXMAPFUNCS(FX::SEL_COMMAND, dInstancingBrush::ID_GRID_X, dInstancingBrush::ID_GRID_Z,
               dInstancingBrush::onCmdGridSpacing),
    FXMAPFUNCS(FX::SEL_CHANGED, dInstancingBrush::ID_GRID_X, dInstancingBrush::ID_GRID_Z,
               dInstancingBrush::onCmdGridSpacing),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_FRONT_SIDE, dInstancingBrush::onCmdFrontSide),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_MODIFIED_DENSITY, dInstancingBrush::onCmdModifiedDensity),
    FXMAPFUNC(FX::SEL_COMMAND, dInstancingBrush::ID_DENSITY_TEXTURE, dInstancingBrush::onCmdDensityTexture),
};

FXIMPLEMENT(dInstancingBrush, FX::FXDialogBox, dInstancingBrushMap, ARRAYNUMBER(dInstancingBrushMap))

namespace {

// The viewer's mouse action during a stroke mode, painting and erasing alike; `settings.erasing`
// tells the two apart. The dialog compares with it before it sets the action back to 0.
constexpr int brush_action = 6;
const FX::FXColor value_colour = FXRGB(200, 160, 80);
const FX::FXColor group_title_colour = FXRGB(200, 200, 140);
const FX::FXColor group_border_colour = FXRGB(130, 130, 130);

// A small picture drawn in code: `paint` gives the colour of each pixel, the magenta
// ground is transparent.
template <class Paint>
FX::FXIcon* painted_icon(FX::FXApp* application, int width, int height, Paint paint) {
    // Static, so the address handed over stays valid after the call. The painters receive the same
    // colour by value and return it unchanged for a ground pixel, which is what makes that pixel
    // match the transparent colour.
    static const FX::FXColor clear = FXRGB(255, 0, 255);
    return PaintedIcon(application, width, height, [&](float x, float y) { return paint(x, y, clear); }, &clear);
}

// Fills the five slots that the constructor reads through the icon_ constants, so a picture moved
// to another slot changes which button shows it. The caller owns the icons.
void make_icons(FX::FXApp* app, FX::FXIcon** icons) {
    // A yellow star with a dark arrow pointing at it.
    icons[0] = painted_icon(app, 24, 16, [](float x, float y, FX::FXColor clear) {
        // The outline is a radius that varies with the angle: the cosine of five times the angle
        // gives five points, and the radius runs from 3 to 6.5 pixels. At angle 0 it is 6.5, so a
        // pixel 6 to the right of the centre is yellow; at 36 degrees it is 3, so one 6 away is
        // not.
        const float dx = x - 16, dy = y - 8, r = std::hypot(dx, dy), a = std::atan2(dy, dx);
        const float star = 3.0f + 3.5f * (0.5f + 0.5f * std::cos(5 * a));
        if (r <= star) return FXRGB(240, 200, 40);
        // The first segment is the shaft and the other two are the barbs, which start at its tip
        // (10, 9).
        if (SegmentDistance(x, y, 2, 14, 10, 9) < 1.2f || SegmentDistance(x, y, 10, 9, 7, 8) < 1.0f ||
            SegmentDistance(x, y, 10, 9, 9, 12) < 1.0f)
            return FXRGB(40, 40, 40);
        return clear;
    });
    // A red apple with a green leaf.
    icons[1] = painted_icon(app, 16, 16, [](float x, float y, FX::FXColor clear) {
        if (std::hypot(x - 8, y - 10) < 5.5f) return FXRGB(200, 40, 40);
        if (std::hypot(x - 10, y - 3.5f) < 2.0f) return FXRGB(60, 160, 60);
        return clear;
    });
    // A brush: a brown handle and a dark tip.
    icons[2] = painted_icon(app, 16, 16, [](float x, float y, FX::FXColor clear) {
        if (SegmentDistance(x, y, 14, 2, 7, 9) < 1.3f) return FXRGB(150, 100, 50);
        if (SegmentDistance(x, y, 6, 10, 3, 13) < 2.0f) return FXRGB(40, 40, 120);
        return clear;
    });
    // An eraser: a pink block and its blue sleeve.
    icons[3] = painted_icon(app, 16, 16, [](float x, float y, FX::FXColor clear) {
        // Coordinates turned by 45 degrees: u runs along the block and v across it, with 11.3
        // putting v = 0 on the line x + y = 16 through the middle of the icon. Pixel (4, 12) gives
        // u = -5.7 and v = 0, so it lies in the pink half; (12, 4) gives u = 5.7 and lies in the
        // blue one.
        const float u = (x - y) * 0.7071f, v = (x + y) * 0.7071f - 11.3f;
        if (std::fabs(v) < 3.5f && u > -6 && u < 6) return u < 0 ? FXRGB(230, 150, 170) : FXRGB(60, 90, 200);
        return clear;
    });
    // A black and white checker.
    icons[4] = painted_icon(app, 16, 16, [](float x, float y, FX::FXColor) {
        // Squares of 4 pixels: (5, 2) gives 1 + 0, which is odd and so black, while (5, 5) gives 1
        // + 1 and is white. The ground colour is ignored, so this icon has no transparent pixel.
        return ((int(x) / 4 + int(y) / 4) % 2) ? FXRGB(0, 0, 0) : FXRGB(255, 255, 255);
    });
}

FX::FXGroupBox* group(FX::FXComposite* parent, int text) {
    // The fixed width of 255 makes the group boxes line up whatever the length of their translated
    // texts; the height follows the contents.
    auto* box = new FX::FXGroupBox(parent, GetLanguageString(text), FX::GROUPBOX_NORMAL | FX::FRAME_GROOVE | FX::LAYOUT_FIX_WIDTH,
                                   0, 0, 255, 0);
    box->setTextColor(group_title_colour);
    box->setBorderColor(group_border_colour);
    box->setShadowColor(group_border_colour);
    return box;
}

FX::FXHorizontalFrame* row(FX::FXComposite* parent) {
    return new FX::FXHorizontalFrame(parent, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0);
}

FX::FXTextField* value_field(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector id) {
    auto* field = new FX::FXTextField(parent, 7, target, id, FX::TEXTFIELD_NORMAL | FX::JUSTIFY_RIGHT);
    field->setTextColor(value_colour);
    return field;
}

FX::FXLabel* row_label(FX::FXComposite* parent, int text) {
    // The fixed width puts the sliders and dials of successive rows in one column.
    return new FX::FXLabel(parent, GetLanguageString(text), nullptr, FX::LABEL_NORMAL | FX::JUSTIFY_LEFT | FX::LAYOUT_FIX_WIDTH,
                           0, 0, 65, 0);
}

// A labelled dial with its range and units per turn, and its value text (the next
// identifier) beside it.
FX::FXDial* dial_row(FX::FXComposite* parent, int text, FX::FXObject* target, FX::FXSelector id, FX::FXint lo,
                     FX::FXint hi, FX::FXint per_turn, FX::FXTextField*& field) {
    FX::FXHorizontalFrame* line = row(parent);
    row_label(line, text);
    auto* dial = new FX::FXDial(line, target, id,
                                FX::DIAL_HORIZONTAL | FX::DIAL_HAS_NOTCH | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0,
                                0, 100, 14);
    dial->setRange(lo, hi);
    dial->setRevolutionIncrement(per_turn);
    // The identifier of the text has to follow that of its dial directly. An identifier inserted
    // between the two would send typed values to another handler.
    field = value_field(line, target, id + 1);
    return dial;
}

float read_number(FX::FXTextField* field) { return float(ReadNumberC(field->getText().text())); }

FX::FXString format(const char* f, double value) { return FX::FXString(FormatNumberC(f, value).c_str()); }
FX::FXString count_text(unsigned value) { return FX::FXString(std::to_string(value).c_str()); }

// A dial position for a value scaled to it, kept inside the dial's range (a typed value
// may lie far beyond it, or be no number at all).
FX::FXint dial_position(FX::FXDial* dial, float scaled) {
    FX::FXint lo, hi;
    dial->getRange(lo, hi);
    // Written as a negated comparison so that NaN, which fails every comparison, ends at the low
    // end too. Both bounds are tested before the conversion, because converting a float outside
    // the range of an integer is undefined. On a dial from 1 to 100000, 250 stays 250, 0 becomes 1
    // and 500000 becomes 100000.
    if (!(scaled >= float(lo))) return lo;
    if (scaled >= float(hi)) return hi;
    return FX::FXint(scaled);
}

// An empty handle counts as no package, so callers may pass a choice that was never made.
bool is_package(const x::iconnector<Oxel::Model>& model) { return !model.empty() && model->IsPackage(); }

}  // namespace

// The fitting comes after the base class has created the window and its children, since the fonts
// that decide text widths are realised only then.
void dInstancingBrush::create() {
    FX::FXDialogBox::create();
    FitWindowToTexts(this);
}

// Builds the rows from top to bottom, so the order of the statements is the order on screen;
// `line` and `box` are reused and name the row and group being filled. The values come from
// `settings` at the end, once the controls exist.
dInstancingBrush::dInstancingBrush(FX::FXWindow* owner, std::unique_ptr<InstancingBrushHost> host)
    : FX::FXDialogBox(owner, GetLanguageString(IB_TITLE), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE, 0, 0, 0,
                      0, 10, 10, 10, 10, 4, 4),
      host_(std::move(host)) {
    // First, because the buttons below are handed these pointers as they are built.
    make_icons(getApp(), icons_);
    auto* frame = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const FX::FXuint fixed = FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT;

    FX::FXHorizontalFrame* line = row(frame);
    new FX::FXButton(line, GetLanguageString(IB_INSTANCE), icons_[icon_pick], this, ID_INSTANCE,
                     FX::BUTTON_NORMAL | FX::ICON_AFTER_TEXT | fixed, 0, 0, 90, 24);
    // A static combo box cannot be typed into, but code may still set its text to something that
    // is no item. SetInstanceText relies on this to show a model picked in the viewer.
    instanceCombo = new dComboBox(line, 32, this, ID_INSTANCE_LIST,
                                       FX::COMBOBOX_STATIC | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::JUSTIFY_RIGHT | fixed, 0,
                                       0, 180, 24);
    instanceCombo->setNumVisible(8);
    instanceCombo->setTextColor(value_colour);
    line = row(frame);
    new FX::FXButton(line, GetLanguageString(IB_CANVAS), icons_[icon_pick], this, ID_CANVAS,
                     FX::BUTTON_NORMAL | FX::ICON_AFTER_TEXT | fixed, 0, 0, 90, 24);
    canvasField = new FX::FXTextField(line, 20, nullptr, 0, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::JUSTIFY_RIGHT | fixed,
                                      0, 0, 180, 24);
    canvasField->setTextColor(value_colour);
    // For display only: it has no target, and onCmdCanvas is what fills it.
    canvasField->disable();
    new FX::FXSeparator(frame, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);

    FX::FXGroupBox* box = group(frame, IB_PERTURBATIONS);
    const int perturbation_texts[4] = {IB_DIRECTION, IB_NORMAL, IB_ROLL, IB_SCALE};
    for (int i = 0; i < 4; ++i) {
        line = row(box);
        row_label(line, perturbation_texts[i]);
        // Slider and text identifiers alternate, so row i owns the first one plus 2 * i, and the
        // handlers divide by 2 to get back to i. The identifiers have to keep this alternation and
        // the order direction, normal, roll, scale, which the arrays in the handlers repeat.
        perturbationSliders[i] = new FX::FXSlider(line, this, ID_DIRECTION_SLIDER + 2 * i,
                                                  FX::SLIDER_HORIZONTAL | FX::SLIDER_NORMAL | fixed, 0, 0, 100, 14);
        perturbationSliders[i]->setRange(0, 100);
        perturbationTexts[i] = value_field(line, this, ID_DIRECTION_TEXT + 2 * i);
    }

    box = group(frame, IB_CONSTRAINTS);
    // The dial counts hundredths: its range of 1 to 100000 covers distances from 0.01 to 1000, and
    // one turn of 480 moves the distance by 4.8.
    distanceDial = dial_row(box, IB_DISTANCE, this, ID_DISTANCE_DIAL, 1, 100000, 480, distanceText);
    line = row(box);
    // The controls added to this row after the check button are enabled and disabled with it,
    // because onCmdGrid walks its following siblings. A control that should stay usable without
    // the grid has to go before it or into another row.
    gridCheck = new FX::FXCheckButton(line, GetLanguageString(IB_GRID), this, ID_GRID,
                                      FX::CHECKBUTTON_NORMAL | FX::ICON_AFTER_TEXT);
    gridCheck->setCheckColor(value_colour);
    const char* const axes[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        new FX::FXLabel(line, axes[i]);
        gridSpinners[i] = new FX::FXRealSpinner(line, 3, this, ID_GRID_X + i, FX::REALSPIN_NORMAL | FX::FRAME_SUNKEN |
                                                                                 FX::FRAME_THICK);
        gridSpinners[i]->setRange(0, 1000);
        gridSpinners[i]->setIncrement(1);
        gridSpinners[i]->setTextColor(value_colour);
    }

    box = group(frame, IB_MISCELLANEOUS);
    toolSizeDial = dial_row(box, IB_TOOL_SIZE, this, ID_TOOL_SIZE_DIAL, 0, 100, 50, toolSizeText);
    populationDial = dial_row(box, IB_POPULATION, this, ID_POPULATION_DIAL, 1, 100000, 8000, populationText);
    line = row(box);
    frontSideCheck = new FX::FXCheckButton(line, GetLanguageString(IB_FRONT_SIDE), this, ID_FRONT_SIDE);
    frontSideCheck->setCheckColor(value_colour);
    line = row(box);
    modifiedDensityCheck = new FX::FXCheckButton(line, GetLanguageString(IB_MODIFIED_DENSITY), this, ID_MODIFIED_DENSITY);
    modifiedDensityCheck->setCheckColor(value_colour);
    // The toolkit splits a button text at tabs into caption and tip, so the leading tab leaves the
    // caption empty and turns the string into the tooltip.
    densityButton = new FX::FXButton(line, FX::FXString("\t") + GetLanguageString(TIP_DENSITY), icons_[icon_checker],
                                     this, ID_DENSITY_TEXTURE,
                                     FX::BUTTON_NORMAL | fixed, 0, 0, 80, 32);

    line = new FX::FXHorizontalFrame(this, FX::LAYOUT_FILL_X | FX::PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0);
    const FX::FXuint command = FX::BUTTON_NORMAL | FX::ICON_BEFORE_TEXT | fixed;
    populateButton = new FX::FXButton(line, GetLanguageString(IB_POPULATE), icons_[icon_populate], this, ID_POPULATE,
                                      command, 0, 0, 80, 32);
    brushButton = new FX::FXButton(line, GetLanguageString(IB_BRUSH), icons_[icon_brush], this, ID_BRUSH, command, 0, 0,
                                   80, 32);
    eraserButton = new FX::FXButton(line, GetLanguageString(IB_ERASER), icons_[icon_eraser], this, ID_ERASER, command, 0,
                                    0, 80, 32);

    // The controls from the defaults, without notifications.
    const float perturbations[4] = {settings.direction, settings.normalPerturbation, settings.rollPerturbation,
                                    settings.scalePerturbation};
    for (int i = 0; i < 4; ++i) {
        perturbationSliders[i]->setValue(FX::FXint(perturbations[i] * 100));
        perturbationTexts[i]->setText(format("%.2f", perturbations[i]));
    }
    distanceDial->setValue(dial_position(distanceDial, settings.distance * 100));
    distanceText->setText(format("%.2f", settings.distance));
    toolSizeDial->setValue(dial_position(toolSizeDial, settings.toolSize));
    toolSizeText->setText(count_text(unsigned(settings.toolSize)));
    populationDial->setValue(dial_position(populationDial, float(settings.population)));
    populationText->setText(count_text(settings.population));
    gridCheck->setCheck(settings.useGrid);
    const float spacing[3] = {settings.gridX, settings.gridY, settings.gridZ};
    for (int i = 0; i < 3; ++i) gridSpinners[i]->setValue(spacing[i]);
    // Setting the check mark from code sends no message, so onCmdGrid does not run here and the
    // row has to be brought into the matching state by hand. The density button below gets the
    // same treatment.
    for (FX::FXWindow* w = gridCheck->getNext(); w; w = w->getNext())
        if (!settings.useGrid) w->disable();
    frontSideCheck->setCheck(settings.frontSide);
    modifiedDensityCheck->setCheck(settings.modifiedDensity);
    if (!settings.modifiedDensity) densityButton->disable();
}

dInstancingBrush::~dInstancingBrush() {
    // Buttons only borrow their icons, so the dialog has to free them itself.
    for (FX::FXIcon*& icon : icons_) {
        delete icon;
        icon = nullptr;
    }
}

// --- the main window's operations ---

void dInstancingBrush::Open() {
    // Filled before the window shows, so it opens with the present scene's models and does not
    // wait for an update pass.
    FillModelLists();
    show(FX::PLACEMENT_DEFAULT);
}

// Lets go of the chosen model, the canvas and the brush package together, since a stroke needs
// them to belong to one scene. The sliders, numbers and check marks are left alone. The list is
// set without notification, so that clearing it does not come back as a choice by the user.
void dInstancingBrush::Reset() {
    settings.instanceModel.reset();
    settings.canvasModels = x::array<x::iconnector<Oxel::Model>>();
    ForgetBrushPackage();
    if (instanceCombo) {
        instanceCombo->setText(FX::FXString::null);
        instanceCombo->setCurrentItem(-1, false);
    }
    if (canvasField) canvasField->setText(FX::FXString::null);
}

// Null when there is no active scene. The pointer is borrowed and holds no reference, so it is
// meant for immediate use and not for keeping.
const Oxel::Scene* dInstancingBrush::ActiveScene() const {
    const x::iconnector<Oxel::Scene>& scene = host_->GetKernel().ActiveScene();
    return scene.empty() ? nullptr : scene.get();
}

// Collects the models of the active scene once and looks up each held model by address. A single
// missing one, even one canvas model among many, resets the whole choice, because continuing with
// part of it would place on a canvas the user did not choose.
void dInstancingBrush::ResetWhenLost() {
    const std::unordered_set<const Oxel::Object*> present = SceneModels(ActiveScene());
    auto lost = [&present](const Oxel::Object* model) { return !present.count(model); };
    bool any_lost = (!brushPackage.empty() && lost(brushPackage.get())) ||
                    (!settings.instanceModel.empty() && lost(settings.instanceModel.get()));
    for (const x::iconnector<Oxel::Model>& canvas : settings.canvasModels) any_lost = any_lost || lost(canvas.get());
    if (any_lost) Reset();
}

// A narrower test than ResetWhenLost, made on every update of the Brush and Eraser buttons: it
// looks at the brush package and at a chosen package. A chosen model that is not a package is not
// looked up here, and neither is the canvas.
void dInstancingBrush::ResetWhenPackageLost() {
    const Oxel::Scene* scene = ActiveScene();
    if ((!brushPackage.empty() && !BrushPackageInScene(scene)) ||
        (is_package(settings.instanceModel) && !ModelInScene(scene, settings.instanceModel.get())))
        Reset();
}

// Enough for Populate and painting, which need something to place and somewhere to place it. The
// choice need not be a package yet, as PreparePackage makes one from a plain model.
bool dInstancingBrush::IsReady() const { return !settings.instanceModel.empty() && !settings.canvasModels.empty(); }

// The condition for erasing: a plain model has no placed instances to remove.
bool dInstancingBrush::IsInstancePackage() const { return is_package(settings.instanceModel); }

// Resets the mouse action only when it is the brush's own, so another tool the user has picked in
// the viewer meanwhile is not cancelled.
void dInstancingBrush::EndInteraction() {
    GLQViewer* viewer = host_->GetViewer();
    if (viewer && viewer->mouse_action == brush_action) viewer->SetMouseAction(0);
}

// The identities behind the list's items, in the order in which FillModelLists appends them: first
// every model instance, empty handles included, then the packages among the models. The two
// methods must filter and order alike, or the update handler would see a difference on each pass
// and refill the list endlessly. The pointers are for comparison and keep nothing alive.
x::array<const void*> dInstancingBrush::ListedModelsNow() const {
    x::array<const void*> listed;
    const x::iconnector<Oxel::Scene>& scene = host_->GetKernel().ActiveScene();
    if (scene.empty()) return listed;
    for (const Oxel::Handle& h : scene->modelInstances) listed.push_back(h.block());
    for (const Oxel::Handle& h : scene->models)
        if (!h.empty() && static_cast<const Oxel::Model*>(h.get())->IsPackage()) listed.push_back(h.block());
    return listed;
}

// Shows the choice by name, with a star marking a package. It works from the setting and not from
// the current item, since a model picked in the viewer may be no item of the list.
void dInstancingBrush::SetInstanceText() {
    if (settings.instanceModel.empty()) {
        instanceCombo->setText(FX::FXString::null);
        return;
    }
    FX::FXString text(settings.instanceModel->GetName().c_str());
    if (settings.instanceModel->IsPackage()) text += "*";
    instanceCombo->setText(text);
}

// Rebuilds the items in the order onCmdInstanceList counts on: item i below the number of model
// instances is exactly modelInstances[i], and the packages follow. Hence an empty instance handle
// still gets a blank item, because skipping it would shift every later choice by one.
void dInstancingBrush::FillModelLists() {
    instanceCombo->clearItems();
    listedModels_ = x::array<const void*>();
    // Read in place: a starting render copies the scene's handles on its own thread.
    const x::iconnector<Oxel::Scene>& scene = *host_->GetKernel().GetActiveSceneHandle();
    int current = -1;
    if (!scene.empty()) {
        for (const Oxel::Handle& h : scene->modelInstances) {
            // The count before appending is the index the new item will get. The test for an empty
            // handle keeps an empty choice from matching an empty entry.
            if (h.block() == settings.instanceModel.block() && !h.empty()) current = instanceCombo->getNumItems();
            instanceCombo->appendItem(h.empty() ? FX::FXString::null : FX::FXString(h->GetName().c_str()));
        }
        for (const Oxel::Handle& h : scene->models) {
            if (h.empty() || !static_cast<const Oxel::Model*>(h.get())->IsPackage()) continue;
            if (h.block() == settings.instanceModel.block()) current = instanceCombo->getNumItems();
            instanceCombo->appendItem(FX::FXString(h->GetName().c_str()) + "*");
        }
        // Remembered for the comparison in onUpdInstanceList. Without a scene it stays empty,
        // which is also what ListedModelsNow returns then, so no further refill follows.
        listedModels_ = ListedModelsNow();
    }
    // Selecting comes first and the text second, because the text must win when the chosen model
    // is no item and `current` is still -1.
    instanceCombo->setCurrentItem(current, false);
    SetInstanceText();
}

// --- choosing the model and the canvas ---

long dInstancingBrush::onCmdInstance(FX::FXObject*, FX::FXSelector, void*) {
    if (host_->IsBusy()) return 0;
    // A running stroke mode belongs to the package prepared for the former choice, so it ends
    // before the choice changes.
    EndInteraction();
    instanceCombo->setCurrentItem(-1, false);
    GLQViewer* viewer = host_->GetViewer();
    // The first selected model becomes the choice. With no viewer or nothing selected the choice
    // is cleared, which in turn disables Populate, Brush and Eraser.
    if (viewer && viewer->CountSelectedModels() > 0)
        settings.instanceModel = viewer->GetSelectedModel(0);
    else
        settings.instanceModel.reset();
    SetInstanceText();
    return 1;
}

long dInstancingBrush::onCmdInstanceList(FX::FXObject*, FX::FXSelector, void*) {
    // Choosing copies a handle of a scene model, which a render's threads may copy too.
    if (host_->IsBusy()) return 0;
    EndInteraction();
    const x::iconnector<Oxel::Scene>& scene = *host_->GetKernel().GetActiveSceneHandle();
    if (scene.empty()) return 1;
    const int i = instanceCombo->getCurrentItem();
    if (i < 0) return 1;
    const std::size_t n = scene->modelInstances.size();
    if (std::size_t(i) < n) {
        settings.instanceModel = x::iconnector_cast<Oxel::Model>(scene->modelInstances[std::size_t(i)]);
        return 1;
    }
    // Past the model instances the item number counts packages only, so the loop skips other
    // models just as the filling did. With 3 instances, item 4 gives k = 1: the first package is
    // passed over and the second one chosen.
    std::size_t k = std::size_t(i) - n;
    for (const Oxel::Handle& h : scene->models) {
        if (h.empty() || !static_cast<const Oxel::Model*>(h.get())->IsPackage()) continue;
        if (k-- == 0) {
            settings.instanceModel = x::iconnector_cast<Oxel::Model>(h);
            return 1;
        }
    }
    return 1;
}

// The stock combo box says nothing before its list drops down: the list is refilled
// whenever the scene's lists no longer match what it shows, so it is current when it
// opens.
long dInstancingBrush::onUpdInstanceList(FX::FXObject*, FX::FXSelector, void*) {
    // A script, a load or the material editor's preview may be replacing the active
    // scene on its own thread: the list catches up once it has ended.
    if (host_->IsBusy() || host_->IsKernelLent()) return 1;
    const x::array<const void*> now = ListedModelsNow();
    // The order matters as well as the contents, because an item is turned into a model by its
    // position. Two models that swapped places therefore cause a refill too.
    bool same = now.size() == listedModels_.size();
    for (std::size_t i = 0; same && i < now.size(); ++i) same = now[i] == listedModels_[i];
    if (!same) FillModelLists();
    return 1;
}

long dInstancingBrush::onCmdCanvas(FX::FXObject*, FX::FXSelector, void*) {
    if (host_->IsBusy()) return 0;
    EndInteraction();
    // The selection replaces the former canvas and is not added to it. With nothing selected the
    // canvas ends up empty and IsReady turns false.
    settings.canvasModels = x::array<x::iconnector<Oxel::Model>>();
    GLQViewer* viewer = host_->GetViewer();
    const int count = viewer ? viewer->CountSelectedModels() : 0;
    for (int i = 0; i < count; ++i) settings.canvasModels.push_back(viewer->GetSelectedModel(i));
    if (settings.canvasModels.empty()) {
        canvasField->setText(FX::FXString::null);
    } else {
        // The field names the first model only, and dots stand for the others: a selection of
        // "Hill" and "Rock" shows as "Hill...".
        FX::FXString text(settings.canvasModels[0]->GetName().c_str());
        if (settings.canvasModels.size() > 1) text += "...";
        canvasField->setText(text);
    }
    return 1;
}

// --- enabling rules ---

long dInstancingBrush::onUpdPopulate(FX::FXObject* sender, FX::FXSelector, void*) {
    sender->handle(this, FXSEL(FX::SEL_COMMAND, IsReady() ? FX::FXWindow::ID_ENABLE : FX::FXWindow::ID_DISABLE), nullptr);
    return 1;
}

long dInstancingBrush::onUpdBrushOrEraser(FX::FXObject* sender, FX::FXSelector selector, void*) {
    GLQViewer* viewer = host_->GetViewer();
    // Leaves both buttons as they are. During a population the worker reads `settings`, and the
    // checks below could reset it.
    if (!viewer || host_->IsKernelLent() || populating_) return 0;
    // Reading the scene, or letting go of the brush's handles, waits while another
    // thread may replace the scene or copy those handles.
    if (!host_->IsBusy()) ResetWhenPackageLost();
    // Leaves the stroke mode when the choice no longer supports it, for instance after the line
    // above has reset everything. The test comes before the button states are worked out, so they
    // already show the mode as ended.
    if (viewer->mouse_action == brush_action && !(IsInstancePackage() || IsReady())) viewer->SetMouseAction(0);
    const bool brush = FXSELID(selector) == ID_BRUSH;
    const bool enabled = brush ? IsReady() : IsInstancePackage();
    // One handler serves both buttons. While painting, `erasing` is false: it differs from `brush`
    // for the Brush button, which is pressed, and equals it for the Eraser, which is not. While
    // erasing it is the other way round.
    const bool pressed = viewer->mouse_action == brush_action && settings.erasing != brush;
    sender->handle(this, FXSEL(FX::SEL_COMMAND, enabled ? FX::FXWindow::ID_ENABLE : FX::FXWindow::ID_DISABLE), nullptr);
    sender->handle(this, FXSEL(FX::SEL_COMMAND, pressed ? FX::FXWindow::ID_CHECK : FX::FXWindow::ID_UNCHECK), nullptr);
    return 1;
}

// --- value handlers ---

long dInstancingBrush::onChgPerturbationSlider(FX::FXObject*, FX::FXSelector selector, void*) {
    // Undoes the numbering of the constructor: the roll slider is 4 past the first identifier and
    // gives index 2. A slider position of 37 is stored as 0.37.
    const int i = (FXSELID(selector) - ID_DIRECTION_SLIDER) / 2;
    float* targets[4] = {&settings.direction, &settings.normalPerturbation, &settings.rollPerturbation,
                         &settings.scalePerturbation};
    *targets[i] = float(perturbationSliders[i]->getValue()) * 0.01f;
    perturbationTexts[i]->setText(format("%.2f", *targets[i]));
    return 1;
}

long dInstancingBrush::onChgPerturbationText(FX::FXObject*, FX::FXSelector selector, void*) {
    const int i = (FXSELID(selector) - ID_DIRECTION_TEXT) / 2;
    float* targets[4] = {&settings.direction, &settings.normalPerturbation, &settings.rollPerturbation,
                         &settings.scalePerturbation};
    float v = read_number(perturbationTexts[i]);
    // The negated test sends NaN to 0 along with negative numbers, and anything above 1 becomes 1.
    // The typed text is not rewritten, so the user can go on typing; only the slider follows the
    // clamped value.
    v = !(v > 0) ? 0 : v > 1 ? 1 : v;
    *targets[i] = v;
    perturbationSliders[i]->setValue(FX::FXint(v * 100));
    return 1;
}

long dInstancingBrush::onChgDistanceDial(FX::FXObject*, FX::FXSelector, void*) {
    settings.distance = float(distanceDial->getValue()) * 0.01f;
    distanceText->setText(format("%.2f", settings.distance));
    return 1;
}

long dInstancingBrush::onChgDistanceText(FX::FXObject*, FX::FXSelector, void*) {
    float v = read_number(distanceText);
    // There is no upper limit here, so the setting can exceed what the dial can show. Typing 2000
    // stores 2000 while the dial rests at its end, which stands for 1000; moving the dial by code
    // sends no message, so that position does not overwrite the setting.
    settings.distance = !(v > 0) ? 0 : v;
    distanceDial->setValue(dial_position(distanceDial, settings.distance * 100));
    return 1;
}

long dInstancingBrush::onChgToolSizeDial(FX::FXObject*, FX::FXSelector, void*) {
    settings.toolSize = float(toolSizeDial->getValue());
    toolSizeText->setText(count_text(unsigned(settings.toolSize)));
    // The viewer keeps a radius of its own, so a size changed in the middle of a stroke mode has
    // to be passed on. EnterInteraction passes it when a mode starts.
    if (GLQViewer* viewer = host_->GetViewer()) viewer->brush_radius = settings.toolSize;
    return 1;
}

long dInstancingBrush::onChgToolSizeText(FX::FXObject*, FX::FXSelector, void*) {
    float v = read_number(toolSizeText);
    // Fractions are kept in the setting; the dial shows the whole part. NaN and negative input
    // become 0, which EraseAt raises to 1 for its own use.
    settings.toolSize = !(v > 0) ? 0 : v > max_tool_size ? max_tool_size : v;
    toolSizeDial->setValue(dial_position(toolSizeDial, settings.toolSize));
    if (GLQViewer* viewer = host_->GetViewer()) viewer->brush_radius = settings.toolSize;
    return 1;
}

long dInstancingBrush::onChgPopulationDial(FX::FXObject*, FX::FXSelector, void*) {
    settings.population = std::uint32_t(populationDial->getValue());
    populationText->setText(count_text(settings.population));
    return 1;
}

long dInstancingBrush::onChgPopulationText(FX::FXObject*, FX::FXSelector, void*) {
    // Text without a leading number reads as 0 and so becomes 1, as does a negative number. The
    // limits are applied in 64 bits, before narrowing: 4294967297 would otherwise wrap round to 1,
    // and strtoll itself stops at the largest value it can hold.
    const long long typed = std::strtoll(populationText->getText().text(), nullptr, 10);
    settings.population = typed < 1 ? 1u : typed > max_typed_population ? max_typed_population : std::uint32_t(typed);
    populationDial->setValue(dial_position(populationDial, float(settings.population)));
    return 1;
}

long dInstancingBrush::onCmdGrid(FX::FXObject*, FX::FXSelector, void*) {
    settings.useGrid = gridCheck->getCheck() == TRUE;
    for (FX::FXWindow* w = gridCheck->getNext(); w; w = w->getNext()) {
        if (settings.useGrid)
            w->enable();
        else
            w->disable();
    }
    return 1;
}

long dInstancingBrush::onCmdGridSpacing(FX::FXObject*, FX::FXSelector selector, void*) {
    // The spinner identifiers are consecutive, so the distance from the first is the axis: 0 for
    // X, 1 for Y, 2 for Z.
    const int i = FXSELID(selector) - ID_GRID_X;
    float* targets[3] = {&settings.gridX, &settings.gridY, &settings.gridZ};
    *targets[i] = float(gridSpinners[i]->getValue());
    return 1;
}

long dInstancingBrush::onCmdFrontSide(FX::FXObject*, FX::FXSelector, void*) {
    settings.frontSide = frontSideCheck->getCheck() == TRUE;
    return 1;
}

long dInstancingBrush::onCmdModifiedDensity(FX::FXObject*, FX::FXSelector, void*) {
    settings.modifiedDensity = modifiedDensityCheck->getCheck() == TRUE;
    if (settings.modifiedDensity)
        densityButton->enable();
    else
        densityButton->disable();
    return 1;
}

long dInstancingBrush::onCmdDensityTexture(FX::FXObject*, FX::FXSelector, void*) {
    // The texture may be read by a render's threads while one runs.
    if (host_->IsBusy()) return 0;
    dMaterialEditor editor(this, nullptr, dMaterialEditor::texture_mode, host_->Materials());
    editor.create();
    const x::texture* part = settings.densityTexture.empty() ? nullptr : settings.densityTexture->GetConstTexture();
    x::iconnector<Oxel::Texture> edited;
    // The editor works on a blended texture. One that is blended already is cloned, so cancelling
    // leaves the setting as it was; any other becomes the single layer, at weight 1, of a new
    // weighted texture. With no texture part the editor starts from a weighted texture without
    // layers.
    if (part && part->kind() == x::texture_kind::blended) {
        edited = x::iconnector_cast<Oxel::Texture>(settings.densityTexture->Clone());
    } else {
        x::array<Oxel::Handle> layers;
        x::array<float> weights;
        if (part) {
            layers.push_back(settings.densityTexture);
            weights.push_back(1.0f);
        }
        edited = Oxel::NewWeightedTexture(layers, weights);
    }
    // Shown as the tree, and the texture the editor edits.
    editor.SetTexture(edited);
    // The setting changes only when the dialog is accepted. Until then `edited` is the sole result
    // of the preparation above.
    if (editor.execute(FX::PLACEMENT_SCREEN)) settings.densityTexture = editor.editedTexture;
    return 1;
}

// --- preparing the package, strokes and Populate ---

bool dInstancingBrush::Refused() const {
    // The common gate of the buttons and of each brush event. `populating_` stands for this
    // dialog's own worker, the host's two tests for work going on elsewhere, and a locked viewer
    // refuses as well.
    if (populating_ || host_->IsBusy() || host_->IsKernelLent()) return true;
    GLQViewer* viewer = host_->GetViewer();
    return viewer && viewer->locked;
}

void dInstancingBrush::EnterInteraction(bool erasing) {
    if (GLQViewer* viewer = host_->GetViewer()) {
        // The callback looks at the gate and at `settings.erasing` on each event and not when it
        // is installed, so one callback serves both modes and a stroke under way pauses as soon as
        // something else takes the scene.
        viewer->brush_event = [this](float x, float y) {
            if (Refused()) return;
            if (settings.erasing)
                EraseAt(x, y);
            else
                PaintAt(x, y);
        };
        viewer->brush_radius = settings.toolSize;
        viewer->SetMouseAction(brush_action);
    }
    host_->RedrawViewer();
    settings.erasing = erasing;
}

bool dInstancingBrush::StartPainting() {
    // Readiness is tested first, so the user is not asked for a package name when there is nothing
    // to paint on. The active environment is copied for strokes, unlike for Populate.
    if (!IsReady() || !PreparePackage(true, true)) return false;
    EnterInteraction(false);
    return true;
}

bool dInstancingBrush::StartErasing() {
    // No environment is built, since erasing picks instances through the viewer and tests nothing
    // against the canvas. PreparePackage still drops the former one, so Populate has to prepare
    // again after erasing.
    if (!IsInstancePackage() || !PreparePackage(false, false)) return false;
    EnterInteraction(true);
    return true;
}

void dInstancingBrush::StopInstancingBrush() {
    brushPoints.reset();
    // Finish has to run while the handle still holds the environment; after the reset there is
    // nothing left to call it on.
    if (!brushEnvironment.empty()) brushEnvironment->Finish();
    brushEnvironment.reset();
    EndInteraction();
}

// Settles which package receives the instances, then rebuilds the brush points and, on request,
// the environment. False means no model is chosen or the user cancelled. Both questions come
// before the first addition to the scene's lists, so cancelling adds no model and no package.
bool dInstancingBrush::PreparePackage(bool buildEnvironment, bool copyActiveEnvironment) {
    Oxel::Kernel& kernel = host_->GetKernel();
    // A scene is created when none is active, because the reference taken below and the additions
    // to its lists need one.
    if (kernel.GetActiveSceneHandle()->empty()) {
        kernel.GetLog().write("Warning: Active scene is null\n");
        kernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    }
    Oxel::Scene& scene = *kernel.GetActiveSceneHandle()->get();
    x::iconnector<Oxel::Model> instanced;
    if (is_package(settings.instanceModel)) {
        brushPackage = x::iconnector_cast<Oxel::ModelPackage>(settings.instanceModel);
        instanced = *brushPackage->GetInstancedModel();
    } else {
        if (settings.instanceModel.empty()) return false;
        FX::FXString name(GetLanguageString(IB_NEW_PACKAGE));
        if (askPackageName) {
            if (!askPackageName(name)) return false;
        } else {
            dEnterValue ask(this, name.text());
            if (!ask.execute(FX::PLACEMENT_CURSOR)) return false;
            name = ask.GetValue();
        }
        // If the very model chosen is already among the scene's model instances, the package links
        // to it and no copy is made.
        const Oxel::Model* chosen = settings.instanceModel.get();
        Oxel::Handle linked;
        bool found = false;
        for (const Oxel::Handle& h : scene.modelInstances)
            if (h.get() == chosen) linked = h, found = true;
        x::string copyName;
        const x::string* own = chosen->GetNameRefConst();
        // The chosen model is not in the list, but another of the same name may be. The first such
        // entry decides and ends the search: Yes links the package to that entry in place of the
        // chosen model, No goes on to a copy under a numbered name, Cancel gives up.
        if (!found && own && !own->empty()) {
            for (const Oxel::Handle& h : scene.modelInstances) {
                // An empty handle is asked through the shared default model, as there is no object
                // to call.
                if (!(h.empty() ? x::default_instance<Oxel::Model>::get()->HasName(*own) : h->HasName(*own))) continue;
                const FX::FXuint answer =
                    askNameConflict ? askNameConflict()
                                    : FX::FXMessageBox::question(this, FX::MBOX_YES_NO_CANCEL,
                                                                 GetLanguageString(INST_AMBIGUENT), "%s",
                                                                 GetLanguageString(INST_AMBIGUENTEXT));
                if (answer == FX::MBOX_CLICKED_CANCEL) return false;
                if (answer == FX::MBOX_CLICKED_YES) {
                    linked = h, found = true;
                } else {
                    x::array<x::string> names;
                    for (const Oxel::Handle& e : scene.modelInstances) {
                        const x::string* n = e.empty() ? nullptr : e->GetNameRefConst();
                        if (n) names.push_back(*n);
                    }
                    copyName = NumberedCopyName(*own, names);
                }
                break;
            }
        }
        if (!found) {
            // The copy, not the chosen model, joins the model instances. It keeps its name unless
            // a conflict was answered with No, the one case in which `copyName` is filled.
            Oxel::Handle copy = chosen->Clone();
            if (!copyName.empty()) copy->SetName(copyName);
            scene.modelInstances.push_back(copy);
            if (scene.activeModelInstance.empty()) scene.activeModelInstance = scene.modelInstances[0];
            linked = copy;
        }
        auto package = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
        package->SetName(x::string(name.text()));
        instanced = x::iconnector_cast<Oxel::Model>(linked);
        package->SetInstancedModel(instanced);
        brushPackage = package;
        scene.models.push_back(package);
        if (scene.activeModel.empty()) scene.activeModel = scene.models[0];
        // From here on the package itself is the choice. The next call takes the first branch and
        // adds to the same package without asking for a name, and the Eraser becomes available.
        settings.instanceModel = package;
        SetInstanceText();
        host_->SceneListsChanged();
    }

    getApp()->beginWaitCursor();
    // Points and environment of an earlier preparation go before new ones are made, with Finish
    // again ahead of the release. This also runs when no new environment is asked for.
    brushPoints.reset();
    if (!brushEnvironment.empty()) brushEnvironment->Finish();
    brushEnvironment.reset();
    // Needs the instanced model settled by either branch above; null is passed when the package
    // links to none. The seeding uses the result, so the two calls cannot be swapped.
    const x::vec3 reference = PrepareBrushReference(instanced.empty() ? nullptr : instanced.get());
    SeedBrushPoints(settings, *brushPackage, reference);
    if (buildEnvironment) {
        Oxel::Handle environment;
        if (copyActiveEnvironment) {
            if (kernel.GetActiveEnvironmentHandle()->empty()) {
                kernel.GetLog().write("Warning: Active environment is null\n");
                kernel.SetActiveEnvironment(x::iconnector<Oxel::Environment>::owning(new Oxel::Environment));
            }
            // A clone, so that initialising it with the canvas models leaves the kernel's active
            // environment untouched.
            environment = (*kernel.GetActiveEnvironmentHandle())->Clone();
        }
        // The plain environment serves Populate, which asks for no copy.
        brushEnvironment = environment.empty() ? x::iconnector<Oxel::Environment>::owning(new Oxel::Environment)
                                               : x::iconnector_cast<Oxel::Environment>(environment);
        x::array<Oxel::Handle> canvas;
        for (const x::iconnector<Oxel::Model>& m : settings.canvasModels) canvas.push_back(m);
        brushEnvironment->Initialize(canvas);
    }
    getApp()->endWaitCursor();
    return true;
}

// Fills the prepared package with up to the set number of instances and returns how many were
// placed; an empty canvas gives 0. A degenerate canvas brings a warning, but the run still takes
// place. Expects PreparePackage to have succeeded, as the brush package is used without a test.
std::uint32_t dInstancingBrush::Populate() {
    if (brushEnvironment.empty()) brushEnvironment = x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);
    if (settings.canvasModels.empty()) return 0;
    CanvasPopulation population(settings.canvasModels);
    if (population.degenerate()) {
        if (warnDegenerate)
            warnDegenerate();
        else
            FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(SIMPLE_WARN), "%s",
                                      GetLanguageString(IB_DEGENERATE));
    }
    // Short runs stay on this thread, without progress or a way to cancel, and are given no
    // separate list to place into.
    if (settings.population < populateWaitFrom) return population.Run(settings);
    // The worker must not create the empty density texture itself: the dialog reads the
    // slot.
    if (settings.modifiedDensity && settings.densityTexture.empty())
        settings.densityTexture = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);
    // The worker places into a list of its own, appended here: the viewer keeps
    // drawing the package meanwhile. Strokes and the dialog's rules wait (populating_).
    x::array<x::transform> staged;
    // Shared by the worker and the waiting dialog, hence atomic. The worker writes `running` and
    // `progress`, and reads `stopAsked` to learn of a cancel.
    std::atomic<bool> running{true}, stopAsked{false};
    std::atomic<float> progress{0};
    std::uint32_t placed = 0;
    const float total = float(std::min(settings.population, max_typed_population));
    populating_ = true;
    std::thread worker([&] {
        placed = population.Run(
            settings,
            [&](std::uint32_t done) {
                // Called by the run with the number done so far: 500 of 2000 reports 0.25. Relaxed
                // order is enough, since no other data is read on the strength of these two
                // values. Returning false asks the run to stop.
                progress.store(float(done) / total, std::memory_order_relaxed);
                return !stopAsked.load(std::memory_order_relaxed);
            },
            &staged);
        running.store(false);
    });
    {
        dWaitOrCancel wait(&running, &progress, &stopAsked, this);
        wait.execute(FX::PLACEMENT_OWNER);
    }
    // Joined however the dialog ended, because the worker refers to local variables of this call.
    // The join also makes `placed` and `staged` complete and visible to this thread, so they may
    // be read only after it.
    worker.join();
    populating_ = false;
    // Reached after a cancel too, so the instances placed up to then are kept and not discarded.
    for (const x::transform& f : staged) brushPackage->instanceFrames.push_back(f);
    return placed;
}

// One brush event at a window position; returns the number of instances placed, 0 without a viewer
// or a prepared package. A missing environment is replaced by an empty one, so the stroke has an
// object to work with.
std::uint32_t dInstancingBrush::PaintAt(float x, float y) {
    GLQViewer* viewer = host_->GetViewer();
    if (!viewer || brushPackage.empty()) return 0;
    if (brushEnvironment.empty()) brushEnvironment = x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);
    // The camera comes from the view the viewer has published, so a stroke is projected as the
    // picture on screen is and not through the scene's camera settings.
    const Oxel::GLPublishedView& published = Oxel::GLCurrentView;
    BrushView view;
    view.frame = x::transform(published.x_axis, published.y_axis, published.z_axis, published.eye,
                              x::transform::general);
    view.width = float(published.viewport_width);
    view.height = float(published.viewport_height);
    view.focal = published.focal_factor;
    view.parallel = published.parallel;
    // The larger of the two extents, with the vertical one first brought to horizontal measure: 4
    // by 3 at a film aspect of 1.5 compares 4 with 4.5 and takes 4.5.
    view.extent = std::fmax(published.extent_x, published.extent_y * published.film_aspect);
    view.windowWidth = float(viewer->getWidth());
    const std::uint32_t placed = PaintStroke(settings, view, x, y, brushEnvironment.get());
    host_->RedrawViewer();
    return placed;
}

void dInstancingBrush::EraseAt(float x, float y) {
    GLQViewer* viewer = host_->GetViewer();
    if (!viewer || brushPackage.empty()) return;
    // The tool size counts as a radius of at least 1, and the picked square is twice its whole
    // part on a side. Size 7.8 gives 14 and size 0 gives 2, so the smallest eraser still covers
    // some pixels.
    const float s = settings.toolSize > 1 ? settings.toolSize : 1;
    const int side = 2 * int(std::floor(s));
    // The picked numbers are used as positions in the package's frames, so they must be applied
    // before anything else changes that list.
    const x::array<unsigned> picked =
        viewer->PickInstances(int(x), int(y), settings.instanceModel.empty() ? nullptr : settings.instanceModel.get(),
                              side);
    EraseInstances(brushPackage->instanceFrames, picked);
    host_->RedrawViewer();
}

long dInstancingBrush::onCmdPopulate(FX::FXObject*, FX::FXSelector, void*) {
    if (Refused() || !IsReady()) return 0;
    GLQViewer* viewer = host_->GetViewer();
    // In painting mode the package, points and environment are already in place, so the run
    // continues with them. Erasing has built no environment, and with no mode active nothing may
    // be ready; both go through PreparePackage, where a cancelled name question ends the command
    // without placing.
    const bool painting = viewer && viewer->mouse_action == brush_action && !settings.erasing && !brushPackage.empty();
    if (!painting && !PreparePackage(true, false)) return 1;
    Populate();
    host_->RedrawViewer();
    return 1;
}

long dInstancingBrush::onCmdBrush(FX::FXObject*, FX::FXSelector, void*) {
    // The button may still look enabled from the last update pass, so the conditions are tested
    // again at the moment of the click.
    if (Refused() || !IsReady()) return 0;
    StartPainting();
    return 1;
}

long dInstancingBrush::onCmdEraser(FX::FXObject*, FX::FXSelector, void*) {
    if (Refused() || !IsInstancePackage()) return 0;
    StartErasing();
    return 1;
}

long dInstancingBrush::onRightBtnPressEraser(FX::FXObject*, FX::FXSelector, void*) {
    if (Refused() || brushPackage.empty()) return 0;
    // A right click on the Eraser empties the whole package in one step, without a question. The
    // brush points go too, as they were seeded for the instances just removed. The package itself
    // stays in the scene and can be painted into again.
    brushPackage->instanceFrames.set_count(0);
    brushPoints.reset();
    host_->RedrawViewer();
    return 1;
}
