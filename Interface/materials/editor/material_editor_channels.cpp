// The material editor's texture channels: every texture link of a sheet's object is
// a section (a header, and one button per layer of the channel's weighted texture),
// and the texture tree that shows the selected section's texture.
//
// Order of work, for the whole editor: the preview worker renders through the same
// templates, so every handler stops it (and waits) before it changes a layer, even
// a weight, and restarts it afterwards. Structural changes edit the channel's
// template, then the template is made registered modules again and linked at the
// channel. Those rewraps never prune: a lone layer of weight 1 stays a weighted
// texture and a black layer stays, so the rows keep their indices.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/common/app_state.h"
#include "Interface/materials/bitmap_selection.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Interface/widgets/pointer_picking.h"
#include "Interface/materials/editor/procedural_selection.h"
#include "Interface/widgets/sheet_rows.h"
#include "Interface/widgets/sheet_swatches.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "modules/textures/layer_editing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

enum : int {
    lang_select_colour = 450,
    lang_delete_texture = 454,
    lang_add_colour = 455,
    lang_add_bitmap = 456,
    lang_add_procedural = 457,
    lang_clear = 458,
};

void* word_of(std::uint32_t word) { return reinterpret_cast<void*>(std::uintptr_t(word)); }
std::uint32_t word_from(FX::FXObject* sender) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    return window ? std::uint32_t(reinterpret_cast<std::uintptr_t>(window->getUserData())) : 0xFFFFFFFFu;
}

float max_of(const float (&c)[3]) { return std::max(c[0], std::max(c[1], c[2])); }

// "%u%%" of the shown weight, rounded half up.
FX::FXString percent_tip(float weight) {
    char text[32];
    std::snprintf(text, sizeof text, "%u%%", unsigned(std::floor(double(weight) * 100.0 + 0.5)));
    return text;
}

Oxel::BitmapLayerRecord record_of(const Oxel::BitmapInfo& info) {
    Oxel::BitmapLayerRecord layer;
    layer.color = info.color;
    layer.alpha = info.alpha;
    layer.float_bitmap = info.float_bitmap;
    return layer;
}

bool carries_images(const Oxel::BitmapInfo& info) {
    return !info.color.empty() || !info.alpha.empty() || !info.float_bitmap.empty() || !info.name.empty();
}

Oxel::Handle new_weighted_texture() {
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string("Weighted Texture"), Oxel::type_texture);
    Oxel::Object* made = index < 0 ? nullptr : linker.NewObject(index);
    return made ? Oxel::Handle::owning(made) : Oxel::Handle();
}

const x::texture* template_of(const Oxel::Handle& module) {
    const auto* t = dynamic_cast<const Oxel::Texture*>(module.get());
    return t ? t->GetConstTexture() : nullptr;
}

}  // namespace

// --- the sheet's channels ---

void dMaterialEditor::AddTextureChannel(const Oxel::Handle& owner, int page, const x::string& path,
                                        FX::FXComposite* grid) {
    const Oxel::Handle child = owner->GetChildByPath(path, Oxel::type_any);
    const int type = child.empty() ? 0 : child->GetModuleType();
    if (type != 0 && type != Oxel::type_texture) return;
    Oxel::Handle channel;
    const x::texture* part = type == Oxel::type_texture ? template_of(child) : nullptr;
    if (part && part->kind() == x::texture_kind::blended) {
        channel = child;
    } else {
        channel = new_weighted_texture();
        if (channel.empty()) return;
        if (part && part->kind() != 0) channel->SetChild(x::string(), child, Oxel::type_any);
        if (!owner->SetChild(path, channel, Oxel::type_texture)) return;
    }
    AddTextureLayerSection(owner, page, x::iconnector_cast<Oxel::Texture>(channel), nullptr, grid, path,
                           type == Oxel::type_texture ? x::iconnector_cast<Oxel::Texture>(child)
                                                      : x::iconnector<Oxel::Texture>());
}

void dMaterialEditor::AddTextureLayerSection(const Oxel::Handle& owner, int page,
                                             const x::iconnector<Oxel::Texture>& texture,
                                             x::iconnector<x::texture>* bareTexture, FX::FXComposite* grid,
                                             const x::string& name, const x::iconnector<Oxel::Texture>& linked) {
    LayerSection record;
    record.object = owner;
    record.texture = texture;
    record.name = name;
    record.bareTexture = bareTexture;
    std::uint32_t word = 0;
    if (!AppendRecord(sections[page], std::uint32_t(page), record, word)) return;
    const int index = int(UserDataIndex(word));
    // Headed by its channel (Diffuse, Specular ...), not by the module linked to it.
    auto* header = new FX::FXButton(grid, Oxel::ChannelOfPath(name).c_str(), nullptr, this, ID_LAYER_SECTION,
                                    FX::JUSTIFY_RIGHT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y | FX::LAYOUT_RIGHT,
                                    0, 0, 120, 0, 2, 2, 2, 2);
    header->setTextColor(FXRGB(180, 190, 210));
    header->setUserData(word_of(word));
    auto* frame = new FX::FXHorizontalFrame(grid, FX::LAYOUT_FILL_ROW, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2);
    LayerSection& section = sections[page][std::size_t(index)];
    section.headerButton = header;
    section.layerFrame = frame;
    AddTextureLayerRows(frame, owner, page, texture, bareTexture, linked, index);
}

x::texture* dMaterialEditor::section_template(LayerSection& section) {
    if (section.bareTexture) return section.bareTexture->get_or_create();
    return section.texture.get_or_create()->GetTexture();
}

