// The rendered-image window: shows the render image through the display tone curve
// at a zoom reduction, and holds the kernel's tone filter that the curve mirrors.
// One window for the program, in both modes.
#pragma once

#include "core/object/object.h"

#include <fx.h>

#include <cstdint>

class dRenderedImage : public FX::FXDialogBox {
    FXDECLARE(dRenderedImage)
public:
    enum {
        ID_TONE_MAP = FX::FXDialogBox::ID_LAST,
        ID_LAST,
    };

    explicit dRenderedImage(FX::FXWindow* owner);
    ~dRenderedImage() override;
    void create() override;

    // Rebuilds the displayed picture from the render image and repaints it; nothing
    // happens while the render image holds no picture.
    void UpdateImage();
    // Draws the whole render image into a w x h image and repaints the window.
    static void UpdateProgress(FX::FXWindow* window, FX::FXImage* image, std::uint32_t w, std::uint32_t h);

    // Finds or creates the kernel's tone filter and shows its settings.
    void InstallToneFilter();
    // Writes the tone settings into the filter and rebuilds the display.
    void ApplyToneMapping();
    // Shows the tone settings, then applies them.
    void ReadToneFilter();
    // Enables or disables the filter and hands the kernel's filter to the ray
    // tracers; an error box when that fails.
    bool SubmitToneFilter(bool enable);

    long onCmdToneMap(FX::FXObject*, FX::FXSelector, void*);

    // 1, 2, 4, 8 or 16 render pixels per display pixel and super-sampling factor.
    std::uint32_t reductionFactor = 1;
    Oxel::Handle toneFilter;
    FX::FXImage* displayImage = nullptr;
    FX::FXImageView* imageView = nullptr;

protected:
    dRenderedImage() = default;
};
