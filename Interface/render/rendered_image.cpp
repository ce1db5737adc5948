/*
 * Shows the shared render image in a FOX dialog and lets the user edit the tone curve it is drawn
 * through. The controls write into the global DisplayToneState. ApplyToneMapping then copies that
 * state into the kernel's tone filter, when there is one, and UpdateImage rebuilds the pixels in
 * DisplayImageBuffers, which displayImage shows without owning them. ReadToneFilter goes the other
 * way, from the state to the controls, and finishes by running the method combo's handler, so it
 * also redraws. Access to the render image is bracketed by begin_reading and end_reading, and
 * nothing may be read from it when the first one fails.
 */
#include "Interface/render/rendered_image.h"

#include "Interface/common/app_state.h"
#include "Interface/common/busy_state.h"
#include "Interface/render/display_image.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/common/language.h"
#include "Interface/render/tone_mapping.h"
#include "engine/registry/process.h"

#include <cstdio>
#include <cstdlib>

namespace {

#include "Interface/render/rendered_image_icons.inc"

// Each tone value is an atomic that stands alone. Relaxed access keeps a single load or store
// whole but orders nothing around it, so other data must not be published through these values.
constexpr auto relaxed = std::memory_order_relaxed;

// The dials' range: values 0.1 to 200 in steps of 0.1.
constexpr FX::FXint dial_low = 1, dial_high = 2000, bloom_low = 0;

// ALPHAGUESS takes the transparent colour from the bitmap's corners. The caller owns the icon: a
// FOX button does not delete it, so the destructor does.
FX::FXIcon* make_icon(FX::FXApp* app, const unsigned char* bmp) {
    return new FX::FXBMPIcon(app, bmp, 0, FX::IMAGE_ALPHAGUESS);
}

}  // namespace

// A dial sends SEL_CHANGED while it turns and SEL_COMMAND when the turn ends, hence its two
// handlers. The fields are mapped for SEL_CHANGED alone, so an edit takes effect as it is typed,
// without Enter.
FXDEFMAP(dRenderedImage) dRenderedImageMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_SAVE, dRenderedImage::onCmdSave),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_REFRESH, dRenderedImage::onCmdRefresh),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_ZOOM_IN, dRenderedImage::onCmdZoomIn),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_ZOOM_OUT, dRenderedImage::onCmdZoomOut),
    FXMAPFUNC(FX::SEL_UPDATE, dRenderedImage::ID_ZOOM_IN, dRenderedImage::onUpdZoomIn),
    FXMAPFUNC(FX::SEL_UPDATE, dRenderedImage::ID_ZOOM_OUT, dRenderedImage::onUpdZoomOut),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_TONE_MAP, dRenderedImage::onCmdToneMap),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_FILTER, dRenderedImage::onCmdFilter),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_EXPOSURE_DIAL, dRenderedImage::onChgSlider),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_EXPOSURE_DIAL, dRenderedImage::onCmdSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_GAMMA_DIAL, dRenderedImage::onChgSlider),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_GAMMA_DIAL, dRenderedImage::onCmdSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_DARK_DIAL, dRenderedImage::onChgSlider),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_DARK_DIAL, dRenderedImage::onCmdSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_BRIGHT_DIAL, dRenderedImage::onChgSlider),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_BRIGHT_DIAL, dRenderedImage::onCmdSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_BLOOM_DIAL, dRenderedImage::onChgSlider),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_BLOOM_DIAL, dRenderedImage::onCmdSlider),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_EXPOSURE_FIELD, dRenderedImage::onChgField),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_GAMMA_FIELD, dRenderedImage::onChgField),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_DARK_FIELD, dRenderedImage::onChgField),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_BRIGHT_FIELD, dRenderedImage::onChgField),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderedImage::ID_BLOOM_FIELD, dRenderedImage::onChgField),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_REVERSE_CORRECTION, dRenderedImage::onCmdReverseCorrection),
    FXMAPFUNC(FX::SEL_CLOSE, 0, dRenderedImage::onClose),
};

FXIMPLEMENT(dRenderedImage, FX::FXDialogBox, dRenderedImageMap, ARRAYNUMBER(dRenderedImageMap))