void dMaterialEditor::AddTextureLayerRows(FX::FXComposite*, const Oxel::Handle&, int page,
                                          const x::iconnector<Oxel::Texture>&, x::iconnector<x::texture>*,
                                          const x::iconnector<Oxel::Texture>&, int sectionIndex) {
    if (page < 0 || page >= page_count || sectionIndex < 0 || std::size_t(sectionIndex) >= sections[page].size())
        return;
    LayerSection& section = sections[page][std::size_t(sectionIndex)];
    const unsigned count = Oxel::GetLayerCount(section_template(section));
    for (unsigned i = 0; i < count && i < max_section_layers; ++i) add_layer_row(section, page, sectionIndex, i);
}

bool dMaterialEditor::add_layer_row(LayerSection& section, int page, int sectionIndex, unsigned layer) {
    const x::texture* t = section_template(section);
    const int kind = Oxel::GetLayerType(t, layer);
    LayerRow row;
    std::uint32_t word = 0;
    if (kind == Oxel::layer_none) {
        // A record without widgets keeps the later rows at their layers' indices.
        AppendLayerRow(section, std::uint32_t(page), std::uint32_t(sectionIndex), row, word);
        return false;
    }
    static const FX::FXSelector messages[4][3] = {
        {ID_COLOR_LAYER_WEIGHT, ID_COLOR_LAYER_TEXT, ID_COLOR_LAYER},
        {ID_BITMAP_LAYER_WEIGHT, ID_BITMAP_LAYER_TEXT, ID_BITMAP_LAYER},
        {ID_PROCEDURAL_LAYER_WEIGHT, ID_PROCEDURAL_LAYER_TEXT, ID_PROCEDURAL_LAYER},
        {ID_COMPOSITE_LAYER_WEIGHT, ID_COMPOSITE_LAYER_TEXT, ID_COMPOSITE_LAYER},
    };
    const FX::FXSelector* ids = messages[std::min(kind, 3)];
    FX::FXComposite* frame = section.layerFrame;
    // The weights are edited through these, which stay hidden: the user sees only the
    // layer buttons.
    auto* dial = new FX::FXDial(frame, this, ids[0],
                                FX::DIAL_VERTICAL | FX::LAYOUT_CENTER_Y | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT,
                                0, 0, 0, 16, 0, 0, 0, 0);
    dial->setRange(0, 100);
    dial->setRevolutionIncrement(120);
    dial->setBackColor(FXRGB(143, 127, 79));
    dial->setHiliteColor(FXRGB(143, 127, 79));
    dial->setShadowColor(getBackColor());
    dial->setBorderColor(FXRGB(96, 96, 96));
    dial->hide();
    auto* text = new FX::FXTextField(frame, 6, this, ids[1],
                                     FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y, 0,
                                     0, 0, 0, 2, 2, 2, 2);
    text->hide();
    const bool nested = kind >= Oxel::layer_blended;
    const int side = SmallPreviewIcons ? 16 : 48;
    FX::FXIcon* icon = nullptr;
    FX::FXIcon* shown = nullptr;
    if (nested) {
        shown = icons[kind == Oxel::layer_blended ? icon_additive : kind == Oxel::layer_combined ? icon_mask
                                                                                                 : icon_synthesis];
    } else {
        icon = shown = new FX::FXIcon(getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, side, side);
    }
    const int button_side = nested ? 18 : side + 2;
    auto* button = new FX::FXButton(frame, "", shown, this, ids[2],
                                    FX::LAYOUT_CENTER_Y | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0, 0,
                                    button_side, button_side, 0, 0, 0, 0);
    float weight = 0.0f;
    switch (kind) {
        case Oxel::layer_constant: {
            float colour[3] = {0, 0, 0}, intensity = 0;
            if (Oxel::GetLayerColourIntensity(t, layer, colour, intensity)) {
                weight = max_of(colour);
                FillSwatch(button, x::rgb_triple{colour[0], colour[1], colour[2]});
            }
            break;
        }
        case Oxel::layer_bitmap: {
            Oxel::BitmapLayerRecord record;
            if (Oxel::GetBitmapLayerAt(t, layer, record, weight)) FillSwatch(button, record);
            break;
        }
        case Oxel::layer_procedural: {
            const x::ProceduralTexture* p = Oxel::GetProceduralLayer(t, layer, weight);
            ProceduralTextureIcon(icon, p);
            break;
        }
        default: weight = Oxel::GetLayerWeight(t, layer);
    }
    dial->setValue(int(weight * 100.0f));
    text->setText(RealRowText(weight).c_str());
    // The button is all the user sees of the layer: its tip tells the weight.
    button->setTipText(percent_tip(weight));
    row = {dial, text, button, icon};
    if (!AppendLayerRow(section, std::uint32_t(page), std::uint32_t(sectionIndex), row, word)) {
        destroy_layer_row(row);
        return false;
    }
    dial->setUserData(word_of(word));
    text->setUserData(word_of(word));
    button->setUserData(word_of(word));
    return true;
}

void dMaterialEditor::destroy_layer_row(LayerRow& row) {
    delete row.dial;
    delete row.text;
    delete row.button;
    delete row.icon;
    row = LayerRow();
}

void dMaterialEditor::compact_layer_rows(LayerSection& section, int page, int sectionIndex) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < section.layers.size(); ++i) {
        const LayerRow row = section.layers[i];
        if (!row.dial && !row.text && !row.button) continue;
        const std::uint32_t word = LayerUserData(std::uint32_t(page), std::uint32_t(kept), std::uint32_t(sectionIndex));
        if (row.dial) row.dial->setUserData(word_of(word));
        if (row.text) row.text->setUserData(word_of(word));
        if (row.button) row.button->setUserData(word_of(word));
        section.layers[kept++] = row;
    }
    // Records of layers of no known kind have no widgets: they go too, as the
    // compaction has no way to tell them from emptied ones.
    section.layers.erase(kept, section.layers.size() - kept);
    if (section.layerFrame) section.layerFrame->recalc();
}

