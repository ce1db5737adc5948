/*
 * Builds the controls and turns dial, text and button messages into writes on the selected models'
 * bitmaps. The handlers only pass a row index or projection number to four shared functions, so
 * the order of the message ids, the rows and the field codes must stay in step. Dragging a dial
 * only previews a value; releasing it, typing, or pressing a projection button writes through
 * ApplyToSelection and then asks the host for a redraw. UpdateFromSelection carries data the other
 * way, from the bitmaps to the controls. Dials hold whole hundredths, so values are scaled by 100
 * going in and by 0.01 coming out.
 */
#include "Interface/scene/tools/bitmap_coordinates.h"

#include "Interface/common/c_numbers.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/common/language.h"

#include <cmath>

// Each dial has two entries, SEL_CHANGED while it turns and SEL_COMMAND when it is let go, because
// only the second may write. A text field has just SEL_CHANGED, which FOX sends on every edit, so
// typing takes effect without Enter.
FXDEFMAP(dBitmapCoordinates) dBitmapCoordinatesMap[] = {
    FXMAPFUNC(FX::SEL_ENTER, 0, dBitmapCoordinates::onEnter),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_UV_PROJECTION, dBitmapCoordinates::onCmdUVProjection),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_CUBIC_PROJECTION, dBitmapCoordinates::onCmdCubicProjection),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_CYLINDRICAL_PROJECTION,
              dBitmapCoordinates::onCmdCylindricalProjection),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_SPHERICAL_PROJECTION,
              dBitmapCoordinates::onCmdSphericalProjection),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_OFFSET_X_DIAL, dBitmapCoordinates::onChgOffsetXDial),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_OFFSET_X_DIAL, dBitmapCoordinates::onCmdOffsetXDial),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_OFFSET_X_TEXT, dBitmapCoordinates::onChgOffsetXText),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_OFFSET_Y_DIAL, dBitmapCoordinates::onChgOffsetYDial),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_OFFSET_Y_DIAL, dBitmapCoordinates::onCmdOffsetYDial),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_OFFSET_Y_TEXT, dBitmapCoordinates::onChgOffsetYText),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_SCALE_X_DIAL, dBitmapCoordinates::onChgScaleXDial),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_SCALE_X_DIAL, dBitmapCoordinates::onCmdScaleXDial),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_SCALE_X_TEXT, dBitmapCoordinates::onChgScaleXText),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_SCALE_Y_DIAL, dBitmapCoordinates::onChgScaleYDial),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_SCALE_Y_DIAL, dBitmapCoordinates::onCmdScaleYDial),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_SCALE_Y_TEXT, dBitmapCoordinates::onChgScaleYText),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_ROTATION_DIAL, dBitmapCoordinates::onChgRotationDial),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapCoordinates::ID_ROTATION_DIAL, dBitmapCoordinates::onCmdRotationDial),
    FXMAPFUNC(FX::SEL_CHANGED, dBitmapCoordinates::ID_ROTATION_TEXT, dBitmapCoordinates::onChgRotationText),
};

FXIMPLEMENT(dBitmapCoordinates, FX::FXDialogBox, dBitmapCoordinatesMap, ARRAYNUMBER(dBitmapCoordinatesMap))

const FX::FXColor dBitmapCoordinates::idle_colour = FXRGB(0, 0, 160);
// Green marks the projection of the first bitmap found. When the bitmaps disagree it still
// appears, with the other three buttons in the mixed colour.
const FX::FXColor dBitmapCoordinates::current_colour = FXRGB(0, 255, 0);
const FX::FXColor dBitmapCoordinates::mixed_colour = FXRGB(255, 0, 0);
const FX::FXColor dBitmapCoordinates::agree_border = FXRGB(0, 0, 0);
// Drawn around both the dial and the text of a row whose value is not the same in all bitmaps.
const FX::FXColor dBitmapCoordinates::differ_border = FXRGB(255, 0, 0);

