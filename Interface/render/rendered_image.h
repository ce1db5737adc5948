// The rendered-image window: shows the render image through the display tone curve
// at a zoom reduction, holds the controls of the tone curve and the kernel's tone
// filter that the curve mirrors, and a Save button. One window for the program, in
// both modes; in batch mode closing it asks whether to stop the render.
#pragma once

#include "core/object/object.h"

#include <fx.h>

#include <atomic>
#include <cstdint>

// What the rendered-image window asks of the window that owns it.
class RenderedImageHost {
public:
    // Save: asks for an image file (a dialog owned by `owner`) and saves the picture
    // through the display tone curve; false when nothing was saved.
    virtual bool SaveRenderedImage(FX::FXWindow* owner) = 0;
    // The batch mode's close box, confirmed: the running render is asked to stop.
    virtual void StopRender() = 0;

protected:
    ~RenderedImageHost() = default;
};

class dRenderedImage : public FX::FXDialogBox {
    FXDECLARE(dRenderedImage)
public:
    enum {
        ID_TONE_MAP = FX::FXDialogBox::ID_LAST,
        ID_SAVE,
        ID_REFRESH,
        ID_ZOOM_IN,
        ID_ZOOM_OUT,
        ID_EXPOSURE_DIAL,
        ID_EXPOSURE_FIELD,
        ID_GAMMA_DIAL,
        ID_GAMMA_FIELD,
        ID_DARK_DIAL,
        ID_DARK_FIELD,
        ID_BRIGHT_DIAL,
        ID_BRIGHT_FIELD,
        ID_REVERSE_CORRECTION,
        ID_BLOOM_DIAL,
        ID_BLOOM_FIELD,
        ID_FILTER,
        ID_LAST,
    };

    dRenderedImage(FX::FXWindow* owner, RenderedImageHost& host);
    ~dRenderedImage() override;
    void create() override;

    // Rebuilds the displayed picture from the render image and repaints it; nothing
    // happens while the render image holds no picture.
    void UpdateImage();
    // Draws the whole render image into a w x h image and repaints the window.
    static void UpdateProgress(FX::FXWindow* window, FX::FXImage* image, std::uint32_t w, std::uint32_t h);
    // A render started: the controls that need the finished image go off.
    void DisableToneControls();
    // The render ended: one last refresh, and those controls come back.
    void UpdateAndEnable();

    // Finds or creates the kernel's tone filter and shows its settings; with
    // screen_only a filter it makes stays out of the kernel (::InstallToneFilter).
    void InstallToneFilter(bool screen_only = false);
    // Writes the tone settings into the filter and rebuilds the display.
    void ApplyToneMapping();
    // Shows the tone settings in the controls, then applies them.
    void ReadToneFilter();
    // Enables or disables the filter and hands the kernel's filter to the ray
    // tracers; an error box when that fails.
    bool SubmitToneFilter(bool enable);

    long onCmdToneMap(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSave(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRefresh(FX::FXObject*, FX::FXSelector, void*);
    long onCmdZoomIn(FX::FXObject*, FX::FXSelector, void*);
    long onCmdZoomOut(FX::FXObject*, FX::FXSelector, void*);
    long onUpdZoomIn(FX::FXObject*, FX::FXSelector, void*);
    long onUpdZoomOut(FX::FXObject*, FX::FXSelector, void*);
    long onCmdFilter(FX::FXObject*, FX::FXSelector, void*);
    // The dials and fields of the five value pairs, told apart by the identifier.
    long onChgSlider(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSlider(FX::FXObject*, FX::FXSelector, void*);
    long onChgField(FX::FXObject*, FX::FXSelector, void*);
    long onCmdReverseCorrection(FX::FXObject*, FX::FXSelector, void*);
    long onClose(FX::FXObject*, FX::FXSelector, void*);

    // 1, 2, 4, 8 or 16 output pixels per display pixel in each direction.
    std::uint32_t reductionFactor = 1;
    Oxel::Handle toneFilter;
    FX::FXImage* displayImage = nullptr;
    FX::FXImageView* imageView = nullptr;

    // A dial and its text field editing one value of the tone state.
    struct ValuePair {
        FX::FXDial* dial = nullptr;
        FX::FXTextField* field = nullptr;
        std::atomic<float>* value = nullptr;
        bool toneValue = true;  // a change applies the tone curve; else only redraws
    };
    enum Pair { exposure_pair, gamma_pair, dark_pair, bright_pair, bloom_pair, pair_count };
    ValuePair pairs[pair_count];

    FX::FXComboBox* toneMapCombo = nullptr;
    FX::FXCheckButton* reverseCheck = nullptr;
    FX::FXComboBox* filterCombo = nullptr;
    FX::FXHorizontalFrame* bloomRow = nullptr;
    FX::FXLabel* bloomLabel = nullptr;
    FX::FXLabel* filterLabel = nullptr;

protected:
    dRenderedImage() = default;

private:
    RenderedImageHost* host_ = nullptr;
    // Shows the value in the pair's field ("%.2f") or dial (x 10, truncated).
    static void show_text(ValuePair& pair, float value);
    static void show_dial(ValuePair& pair, float value);
    // The pair an identifier of a dial or field belongs to; pair_count for none.
    static Pair pair_of(FX::FXSelector selector);
    // Sends `rows` rows of the display pixels from row `first` to the server's copy
    // of displayImage, which has their size.
    void UploadRows(FX::FXColor* pixels, FX::FXint width, FX::FXint first, FX::FXint rows);

    FX::FXIcon* saveIcon = nullptr;
    FX::FXIcon* refreshIcon = nullptr;
    FX::FXIcon* zoomInIcon = nullptr;
    FX::FXIcon* zoomOutIcon = nullptr;
    FX::FXImage* bandImage = nullptr;  // the changed rows on their way to displayImage
};