void dMaterialEditor::RebuildSectionRows(int page, int sectionIndex) {
    if (page < 0 || page >= page_count || sectionIndex < 0 || std::size_t(sectionIndex) >= sections[page].size())
        return;
    LayerSection& section = sections[page][std::size_t(sectionIndex)];
    for (std::size_t i = 0; i < section.layers.size(); ++i) destroy_layer_row(section.layers[i]);
    section.layers = x::array<LayerRow>();
    AddTextureLayerRows(section.layerFrame, section.object, page, section.texture, nullptr, section.texture,
                        sectionIndex);
    for (std::size_t i = 0; i < section.layers.size(); ++i) {
        LayerRow& row = section.layers[i];
        if (!section.layerFrame || !section.layerFrame->id()) break;
        if (row.icon) row.icon->create();
        if (row.dial) row.dial->create();
        if (row.text) row.text->create();
        if (row.button) row.button->create();
    }
    if (section.layerFrame) section.layerFrame->recalc();
}

bool dMaterialEditor::RemoveLayerRow(int page, int sectionIndex, int layer) {
    LayerSection& section = sections[page][std::size_t(sectionIndex)];
    if (layer < 0 || !Oxel::RemoveChildTextureAt(section_template(section), std::size_t(layer))) return false;
    if (std::size_t(layer) < section.layers.size()) destroy_layer_row(section.layers[std::size_t(layer)]);
    compact_layer_rows(section, page, sectionIndex);
    return true;
}

// --- selection and the texture tree ---

void dMaterialEditor::SelectTextureSection(int page, int sectionIndex, bool rewrap) {
    if (page < 0 || page >= page_count || sectionIndex < 0 || std::size_t(sectionIndex) >= sections[page].size())
        return;
    const FX::FXColor base = getApp()->getBaseColor();
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = 0; i < sections[p].size(); ++i)
            if (sections[p][i].headerButton) sections[p][i].headerButton->setBackColor(base);
    LayerSection& section = sections[page][std::size_t(sectionIndex)];
    if (section.headerButton) section.headerButton->setBackColor(FXRGB(60, 90, 50));
    if (rewrap) {
        const x::iconnector<Oxel::Texture> made =
            Oxel::WrapTextureModules(*section_template(section), GlobalKernel.GetLinker(), false);
        if (!made.empty()) {
            if (section.object.empty()) section.object = Oxel::Handle::owning(new Oxel::Object);
            section.object->SetChild(section.name, made, Oxel::type_texture);
            section.texture = made;
        }
    }
    editedTexture = section.texture;
    currentSectionPage = page;
    currentSectionIndex = sectionIndex;
    SetTexture(editedTexture);
}

void dMaterialEditor::SetTexture(const x::iconnector<Oxel::Texture>& texture) {
    if (!textureTree) return;
    textureTree->clearItems(false);
    if (mode == texture_mode) editedTexture = texture;
    if (!texture.empty()) FillTextureTree(texture, nullptr);
    if (FX::FXTreeItem* first = textureTree->getFirstItem()) {
        textureTree->setCurrentItem(first, false);
        textureTree->selectItem(first, false);
    }
    ShowTextureTreeItem();
    textureTree->recalc();
}

void dMaterialEditor::FillTextureTree(const x::iconnector<Oxel::Texture>& texture, FX::FXTreeItem* parent) {
    // Layers never hold the texture above them (the weighted texture refuses such a
    // link), but the depth is bounded all the same.
    int depth = 0;
    for (FX::FXTreeItem* up = parent; up; up = up->getParent()) ++depth;
    if (depth > 64) return;
    FX::FXTreeItem* item = textureTree->appendItem(parent, "", nullptr, nullptr, texture.block(), false);
    const x::texture* t = template_of(texture);
    if (!t) return;
    FX::FXIcon* icon = nullptr;
    const int side = SmallPreviewIcons ? 16 : 48;
    const int kind = t->kind();
    const auto copy_of = [&](Icon which) { return CopyIconScaled(icons[which], getApp(), 16, 16); };
    if (kind == x::texture_kind::blended) icon = copy_of(icon_additive);
    else if (kind == x::texture_kind::combined) icon = copy_of(icon_mask);
    else if (kind == x::texture_kind::synthesis) icon = copy_of(icon_synthesis);
    else if (t->is_procedural() || kind == 1 || kind == 2 || kind == 3) {
        icon = new FX::FXIcon(getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, side, side);
        if (t->is_procedural()) ProceduralTextureIcon(icon, t);
        else FillIconFromTexture(icon, t, 1.0f);
    }
    if (icon) {
        if (textureTree->id()) icon->create();
        textureTree->setItemOpenIcon(item, icon, true);
        textureTree->setItemClosedIcon(item, icon, false);
    }
    if (kind == x::texture_kind::blended || kind == x::texture_kind::combined || kind == x::texture_kind::synthesis)
        for (unsigned i = 0; i < texture->GetChildCount(); ++i)
            FillTextureTree(x::iconnector_cast<Oxel::Texture>(texture->GetChild(i)), item);
    textureTree->expandTree(item, false);
}

void dMaterialEditor::ShowTextureTreeItem() {
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    const x::iconnector<Oxel::Texture> module =
        item ? x::iconnector<Oxel::Texture>::from_block(static_cast<x::connector_block*>(item->getData()))
             : x::iconnector<Oxel::Texture>();
    // Building the page may link weighted textures at the module's texture links.
    const bool running = PreviewRunning;
    if (running) StopPreview();
    BuildParameterSheet(module, 3, true, true);
    RefreshTexturePreview();
    if (running) RestartPreview(-1);
}

void dMaterialEditor::RefreshTexturePreview() {
    if (!texturePreviewImage || !textureTree) return;
    FX::FXTreeItem* item = textureTree->getCurrentItem();
    if (!item) return;
    const x::iconnector<Oxel::Texture> module =
        x::iconnector<Oxel::Texture>::from_block(static_cast<x::connector_block*>(item->getData()));
    FillIconFromTexture(texturePreviewImage, template_of(module), 1.0f);
    if (texturePreviewImage->id()) texturePreviewImage->render();
    if (texturePreviewView) texturePreviewView->update();
}