namespace {

// In pixels; the shapes below are laid out for this size with fixed coordinates, so changing it
// alone would crop them or leave them off centre.
constexpr int icon_size = 36;

// An opaque 36 x 36 picture drawn in code.
template <class Paint>
FX::FXIcon* painted_icon(FX::FXApp* application, Paint paint) {
    return PaintedIcon(application, icon_size, icon_size, paint);
}

// A blue and white checker cell at surface coordinates (u, v), shaded by `light`.
FX::FXColor checker(float u, float v, float light) {
    // floor, not a plain cast, keeps the pattern regular below zero: u = -0.5 and u = 0.5 fall in
    // cells -1 and 0, where truncation would merge them into one double cell. The cylinder and the
    // ball pass negative coordinates.
    const bool blue = (int(std::floor(u)) + int(std::floor(v))) & 1;
    const float r = blue ? 40 : 255, g = blue ? 80 : 255, b = blue ? 220 : 255;
    // The light must stay within 0 to 1, or 255 * light no longer fits the unsigned char.
    return FXRGB(FX::FXuchar(r * light), FX::FXuchar(g * light), FX::FXuchar(b * light));
}

const FX::FXColor ground = FXRGB(0, 0, 0);

// Fills four slots in the order of the projection numbers 0 to 3. The caller takes over the icons
// and has to delete them.
void make_icons(FX::FXApp* app, FX::FXIcon** icons) {
    // UV: the letters in black over a blue and grey checker.
    icons[0] = painted_icon(app, [](float x, float y) {
        // The U is two upright bars, x 5 to 9 and 14 to 18, joined by a bar at y 22 to 26.
        const bool u = (x > 5 && x < 9 && y > 9 && y < 26) || (x > 14 && x < 18 && y > 9 && y < 26) ||
                       (x > 5 && x < 18 && y > 22 && y < 26);
        // The V is two strokes from (21, 10) and (30, 10) that meet at (25.5, 25.5).
        const bool v = SegmentDistance(x, y, 21, 10, 25.5f, 25.5f) < 1.8f ||
                       SegmentDistance(x, y, 30, 10, 25.5f, 25.5f) < 1.8f;
        if (u || v) return FXRGB(0, 0, 0);
        return ((int(x) / 6 + int(y) / 6) & 1) ? FXRGB(60, 100, 210) : FXRGB(170, 170, 170);
    });
    // Cubic: a cube seen from the front, a little from above and the right.
    icons[1] = painted_icon(app, [](float x, float y) {
        // The front face covers x 6 to 24 and y 12 to 30. Depth runs 8 pixels up and to the right,
        // so the whole cube ends at x 32 and y 4 and fits the icon.
        const float s = 18, d = 8, left = 6, top = 12;
        if (x >= left && x < left + s && y >= top && y < top + s) return checker((x - left) / 4.5f, (y - top) / 4.5f, 1.0f);
        // The top face: (left + t + k, top - k) for t in [0, s), k in [0, d).
        const float k = top - y, t = x - left - k;
        // Dividing the depth by 2 instead of 4.5 gives the receding side four cells too, only
        // foreshortened. At (20, 8), k is 4 and t is 10, so the sample is checker(2.22, 2).
        if (k > 0 && k < d && t >= 0 && t < s) return checker(t / 4.5f, k / 2.0f, 0.85f);
        // The right face: (left + s + k, top + t - k).
        const float kr = x - left - s, tr = y - top + kr;
        // Adding kr to tr undoes the slant of the face: (28, 20) has kr = 4 and tr = 12. The three
        // light factors, 1, 0.85 and 0.6, are what set the faces apart.
        if (kr >= 0 && kr < d && tr >= 0 && tr < s) return checker(kr / 2.0f, tr / 4.5f, 0.6f);
        return ground;
    });
    // Cylindrical: an upright cylinder with its top ellipse.
    icons[2] = painted_icon(app, [](float x, float y) {
        const float cx = 18, r = 11, top = 9, bottom = 29, ry = 4;
        const float dx = (x - cx) / r;
        // Columns outside the radius leave here, which also keeps the square root and the arcsine
        // below within their domain.
        if (std::fabs(dx) >= 1) return ground;
        // Half the height of the ellipse in this column: 4 at the axis, shrinking to 0 at the
        // edge. The same bulge shapes the bottom rim.
        const float dy = std::sqrt(1 - dx * dx) * ry;
        if (y >= top - dy && y <= top + dy) return checker((x - cx) / 3.5f, (y - top) / 2.0f, 0.9f);
        if (y > top + dy - 0.01f && y <= bottom + dy) {
            // The angle around the axis runs from -pi/2 to pi/2, so the factor 8 / pi spreads
            // eight cells over the visible half and they narrow toward the edges. The light falls
            // from 1 at the middle to 0.45 at the sides.
            const float angle = std::asin(dx);
            return checker(angle * 8 / 3.14159265f, (y - top) / 4.0f, 0.45f + 0.55f * std::cos(angle));
        }
        return ground;
    });
    // Spherical: a ball with a checker of meridians and parallels.
    icons[3] = painted_icon(app, [](float x, float y) {
        const float nx = (x - 18) / 15, ny = (y - 18) / 15, rr = nx * nx + ny * ny;
        // Outside the ball there is no surface point, and 1 - rr would be negative under the root.
        if (rr >= 1) return ground;
        const float nz = std::sqrt(1 - rr);
        const float longitude = std::atan2(nx, nz), latitude = std::asin(ny);
        // The light comes from the upper left and the front, as y grows downward. Its direction is
        // almost of unit length, so the sum stays just under 1, and fmax holds the side turned
        // away at 0.35.
        const float light = 0.35f + 0.65f * std::fmax(0.0f, -0.4f * nx - 0.4f * ny + 0.82f * nz);
        return checker(longitude * 8 / 3.14159265f, latitude * 6 / 3.14159265f, light);
    });
}

// The dial position of a value: value x 100 truncated toward zero, kept inside the
// dial's range (a typed value may lie far beyond it, or be no number at all).
FX::FXint dial_position(FX::FXDial* dial, float value) {
    // The limits are compared as floats before the cast, since converting an out-of-range float to
    // int is undefined. With a range of 0 to 10000, 1.239 gives 123, -0.5 gives 0 and 250 gives
    // 10000; a NaN fails the first test and lands on the low end.
    FX::FXint lo, hi;
    dial->getRange(lo, hi);
    const float scaled = value * 100;
    if (!(scaled >= float(lo))) return lo;
    if (scaled >= float(hi)) return hi;
    return FX::FXint(scaled);
}

// One digit finer than a dial step: 0.125 reads as 0.125 here while the dial stands at 12.
FX::FXString format3(float value) { return FX::FXString(FormatNumberC("%.3f", value).c_str()); }

}  // namespace