dRenderedImage::dRenderedImage(FX::FXWindow* owner, RenderedImageHost& host)
    : FX::FXDialogBox(owner, GetLanguageString(RI_TITLE), FX::DECOR_ALL, 150, 50, 700, 550, 0, 0, 10, 10, 4, 4),
      host_(&host) {
    using namespace FX;
    FXApp* app = getApp();
    saveIcon = make_icon(app, save_icon_bmp);
    refreshIcon = make_icon(app, refresh_icon_bmp);
    zoomInIcon = make_icon(app, zoom_in_icon_bmp);
    zoomOutIcon = make_icon(app, zoom_out_icon_bmp);

    FXHorizontalFrame* outer =
        new FXHorizontalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 2, 2, 2, 2);
    // Parent of both columns: the outer frame itself in batch mode, otherwise a splitter whose bar
    // lets the user change the control column's width from its initial 250.
    FXComposite* columns = outer;
    FXVerticalFrame* controlColumn;
    if (batchMode) {
        controlColumn = new FXVerticalFrame(columns, LAYOUT_FILL_Y);
    } else {
        columns = new FXSplitter(outer, SPLITTER_HORIZONTAL | LAYOUT_FILL_X | LAYOUT_FILL_Y);
        controlColumn = new FXVerticalFrame(columns, LAYOUT_FIX_WIDTH | LAYOUT_FILL_Y, 0, 0, 250, 0);
    }
    FXVerticalFrame* imageColumn = new FXVerticalFrame(columns, LAYOUT_FILL_X | LAYOUT_FILL_Y);

    FXHorizontalFrame* buttons =
        new FXHorizontalFrame(controlColumn, LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT, 0, 0, 0, 30, 4, 4, 4, 4, 4, 4);
    const FXuint sized = BUTTON_NORMAL | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
    new FXButton(buttons, GetLanguageString(537), saveIcon, this, ID_SAVE, sized, 0, 0, 70, 24);
    new FXButton(buttons, GetLanguageString(538), refreshIcon, this, ID_REFRESH, sized, 0, 0, 70, 24);
    new FXButton(buttons, FXString("\t") + GetLanguageString(TIP_ZOOMIN), zoomInIcon, this, ID_ZOOM_IN, sized, 0, 0, 24,
                 24);
    new FXButton(buttons, FXString("\t") + GetLanguageString(TIP_ZOOMOUT), zoomOutIcon, this, ID_ZOOM_OUT, sized, 0, 0,
                 24, 24);
    new FXHorizontalSeparator(controlColumn);

    FXMatrix* grid = new FXMatrix(controlColumn, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 16, 4, 4, 16);
    const FXuint combo_options = COMBOBOX_STATIC | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FIX_WIDTH;
    new FXLabel(grid, GetLanguageString(539));
    toneMapCombo = new FXComboBox(grid, 24, this, ID_TONE_MAP, combo_options, 0, 0, 250, 0);
    toneMapCombo->setNumVisible(6);
    // Relies on the string identifiers from RITM_NONE to RITM_EHCM being consecutive and in list
    // order, since an item's index minus 2 is the method number stored in the state.
    for (int entry = RITM_NONE; entry <= RITM_EHCM; ++entry) toneMapCombo->appendItem(GetLanguageString(entry));

    // One row of the grid. The table's order sets the order on screen, while `pair` picks the slot
    // in `pairs`, so rows can be moved without disturbing the handlers.
    struct PairSpec {
        int label;
        Pair pair;
        FXSelector dial, field;
        std::atomic<float>* value;
    };
    const PairSpec specs[] = {
        {545, exposure_pair, ID_EXPOSURE_DIAL, ID_EXPOSURE_FIELD, &DisplayToneState.exposure},
        {546, gamma_pair, ID_GAMMA_DIAL, ID_GAMMA_FIELD, &DisplayToneState.gamma},
        {547, dark_pair, ID_DARK_DIAL, ID_DARK_FIELD, &DisplayToneState.darkMultiplier},
        {548, bright_pair, ID_BRIGHT_DIAL, ID_BRIGHT_FIELD, &DisplayToneState.brightMultiplier},
        {550, bloom_pair, ID_BLOOM_DIAL, ID_BLOOM_FIELD, &DisplayToneState.bloomAmount},
    };
    for (const PairSpec& spec : specs) {
        // The matrix fills row by row, two cells each. The empty label takes the first cell so
        // that the check box lands in the second and the following labels stay in their column.
        if (spec.pair == bloom_pair) {
            new FXLabel(grid, FXString::null);
            reverseCheck = new FXCheckButton(grid, GetLanguageString(549), this, ID_REVERSE_CORRECTION);
        }
        FXLabel* label = new FXLabel(grid, GetLanguageString(spec.label));
        FXHorizontalFrame* row = new FXHorizontalFrame(grid, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        ValuePair& pair = pairs[spec.pair];
        pair.dial = new FXDial(row, this, spec.dial,
                               DIAL_HORIZONTAL | DIAL_HAS_NOTCH | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT | LAYOUT_CENTER_Y,
                               0, 0, 120, 14);
        // Dial positions are whole tenths of the value: 1 to 2000 stand for 0.1 to 200.0. Bloom
        // starts at 0 so that it can be turned off entirely.
        pair.dial->setRange(spec.pair == bloom_pair ? bloom_low : dial_low, dial_high);
        // One full turn is 120 positions, a change of 12.0 in the value.
        pair.dial->setRevolutionIncrement(120);
        pair.field = new FXTextField(row, 4, this, spec.field, TEXTFIELD_NORMAL);
        pair.value = spec.value;
        pair.toneValue = spec.pair != bloom_pair;
        if (spec.pair == bloom_pair) {
            bloomLabel = label;
            bloomRow = row;
        }
    }
    filterLabel = new FXLabel(grid, GetLanguageString(551));
    filterCombo = new FXComboBox(grid, 24, this, ID_FILTER, combo_options, 0, 0, 250, 0);
    filterCombo->setNumVisible(6);
    for (int entry = 552; entry <= 554; ++entry) filterCombo->appendItem(GetLanguageString(entry));

    // The bloom and the reconstruction filter are built but not offered.
    for (FXWindow* hidden : {static_cast<FXWindow*>(bloomLabel), static_cast<FXWindow*>(bloomRow),
                             static_cast<FXWindow*>(pairs[bloom_pair].dial), static_cast<FXWindow*>(pairs[bloom_pair].field),
                             static_cast<FXWindow*>(filterLabel), static_cast<FXWindow*>(filterCombo)})
        hidden->hide();

    FXHorizontalFrame* view_frame =
        new FXHorizontalFrame(imageColumn, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    // A 1 x 1 placeholder without pixels, there so that the view has an image to hold. UpdateImage
    // gives it the real buffer and size.
    displayImage = new FXImage(app, nullptr, IMAGE_NEAREST | IMAGE_OPAQUE, 1, 1);
    imageView = new FXImageView(view_frame, displayImage, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    imageView->setBackColor(FXRGB(48, 48, 48));

    reductionFactor = 1;
    // Must stay last: it fills the combos and pairs and ends in UpdateImage, which uses imageView,
    // displayImage and reductionFactor.
    ReadToneFilter();
}

dRenderedImage::~dRenderedImage() {
    // The view is a child window, destroyed by the base class after this body. It has to let go of
    // the image before the image is deleted.
    imageView->setImage(nullptr);
    delete displayImage;
    delete bandImage;
    delete saveIcon;
    delete refreshIcon;
    delete zoomInIcon;
    delete zoomOutIcon;
}

void dRenderedImage::create() {
    FX::FXDialogBox::create();
    // Gives the image its server-side id. Until then UpdateImage can set the pixels but skips
    // render().
    displayImage->create();
    FitWindowToTexts(this);
}

void dRenderedImage::UpdateImage() {
    // A render may be sizing the image for its next picture: nothing to show then.
    if (!Oxel::RenderImage.begin_reading()) return;
    DisplayResult result = BuildDisplayImage(Oxel::RenderImage, reductionFactor, IsApplicationBusy(),
                                             DisplayToneState.reconstructionFilter.load(relaxed), DisplayImageBuffers);
    // From here on the code uses just the result and DisplayImageBuffers, so the render image is
    // not held during the uploads. This call must be reached on each path after a successful
    // begin_reading.
    Oxel::RenderImage.end_reading();
    // No picture was built, so the previous one stays on screen. An empty picture, by contrast,
    // clears the view below.
    if (result.path == DisplayPath::none) return;
    if (result.width == 0 || result.height == 0) {
        imageView->setImage(nullptr);
        return;
    }
    const FX::FXint w = static_cast<FX::FXint>(result.width), h = static_cast<FX::FXint>(result.height);
    FX::FXColor* pixels = DisplayImageBuffers.displayPixels.data();
    // Nothing to send if no row changed and the view already shows this very buffer. Both the
    // pointer and the size are compared, because a rebuilt buffer can keep its address while the
    // picture's dimensions change, for example after a zoom.
    if (result.changedRows == 0 && displayImage->getData() == pixels && displayImage->getWidth() == w &&
        displayImage->getHeight() == h && imageView->getImage() == displayImage)
        return;
    // Sending a band is possible only if the server already has a copy of the same size. For an
    // 800 x 600 picture with 16 changed rows, 12,800 pixels are sent instead of 480,000.
    if (displayImage->id() && displayImage->getData() == pixels && displayImage->getWidth() == w &&
        displayImage->getHeight() == h && imageView->getImage() == displayImage) {
        // The server's copy holds the rows before: only the band of changed rows is
        // sent, through an image of its own, and copied in on the server.
        UploadRows(pixels, w, static_cast<FX::FXint>(result.firstChanged), static_cast<FX::FXint>(result.changedRows));
        imageView->update();
        return;
    }
    // The image shows the kept buffer; it never owns or frees it. FOX's setData
    // resizes first, and a resize over a buffer the image does not own allocates an
    // owned one that setData then forgets: the old buffer is released before.
    displayImage->release();
    displayImage->setData(pixels, FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE, w, h);
    if (displayImage->id()) displayImage->render();
    imageView->setImage(displayImage);
    imageView->update();
}

// Needs displayImage to be created and already of the given width, with `first` + `rows` within
// its height.
void dRenderedImage::UploadRows(FX::FXColor* pixels, FX::FXint width, FX::FXint first, FX::FXint rows) {
    if (rows <= 0) return;
    // Made at the first partial update and kept for later ones. It is created at once because
    // render() needs a server-side pixmap.
    if (!bandImage) {
        bandImage = new FX::FXImage(getApp(), nullptr, FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE, 1, 1);
        bandImage->create();
    }
    bandImage->release();  // as in UpdateImage
    // Points into the display pixels without copying: with a width of 640 and `first` 32 the band
    // starts at pixel 20,480. The cast makes the product std::size_t, so it cannot overflow FXint.
    bandImage->setData(pixels + std::size_t(first) * width, FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE, width, rows);
    bandImage->render();
    FX::FXDCWindow dc(displayImage);
    dc.drawImage(bandImage, 0, first);
}

// Static, so it works without the dialog, for any image the caller supplies. The image is left
// pointing at the shared thumbnail buffer, which the next call rebuilds, so the caller must not
// rely on its client-side pixels staying the same. `window` may be null.
void dRenderedImage::UpdateProgress(FX::FXWindow* window, FX::FXImage* image, std::uint32_t w, std::uint32_t h) {
    if (!Oxel::RenderImage.begin_reading()) return;
    const bool built = BuildThumbnail(Oxel::RenderImage, w, h, DisplayImageBuffers);
    Oxel::RenderImage.end_reading();
    if (!built) return;
    image->release();  // as in UpdateImage
    image->setData(DisplayImageBuffers.thumbnailPixels.data(), FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE,
                   static_cast<FX::FXint>(w), static_cast<FX::FXint>(h));
    if (image->id()) image->render();
    if (window) window->update();
}

// Covers the bloom pair and the reconstruction filter, despite the name: the method combo and the
// other four pairs stay usable during a render.
void dRenderedImage::DisableToneControls() {
    pairs[bloom_pair].dial->disable();
    pairs[bloom_pair].field->disable();
    filterCombo->disable();
}

void dRenderedImage::UpdateAndEnable() {
    UpdateImage();
    pairs[bloom_pair].dial->enable();
    pairs[bloom_pair].field->enable();
    filterCombo->enable();
}

void dRenderedImage::InstallToneFilter(bool screen_only) {
    ::InstallToneFilter(GlobalKernel, toneFilter, screen_only);
    // The installed filter's settings are shown and then written back through ApplyToneMapping,
    // which leaves controls, state, filter and picture in agreement.
    ReadToneFilter();
}

void dRenderedImage::ApplyToneMapping() {
    // Without a filter the settings still act on the display, which is built from
    // DisplayToneState.
    if (!toneFilter.empty()) WriteToneStateTo(*toneFilter);
    UpdateImage();
}

void dRenderedImage::show_text(ValuePair& pair, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    pair.field->setText(text);
}

void dRenderedImage::show_dial(ValuePair& pair, float value) {
    // The dial clamps what it cannot show; the state keeps the value itself.
    double position = static_cast<double>(value) * 10.0;
    FX::FXint low, high;
    pair.dial->getRange(low, high);
    pair.dial->setValue(position <= low ? low : position >= high ? high : static_cast<FX::FXint>(position));
}

void dRenderedImage::ReadToneFilter() {
    // A method outside the list shows as None, which it acts as.
    FX::FXint method = DisplayToneState.method.load(relaxed) + 2;
    // Methods start at -2, so -2 is item 0, -1 is item 1 and 0 is item 2. An unknown method
    // selects item 0, and the handler called at the end then stores -2 in the state in its place.
    toneMapCombo->setCurrentItem(method >= 0 && method < toneMapCombo->getNumItems() ? method : 0);
    FX::FXint filter = DisplayToneState.reconstructionFilter.load(relaxed);
    if (filter >= 0 && filter < filterCombo->getNumItems()) filterCombo->setCurrentItem(filter);
    for (ValuePair& pair : pairs) {
        show_text(pair, pair.value->load(relaxed));
        show_dial(pair, pair.value->load(relaxed));
    }
    reverseCheck->setCheck(DisplayToneState.reverseCorrection.load(relaxed));
    // FOX setters do not notify their target by default, so nothing above has triggered a handler.
    // This explicit call sets which pairs are enabled and redraws; the handler ignores its
    // arguments, so nulls will do.
    onCmdToneMap(nullptr, 0, nullptr);
}

long dRenderedImage::onCmdToneMap(FX::FXObject*, FX::FXSelector, void*) {
    const FX::FXint index = toneMapCombo->getCurrentItem();
    DisplayToneState.method.store(index - 2, relaxed);
    // Item 1 uses exposure and gamma, items 2 to 4 the dark and bright multipliers, and any other
    // item none of the four. The bloom pair is left out because the start and end of a render
    // switch it.
    const bool gamma_controls = index == 1, colour_controls = index >= 2 && index <= 4;
    for (Pair p : {exposure_pair, gamma_pair, dark_pair, bright_pair}) {
        bool on = p == exposure_pair || p == gamma_pair ? gamma_controls : colour_controls;
        if (on) {
            pairs[p].dial->enable();
            pairs[p].field->enable();
        } else {
            pairs[p].dial->disable();
            pairs[p].field->disable();
        }
    }
    ApplyToneMapping();
    return 1;
}

bool dRenderedImage::SubmitToneFilter(bool enable) {
    if (toneFilter.empty()) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_FILTERSUBMIT));
        return false;
    }
    bool enabled = toneFilter->SetEnabled(enable);
    // Runs after SetEnabled so that the tracers receive the filter in its new state, and runs even
    // if SetEnabled failed. Success needs both.
    bool passed = GlobalKernel.PassFilterToRayTracers();
    if (enabled && passed) return true;
    FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                            GetLanguageString(ERROR_FILTERENABLE));
    return false;
}