long dMaterialEditor::onChgTextureTree(FX::FXObject*, FX::FXSelector, void*) {
    if (!textureTree || !textureTree->getCurrentItem()) return 0;
    ShowTextureTreeItem();
    return 1;
}

// --- the section handlers ---

// The section of a layer row's control, only when the layer has its row.
LayerSection* dMaterialEditor::layer_section_of(FX::FXObject* sender, int& page, int& section, int& layer) {
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s || layer < 0 || std::size_t(layer) >= s->layers.size()) return nullptr;
    return s->layers[std::size_t(layer)].button ? s : nullptr;
}

LayerSection* dMaterialEditor::section_of(FX::FXObject* sender, int& page, int& section, int& layer) {
    const std::uint32_t word = word_from(sender);
    page = int(UserDataPage(word));
    section = int(UserDataIndex(word));
    layer = int(UserDataLayer(word));
    if (page >= page_count || std::size_t(section) >= sections[page].size()) return nullptr;
    return &sections[page][std::size_t(section)];
}

void dMaterialEditor::layers_changed(int page, int section) {
    SelectTextureSection(page, section, true);
    RestartPreview(page);
}

long dMaterialEditor::onCmdLayerSection(FX::FXObject* sender, FX::FXSelector, void*) {
    int page, section, layer;
    if (!section_of(sender, page, section, layer)) return 0;
    SelectTextureSection(page, section, false);
    return 1;
}

void dMaterialEditor::close_posted_menu() {
    if (!postedMenu) return;
    if (getApp()->getModalWindow() == postedMenu) getApp()->stopModal(postedMenu, 0);
    delete postedMenu;
    postedMenu = nullptr;
}

FX::FXMenuPane* dMaterialEditor::open_menu_pane() {
    close_posted_menu();
    postedMenu = new FX::FXMenuPane(this);
    return postedMenu;
}

void dMaterialEditor::run_menu(FX::FXMenuPane* pane) {
    FX::FXint x = 0, y = 0;
    FX::FXuint buttons = 0;
    getRoot()->getCursorPosition(x, y, buttons);
    pane->create();
    pane->popup(nullptr, x, y);
    getApp()->runModalWhileShown(pane);
}

namespace {

FX::FXButton* menu_button(FX::FXComposite* row, FX::FXIcon* icon, const char* tip, FX::FXObject* target,
                          FX::FXSelector id, std::uint32_t word) {
    auto* b = new FX::FXButton(row, "", icon, target, id, FX::FRAME_LINE | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT,
                               0, 0, 20, 20, 2, 2, 2, 2);
    b->setTipText(tip);
    b->setUserData(word_of(word));
    return b;
}

}  // namespace

long dMaterialEditor::onRightBtnPressLayerSection(FX::FXObject* sender, FX::FXSelector, void*) {
    int page, section, layer;
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s) return 0;
    const std::uint32_t word = word_from(sender);
    FX::FXMenuPane* pane = open_menu_pane();
    auto* row = new FX::FXHorizontalFrame(pane, FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    menu_button(row, icons[icon_add_color], GetLanguageString(lang_add_colour), this, ID_ADD_COLOR_LAYER, word);
    menu_button(row, icons[icon_add_bitmap], GetLanguageString(lang_add_bitmap), this, ID_ADD_BITMAP_LAYER, word);
    menu_button(row, icons[icon_add_procedural], GetLanguageString(lang_add_procedural), this,
                ID_ADD_PROCEDURAL_LAYER, word);
    new FX::FXVerticalSeparator(row, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_Y);
    FX::FXButton* clear = menu_button(row, icons[icon_delete], GetLanguageString(lang_clear), this, ID_CLEAR_LAYERS, word);
    if (Oxel::GetLayerCount(section_template(*s)) == 0) clear->disable();
    run_menu(pane);
    return 1;
}

long dMaterialEditor::onRightBtnPressLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    int page, section, layer;
    if (!section_of(sender, page, section, layer)) return 0;
    FX::FXMenuPane* pane = open_menu_pane();
    auto* column = new FX::FXVerticalFrame(pane, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* row = new FX::FXHorizontalFrame(column, FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    menu_button(row, icons[icon_delete], GetLanguageString(lang_delete_texture), this, ID_DELETE_LAYER,
                word_from(sender));
    run_menu(pane);
    return 1;
}

long dMaterialEditor::onCmdAddColorLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    int page, section, layer;
    if (!section_of(sender, page, section, layer)) return 0;
    FX::FXColorDialog dialog(this, GetLanguageString(lang_select_colour));
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXColor c = dialog.getRGBA();
    StopPreview();
    if (PreviewRunning) return 0;
    LayerSection& s = sections[page][std::size_t(section)];
    const long at = Oxel::AddColorChild(
        section_template(s), x::shading_color(FXREDVAL(c) / 255.0f, FXGREENVAL(c) / 255.0f, FXBLUEVAL(c) / 255.0f),
        1.0f);
    if (at < 0) return 0;
    RebuildSectionRows(page, section);
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdAddBitmapLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    int page, section, layer;
    if (!section_of(sender, page, section, layer)) return 0;
    dBitmapSelection picker(this, &savedActiveScene);
    if (!picker.execute(FX::PLACEMENT_CURSOR)) return 0;
    const Oxel::BitmapInfo chosen = picker.GetSelectedBitmap();
    if (!carries_images(chosen)) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    LayerSection& s = sections[page][std::size_t(section)];
    if (Oxel::AddBitmapChild(section_template(s), record_of(chosen), 1.0f) < 0) return 0;
    RebuildSectionRows(page, section);
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdAddProceduralLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    int page, section, layer;
    if (!section_of(sender, page, section, layer)) return 0;
    dProceduralSelection picker(this);
    if (!picker.execute(FX::PLACEMENT_OWNER)) return 0;
    const x::iconnector<x::texture> chosen = dProceduralSelection::GetSelection(picker);
    if (chosen.empty()) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    LayerSection& s = sections[page][std::size_t(section)];
    const long at = Oxel::AddChildTexture(section_template(s), chosen, 1.0f);
    if (at < 0) return 0;
    RebuildSectionRows(page, section);
    LayerSection& now = sections[page][std::size_t(section)];
    if (std::size_t(at) < now.layers.size() && now.layers[std::size_t(at)].icon &&
        picker.GetSelectionIcon(now.layers[std::size_t(at)].icon)) {
        if (now.layers[std::size_t(at)].icon->id()) now.layers[std::size_t(at)].icon->render();
        now.layers[std::size_t(at)].button->update();
    }
    layers_changed(page, section);
    return 1;
}

