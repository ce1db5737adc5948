// The material editor's property sheet: one group box per parameter group of an
// object, one row per parameter fitted to its value type, and the handlers that
// write every edit into the object at once. Every handler stops the preview before
// it writes (the worker renders through the same modules) and restarts it once the
// write was taken.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/common/app_state.h"
#include "Interface/materials/bitmap_selection.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/common/language.h"
#include "Interface/widgets/sheet_rows.h"
#include "Interface/widgets/sheet_swatches.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/kernel/kernel.h"

#include <cstdint>
#include <string>

namespace {

enum : int { lang_select_colour = 450 };

const FX::FXColor value_colour = FXRGB(200, 160, 80);

// Goes through uintptr_t so that the 32-bit word fits a pointer of any width; row_of undoes the
// same two casts.
void* word_of(std::uint32_t word) { return reinterpret_cast<void*>(std::uintptr_t(word)); }

// The row's label in the grid's first column, with the parameter's help as its tip
// (none for the picture rows, whose button carries it).
void add_label(FX::FXComposite* grid, const x::string& path, bool centred, const x::string& help) {
    auto* label = new FX::FXLabel(grid, Oxel::PathLeaf(path).c_str(), nullptr,
                                  FX::JUSTIFY_RIGHT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_RIGHT |
                                      (centred ? FX::LAYOUT_CENTER_Y : 0),
                                  0, 0, 120, 0, 2, 2, 2, 2);
    label->setTipText(help.c_str());
}

// Packs several controls into one grid cell. The grid has two columns and fills them in order of
// creation, so each row must add exactly one child after its label; a second direct child would
// shift the rows that follow.
FX::FXHorizontalFrame* row_frame(FX::FXComposite* grid) {
    return new FX::FXHorizontalFrame(grid, FX::LAYOUT_FILL_ROW, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2);
}

FX::FXTextField* number_field(FX::FXComposite* parent, int columns, int width, FX::FXObject* target,
                              FX::FXSelector id) {
    auto* field = new FX::FXTextField(parent, columns, target, id,
                                      FX::JUSTIFY_RIGHT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y, 0, 0, width, 0,
                                      2, 2, 2, 2);
    field->setTextColor(value_colour);
    return field;
}

FX::FXDial* row_dial(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector id, int maximum,
                     FX::FXColor shadow) {
    auto* dial = new FX::FXDial(parent, target, id,
                                FX::DIAL_VERTICAL | FX::DIAL_HAS_NOTCH | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT |
                                    FX::LAYOUT_CENTER_Y,
                                0, 0, 12, 16, 0, 0, 0, 0);
    dial->setShadowColor(shadow);
    dial->setBackColor(FXRGB(143, 127, 79));
    dial->setHiliteColor(FXRGB(143, 127, 79));
    dial->setBorderColor(FXRGB(96, 96, 96));
    dial->setRange(0, maximum);
    // One full turn moves the dial by 120 steps, so a range of 0 to 1200 would take ten turns.
    dial->setRevolutionIncrement(120);
    return dial;
}

// Gives all controls of a row the same word, so that row_of arrives at the same record whichever
// of them sends the message.
template <class... Widgets>
void tag_widgets(std::uint32_t word, Widgets*... widgets) {
    (widgets->setUserData(word_of(word)), ...);
}

}  // namespace

// --- building ---

ParameterRow* dMaterialEditor::begin_row(const Oxel::Handle& owner, int page, const x::string& path,
                                         FX::FXComposite* grid, bool centred, bool labelTip, std::uint32_t& word) {
    // Common start of every row: the record is appended first, since its index is what the
    // controls carry, then the label fills the grid's first column. The pointer returned leads
    // into rows[page], so the caller must enter its controls there before another row is appended
    // or the page is cleared.
    ParameterRow record;
    record.object = owner;
    record.name = path;
    // On a full page neither record nor label is made. The callers then return at once, so the
    // grid keeps its pairs of label and control.
    if (!AppendRecord(rows[page], std::uint32_t(page), record, word)) return nullptr;
    add_label(grid, path, centred, labelTip ? owner->GetParameterHelp(path, nullptr) : x::string());
    return &rows[page].back();
}