long dRenderedImage::onCmdSave(FX::FXObject*, FX::FXSelector, void*) {
    // host_ is null in an object made by the protected default constructor; the command then
    // counts as not handled.
    return host_ && host_->SaveRenderedImage(this) ? 1 : 0;
}

long dRenderedImage::onCmdRefresh(FX::FXObject*, FX::FXSelector, void*) {
    UpdateImage();
    return 1;
}

long dRenderedImage::onCmdZoomIn(FX::FXObject*, FX::FXSelector, void*) {
    if (reductionFactor > 1) reductionFactor /= 2;
    UpdateImage();
    return 1;
}

long dRenderedImage::onCmdZoomOut(FX::FXObject*, FX::FXSelector, void*) {
    // Doubling from 1 gives 2, 4, 8 and 16, and the test stops it there. Halving in onCmdZoomIn
    // retraces the same steps, so the factor stays a power of two.
    if (reductionFactor <= 15) reductionFactor *= 2;
    UpdateImage();
    return 1;
}

long dRenderedImage::onUpdZoomIn(FX::FXObject* sender, FX::FXSelector, void*) {
    // FOX polls this handler for the button's state; the answer goes back as an enable or disable
    // command to the sender.
    sender->handle(this, FXSEL(FX::SEL_COMMAND, reductionFactor > 1 ? ID_ENABLE : ID_DISABLE), nullptr);
    return 1;
}