// A procedural layer's button: the texture picked replaces the layer (its weight
// kept from the row's text, 0 read as 1); nothing picked removes it.
long dMaterialEditor::onCmdProceduralLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    int page, section, layer;
    LayerSection* s = layer_section_of(sender, page, section, layer);
    if (!s) return 0;
    dProceduralSelection picker(this);
    if (!picker.execute(FX::PLACEMENT_OWNER)) return 0;
    const x::iconnector<x::texture> chosen = dProceduralSelection::GetSelection(picker);
    s = &sections[page][std::size_t(section)];
    LayerRow& row = s->layers[std::size_t(layer)];
    float weight = ReadRealRowText(row.text->getText().text());
    if (weight == 0.0f) weight = 1.0f;
    StopPreview();
    if (PreviewRunning) return 0;
    if (chosen.empty()) {
        if (!RemoveLayerRow(page, section, layer)) return 0;
    } else {
        if (!Oxel::SetChildTexture(section_template(*s), std::size_t(layer), chosen, weight)) return 0;
        row.dial->setValue(int(weight * 100.0f), false);
        row.text->setText(RealRowText(weight).c_str(), false);
        row.button->setTipText(percent_tip(weight));
        if (row.icon && picker.GetSelectionIcon(row.icon)) {
            if (row.icon->id()) row.icon->render();
            row.button->update();
        }
    }
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdDeleteLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    int page, section, layer;
    if (!section_of(sender, page, section, layer)) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    if (!RemoveLayerRow(page, section, layer)) return 0;
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdClearLayers(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    int page, section, layer;
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    if (Oxel::ClearChildren(section_template(*s)) > 0) {
        for (std::size_t i = 0; i < s->layers.size(); ++i) destroy_layer_row(s->layers[i]);
        s->layers = x::array<LayerRow>();
        if (s->layerFrame) s->layerFrame->recalc();
    }
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdRemoveLayersOfKind(FX::FXObject* sender, FX::FXSelector selector, void*) {
    int page, section, layer;
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    x::array<int> removed;
    x::texture* t = section_template(*s);
    const FX::FXSelector id = FXSELID(selector);
    const unsigned n = id == ID_REMOVE_COLOR_LAYERS    ? Oxel::RemoveColorChildren(t, &removed)
                       : id == ID_REMOVE_BITMAP_LAYERS ? Oxel::RemoveBitmapChildren(t, &removed)
                                                       : Oxel::RemoveProceduralChildren(t, &removed);
    if (n > 0) {
        for (std::size_t i = 0; i < removed.size(); ++i)
            if (removed[i] >= 0 && std::size_t(removed[i]) < s->layers.size())
                destroy_layer_row(s->layers[std::size_t(removed[i])]);
        compact_layer_rows(*s, page, section);
    }
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdColorLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    int page, section, layer;
    LayerSection* s = layer_section_of(sender, page, section, layer);
    if (!s) return 0;
    float colour[3] = {0, 0, 0}, weight = 0;
    if (!Oxel::GetLayerColourIntensity(section_template(*s), unsigned(layer), colour, weight)) return 0;
    x::rgb_triple picked;
    if (!PickSwatchColour(this, GetLanguageString(lang_select_colour),
                          x::rgb_triple{colour[0] * weight, colour[1] * weight, colour[2] * weight}, picked))
        return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    s = &sections[page][std::size_t(section)];
    x::texture* t = section_template(*s);
    if (picked.red == 0 && picked.green == 0 && picked.blue == 0) {
        if (!RemoveLayerRow(page, section, layer)) return 0;
    } else {
        if (!Oxel::SetColorChild(t, std::size_t(layer), x::shading_color(picked.red, picked.green, picked.blue), 1.0f))
            return 0;
        LayerRow& row = s->layers[std::size_t(layer)];
        const float shown = std::max(picked.red, std::max(picked.green, picked.blue));
        row.dial->setValue(int(shown * 100.0f), false);
        row.text->setText(RealRowText(shown).c_str(), false);
        FillSwatch(row.button, picked);
        row.button->setTipText(percent_tip(shown));
    }
    layers_changed(page, section);
    return 1;
}

long dMaterialEditor::onCmdBitmapLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    int page, section, layer;
    LayerSection* s = layer_section_of(sender, page, section, layer);
    if (!s) return 0;
    dBitmapSelection picker(this, &savedActiveScene);
    if (!picker.execute(FX::PLACEMENT_CURSOR)) return 0;
    const Oxel::BitmapInfo chosen = picker.GetSelectedBitmap();
    s = &sections[page][std::size_t(section)];
    LayerRow& row = s->layers[std::size_t(layer)];
    float weight = ReadRealRowText(row.text->getText().text());
    if (weight == 0.0f) weight = 1.0f;
    StopPreview();
    if (PreviewRunning) return 0;
    if (!carries_images(chosen)) {
        if (!RemoveLayerRow(page, section, layer)) return 0;
    } else {
        const Oxel::BitmapLayerRecord record = record_of(chosen);
        if (!Oxel::SetBitmapChild(section_template(*s), std::size_t(layer), record, weight)) return 0;
        FillSwatch(row.button, record);
        row.dial->setValue(int(weight * 100.0f), false);
        row.text->setText(RealRowText(weight).c_str(), false);
        row.button->setTipText(percent_tip(weight));
    }
    layers_changed(page, section);
    return 1;
}

