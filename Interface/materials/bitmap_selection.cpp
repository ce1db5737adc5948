#include "Interface/materials/bitmap_selection.h"

#include "Interface/common/app_state.h"
#include "Interface/materials/bitmap_list.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Interface/common/busy_state.h"
#include "engine/kernel/kernel.h"

#include <algorithm>
#include <cstring>
#include <memory>

FXDEFMAP(dBitmapSelection) dBitmapSelectionMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapSelection::ID_BROWSE, dBitmapSelection::onCmdBrowse),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapSelection::ID_OK, dBitmapSelection::onCmdOk),
    FXMAPFUNC(FX::SEL_COMMAND, dBitmapSelection::ID_CANCEL_SELECTION, dBitmapSelection::onCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, dBitmapSelection::onCmdCancel),
};

FXIMPLEMENT(dBitmapSelection, FX::FXDialogBox, dBitmapSelectionMap, ARRAYNUMBER(dBitmapSelectionMap))

x::string dBitmapSelection::selectedName;
FX::FXString dBitmapSelection::lastFolder;

namespace {

constexpr int icon_side = 96;

const char* const image_patterns =
    "Common Files (*.jpg,*.jpeg,*.png,*.bmp,*.gif,*.tif,*.hdr)\nJPEG Files (*.jpg,*.jpeg)\nPNG Files "
    "(*.png)\nBMP Files (*.bmp)\nGIF Files (*.gif)\nHDR Files (*.hdr)\nAll Files (*)\n";

Oxel::BitmapInfo& empty_entry() {
    static Oxel::BitmapInfo entry;
    entry = Oxel::BitmapInfo();
    return entry;
}

}  // namespace

bool KernelBitmapSelectionHost::IsRendering() { return IsApplicationBusy(); }

BitmapSelectionHost& ApplicationBitmapSelectionHost() {
    static KernelBitmapSelectionHost host(GlobalKernel);
    return host;
}

dBitmapSelection::dBitmapSelection(FX::FXWindow* owner, x::iconnector<Oxel::Scene>* scene, BitmapSelectionHost& host)
    : FX::FXDialogBox(owner, GetLanguageString(BMPSEL_TITLE),
                      FX::DECOR_TITLE | FX::DECOR_CLOSE | FX::DECOR_BORDER | FX::DECOR_RESIZE | FX::DECOR_MENU, 0, 0,
                      564, 474, 10, 10, 10, 10, 4, 4),
      host_(&host), scene_(scene) {
    tickIcon = NewTickIcon(getApp());
    crossIcon = NewCrossIcon(getApp());
    auto* content = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::LAYOUT_CENTER_X, 0, 0,
                                            540, 450, 4, 4, 4, 4, 4, 4);
    iconList = new FX::FXIconList(content, nullptr, 1,
                                  FX::ICONLIST_BIG_ICONS | FX::ICONLIST_COLUMNS | FX::ICONLIST_SINGLESELECT |
                                      FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y,
                                  0, 0, 0, 370);
    iconList->setTextColor(FXRGB(255, 255, 255));
    auto* buttons = new FX::FXHorizontalFrame(content, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 32,
                                              4, 4, 16);
    const FX::FXuint style = FX::BUTTON_NORMAL | FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT |
                             FX::LAYOUT_CENTER_X;
    browseButton = new FX::FXButton(buttons, GetLanguageString(BMPSEL_BROWSE), nullptr, this, ID_BROWSE, style, 0, 0,
                                    130, 40, 2, 2, 2, 2);
    okButton = new FX::FXButton(buttons, GetLanguageString(COM_OK), tickIcon, this, ID_OK, style, 0, 0, 130, 40, 2, 2,
                                2, 2);
    cancelButton = new FX::FXButton(buttons, GetLanguageString(COM_CANCEL), crossIcon, this, ID_CANCEL_SELECTION,
                                    style, 0, 0, 130, 40, 2, 2, 2, 2);
    Purge();
    FillBitmapList();
}

dBitmapSelection::~dBitmapSelection() {
    delete tickIcon;
    delete crossIcon;
}

void dBitmapSelection::Purge() {
    // A render's textures may be the only other holders of a bitmap's images: the
    // purge is left to the next open, Ok or Cancel while nothing renders.
    if (!host_->IsRendering()) host_->GetKernel().PurgeUnusedBitmaps();
}

x::iconnector<Oxel::Scene>& dBitmapSelection::GetSceneHandle() {
    if (scene_) return *scene_;
    // Warns while the kernel has no active scene.
    return *host_->GetKernel().GetActiveSceneHandle();
}

