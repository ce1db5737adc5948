/*
 * Paints the picture buttons of the parameter sheets and runs the two dialogs behind them. The
 * FillSwatch overloads all end in refill_swatch, which redraws the button's existing icon instead
 * of replacing it; the texture overload first repacks its images as a layer record. The dialog
 * functions write their result only when the user accepts, so a cancelled dialog leaves the
 * caller's value as it was.
 */
#include "Interface/widgets/sheet_swatches.h"

#include "Interface/widgets/icon_pixels.h"
#include "Interface/widgets/icons.h"
#include "Interface/widgets/sheet_rows.h"
#include "core/image/bitmapinfo.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/texture_layers.h"

namespace {

// The swatch's icon refilled, and shown at once when it is on the display.
template <class Fill>
void refill_swatch(FX::FXButton* swatch, Fill&& fill) {
    // The button must already carry an icon, as it is used without a test.
    FX::FXIcon* icon = swatch->getIcon();
    fill(icon);
    // An icon has an id only once it is created on the display. Before that, changing its pixels
    // is enough, because creating it renders them.
    if (icon->id()) icon->render();
    swatch->update();
}

}  // namespace

void FillSwatch(FX::FXButton* swatch, const x::rgb_triple& c) {
    const float colour[3] = {c.red, c.green, c.blue};
    refill_swatch(swatch, [&](FX::FXIcon* icon) { FillIconWithColor(icon, colour); });
}

void FillSwatch(FX::FXButton* swatch, const Oxel::BitmapLayerRecord& layer) {
    // The alpha_channel flag decides which image has to hold pixels: with it set, a filled colour
    // image alone does not count. A float bitmap with pixels is enough in either case.
    const bool sampled = layer.alpha_channel ? !layer.alpha.empty() && layer.alpha->base.has_pixels()
                                             : !layer.color.empty() && layer.color->base.has_pixels();
    const bool floats = !layer.float_bitmap.empty() && layer.float_bitmap->has_pixels();
    refill_swatch(swatch, [&](FX::FXIcon* icon) {
        if (sampled || floats) {
            Oxel::BitmapInfo images;
            images.color = layer.color;
            images.alpha = layer.alpha;
            images.float_bitmap = layer.float_bitmap;
            FillIconFromBitmapTexture(icon, images, 1.0f);
        } else {
            const float black[3] = {0, 0, 0};
            FillIconWithColor(icon, black);
        }
    });
}

void FillSwatch(FX::FXButton* swatch, const x::BitmapTexture& texture) {
    Oxel::BitmapLayerRecord layer;
    layer.color = texture.color;
    layer.alpha = texture.alpha;
    layer.float_bitmap = texture.hdr_image;
    layer.alpha_channel = texture.alpha_channel;
    FillSwatch(swatch, layer);
}

bool PickSwatchColour(FX::FXWindow* owner, const char* title, const x::rgb_triple& start, x::rgb_triple& picked) {
    FX::FXColorDialog dialog(owner, title);
    // Eight bits per channel make the trip inexact: 0.5 becomes 127, and accepting it unchanged
    // returns 127 / 255, about 0.498.
    dialog.setRGBA(FXRGBA(IconByte(start.red * 255.0f), IconByte(start.green * 255.0f),
                          IconByte(start.blue * 255.0f), 255));
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    const FX::FXColor chosen = dialog.getRGBA();
    picked = {FXREDVAL(chosen) / 255.0f, FXGREENVAL(chosen) / 255.0f, FXBLUEVAL(chosen) / 255.0f};
    return true;
}

bool BrowseRowFile(FX::FXWindow* owner, const char* title, const std::string& typed, FX::FXString& chosen) {
    // For "/tex/wood.png" the dialog opens in "/tex/" and offers the PNG pattern first. Text
    // without a folder or extension leaves the dialog's own default for that part.
    const std::string folder = FileRowFolder(typed), patterns = FileRowPatterns(FileRowExtension(typed));
    FX::FXFileDialog files(owner, title, 0, 0, 0, 500, 300);
    if (!patterns.empty()) files.setPatternList(patterns.c_str());
    if (!folder.empty()) files.setDirectory(folder.c_str());
    if (!files.execute(FX::PLACEMENT_CURSOR)) return false;
    chosen = files.getFilename();
    return true;
}