// Kind 0 colour, 1 bitmap, 2 procedural. The weights change the template in place;
// the preview is stopped first all the same.
long dMaterialEditor::layer_weight(FX::FXObject* sender, int kind, bool fromText, bool restart) {
    int page, section, layer;
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s || std::size_t(layer) >= s->layers.size()) return 0;
    LayerRow& row = s->layers[std::size_t(layer)];
    if (!row.dial || !row.text) return 0;
    const float value =
        fromText ? ReadRealRowText(row.text->getText().text()) : float(double(row.dial->getValue()) * 0.01);
    StopPreview();
    if (PreviewRunning) return 0;
    x::texture* t = section_template(*s);
    bool written = false;
    if (kind == 0 && !fromText) {
        float c[3] = {0, 0, 0}, w = 0;
        if (Oxel::GetLayerColourIntensity(t, unsigned(layer), c, w)) {
            const float m = std::max(c[0] * w, std::max(c[1] * w, c[2] * w));
            const x::shading_color next = m > 0 ? x::shading_color(c[0] * w * value / m, c[1] * w * value / m,
                                                                   c[2] * w * value / m)
                                                : x::shading_color(value, value, value);
            written = Oxel::SetColorChild(t, std::size_t(layer), next, 1.0f);
            if (written) FillSwatch(row.button, x::rgb_triple{next.r, next.g, next.b});
        }
    } else if (kind == 0) {
        float c[3] = {0, 0, 0}, w = 0;
        Oxel::GetColourIntensityOrBlack(t, c, w);
        const float m = std::max(c[0] * w, std::max(c[1] * w, c[2] * w));
        const x::shading_color next = m > 0 ? x::shading_color(c[0] * w * value / m, c[1] * w * value / m,
                                                               c[2] * w * value / m)
                                            : x::shading_color(value, value, value);
        written = Oxel::SetBlendedColorLayer(t, next, 1.0f);
        if (written) FillSwatch(row.button, x::rgb_triple{next.r, next.g, next.b});
    } else if (kind == 1) {
        Oxel::BitmapLayerRecord record;
        float w = 0;
        Oxel::GetBitmapLayer(t, record, w);
        written = Oxel::SetBlendedBitmapLayer(t, record, value);
    } else {
        written = Oxel::SetProceduralLayerWeight(t, value);
    }
    if (!written) return 0;
    if (fromText) row.dial->setValue(int(value * 100.0f), false);
    else row.text->setText(RealRowText(value).c_str(), false);
    row.button->setTipText(percent_tip(value));
    if (restart) RestartPreview(fromText ? page : -1);
    return 1;
}

// A weight typed is taken while it is typed when the whole text is a number; on Enter
// or when the field is left, a text that is none shows the weight in force again.
long dMaterialEditor::layer_text(FX::FXObject* sender, FX::FXSelector selector, int kind) {
    int page, section, layer;
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s || std::size_t(layer) >= s->layers.size()) return 0;
    LayerRow& row = s->layers[std::size_t(layer)];
    if (!row.dial || !row.text) return 0;
    float value = 0;
    if (ReadTypedRealText(row.text->getText().text(), value)) return layer_weight(sender, kind, true, true);
    if (FXSELTYPE(selector) == FX::SEL_COMMAND)
        row.text->setText(RealRowText(float(double(row.dial->getValue()) * 0.01)).c_str(), false);
    return 1;
}

long dMaterialEditor::onChgColorLayerWeight(FX::FXObject* s, FX::FXSelector, void*) { return layer_weight(s, 0, false, false); }
long dMaterialEditor::onCmdColorLayerWeight(FX::FXObject* s, FX::FXSelector, void*) { return layer_weight(s, 0, false, true); }
long dMaterialEditor::onChgColorLayerText(FX::FXObject* s, FX::FXSelector sel, void*) { return layer_text(s, sel, 0); }
long dMaterialEditor::onChgBitmapLayerWeight(FX::FXObject* s, FX::FXSelector, void*) { return layer_weight(s, 1, false, false); }
long dMaterialEditor::onCmdBitmapLayerWeight(FX::FXObject* s, FX::FXSelector, void*) { return layer_weight(s, 1, false, true); }
long dMaterialEditor::onChgBitmapLayerText(FX::FXObject* s, FX::FXSelector sel, void*) { return layer_text(s, sel, 1); }
long dMaterialEditor::onChgProceduralLayerWeight(FX::FXObject* s, FX::FXSelector, void*) { return layer_weight(s, 2, false, false); }
long dMaterialEditor::onCmdProceduralLayerWeight(FX::FXObject* s, FX::FXSelector, void*) { return layer_weight(s, 2, false, true); }
long dMaterialEditor::onChgProceduralLayerText(FX::FXObject* s, FX::FXSelector sel, void*) { return layer_text(s, sel, 2); }