// Takes a page down in an order that matters: first what the records alone lead to, then the frame
// with the remaining widgets, and last the records, whose pointers are dangling by then.
void dMaterialEditor::ClearParameterPage(int page) {
    for (std::size_t s = 0; s < sections[page].size(); ++s)
        for (std::size_t l = 0; l < sections[page][s].layers.size(); ++l) {
            // The controls of a layer go before the page's frame, and each one leaves its parent
            // as it is deleted, so the frame does not delete it a second time. Layers of a kind
            // not shown hold null pointers, for which delete does nothing.
            LayerRow& row = sections[page][s].layers[l];
            delete row.dial;
            delete row.text;
            delete row.button;
            delete row.icon;
        }
    // A row's other controls are children of the page's frame and go with it; a button does not
    // delete its icon, so that is done here.
    for (std::size_t r = 0; r < rows[page].size(); ++r) delete rows[page][r].icon;
    delete pageContent[page];
    pageContent[page] = nullptr;
    sections[page] = x::array<LayerSection>();
    rows[page] = x::array<ParameterRow>();
}

// Works in three ways. With a target the groups are added inside it and the page's content stays;
// without one, `clear` or a page still without content starts a new frame; otherwise the groups
// are appended to the frame there is. In each case the rows are recorded under `page`. An empty
// owner adds no groups, so clearing with one leaves a bare frame.
void dMaterialEditor::BuildParameterSheet(const Oxel::Handle& ownerHandle, int page, bool clear, bool create,
                                          FX::FXComposite* target) {
    if (page < 0 || page >= page_count || !pageScroll[page]) return;
    // The caller's handle may live in a row about to be cleared.
    const Oxel::Handle owner = ownerHandle;
    // Page 3 in material mode sets its groups side by side; elsewhere they are stacked.
    const bool vertical = !(page == 3 && mode == material_mode);
    if (!target && (clear || !pageContent[page])) {
        // The selected channel's section goes with its page: a later tree edit then
        // links nothing rather than another section's channel.
        if (page == currentSectionPage) currentSectionPage = currentSectionIndex = -1;
        ClearParameterPage(page);
        const FX::FXuint fill = FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y;
        pageContent[page] = vertical
                                ? static_cast<FX::FXComposite*>(new FX::FXVerticalFrame(pageScroll[page], fill, 0, 0, 0,
                                                                                        0, 0, 0, 0, 0, 4, 4))
                                : new FX::FXHorizontalFrame(pageScroll[page], fill, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    }
    if (!owner.empty()) {
        Oxel::Object& o = *owner.get();
        const int groups = o.GetParameterGroupCount(0);
        // A lone group on page 3 gets a second column. The loop then runs once more than there are
        // groups, and that turn must not ask the object for a group: it adds an empty filler and
        // goes on.
        const int columns = page == 3 && groups == 1 ? 2 : groups;
        FX::FXComposite* into = target ? target : pageContent[page];
        FX::FXComposite* columnFrame = nullptr;
        if (!target && !vertical && groups > 2)
            columnFrame = new FX::FXVerticalFrame(pageContent[page], FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0);
        for (int c = 0; c < columns; ++c) {
            // With more than two groups side by side, all but the last share the left column: of
            // four groups, 0 to 2 go into columnFrame and 3 stands beside it.
            FX::FXComposite* parent = columnFrame && c <= columns - 2 ? columnFrame : into;
            if (c >= groups) {
                auto* filler = new FX::FXVerticalFrame(parent, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::LAYOUT_FIX_WIDTH,
                                                       0, 0, 250, 0, 0, 0, 0, 4, 0, 0);
                new FX::FXLabel(filler, "", nullptr, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0, 0, 240, 0);
                continue;
            }
            auto* box = new FX::FXGroupBox(parent, o.GetParameterGroupName(c, 0).c_str(),
                                           FX::GROUPBOX_TITLE_LEFT | FX::FRAME_SUNKEN | FX::FRAME_THICK |
                                               FX::LAYOUT_CENTER_X,
                                           0, 0, 250, 0, 0, 0, 0, 4, 0, 0);
            box->setTextColor(FXRGB(200, 200, 140));
            box->setBorderColor(FXRGB(170, 170, 170));
            // The box is made without LAYOUT_FIX_WIDTH, so the 250 passed to it is not binding.
            // This empty label, 240 wide and 0 high, is a strut that keeps a group of short rows
            // from shrinking.
            new FX::FXLabel(box, "", nullptr, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0, 0, 240, 0);
            auto* grid = new FX::FXMatrix(box, 2, FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X, 0, 0, 250 - 8, 0, 4, 4, 0,
                                          0, 4, 4);
            for (int r = 0, n = o.GetGroupParameterCount(c, 0); r < n; ++r) {
                const int kind = o.GetGroupParameterKind(c, r, 0);
                const x::string path = o.GetGroupParameterName(c, r, 0);
                // A link goes to AddTextureChannel instead of getting a row by value type. Kinds
                // that are neither link nor value are passed over.
                if (kind == Oxel::row_link || kind == Oxel::row_link_alt) {
                    AddTextureChannel(owner, page, path, grid);
                    continue;
                }
                if (kind != Oxel::row_value && kind != Oxel::row_value_alt) continue;
                Oxel::ValueList choices;
                switch (SheetRowKindOf(o, path, choices)) {
                    case SheetRowKind::choice: AddChoiceRow(owner, page, path, choices, grid); break;
                    case SheetRowKind::real: AddRealRow(owner, page, path, grid); break;
                    case SheetRowKind::integer: AddIntegerRow(owner, page, path, grid); break;
                    case SheetRowKind::boolean: AddBooleanRow(owner, page, path, grid); break;
                    case SheetRowKind::color: AddColorRow(owner, page, path, grid); break;
                    case SheetRowKind::file: AddFileRow(owner, page, path, grid); break;
                    case SheetRowKind::bitmap: AddTextureRow(owner, page, path, grid); break;
                    case SheetRowKind::action: AddActionRow(owner, page, path, grid); break;
                    case SheetRowKind::none: break;
                }
            }
            // A widget added to a window that already exists on screen has to be created
            // explicitly. The call further down handles whole pages only, so boxes put into a
            // target are created here, once all their rows are in place.
            if (target && target->id()) box->create();
        }
    }
    if (!target && create && pageContent[page]) {
        // Before the scroll area itself has been created this is skipped, because creating a
        // parent later also creates its children.
        if (pageScroll[page]->id()) pageContent[page]->create();
        pageScroll[page]->recalc();
        FitWindowToTexts(this);
    }
}

void dMaterialEditor::AddChoiceRow(const Oxel::Handle& owner, int page, const x::string& path,
                                   const Oxel::ValueList& choices, FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, false, true, word);
    if (!row) return;
    auto* combo = new dComboBox(grid, 12, this, ID_CHOICE,
                                     FX::COMBOBOX_STATIC | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_ROW, 0, 0, 100, 0,
                                     0, 2, 2, 2);
    combo->setJustify(FX::JUSTIFY_RIGHT);
    combo->setNumVisible(6);
    combo->setTextColor(value_colour);
    const Oxel::StringList items = ChoiceRowItems(choices);
    for (std::size_t i = 0; i < items.size(); ++i) combo->appendItem(items[i].c_str());
    x::any value;
    // The value is set as text and not as an item's index, and onCmdChoice reads the text back in
    // the same way. A parameter that cannot be read shows an empty field.
    combo->setText(owner->GetParameterByPath(path, value, nullptr) ? ChoiceRowText(value).c_str() : "");
    combo->setTipText(owner->GetParameterHelp(path, nullptr).c_str());
    tag_widgets(word, combo);
    row->combo = combo;
}