Oxel::Scene& dBitmapSelection::GetScene() {
    x::iconnector<Oxel::Scene>& handle = GetSceneHandle();
    if (handle.empty()) {
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        if (scene_) {
            handle = scene;
        } else {
            host_->GetKernel().AddScene(scene);
            host_->GetKernel().SetActiveScene(scene);
        }
    }
    return *handle.get();
}

Oxel::BitmapInfo& dBitmapSelection::GetSelectedBitmap() {
    if (selectedName.empty()) return empty_entry();
    x::iconnector<Oxel::Scene>& handle = GetSceneHandle();
    if (handle.empty()) return empty_entry();
    x::array<Oxel::BitmapInfo>& list = handle->bitmaps;
    const long i = FindBitmapEntry(list, selectedName);
    return i < 0 ? empty_entry() : list[std::size_t(i)];
}

void dBitmapSelection::FillBitmapList() {
    x::array<Oxel::BitmapInfo>& list = GetScene().bitmaps;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Oxel::BitmapInfo& entry = list[i];
        if (!entry.color.empty()) {
            AppendRgbBitmapItem(entry.name, *entry.color, false);
        } else {
            if (entry.float_bitmap.empty())
                entry.float_bitmap = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
            AppendFloatBitmapItem(entry.name, *entry.float_bitmap, false);
        }
    }
}

x::string dBitmapSelection::ItemName(FX::FXint item) const {
    if (item < 0 || item >= iconList->getNumItems()) return x::string();
    const auto n = std::size_t(reinterpret_cast<FX::FXival>(iconList->getItemData(item)));
    return n < itemNames.size() ? itemNames[n] : x::string();
}

FX::FXint dBitmapSelection::ItemOfName(const x::string& name) const {
    for (FX::FXint i = 0; i < iconList->getNumItems(); ++i)
        if (ItemName(i) == name) return i;
    return -1;
}

void dBitmapSelection::PreselectImages(const void* colour, const void* floats) {
    x::array<Oxel::BitmapInfo>& list = GetScene().bitmaps;
    for (const Oxel::BitmapInfo& entry : list) {
        const bool holds = (colour && entry.color.block() == colour) || (floats && entry.float_bitmap.block() == floats);
        if (!holds) continue;
        const FX::FXint item = ItemOfName(entry.name);
        if (item < 0) return;
        iconList->setCurrentItem(item, FALSE);
        iconList->selectItem(item, FALSE);
        iconList->makeItemVisible(item);
        return;
    }
}

void dBitmapSelection::SetItemIcon(FX::FXIcon* icon, const x::string& name, bool append, bool select) {
    if (select) icon->create();
    FX::FXint item = -1;
    if (append) {
        // The label is the file's name, which a narrow item shows whole; the item
        // keeps the entry's whole name.
        const char* whole = name.c_str();
        const char* cut = std::max(std::strrchr(whole, '/'), std::strrchr(whole, '\\'));
        item = iconList->appendItem(cut && cut[1] ? cut + 1 : whole, nullptr, nullptr,
                                    reinterpret_cast<void*>(FX::FXival(itemNames.size())));
        itemNames.push_back(name);
    } else {
        // The whole name, compared exactly: the first item that has it.
        item = ItemOfName(name);
        if (item < 0) {
            delete icon;
            return;
        }
    }
    iconList->setItemBigIcon(item, icon, TRUE);
    if (select) {
        iconList->setCurrentItem(item, FALSE);
        iconList->selectItem(item, FALSE);
    }
}

void dBitmapSelection::AppendRgbBitmapItem(const x::string& name, const Oxel::ColorPyramid& image, bool select) {
    FX::FXIcon* icon = NewIcon(getApp(), RgbBitmapIconPixels(icon_side, icon_side, image.base, 1.0f));
    SetItemIcon(icon, name, true, select);
}

void dBitmapSelection::AppendFloatBitmapItem(const x::string& name, const x::float_bitmap& image, bool select) {
    FX::FXIcon* icon = NewIcon(getApp(), FloatBitmapIconPixels(icon_side, icon_side, image, 1.0f));
    SetItemIcon(icon, name, true, select);
}

void dBitmapSelection::ReplaceRgbBitmapIcon(const x::string& name, const Oxel::ColorPyramid& image, bool select) {
    FX::FXIcon* icon = NewIcon(getApp(), RgbBitmapIconPixels(icon_side, icon_side, image.base, 1.0f));
    SetItemIcon(icon, name, false, select);
}