dBitmapCoordinates::dBitmapCoordinates(FX::FXWindow* owner, std::unique_ptr<BitmapCoordinatesHost> host)
    : FX::FXDialogBox(owner, GetLanguageString(BC_TITLE), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE, 0, 0, 0,
                      0, 10, 10, 10, 10, 4, 4),
      host_(std::move(host)) {
    // The icons have to exist before the buttons, whose constructors take them.
    make_icons(getApp(), icons_);
    auto* content = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* projections =
        new FX::FXHorizontalFrame(content, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const int tips[4] = {BC_UV, BC_CUBIC, BC_CYLINDRICAL, BC_SPHERICAL};
    // The message id is ID_UV_PROJECTION + i, so the enum, the tips and the icons must share one
    // order. The leading tab leaves the button without a caption and makes the text its tooltip.
    for (int i = 0; i < 4; ++i)
        projectionButtons[i] = new FX::FXButton(
            projections, FX::FXString("\t") + GetLanguageString(tips[i]), icons_[i], this, ID_UV_PROJECTION + i,
            FX::BUTTON_TOOLBAR | FX::FRAME_SUNKEN | FX::ICON_BELOW_TEXT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT |
                FX::LAYOUT_CENTER_X,
            0, 0, 42, 42, 2, 2, 2, 2);
    new FX::FXSeparator(content, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);

    const int labels[row_count] = {BC_OFFSET_X, BC_OFFSET_Y, BC_SCALE_X, BC_SCALE_Y, BC_ROTATION};
    for (int k = 0; k < row_count; ++k) {
        auto* line =
            new FX::FXHorizontalFrame(content, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
        new FX::FXLabel(line, GetLanguageString(labels[k]), nullptr,
                        FX::LABEL_NORMAL | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y, 0, 0, 75, 0, 2, 2, 2, 2);
        // Dial and text ids alternate in the enum, hence the step of 2: k = 2 gives
        // ID_OFFSET_X_DIAL + 4, which is ID_SCALE_X_DIAL.
        dials[k] = new FX::FXDial(line, this, ID_OFFSET_X_DIAL + 2 * k,
                                  FX::DIAL_HORIZONTAL | FX::DIAL_HAS_NOTCH | FX::FRAME_SUNKEN | FX::FRAME_THICK |
                                      FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y,
                                  0, 0, 80, 14, 0, 0, 0, 0);
        // Scales stop at 0.01 on the dial; offsets and the rotation start at 0.
        const bool scale = k == 2 || k == 3;
        // The top of 10000 stands for 100.00. Larger values can still be typed into the text
        // field.
        dials[k]->setRange(scale ? 1 : 0, 10000);
        // One full turn moves the value by 4.80, so the whole range takes about 21 turns.
        dials[k]->setRevolutionIncrement(480);
        texts[k] = new FX::FXTextField(line, 5, this, ID_OFFSET_X_TEXT + 2 * k,
                                       FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
    }
    HighlightProjectionButton(-1, true);
}

// A FOX button does not own its icon, so the window frees them itself. The slots start as null,
// which makes this harmless for an object built by the default constructor.
dBitmapCoordinates::~dBitmapCoordinates() {
    for (FX::FXIcon*& icon : icons_) {
        delete icon;
        icon = nullptr;
    }
}

// Passing -1 with reset clears the highlight altogether. Without reset the other buttons keep
// their colour, which UpdateFromSelection uses to leave them red.
void dBitmapCoordinates::HighlightProjectionButton(std::int32_t projection, bool reset) {
    if (reset)
        for (FX::FXButton* b : projectionButtons) b->setBackColor(idle_colour);
    if (projection >= 0 && projection < 4) projectionButtons[projection]->setBackColor(current_colour);
}

unsigned dBitmapCoordinates::ApplyToSelection(std::int32_t field, float value, std::int32_t projection) {
    // Asked on each write rather than once, because the answer can change while the window stays
    // open.
    if (host_->WritesRefused()) return 0;
    return ApplyBitmapCoordinate(host_->GetSelectedModels(), field, value, projection);
}

unsigned dBitmapCoordinates::CollectSelectionValues(BitmapCoordinateValues& values) {
    return CollectBitmapCoordinates(host_->GetSelectedModels(), values);
}

void dBitmapCoordinates::set_row_border(int row, FX::FXColor colour) {
    dials[row]->setBorderColor(colour);
    texts[row]->setBorderColor(colour);
}

// Sets the controls without writing to any bitmap: FOX's setValue and setText send no message
// unless told to, so a refresh does not come back as an edit.
void dBitmapCoordinates::UpdateFromSelection() {
    BitmapCoordinateValues values;
    const unsigned count = CollectSelectionValues(values);
    // Zero means that nothing is selected or that the selected models hold no bitmap texture; both
    // disable the controls.
    if (count == 0) {
        for (FX::FXButton* b : projectionButtons) b->disable();
        for (int k = 0; k < row_count; ++k) {
            dials[k]->disable();
            texts[k]->disable();
            set_row_border(k, agree_border);
        }
        HighlightProjectionButton(-1, true);
        // Neutral placement: offsets and rotation 0, scales 1, which puts the scale dials at 100.
        const float rest[row_count] = {0, 0, 1, 1, 0};
        for (int k = 0; k < row_count; ++k) {
            dials[k]->setValue(dial_position(dials[k], rest[k]));
            texts[k]->setText(FX::FXString::null);
        }
        return;
    }
    for (FX::FXButton* b : projectionButtons) b->enable();
    for (int k = 0; k < row_count; ++k) {
        dials[k]->enable();
        texts[k]->enable();
    }
    // All four turn red first, then the call below paints the first bitmap's projection green. It
    // must come second and without reset, or the red would be lost.
    if (values.projection_differs)
        for (FX::FXButton* b : projectionButtons) b->setBackColor(mixed_colour);
    for (int k = 0; k < row_count; ++k) set_row_border(k, values.differs(k + 1) ? differ_border : agree_border);
    HighlightProjectionButton(values.projection, !values.projection_differs);
    for (int k = 0; k < row_count; ++k) {
        const float v = values.value(k + 1);
        dials[k]->setValue(dial_position(dials[k], v));
        texts[k]->setText(format3(v));
    }
}

// --- the rows ---

long dBitmapCoordinates::turn_dial(int row) {
    // Position 150 becomes 1.5 and is shown as 1.500. Only the controls change here; the models
    // keep their values until the dial is released.
    const float value = float(dials[row]->getValue() * 0.01);
    texts[row]->setText(format3(value));
    set_row_border(row, agree_border);
    return 1;
}

// Repeats the preview first, so text and border match the final position even if no SEL_CHANGED
// came before. It answers 0 without a redraw when no bitmap was reached.
long dBitmapCoordinates::set_dial(int row) {
    turn_dial(row);
    const float value = float(dials[row]->getValue() * 0.01);
    if (!ApplyToSelection(row + 1, value, 0)) return 0;
    host_->RedrawViewer();
    return 1;
}

// The typed value is written as it is; only the dial is clamped. Typing -0.5 into an offset writes
// -0.5 while the dial rests at 0. The text itself is not reformatted, which would disturb the
// typing.
long dBitmapCoordinates::edit_text(int row) {
    const float value = float(ReadNumberC(texts[row]->getText().text()));
    dials[row]->setValue(dial_position(dials[row], value));
    set_row_border(row, agree_border);
    if (!ApplyToSelection(row + 1, value, 0)) return 0;
    host_->RedrawViewer();
    return 1;
}

// The value argument is ignored for this field. The button turns green only after the write has
// reached at least one bitmap, so a refused click leaves the colours as they were.
long dBitmapCoordinates::set_projection(std::int32_t projection) {
    if (!ApplyToSelection(field_projection, 0, projection)) return 0;
    HighlightProjectionButton(projection, true);
    host_->RedrawViewer();
    return 1;
}

// --- the handlers ---

long dBitmapCoordinates::onEnter(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // The base class handles the event first; the refresh then picks up changes made to the
    // textures elsewhere since the last one.
    FX::FXDialogBox::onEnter(sender, selector, data);
    UpdateFromSelection();
    return 0;
}

// These numbers are stored in the bitmaps as their projection and also index the buttons.
long dBitmapCoordinates::onCmdUVProjection(FX::FXObject*, FX::FXSelector, void*) { return set_projection(0); }
long dBitmapCoordinates::onCmdCubicProjection(FX::FXObject*, FX::FXSelector, void*) { return set_projection(1); }
long dBitmapCoordinates::onCmdCylindricalProjection(FX::FXObject*, FX::FXSelector, void*) { return set_projection(2); }
long dBitmapCoordinates::onCmdSphericalProjection(FX::FXObject*, FX::FXSelector, void*) { return set_projection(3); }

// Rows 0 to 4 are offset x, offset y, scale x, scale y and rotation, the order used by the
// constructor's labels.
long dBitmapCoordinates::onChgOffsetXDial(FX::FXObject*, FX::FXSelector, void*) { return turn_dial(0); }
long dBitmapCoordinates::onCmdOffsetXDial(FX::FXObject*, FX::FXSelector, void*) { return set_dial(0); }
long dBitmapCoordinates::onChgOffsetXText(FX::FXObject*, FX::FXSelector, void*) { return edit_text(0); }
long dBitmapCoordinates::onChgOffsetYDial(FX::FXObject*, FX::FXSelector, void*) { return turn_dial(1); }
long dBitmapCoordinates::onCmdOffsetYDial(FX::FXObject*, FX::FXSelector, void*) { return set_dial(1); }
long dBitmapCoordinates::onChgOffsetYText(FX::FXObject*, FX::FXSelector, void*) { return edit_text(1); }
long dBitmapCoordinates::onChgScaleXDial(FX::FXObject*, FX::FXSelector, void*) { return turn_dial(2); }
long dBitmapCoordinates::onCmdScaleXDial(FX::FXObject*, FX::FXSelector, void*) { return set_dial(2); }
long dBitmapCoordinates::onChgScaleXText(FX::FXObject*, FX::FXSelector, void*) { return edit_text(2); }
long dBitmapCoordinates::onChgScaleYDial(FX::FXObject*, FX::FXSelector, void*) { return turn_dial(3); }
long dBitmapCoordinates::onCmdScaleYDial(FX::FXObject*, FX::FXSelector, void*) { return set_dial(3); }
long dBitmapCoordinates::onChgScaleYText(FX::FXObject*, FX::FXSelector, void*) { return edit_text(3); }
long dBitmapCoordinates::onChgRotationDial(FX::FXObject*, FX::FXSelector, void*) { return turn_dial(4); }
long dBitmapCoordinates::onCmdRotationDial(FX::FXObject*, FX::FXSelector, void*) { return set_dial(4); }
long dBitmapCoordinates::onChgRotationText(FX::FXObject*, FX::FXSelector, void*) { return edit_text(4); }