// A section's detail panel: shown, it is hidden; hidden, it is filled anew with the
// parameters of the channel's bitmap (84) or procedural (85) layer and shown. Only
// sections given a panel have one; the channel sections built here have none.
long dMaterialEditor::onCmdToggleSection(FX::FXObject* sender, FX::FXSelector selector, void*) {
    int page, section, layer;
    LayerSection* s = section_of(sender, page, section, layer);
    if (!s || !s->subPanel) return 0;
    if (s->subPanel->shown()) {
        s->subPanel->hide();
    } else {
        while (s->subPanel->getFirst()) delete s->subPanel->getFirst();
        s->subPanel->show();
        StopPreview();
        if (PreviewRunning) return 0;
        s->texture.get_or_create();
        if (const x::texture* part = s->texture->GetConstTexture()) {
            const x::iconnector<Oxel::Texture> made = Oxel::WrapTextureModules(*part, GlobalKernel.GetLinker(), false);
            if (!made.empty()) s->texture = made;
        }
        const bool bitmaps = FXSELID(selector) == ID_TOGGLE_SECTION;
        const auto fits = [bitmaps](const x::texture* t) {
            return t && (bitmaps ? t->kind() == x::texture_kind::bitmap : Oxel::AsProceduralTexture(t) != nullptr);
        };
        Oxel::Handle shown = s->texture;
        if (!fits(s->texture->GetConstTexture()))
            for (unsigned i = 0; i < s->texture->GetChildCount(); ++i) {
                const Oxel::Handle child = s->texture->GetChild(i);
                if (!child.empty() && child->GetModuleType() == Oxel::type_texture && fits(template_of(child))) {
                    shown = child;
                    break;
                }
            }
        BuildParameterSheet(shown, page, false, false, s->subPanel);
    }
    if (pageContent[page]) pageContent[page]->recalc();
    return 0;
}

// --- the texture tree's menu and edits ---

namespace {

bool is_layer_texture(const x::texture* t) {
    const int kind = t ? t->kind() : 0;
    return kind == x::texture_kind::blended || kind == x::texture_kind::combined || kind == x::texture_kind::synthesis;
}

x::iconnector<Oxel::Texture> item_module(FX::FXTreeItem* item) {
    return item ? x::iconnector<Oxel::Texture>::from_block(static_cast<x::connector_block*>(item->getData()))
                : x::iconnector<Oxel::Texture>();
}

}  // namespace