void dBitmapSelection::ReplaceFloatBitmapIcon(const x::string& name, const x::float_bitmap& image, bool select) {
    FX::FXIcon* icon = NewIcon(getApp(), FloatBitmapIconPixels(icon_side, icon_side, image, 1.0f));
    SetItemIcon(icon, name, false, select);
}

long dBitmapSelection::onCmdOk(FX::FXObject*, FX::FXSelector, void*) {
    const FX::FXint item = iconList->getCurrentItem();
    Oxel::BitmapInfo held;
    if (item >= 0 && item < iconList->getNumItems() && iconList->isItemSelected(item)) {
        selectedName = ItemName(item);
        held = GetSelectedBitmap();  // its images survive the purge
    } else {
        selectedName = x::string();
    }
    Purge();
    held = Oxel::BitmapInfo();
    handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
    return 1;
}

long dBitmapSelection::onCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
    Purge();
    handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
    return 1;
}

bool dBitmapSelection::BrowseTo(const FX::FXString& chosen) {
    Oxel::Kernel& kernel = host_->GetKernel();
    const x::string path(chosen.text());
    LoadedBitmap loaded;
    bool read = false;
    if (kernel.IsHighDynamicRangeFile(path)) {
        std::unique_ptr<x::float_bitmap> image(new x::float_bitmap);
        if (kernel.LoadHighDynamicRangeImage(path, *image)) {
            loaded.float_bitmap = x::iconnector<x::float_bitmap>::owning(image.release());
            read = true;
        }
    } else {
        std::unique_ptr<Oxel::ColorPyramid> colour(new Oxel::ColorPyramid);
        std::unique_ptr<Oxel::AlphaPyramid> alpha(new Oxel::AlphaPyramid);
        if (kernel.LoadBitmapWithAlpha(path, *colour, *alpha, -1)) {
            if (colour->base.has_pixels()) loaded.color = x::iconnector<Oxel::ColorPyramid>::owning(colour.release());
            if (alpha->base.has_pixels()) loaded.alpha = x::iconnector<Oxel::AlphaPyramid>::owning(alpha.release());
            read = true;
        }
    }
    if (!read) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_OPENIMAGE));
        return false;
    }
    bool appended = false;
    x::array<Oxel::BitmapInfo>& list = GetScene().bitmaps;
    const Oxel::BitmapInfo& entry = list[StoreBrowsedBitmap(list, path, loaded, appended)];
    if (!loaded.float_bitmap.empty()) {
        if (appended) AppendFloatBitmapItem(path, *entry.float_bitmap, true);
        else ReplaceFloatBitmapIcon(path, *entry.float_bitmap, true);
    } else {
        const Oxel::ColorPyramid empty;
        const Oxel::ColorPyramid& colour = entry.color.empty() ? empty : *entry.color;
        if (appended) AppendRgbBitmapItem(path, colour, true);
        else ReplaceRgbBitmapIcon(path, colour, true);
    }
    onCmdOk(this, FXSEL(FX::SEL_COMMAND, ID_OK), nullptr);
    return true;
}

FX::FXString dBitmapSelection::BrowseFolder() {
    const FX::FXint item = iconList->getCurrentItem();
    if (item >= 0 && item < iconList->getNumItems()) {
        const x::string name = ItemName(item);
        const x::array<Oxel::BitmapInfo>& list = GetScene().bitmaps;
        const long entry = FindBitmapEntry(list, name);
        // The file the entry was read from; a name alone may be relative to a scene.
        const std::string from = FolderOfFile(entry < 0 ? name.c_str() : list[std::size_t(entry)].path.c_str());
        if (!from.empty() && from[0] == '/') return FX::FXString(from.c_str());
    }
    return lastFolder;
}

long dBitmapSelection::onCmdBrowse(FX::FXObject*, FX::FXSelector, void*) {
    FX::FXFileDialog files(this, GetLanguageString(BMPSEL_OPEN), 0, 0, 0, 500, 300);
    files.setPatternList(image_patterns);
    files.setCurrentPattern(0);
    files.setImageSize(64);
    // The dialog starts where the chosen item's file lies, else where the last Browse
    // chose from; the process's current directory is never changed.
    const FX::FXString folder = BrowseFolder();
    if (!folder.empty()) files.setDirectory(folder);
    if (!files.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXString chosen = files.getFilename();
    lastFolder = FolderOfFile(chosen.text()).c_str();
    return BrowseTo(chosen) ? 1 : 0;
}
