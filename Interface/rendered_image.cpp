/*
 * Shows the render image in a window and passes the tone settings on to the kernel's filter. The
 * pixels are built in the shared DisplayImageBuffers, which the FOX images point at, so a buffer
 * has to stay in place while an image shows it. InstallToneFilter binds the filter;
 * ReadToneFilter, the command handler and ApplyToneMapping then form one chain that writes the
 * record to the filter and rebuilds the picture.
 */
#include "Interface/rendered_image.h"

#include "Interface/app_state.h"
#include "Interface/display_image.h"
#include "Interface/language.h"
#include "Interface/tone_mapping.h"
#include "Interface/workers.h"
#include "engine/registry/process.h"

FXDEFMAP(dRenderedImage) dRenderedImageMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dRenderedImage::ID_TONE_MAP, dRenderedImage::onCmdToneMap),
};

FXIMPLEMENT(dRenderedImage, FX::FXDialogBox, dRenderedImageMap, ARRAYNUMBER(dRenderedImageMap))

dRenderedImage::dRenderedImage(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(RI_TITLE), FX::DECOR_ALL, 0, 0, 660, 520) {
    displayImage = new FX::FXImage(getApp(), nullptr, FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE, 1, 1);
    imageView = new FX::FXImageView(this, displayImage, nullptr, 0, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
}

dRenderedImage::~dRenderedImage() {
    // Detached first, because the view is destroyed later, with the window's children, and would
    // otherwise still point at the deleted image.
    imageView->setImage(nullptr);
    delete displayImage;
}

void dRenderedImage::create() {
    FX::FXDialogBox::create();
    displayImage->create();
}

void dRenderedImage::UpdateImage() {
    DisplayResult result =
        BuildDisplayImage(Oxel::RenderImage, reductionFactor, IsApplicationBusy(),
                          DisplayToneState.reconstructionFilter.load(std::memory_order_relaxed), DisplayImageBuffers);
    if (result.path == DisplayPath::none) return;
    // Unlike DisplayPath::none, which leaves the old picture standing, a picture without area
    // clears the view.
    if (result.width == 0 || result.height == 0) {
        imageView->setImage(nullptr);
        return;
    }
    // The image shows the kept buffer; it never owns or frees it.
    displayImage->setData(DisplayImageBuffers.displayPixels.data(), FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE,
                          static_cast<FX::FXint>(result.width), static_cast<FX::FXint>(result.height));
    // The id is zero until create has made the server-side image; an earlier call just sets the
    // pixels.
    if (displayImage->id()) displayImage->render();
    imageView->setImage(displayImage);
    imageView->update();
}

void dRenderedImage::UpdateProgress(FX::FXWindow* window, FX::FXImage* image, std::uint32_t w, std::uint32_t h) {
    // A failed build leaves both the image and the window as they were.
    if (!BuildThumbnail(Oxel::RenderImage, w, h, DisplayImageBuffers)) return;
    image->setData(DisplayImageBuffers.thumbnailPixels.data(), FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE,
                   static_cast<FX::FXint>(w), static_cast<FX::FXint>(h));
    if (image->id()) image->render();
    if (window) window->update();
}

void dRenderedImage::InstallToneFilter() {
    ::InstallToneFilter(GlobalKernel, toneFilter);
    ReadToneFilter();
}

void dRenderedImage::ApplyToneMapping() {
    if (!toneFilter.empty()) WriteToneStateTo(*toneFilter);
    UpdateImage();
}

// The null arguments do no harm, since onCmdToneMap reads none of them.
void dRenderedImage::ReadToneFilter() { onCmdToneMap(nullptr, 0, nullptr); }

long dRenderedImage::onCmdToneMap(FX::FXObject*, FX::FXSelector, void*) {
    ApplyToneMapping();
    return 1;
}

bool dRenderedImage::SubmitToneFilter(bool enable) {
    if (toneFilter.empty()) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_FILTERSUBMIT));
        return false;
    }
    // Both steps run before either result is tested, so a refused SetEnabled does not stop the
    // hand-over to the ray tracers.
    bool enabled = toneFilter->SetEnabled(enable);
    bool passed = GlobalKernel.PassFilterToRayTracers();
    if (enabled && passed) return true;
    FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                            GetLanguageString(ERROR_FILTERENABLE));
    return false;
}