long dRenderedImage::onUpdZoomOut(FX::FXObject* sender, FX::FXSelector, void*) {
    sender->handle(this, FXSEL(FX::SEL_COMMAND, reductionFactor < 16 ? ID_ENABLE : ID_DISABLE), nullptr);
    return 1;
}

long dRenderedImage::onCmdFilter(FX::FXObject*, FX::FXSelector, void*) {
    FX::FXint index = filterCombo->getCurrentItem();
    // The state keeps its filter when the combo has no current item (-1).
    if (index >= 0 && index <= 2) DisplayToneState.reconstructionFilter.store(index, relaxed);
    UpdateImage();
    return 1;
}

// FXSELID drops the message type, so SEL_CHANGED and SEL_COMMAND from one dial give the same pair.
// Callers must rule out pair_count before using the result as an index.
dRenderedImage::Pair dRenderedImage::pair_of(FX::FXSelector selector) {
    switch (FXSELID(selector)) {
        case ID_EXPOSURE_DIAL: case ID_EXPOSURE_FIELD: return exposure_pair;
        case ID_GAMMA_DIAL: case ID_GAMMA_FIELD: return gamma_pair;
        case ID_DARK_DIAL: case ID_DARK_FIELD: return dark_pair;
        case ID_BRIGHT_DIAL: case ID_BRIGHT_FIELD: return bright_pair;
        case ID_BLOOM_DIAL: case ID_BLOOM_FIELD: return bloom_pair;
        default: return pair_count;
    }
}