void dMaterialEditor::AddRealRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, false, true, word);
    if (!row) return;
    FX::FXHorizontalFrame* line = row_frame(grid);
    FX::FXTextField* text = number_field(line, 6, 85, this, ID_VALUE_TEXT);
    FX::FXDial* dial = row_dial(line, this, ID_REAL_DIAL, DialMaximum, getBackColor());
    x::any value;
    // A value that cannot be read as a real is shown as 0, but nothing is written to the object.
    // Dial and text are both derived from v, so they start out in agreement.
    const float v = ReadRowValue(owner, path, x::value_type::real, value) ? value.get_real() : 0.0f;
    dial->setValue(DialPositionOf(v));
    text->setText(RealRowText(v).c_str());
    tag_widgets(word, text, dial);
    row->dial = dial;
    row->text = text;
}

void dMaterialEditor::AddIntegerRow(const Oxel::Handle& owner, int page, const x::string& path,
                                    FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, false, true, word);
    if (!row) return;
    auto* spinner = new FX::FXSpinner(grid, 12, this, ID_INTEGER, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_ROW, 0, 0,
                                      100, 0, 0, 2, 2, 2);
    spinner->setTextColor(value_colour);
    x::any value;
    const bool known = ReadRowValue(owner, path, x::value_type::integer, value);
    // The range holds the parameter's own value: showing a value never changes it.
    const SpinnerRange range = IntegerRowRange(known ? value.get_integer() : 0);
    // The range must be set before the value, because the spinner clamps a value to the range it
    // has at that moment.
    spinner->setRange(range.low, range.high);
    if (known) spinner->setValue(value.get_integer());
    spinner->setTipText(owner->GetParameterHelp(path, nullptr).c_str());
    tag_widgets(word, spinner);
    row->spinner = spinner;
}

