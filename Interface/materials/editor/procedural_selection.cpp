/*
 * Shows the procedural texture modules as a list of icons and hands back a new texture of the
 * chosen one. FillList makes an instance of each texture module, and FillModuleIcon draws it from
 * a picture file or from a cached rendering. Ok stores only the selected item's name; GetSelection
 * and GetSelectionIcon later make a fresh module from that name, so they are called after the
 * dialog has been accepted. The icon functions also serve callers outside the dialog, and share
 * one cache that lasts as long as the program.
 */
#include "Interface/materials/editor/procedural_selection.h"

#include "Interface/common/app_state.h"
#include "Interface/widgets/ball_icon_pixels.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "core/image/mipmap.h"
#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/texture_layers.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/process.h"
#include "modules/textures/layer_editing.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace {

enum : int { lang_ok = 283, lang_cancel = 284, lang_title = 535 };

// A module name that can stand in a file name below the icons' folder.
bool plain_component(const char* name) {
    // The name becomes part of a path, so a leading dot (which covers "..") and both kinds of
    // slash are refused: "Wood.v2" passes, "../Wood" does not.
    return *name && name[0] != '.' && !std::strchr(name, '/') && !std::strchr(name, '\\');
}

// Makes a fresh module from its name and returns a handle that owns it, or an empty handle when
// the name is empty, unknown or does not yield a texture module.
x::iconnector<Oxel::Texture> new_texture_module(const x::string& name) {
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = name.empty() ? -1 : linker.FindModule(name, Oxel::type_texture);
    Oxel::Object* made = index < 0 ? nullptr : linker.NewObject(index);
    auto* texture = dynamic_cast<Oxel::Texture*>(made);
    // The cast also fails for an object of another type, which no handle owns yet and so must be
    // deleted here; deleting null does nothing.
    if (!texture) {
        delete made;
        return {};
    }
    return x::iconnector<Oxel::Texture>::owning(texture);
}

}  // namespace

bool FillIconFromModuleFile(FX::FXImage* icon, const x::string& moduleName) {
    if (!plain_component(moduleName.c_str())) return false;
    const std::string path =
        std::string(Oxel::GetApplicationDirectory().c_str()) + "/MaterialEditor/Icons/" + moduleName.c_str() + ".jpg";
    Oxel::ColorPyramid picture;
    // Both tests come before the icon is written, so a caller can still fill it another way after
    // a false.
    if (!GlobalKernel.LoadBitmap(x::string(path.c_str()), picture, 0) || !picture.base.has_pixels()) return false;
    FillIconFromRgbBitmap(icon, picture.base, 1.0f);
    return true;
}

void FillIconFromModuleOrTexture(FX::FXImage* icon, const x::string& moduleName, const x::texture* texture) {
    if (!FillIconFromModuleFile(icon, moduleName)) FillIconFromBall(icon, texture);
}

namespace {

// The rendered icons of the modules' default textures, by module name and size. A
// module's defaults stay what they are while the program runs, so each is rendered
// once and the picker opens at once the next time. Only the window thread fills
// and reads it.
struct RenderedModuleIcons {
    // The size is part of the key because the stored pixels fit one width and height only: the
    // same module at 96 x 96 and at 48 x 48 takes two entries.
    std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, IconPixels> icons;
    std::size_t renders = 0;
};

RenderedModuleIcons& rendered_module_icons() {
    static RenderedModuleIcons cache;
    return cache;
}

}  // namespace

void FillModuleIcon(FX::FXImage* icon, const x::string& moduleName, const x::texture* defaults) {
    if (!icon || FillIconFromModuleFile(icon, moduleName)) return;
    // A negative size becomes 0 before the conversion, since -1 as an unsigned 32-bit number would
    // be 4294967295.
    const std::uint32_t w = icon->getWidth() > 0 ? std::uint32_t(icon->getWidth()) : 0;
    const std::uint32_t h = icon->getHeight() > 0 ? std::uint32_t(icon->getHeight()) : 0;
    RenderedModuleIcons& cache = rendered_module_icons();
    auto at = cache.icons.find({moduleName.c_str(), w, h});
    if (at == cache.icons.end()) {
        IconPixels rendered = BallIconPixels(w, h, defaults);
        // Counted before the pixels are tested, so a rendering that gave none counts too. It is
        // not stored, and the next request renders again.
        ++cache.renders;
        if (!rendered.data()) return;
        at = cache.icons.emplace(std::make_tuple(std::string(moduleName.c_str()), w, h), std::move(rendered)).first;
    }
    // The icon gets its own copy, so the cached pixels stay in the map for the next icon of this
    // module and size.
    FillIconFromPixels(icon, CopiedIconPixels(at->second.data(), w, h));
}

std::size_t ModuleIconRenders() { return rendered_module_icons().renders; }

void ProceduralTextureIcon(FX::FXImage* icon, const x::texture* texture) {
    const auto handle = texture ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(texture))
                                : x::iconnector<x::texture>();
    const x::iconnector<Oxel::Texture> module = Oxel::WrapTextureHandle(&handle, GlobalKernel.GetLinker(), true);
    const x::string name = module.empty() ? x::string() : module->GetModuleName();
    // A texture that no module wraps has no name to look up a picture file with, so it is rendered
    // directly.
    if (name.empty()) FillIconFromBall(icon, texture);
    else FillIconFromModuleOrTexture(icon, name, texture);
}