long dRenderedImage::onChgSlider(FX::FXObject*, FX::FXSelector selector, void*) {
    Pair p = pair_of(selector);
    if (p == pair_count) return 0;
    ValuePair& pair = pairs[p];
    // Position 25 becomes 2.5. The state and the text follow the dial as it turns, but the picture
    // is not rebuilt until onCmdSlider.
    float value = static_cast<float>(pair.dial->getValue() * 0.1);
    pair.value->store(value, relaxed);
    show_text(pair, value);
    return 1;
}

long dRenderedImage::onCmdSlider(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // Stores the final position too, and its 0 for an unknown identifier keeps pair_count from
    // being used as an index below.
    if (!onChgSlider(sender, selector, data)) return 0;
    if (pairs[pair_of(selector)].toneValue) ApplyToneMapping();
    else UpdateImage();
    return 1;
}

long dRenderedImage::onChgField(FX::FXObject*, FX::FXSelector selector, void*) {
    Pair p = pair_of(selector);
    if (p == pair_count) return 0;
    ValuePair& pair = pairs[p];
    // Text without a leading number counts as 0.
    float value = static_cast<float>(std::strtod(pair.field->getText().text(), nullptr));
    // Stored as typed, even beyond the dial's range: 350 stays 350 while the dial stands at its
    // end. The field is not reformatted here, which would disturb the text being typed.
    pair.value->store(value, relaxed);
    show_dial(pair, value);
    if (pair.toneValue) ApplyToneMapping();
    else UpdateImage();
    return 1;
}

long dRenderedImage::onCmdReverseCorrection(FX::FXObject*, FX::FXSelector, void*) {
    bool on = reverseCheck->getCheck() == TRUE;
    DisplayToneState.reverseCorrection.store(on, relaxed);
    // Saved images follow at once; the display at its next refresh.
    if (!toneFilter.empty()) toneFilter->SetParameter("Reverse Correction", x::any(on), nullptr);
    return 1;
}

long dRenderedImage::onClose(FX::FXObject*, FX::FXSelector, void*) {
    // Outside batch mode the close box just hides the window, so its image and settings are there
    // when it is shown again.
    if (!batchMode) {
        hide();
        return 1;
    }
    if (FX::FXMessageBox::warning(this, FX::MBOX_YES_NO, GetLanguageString(557), "%s", GetLanguageString(558)) !=
        FX::MBOX_CLICKED_YES)
        return 0;
    // The flag is cleared before the host is asked to stop the running render. The window stays
    // open after either answer, since this branch does not hide it.
    keepRendering.store(false, relaxed);
    if (host_) host_->StopRender();
    return 1;
}