void dMaterialEditor::AddBooleanRow(const Oxel::Handle& owner, int page, const x::string& path,
                                    FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, false, true, word);
    if (!row) return;
    auto* check = new FX::FXCheckButton(grid, "", this, ID_BOOLEAN, FX::CHECKBUTTON_NORMAL, 0, 0, 0, 0, 0, 2, 2, 2);
    check->setCheckColor(value_colour);
    x::any value;
    // An unreadable value leaves the button unchecked. The false argument keeps the check button
    // from sending its command while the page is still being built.
    if (ReadRowValue(owner, path, x::value_type::boolean, value)) check->setCheck(value.get_bool(), false);
    check->setTipText(owner->GetParameterHelp(path, nullptr).c_str());
    tag_widgets(word, check);
    row->check = check;
}

void dMaterialEditor::AddColorRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, true, true, word);
    if (!row) return;
    FX::FXHorizontalFrame* line = row_frame(grid);
    // IMAGE_KEEP holds on to the pixel buffer after the icon is created. Without it create() would
    // release the buffer, and the swatch could not be painted again when the colour changes.
    auto* icon = new FX::FXIcon(getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, 32, 10);
    auto* swatch = new FX::FXButton(line, "", icon, this, ID_COLOR_SWATCH,
                                    FX::FRAME_LINE | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y,
                                    0, 0, 38, 16, 0, 0, 0, 0);
    FX::FXTextField* text = number_field(line, 5, 45, this, ID_COLOR_TEXT);
    FX::FXDial* dial = row_dial(line, this, ID_COLOR_DIAL, ColorDialMaximum, getBackColor());
    x::any value;
    x::rgb_triple colour{0, 0, 0};
    if (ReadRowValue(owner, path, x::value_type::rgb, value)) colour = value.get_rgb();
    // The row shows one colour in two ways: the swatch has the colour itself, dial and text have
    // its intensity. An edit of either number therefore has to take the hue from the stored
    // colour.
    const float intensity = ColorIntensity(colour);
    dial->setValue(ColorDialPositionOf(intensity));
    text->setText(RealRowText(intensity).c_str());
    FillSwatch(swatch, colour);
    swatch->setTipText(owner->GetParameterHelp(path, nullptr).c_str());
    tag_widgets(word, swatch, text, dial);
    row->button = swatch;
    row->text = text;
    row->dial = dial;
    row->icon = icon;
}

void dMaterialEditor::AddFileRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, false, true, word);
    if (!row) return;
    FX::FXHorizontalFrame* line = row_frame(grid);
    // The field sends nothing: a right press on the browse button applies its text.
    FX::FXTextField* text = number_field(line, 6, 85, nullptr, 0);
    auto* browse = new FX::FXButton(line, "", icons[icon_browse], this, ID_BROWSE_FILE,
                                    FX::FRAME_LINE | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y,
                                    0, 0, 18, 18, 0, 0, 0, 0);
    x::any value;
    if (owner->GetParameterByPath(path, value, nullptr)) {
        // The parameter may hold a file or a plain string, and both are shown. The handlers write
        // the field's text back as a file value in either case.
        if (value.get_type() == x::value_type::file) text->setText(value.get_file().c_str());
        else if (value.get_type() == x::value_type::string) text->setText(value.get_string().c_str());
    }
    const x::string help = owner->GetParameterHelp(path, nullptr);
    text->setTipText(help.c_str());
    browse->setTipText(help.c_str());
    tag_widgets(word, text, browse);
    row->text = text;
    row->button = browse;
}