FXDEFMAP(dProceduralSelection) dProceduralSelectionMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dProceduralSelection::ID_OK, dProceduralSelection::onCmdOk),
};
FXIMPLEMENT(dProceduralSelection, FX::FXDialogBox, dProceduralSelectionMap, ARRAYNUMBER(dProceduralSelectionMap))

dProceduralSelection::dProceduralSelection(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(lang_title),
                      FX::DECOR_TITLE | FX::DECOR_MAXIMIZE | FX::DECOR_CLOSE | FX::DECOR_BORDER | FX::DECOR_RESIZE |
                          FX::DECOR_MENU,
                      0, 0, 564, 474, 10, 10, 10, 10, 4, 4) {
    auto* frame = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::LAYOUT_CENTER_X, 0, 0, 540,
                                          450, 4, 4, 4, 4, 4, 4);
    iconList = new FX::FXIconList(frame, nullptr, 0,
                                  FX::ICONLIST_BIG_ICONS | FX::ICONLIST_COLUMNS | FX::ICONLIST_SINGLESELECT |
                                      FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::LAYOUT_FIX_HEIGHT,
                                  0, 0, 0, 370);
    iconList->setTextColor(FXRGB(255, 255, 255));
    okIcon = NewTickIcon(getApp());
    cancelIcon = NewCrossIcon(getApp());
    auto* buttons = new FX::FXHorizontalFrame(frame, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 32, 4, 4,
                                              16);
    const FX::FXuint look = FX::ICON_BEFORE_TEXT | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH |
                            FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X;
    // Ok goes through onCmdOk, which records the choice before it accepts. Cancel sends the
    // dialog's own ID_CANCEL and leaves chosenName as it was.
    okButton = new FX::FXButton(buttons, GetLanguageString(lang_ok), okIcon, this, ID_OK, look, 0, 0, 130, 40, 2, 2, 2, 2);
    cancelButton = new FX::FXButton(buttons, GetLanguageString(lang_cancel), cancelIcon, this, FX::FXDialogBox::ID_CANCEL,
                                    look, 0, 0, 130, 40, 2, 2, 2, 2);
    FillList();
}

dProceduralSelection::~dProceduralSelection() {
    // The buttons hold pointers to the icons, so they are deleted first. Each button leaves its
    // parent's child list as it is destroyed, so the frame does not delete it again.
    delete okButton;
    delete cancelButton;
    delete okIcon;
    delete cancelIcon;
}

void dProceduralSelection::FillList() {
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    // Starting from -1 asks for the first module, and a negative index ends the walk.
    for (int i = linker.NextModule(Oxel::type_texture, -1); i >= 0; i = linker.NextModule(Oxel::type_texture, i)) {
        Oxel::Object* made = linker.NewObject(i);
        if (!made) continue;
        // The handle frees the instance at the end of each pass, also when the module is skipped.
        // `t` belongs to that instance, so its icon must be filled within the same pass.
        const Oxel::Handle instance = Oxel::Handle::owning(made);
        const auto* texture = dynamic_cast<const Oxel::Texture*>(made);
        const x::texture* t = texture ? texture->GetConstTexture() : nullptr;
        if (t && Oxel::AsProceduralTexture(t)) FillListItem(made->GetName(), *t, false);
    }
}

// The item's text is the module name itself, which onCmdOk reads back as the key to the module.
// `create` is false while the dialog is being built, as the list creates its items' icons when it
// is created itself; an item added to a list already on screen needs true.
void dProceduralSelection::FillListItem(const x::string& name, const x::texture& texture, bool create) {
    auto* icon = new FX::FXIcon(getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, 96, 96);
    FillModuleIcon(icon, name, &texture);
    if (create) icon->create();
    const int at = iconList->appendItem(name.c_str(), nullptr, nullptr, nullptr, create);
    // The last argument makes the list item own the icon, so the destructor does not delete it.
    iconList->setItemBigIcon(at, icon, true);
}

long dProceduralSelection::onCmdOk(FX::FXObject* sender, FX::FXSelector, void* data) {
    const int current = iconList->getCurrentItem();
    // The current item only has the keyboard focus and need not be selected; it is -1 in an empty
    // list. Without the selection test, Ok could take an item the user never picked.
    const bool chosen = current >= 0 && current < iconList->getNumItems() && iconList->isItemSelected(current);
    chosenName = chosen ? x::string(iconList->getItemText(current).text()) : x::string();
    return FX::FXDialogBox::onCmdAccept(sender, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), data);
}

x::iconnector<x::texture> dProceduralSelection::GetSelection(const dProceduralSelection& dialog) {
    const x::iconnector<Oxel::Texture> module = new_texture_module(dialog.chosenName);
    // The module made here ends with this function, so the caller gets a copy of its texture and
    // not a pointer into it.
    return module.empty() ? x::iconnector<x::texture>() : module->CopyTexture();
}

bool dProceduralSelection::GetSelectionIcon(FX::FXImage* icon) const {
    const x::iconnector<Oxel::Texture> module = new_texture_module(chosenName);
    const x::texture* t = module.empty() ? nullptr : module->GetConstTexture();
    // The same test as in FillList, made before the icon is touched, so that a false leaves it
    // unchanged.
    if (!t || !Oxel::AsProceduralTexture(t)) return false;
    FillModuleIcon(icon, module->GetName(), t);
    return true;
}