long dMaterialEditor::onRightBtnPressTextureTree(FX::FXObject*, FX::FXSelector, void*) {
    if (!textureTree) return 0;
    if (FX::FXTreeItem* picked = PickTreeItemUnderPointer(textureTree)) {
        textureTree->setCurrentItem(picked, false);
        textureTree->selectItem(picked, false);
        ShowTextureTreeItem();
    }
    FX::FXTreeItem* item = textureTree->getCurrentItem();
    if (!item) return 0;
    const bool layered = is_layer_texture(template_of(item_module(item)));
    FX::FXMenuPane* pane = open_menu_pane();
    auto* column = new FX::FXVerticalFrame(pane, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const auto row = [&] { return new FX::FXHorizontalFrame(column, FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4); };
    const auto button = [&](FX::FXComposite* r, Icon icon, int tip, FX::FXSelector id) {
        return menu_button(r, icons[icon], GetLanguageString(tip), this, id, 0);
    };
    if (layered) {
        FX::FXComposite* adds = row();
        button(adds, icon_add_color, lang_add_colour, ID_ADD_COLOR_TEXTURE);
        button(adds, icon_add_bitmap, lang_add_bitmap, ID_ADD_BITMAP_TEXTURE);
        button(adds, icon_add_procedural, lang_add_procedural, ID_ADD_PROCEDURAL_TEXTURE);
        new FX::FXHorizontalSeparator(column, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);
        FX::FXComposite* layers = row();
        button(layers, icon_additive, 464, ID_ADD_ADDITIVE_LAYER);
        button(layers, icon_mask, 465, ID_ADD_MASK_LAYER);
        button(layers, icon_synthesis, 466, ID_ADD_SYNTHESIS_LAYER);
        new FX::FXHorizontalSeparator(column, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);
    }
    FX::FXComposite* edits = row();
    button(edits, icon_copy, 467, ID_COPY_TEXTURE);
    FX::FXButton* paste = button(edits, icon_paste, 468, ID_PASTE_TEXTURE);
    FX::FXButton* remove = button(edits, icon_delete, lang_delete_texture, ID_DELETE_TEXTURE);
    if (textureClipboard.empty() || !layered) paste->disable();
    if (!item->getParent()) remove->disable();
    run_menu(pane);
    return 1;
}

void dMaterialEditor::CommitTextureTreeEdit() {
    const x::texture* t = template_of(editedTexture);
    const x::iconnector<Oxel::Texture> made =
        t ? Oxel::WrapTextureModules(*t, GlobalKernel.GetLinker(), false) : x::iconnector<Oxel::Texture>();
    if (!made.empty()) editedTexture = made;
    const int page = currentSectionPage, index = currentSectionIndex;
    // The selected section may be gone with a rebuilt page: then nothing is linked.
    const bool linked = mode == material_mode && page >= 0 && page < page_count && index >= 0 &&
                        std::size_t(index) < sections[page].size();
    if (linked && !made.empty()) {
        LayerSection& s = sections[page][std::size_t(index)];
        if (s.object.empty()) s.object = Oxel::Handle::owning(new Oxel::Object);
        s.object->SetChild(s.name, made, Oxel::type_texture);
        s.texture = made;
    }
    SetTexture(editedTexture);
    if (linked) RebuildSectionRows(page, index);
    RefreshTexturePreview();
    RestartPreview(-1);
}

long dMaterialEditor::onCmdAddLayerTexture(FX::FXObject*, FX::FXSelector selector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    if (!item) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    x::texture* t = item_module(item).get_or_create()->GetTexture();
    const FX::FXSelector id = FXSELID(selector);
    const long at = id == ID_ADD_ADDITIVE_LAYER ? Oxel::AddBlendedChild(t, 1.0f)
                    : id == ID_ADD_MASK_LAYER   ? Oxel::AddCombinedChild(t, 1.0f)
                                                : Oxel::AddSynthesisChild(t, 1.0f);
    if (at < 0) return 0;
    CommitTextureTreeEdit();
    return 1;
}

long dMaterialEditor::onCmdAddColorTexture(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    if (!item) return 0;
    FX::FXColorDialog dialog(this, GetLanguageString(lang_select_colour));
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXColor c = dialog.getRGBA();
    StopPreview();
    if (PreviewRunning) return 0;
    x::texture* t = item_module(item).get_or_create()->GetTexture();
    if (Oxel::AddColorChild(t, x::shading_color(FXREDVAL(c) / 255.0f, FXGREENVAL(c) / 255.0f, FXBLUEVAL(c) / 255.0f),
                            1.0f) < 0)
        return 0;
    CommitTextureTreeEdit();
    return 1;
}

long dMaterialEditor::onCmdAddBitmapTexture(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    if (!item) return 0;
    dBitmapSelection picker(this, &savedActiveScene);
    if (!picker.execute(FX::PLACEMENT_CURSOR)) return 0;
    const Oxel::BitmapInfo chosen = picker.GetSelectedBitmap();
    if (!carries_images(chosen)) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    if (Oxel::AddBitmapChild(item_module(item).get_or_create()->GetTexture(), record_of(chosen), 1.0f) < 0) return 0;
    CommitTextureTreeEdit();
    return 1;
}

long dMaterialEditor::onCmdAddProceduralTexture(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    if (!item) return 0;
    dProceduralSelection picker(this);
    if (!picker.execute(FX::PLACEMENT_OWNER)) return 0;
    const x::iconnector<x::texture> chosen = dProceduralSelection::GetSelection(picker);
    if (chosen.empty()) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    if (Oxel::AddChildTexture(item_module(item).get_or_create()->GetTexture(), chosen, 1.0f) < 0) return 0;
    CommitTextureTreeEdit();
    return 1;
}

// The clipboard holds a deep copy: later edits of the copied texture do not reach it.
long dMaterialEditor::onCmdCopyTexture(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    const x::texture* t = template_of(item_module(item));
    if (!t) return 0;
    const x::iconnector<Oxel::Texture> copy = Oxel::WrapTextureModules(*t, GlobalKernel.GetLinker(), false);
    if (copy.empty()) return 0;
    textureClipboard = copy;
    clipboardSource = item_module(item);
    return 1;
}

// Each paste links a fresh copy of the clipboard. A paste into the copied texture
// itself or one of its layers is refused: a texture never goes below itself.
long dMaterialEditor::onCmdPasteTexture(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    const x::iconnector<Oxel::Texture> target = item_module(item);
    const x::texture* source = template_of(textureClipboard);
    if (!item || !source || !is_layer_texture(template_of(target))) return 0;
    for (FX::FXTreeItem* up = item; up; up = up->getParent())
        if (!clipboardSource.empty() && up->getData() == clipboardSource.block()) return 0;
    const x::iconnector<Oxel::Texture> copy = Oxel::WrapTextureModules(*source, GlobalKernel.GetLinker(), false);
    if (copy.empty()) return 0;
    StopPreview();
    if (PreviewRunning || !target->SetChild(x::string(), copy, Oxel::type_any)) return 0;
    CommitTextureTreeEdit();
    return 1;
}

long dMaterialEditor::onCmdDeleteTexture(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    if (!item || !item->getParent()) return 0;
    const x::texture* t = template_of(item_module(item));
    StopPreview();
    if (PreviewRunning) return 0;
    if (Oxel::RemoveChildTexture(item_module(item->getParent()).get_or_create()->GetTexture(), t) < 0) return 0;
    CommitTextureTreeEdit();
    return 1;
}

// A procedural, colour or bitmap item is edited in place; an empty procedural or
// bitmap pick deletes it.
long dMaterialEditor::onDblClickTextureTree(FX::FXObject*, FX::FXSelector, void*) {
    FX::FXTreeItem* item = textureTree ? textureTree->getCurrentItem() : nullptr;
    if (!item) return 1;
    x::texture* t = item_module(item).get_or_create()->GetTexture();
    if (!t) return 1;
    if (t->is_procedural()) {
        dProceduralSelection picker(this);
        if (!picker.execute(FX::PLACEMENT_OWNER)) return 1;
        const x::iconnector<x::texture> chosen = dProceduralSelection::GetSelection(picker);
        StopPreview();
        if (PreviewRunning || !item->getParent()) return 1;
        x::texture* parent = item_module(item->getParent()).get_or_create()->GetTexture();
        const bool done = chosen.empty() ? Oxel::RemoveChildTexture(parent, t) >= 0
                                         : Oxel::ReplaceChildTexture(parent, t, chosen);
        if (done) CommitTextureTreeEdit();
    } else if (t->kind() == x::texture_kind::constant) {
        const x::shading_color c = static_cast<const x::ConstantTexture*>(t)->color;
        x::rgb_triple picked;
        if (!PickSwatchColour(this, GetLanguageString(lang_select_colour), x::rgb_triple{c.r, c.g, c.b}, picked))
            return 1;
        StopPreview();
        if (PreviewRunning) return 1;
        if (Oxel::SetColorChild(t, 0, x::shading_color(picked.red, picked.green, picked.blue), 1.0f))
            CommitTextureTreeEdit();
    } else if (t->kind() == x::texture_kind::bitmap) {
        dBitmapSelection picker(this, &savedActiveScene);
        if (!picker.execute(FX::PLACEMENT_CURSOR)) return 1;
        const Oxel::BitmapInfo chosen = picker.GetSelectedBitmap();
        StopPreview();
        if (PreviewRunning) return 1;
        const bool done =
            carries_images(chosen)
                ? Oxel::SetBitmapChild(t, 0, record_of(chosen), 1.0f)
                : item->getParent() &&
                      Oxel::RemoveChildTexture(item_module(item->getParent()).get_or_create()->GetTexture(), t) >= 0;
        if (done) CommitTextureTreeEdit();
    }
    return 1;
}
