// "Bitmap Coordinates": the small modeless tool window that sets the projection,
// offsets, scales and rotation of every bitmap texture of the models selected in the
// viewer. Each value set is written at once into all of them and the viewer redrawn;
// the window keeps no copy of the values, it shows those of the first bitmap found
// and marks in red what the bitmaps disagree on. The main window builds one, keeps it
// for the whole run and refreshes it whenever its scene tree follows the viewer's
// selection; it also refreshes itself when the pointer enters it.
#pragma once

#include "Interface/scene/tools/bitmap_coordinates_walk.h"
#include "core/base/iconnector.h"
#include "core/base/xarray.h"

#include <fx.h>

#include <memory>

// What the window takes from the main window.
class BitmapCoordinatesHost {
public:
    virtual ~BitmapCoordinatesHost() = default;
    // The models selected in the viewer: a group's members, the one model, or none.
    virtual x::array<x::iconnector<Oxel::Model>> GetSelectedModels() = 0;
    virtual void RedrawViewer() = 0;
    // True while render threads may read the bitmap textures (a render, load or script
    // worker, a walkthrough playing, the material editor's preview): the fields are
    // written in place without a lock, so no write may happen then.
    virtual bool WritesRefused() = 0;
};

class dBitmapCoordinates : public FX::FXDialogBox {
    FXDECLARE(dBitmapCoordinates)
public:
    enum {
        ID_UV_PROJECTION = FX::FXDialogBox::ID_LAST,  // 62
        ID_CUBIC_PROJECTION,
        ID_CYLINDRICAL_PROJECTION,
        ID_SPHERICAL_PROJECTION,
        ID_OFFSET_X_DIAL,  // 66
        ID_OFFSET_X_TEXT,
        ID_OFFSET_Y_DIAL,
        ID_OFFSET_Y_TEXT,
        ID_SCALE_X_DIAL,  // 70
        ID_SCALE_X_TEXT,
        ID_SCALE_Y_DIAL,
        ID_SCALE_Y_TEXT,
        ID_ROTATION_DIAL,  // 74
        ID_ROTATION_TEXT,
        ID_LAST
    };
    // The five value rows: row k edits field code k + 1.
    static constexpr int row_count = 5;

    // Takes the host over. Until the first refresh the controls are enabled, the
    // texts empty and each dial at the low end of its range.
    dBitmapCoordinates(FX::FXWindow* owner, std::unique_ptr<BitmapCoordinatesHost> host);
    ~dBitmapCoordinates() override;

    // Refreshes the controls from the selection (also while hidden).
    void UpdateFromSelection();
    // With reset, every projection button dark blue; then the button of projection
    // 0 to 3 green (any other value changes nothing more).
    void HighlightProjectionButton(std::int32_t projection, bool reset);
    // The number of bitmap textures of the selection the value reached; 0, nothing
    // written, while writes are refused.
    unsigned ApplyToSelection(std::int32_t field, float value, std::int32_t projection);
    unsigned CollectSelectionValues(BitmapCoordinateValues& values);

    long onEnter(FX::FXObject*, FX::FXSelector, void*);
    long onCmdUVProjection(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCubicProjection(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCylindricalProjection(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSphericalProjection(FX::FXObject*, FX::FXSelector, void*);
    long onChgOffsetXDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOffsetXDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgOffsetXText(FX::FXObject*, FX::FXSelector, void*);
    long onChgOffsetYDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOffsetYDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgOffsetYText(FX::FXObject*, FX::FXSelector, void*);
    long onChgScaleXDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdScaleXDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgScaleXText(FX::FXObject*, FX::FXSelector, void*);
    long onChgScaleYDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdScaleYDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgScaleYText(FX::FXObject*, FX::FXSelector, void*);
    long onChgRotationDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRotationDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgRotationText(FX::FXObject*, FX::FXSelector, void*);

    // Button backgrounds and dial and text borders (toolkit colour words).
    static const FX::FXColor idle_colour, current_colour, mixed_colour, agree_border, differ_border;

    FX::FXDial* dials[row_count] = {};
    FX::FXTextField* texts[row_count] = {};
    // UV, cubic, cylindrical, spherical.
    FX::FXButton* projectionButtons[4] = {};

protected:
    dBitmapCoordinates() = default;

private:
    long turn_dial(int row);
    long set_dial(int row);
    long edit_text(int row);
    long set_projection(std::int32_t projection);
    void set_row_border(int row, FX::FXColor colour);

    std::unique_ptr<BitmapCoordinatesHost> host_;
    FX::FXIcon* icons_[4] = {};
};