void dMaterialEditor::AddTextureRow(const Oxel::Handle& owner, int page, const x::string& path,
                                    FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, true, false, word);
    if (!row) return;
    // The size is settled when the row is built, so a change of SmallPreviewIcons shows on the
    // next build of the page.
    const int side = SmallPreviewIcons ? 16 : 48;
    auto* icon = new FX::FXIcon(getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, side, side);
    auto* button = new FX::FXButton(grid, "", icon, this, ID_TEXTURE,
                                    FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y, 0, 0, side + 2,
                                    side + 2, 0, 0, 0, 0);
    x::any value;
    // A parameter without a texture keeps an unpainted button, and onCmdTexture does nothing for
    // it.
    if (owner->GetParameterByPath(path, value, nullptr) && !value.get_handle<x::BitmapTexture>().empty())
        FillSwatch(button, *value.get_handle<x::BitmapTexture>().get());
    button->setTipText(owner->GetParameterHelp(path, nullptr).c_str());
    tag_widgets(word, button);
    row->button = button;
    row->icon = icon;
}

void dMaterialEditor::AddActionRow(const Oxel::Handle& owner, int page, const x::string& path,
                                   FX::FXComposite* grid) {
    std::uint32_t word = 0;
    ParameterRow* row = begin_row(owner, page, path, grid, true, false, word);
    if (!row) return;
    auto* button = new FX::FXButton(grid, "", icons[icon_action], this, ID_ACTION,
                                    FX::FRAME_LINE | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y,
                                    0, 0, 18, 18, 0, 0, 0, 0);
    button->setTipText(owner->GetParameterHelp(path, nullptr).c_str());
    tag_widgets(word, button);
    // The picture comes from the shared icons array, so it is not entered as row->icon:
    // ClearParameterPage deletes that one, and the other buttons would lose theirs. The browse
    // button of a file row is treated alike.
    row->button = button;
}

// --- the value handlers ---

ParameterRow* dMaterialEditor::row_of(FX::FXObject* sender, int* page) {
    // Finds a record from its sender: the word 131073 is 2 x 65536 + 1, so page 1, row 2. Null
    // comes back for a sender that is no window, and for a page or an index out of range; `page`
    // is written only on success. The pointer is good until the page's rows change.
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    if (!window) return nullptr;
    const auto word = std::uint32_t(reinterpret_cast<std::uintptr_t>(window->getUserData()));
    const std::uint32_t p = UserDataPage(word), index = UserDataIndex(word);
    if (p >= std::uint32_t(page_count) || index >= rows[p].size()) return nullptr;
    if (page) *page = int(p);
    return &rows[p][index];
}

bool dMaterialEditor::write_row(ParameterRow& row, const x::any& value) {
    // The preview worker reads the modules while it renders: nothing is written
    // before it has ended.
    StopPreview();
    // StopPreview can return with the worker still going, so the flag is tested before the object
    // is touched. The false returned here looks the same to callers as a write the object refused.
    if (PreviewRunning) return false;
    // A row without an object gets a new plain one, which the row's handle then owns, so the call
    // below has something to write to.
    if (row.object.empty()) row.object = Oxel::Handle::owning(new Oxel::Object);
    return row.object->SetParameterByPath(row.name, value, nullptr);
}

// Serves both dial messages. While the dial is being turned each step is written and the preview
// stays stopped; when the turn ends the command message passes `restart`, so the worker is not
// started anew at every step.
long dMaterialEditor::real_dial(FX::FXObject* sender, bool restart) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->dial) return 0;
    const float v = DialValueOf(row->dial->getValue());
    if (!write_row(*row, x::any(v))) return 0;
    // Without notification: a message from the field would come back through onChgValueText and
    // write the value a second time.
    if (row->text) row->text->setText(RealRowText(v).c_str(), false);
    if (restart) RestartPreview(page);
    return 1;
}

long dMaterialEditor::onChgRealDial(FX::FXObject* sender, FX::FXSelector, void*) { return real_dial(sender, false); }
long dMaterialEditor::onCmdRealDial(FX::FXObject* sender, FX::FXSelector, void*) { return real_dial(sender, true); }

// A number typed is taken while it is typed when the whole text is one; on Enter or
// when the field is left, a text that is none shows the value in force again.
long dMaterialEditor::onChgValueText(FX::FXObject* sender, FX::FXSelector selector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->text) return 0;
    float v = 0;
    if (!ReadTypedRealText(row->text->getText().text(), v)) {
        x::any value;
        // Only the command message puts the old value back. Doing so on a change message would
        // overwrite a number the user is still in the middle of typing.
        if (FXSELTYPE(selector) == FX::SEL_COMMAND && ReadRowValue(row->object, row->name, x::value_type::real, value))
            row->text->setText(RealRowText(value.get_real()).c_str(), false);
        return 1;
    }
    if (!write_row(*row, x::any(v))) return 0;
    // The dial follows silently, and the text is left as typed so that the cursor does not move
    // while the user goes on.
    if (row->dial) row->dial->setValue(DialPositionOf(v), false);
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onCmdInteger(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->spinner) return 0;
    if (!write_row(*row, x::any(std::int32_t(row->spinner->getValue())))) return 0;
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onCmdBoolean(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->check) return 0;
    // FOX check buttons can also be in the state MAYBE; comparing with TRUE makes a plain bool and
    // stores everything but a checked button as false.
    if (!write_row(*row, x::any(row->check->getCheck() == TRUE))) return 0;
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onCmdChoice(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->combo) return 0;
    const x::string chosen(row->combo->getText().text());
    if (!write_row(*row, x::any(chosen))) return 0;
    // A glass's n-k file also goes to the model's interior, which reads the same file.
    if (page == 0 && row->object->GetModuleName() == x::string("Snell Material") &&
        row->name == x::string("N-K File") && !workingModel.empty() && !workingModel->interior.empty())
        workingModel->interior->SetParameterByPath(x::string("N-K File"), x::any(chosen), nullptr);
    RestartPreview(page);
    return 1;
}

// The swatch is painted only after the object took the colour, so it does not show one that was
// refused. Callers that still have controls to update pass false for `restart` and start the
// preview themselves.
bool dMaterialEditor::write_color(ParameterRow& row, const x::rgb_triple& colour, int page, bool restart) {
    if (!write_row(row, x::any(colour))) return false;
    if (row.button) FillSwatch(row.button, colour);
    if (restart) RestartPreview(page);
    return true;
}

long dMaterialEditor::color_dial(FX::FXObject* sender, bool restart) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->dial) return 0;
    StopPreview();
    x::any value;
    if (PreviewRunning || !ReadRowValue(row->object, row->name, x::value_type::rgb, value)) return 0;
    const float intensity = DialValueOf(row->dial->getValue());
    // The dial gives an intensity and nothing else, so the colour in force is read from the object
    // and rescaled to it. row->hue goes along because black has no hue of its own: after a turn
    // down to 0 and up again, the last colour that was not black supplies it.
    if (!write_color(*row, RescaleColor(HueToRescale(value.get_rgb(), row->hue), intensity), page, restart)) return 0;
    if (row->text) row->text->setText(RealRowText(intensity).c_str(), false);
    return 1;
}

long dMaterialEditor::onChgColorDial(FX::FXObject* sender, FX::FXSelector, void*) { return color_dial(sender, false); }
long dMaterialEditor::onCmdColorDial(FX::FXObject* sender, FX::FXSelector, void*) { return color_dial(sender, true); }

// As a number field; the colour keeps its hue through an intensity of 0.
long dMaterialEditor::onChgColorText(FX::FXObject* sender, FX::FXSelector selector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->text) return 0;
    StopPreview();
    x::any value;
    // The colour is read before the text is looked at, since both outcomes need it: a valid number
    // rescales it, and a text that is none is replaced by its intensity.
    if (PreviewRunning || !ReadRowValue(row->object, row->name, x::value_type::rgb, value)) return 0;
    float intensity = 0;
    if (!ReadTypedRealText(row->text->getText().text(), intensity)) {
        if (FXSELTYPE(selector) == FX::SEL_COMMAND)
            row->text->setText(RealRowText(ColorIntensity(value.get_rgb())).c_str(), false);
        return 1;
    }
    if (row->dial) row->dial->setValue(ColorDialPositionOf(intensity), false);
    return write_color(*row, RescaleColor(HueToRescale(value.get_rgb(), row->hue), intensity), page, true) ? 1 : 0;
}

long dMaterialEditor::onCmdColorSwatch(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->button) return 0;
    StopPreview();
    x::any value;
    if (PreviewRunning || !ReadRowValue(row->object, row->name, x::value_type::rgb, value)) return 0;
    x::rgb_triple colour;
    if (!PickSwatchColour(this, GetLanguageString(lang_select_colour), value.get_rgb(), colour)) return 0;
    // No restart yet: the remembered hue, the dial and the text are brought up to date first, and
    // the preview starts at the end.
    if (!write_color(*row, colour, page, false)) return 0;
    // Called for its effect on row->hue, the result being dropped. Later moves of the dial then
    // start from the picked colour and not from the one before it.
    HueToRescale(colour, row->hue);
    const float intensity = ColorIntensity(colour);
    if (row->dial) row->dial->setValue(ColorDialPositionOf(intensity), false);
    if (row->text) row->text->setText(RealRowText(intensity).c_str(), false);
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onCmdTexture(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->button) return 0;
    x::any value;
    if (!ReadRowValue(row->object, row->name, x::value_type::pointer, value)) return 0;
    const x::iconnector<x::BitmapTexture> texture = value.get_handle<x::BitmapTexture>();
    if (texture.empty()) return 0;
    dBitmapSelection picker(this, &savedActiveScene);
    picker.PreselectImages(texture->color.block(), texture->hdr_image.block());
    if (!picker.execute(FX::PLACEMENT_CURSOR)) return 0;
    // Stopped only after the choice is confirmed, so cancelling the picker leaves a running
    // preview alone.
    StopPreview();
    if (PreviewRunning) return 0;
    // The texture shares the chosen entry's images; no choice leaves it without any.
    const Oxel::BitmapInfo& chosen = picker.GetSelectedBitmap();
    // The texture is changed in place and the parameter keeps pointing at it, so write_row is not
    // involved. This is why the handler stops the worker and tests PreviewRunning itself.
    x::BitmapTexture& t = *texture.get();
    t.color = chosen.color;
    t.alpha = chosen.alpha;
    t.hdr_image = chosen.float_bitmap;
    t.alpha_channel = false;
    FillSwatch(row->button, t);
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onCmdAction(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row) return 0;
    // Copied out of the row, because the rebuild below clears the page's records. After it `row`
    // is dangling and must not be used.
    const Oxel::Handle owner = row->object;
    // An action has no value to set; the null pointer only gives the write something to carry.
    write_row(*row, x::any::pointer(nullptr));
    // An action can change any of the object's parameters, so the whole page is built again where
    // other handlers update a single row.
    BuildParameterSheet(owner, page, true, true);
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onRightBtnPressBrowseFile(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->text) return 0;
    // Takes the field's text as it stands, an empty one included, and opens no dialog. This is how
    // a typed path reaches the object, as the field has no target of its own.
    write_row(*row, x::any::file(x::string(row->text->getText().text())));
    RestartPreview(page);
    return 1;
}

long dMaterialEditor::onCmdBrowseFile(FX::FXObject* sender, FX::FXSelector, void*) {
    int page = 0;
    ParameterRow* row = row_of(sender, &page);
    if (!row || !row->text) return 0;
    StopPreview();
    FX::FXString chosen;
    if (!BrowseRowFile(this, row->name.c_str(), row->text->getText().text(), chosen)) return 0;
    // The field is updated along with the parameter, since a later right press applies whatever
    // text it holds.
    row->text->setText(chosen);
    write_row(*row, x::any::file(x::string(chosen.text())));
    RestartPreview(page);
    return 1;
}
