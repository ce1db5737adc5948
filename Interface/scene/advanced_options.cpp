/*
 * Shows the kernel's objects as a tree beside the parameters of the selected one, and edits
 * values, runs commands and copies, pastes, replaces or renames objects. Names such as "./A/B" are
 * split into group items, so an item stands for an object plus a path of groups; GetItemPath and
 * GetListPath turn items back into names. Selecting an item fills the value list, and edits go
 * from there to the object. Commands, paste and replace end in RefreshItem, which deletes and
 * rebuilds items, so handlers take handles and paths beforehand. Changes to objects first pass
 * RefuseWhileBusy.
 */
#include "Interface/scene/advanced_options.h"

#include "Interface/common/c_numbers.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/common/language.h"
#include "Interface/widgets/pointer_picking.h"
#include "core/object/objectpath.h"
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <locale.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

FXDEFMAP(dAdvancedOptions) dAdvancedOptionsMap[] = {
    FXMAPFUNC(FX::SEL_CHANGED, dAdvancedOptions::ID_TREE, dAdvancedOptions::onChgTree),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dAdvancedOptions::ID_TREE, dAdvancedOptions::onRightBtnPressTree),
    FXMAPFUNC(FX::SEL_DOUBLECLICKED, dAdvancedOptions::ID_VALUES, dAdvancedOptions::onDblClickValue),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dAdvancedOptions::ID_VALUES, dAdvancedOptions::onRightBtnPressValue),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_RUN_COMMAND, dAdvancedOptions::onCmdRunCommand),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_RUN_LIST_COMMAND, dAdvancedOptions::onCmdRunListCommand),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_COPY, dAdvancedOptions::onCmdCopy),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_PASTE, dAdvancedOptions::onCmdPaste),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_PASTE_LINK, dAdvancedOptions::onCmdPasteLink),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_REPLACE, dAdvancedOptions::onCmdReplace),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_REPLACE_LINK, dAdvancedOptions::onCmdReplaceLink),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_RENAME, dAdvancedOptions::onCmdRename),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_REFRESH, dAdvancedOptions::onCmdRefresh),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_SET_CHOICE, dAdvancedOptions::onCmdSetChoice),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_SET_FILE, dAdvancedOptions::onCmdSetFile),
    FXMAPFUNC(FX::SEL_COMMAND, dAdvancedOptions::ID_SET_DIRECTORY, dAdvancedOptions::onCmdSetDirectory),
};

FXIMPLEMENT(dAdvancedOptions, FX::FXDialogBox, dAdvancedOptionsMap, ARRAYNUMBER(dAdvancedOptionsMap))

namespace {

// The tree's items: each holds a counted handle to the object it stands for (a
// group item, to the object whose group it shows), so that its object lives as
// long as the item does, whatever the engine does with it meanwhile. `name` is the
// name the object's parent knows the child by (the label, but for "[No Name]"),
// from which the paths are built.
class AdvancedItem : public FX::FXTreeItem {
public:
    AdvancedItem(const FX::FXString& label, const x::string& raw, const Oxel::Handle& object, bool isGroup)
        : FX::FXTreeItem(label), handle(object), name(raw), group(isGroup) {
        // The item data points into the item itself, so it is valid just as long as the item
        // lives.
        setData(&handle);
    }
    Oxel::Handle handle;
    x::string name;
    bool group;
};

// Gives null for a null item as well as for an item of another class, and the helpers built on it
// rely on that instead of testing first.
const AdvancedItem* advanced(const FX::FXTreeItem* item) { return dynamic_cast<const AdvancedItem*>(item); }

bool is_group(const FX::FXTreeItem* item) {
    const AdvancedItem* a = advanced(item);
    return a && a->group;
}

// The labels and entries of the last context menu, and the object clipboard: one
// set for the program, kept across openings of the dialog.
x::array<x::string>& menu_labels() {
    static x::array<x::string> labels;
    return labels;
}
// A menu command carries an index into this array as its user data. The number found there is a
// position in menu_labels for the tree's menu, and a position in the parameter's list of choices
// for the value menu.
x::array<std::int32_t>& menu_entries() {
    static x::array<std::int32_t> entries;
    return entries;
}
// The clipboard holds a handle of its own, so a copied object stays alive after its tree item has
// gone.
Oxel::Handle& object_clipboard() {
    static Oxel::Handle clipboard;
    return clipboard;
}

FX::FXString label_of(const x::string& name) {
    return name.empty() ? FX::FXString(GetLanguageString(ADVOP_NONAME)) : FX::FXString(name.c_str());
}

// "%f:%f:%f": the numbers read before the first that fails.
int scan_colour(const char* text, float rgb[3]) {
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Text that ends early stops here: "1:0.5" returns 2 and leaves rgb[2] as the caller
            // set it.
            if (*p != ':') return i;
            ++p;
        }
        char* end = nullptr;
        // The locale is passed in, so the process's own locale has no say in how the decimal point
        // is read.
        const double v = strtod_l(p, &end, CNumericLocale());
        if (end == p) return i;
        rgb[i] = static_cast<float>(v);
        p = end;
    }
    // Text after the third number is ignored: "1:0.5:0 x" still counts as 3.
    return 3;
}

// Tests all twelve numbers; one NaN or infinity in an axis or in the origin rejects the frame.
bool finite_transform(const x::transform& t) {
    for (const x::vec3* c : {&t.x_axis, &t.y_axis, &t.z_axis, &t.origin})
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite((*c)[k])) return false;
    return true;
}

// True when `target` is reached from `from` through children (`from` itself only
// when a cycle leads back to it): pasting `from` under `target`, or a copy of it
// with the same children, would make an object its own descendant.
bool descends(const Oxel::Object* from, const Oxel::Object* target) {
    // An object is expanded once, so cycles and children shared by several parents do not keep the
    // walk from ending.
    std::unordered_set<const Oxel::Object*> seen;
    // Handles rather than bare pointers, so an object waiting here stays alive until it has been
    // visited.
    std::vector<Oxel::Handle> open;
    for (const Oxel::Handle& child : from->GetChildren())
        if (!child.empty()) open.push_back(child);
    while (!open.empty()) {
        const Oxel::Handle next = open.back();
        open.pop_back();
        const Oxel::Object* object = next.get();
        if (object == target) return true;
        if (!seen.insert(object).second) continue;
        for (const Oxel::Handle& child : object->GetChildren())
            if (!child.empty()) open.push_back(child);
    }
    return false;
}

// Builds an icon by asking the callback for the colour at each position. No pixels are passed in,
// so IMAGE_OWNED makes the icon allocate its own buffer, which getData hands out to be filled. A 0
// from the callback becomes the magenta key colour, which IMAGE_ALPHACOLOR treats as transparent;
// opaque black is not 0, since FXRGB sets the alpha byte.
FX::FXIcon* drawn_icon(FX::FXApp* app, int width, int height, FX::FXColor (*pixel)(int x, int y)) {
    const FX::FXColor clear = FXRGB(255, 0, 255);
    auto* icon =
        new FX::FXIcon(app, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR, width, height);
    FX::FXColor* pixels = icon->getData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const FX::FXColor c = pixel(x, y);
            pixels[y * width + x] = c ? c : clear;
        }
    return icon;
}

// The seven row icons; 0 is transparent.
FX::FXColor tick_pixel(int x, int y) {
    // Two strokes that meet at (6, 12): down along y = x + 6, then up along y = 18 - x, each three
    // pixels high.
    const bool on = (x >= 2 && x <= 6 && std::abs(y - (x + 6)) <= 1) || (x >= 6 && x <= 14 && std::abs(y - (18 - x)) <= 1);
    return on ? FXRGB(30, 160, 40) : 0;
}
FX::FXColor cross_pixel(int x, int y) {
    // The diagonals y = x - 1 and y = 14 - x, three pixels high and clipped to a square of 12 by
    // 12.
    const bool on = x >= 2 && x <= 13 && y >= 1 && y <= 12 && (std::abs(x - y - 1) <= 1 || std::abs(x + y - 14) <= 1);
    return on ? FXRGB(210, 40, 30) : 0;
}
FX::FXColor edit_pixel(int x, int y) {
    if (x >= 2 && x <= 11 && y >= 1 && y <= 14) {
        // The order matters: the outline wins over the text rows, which lie at y = 3, 6, 9 and 12,
        // and these win over the paper.
        if (x == 2 || x == 11 || y == 1 || y == 14) return FXRGB(60, 60, 60);
        if (y % 3 == 0 && x >= 4 && x <= 9) return FXRGB(140, 140, 160);
        return FXRGB(250, 250, 250);
    }
    // The pen is the diagonal y = 22 - x. The paper is tested first, so the pen shows from (12,
    // 10) to (15, 7).
    if (std::abs((x - 7) - (15 - y)) <= 0 && x >= 9 && x <= 15) return FXRGB(200, 120, 20);
    return 0;
}
FX::FXColor choice_pixel(int x, int y) {
    if (x >= 1 && x <= 14 && (y == 2 || y == 6 || y == 10)) return FXRGB(40, 40, 120);
    if (x >= 6 && x <= 10 && y >= 11 && y <= 15) return FXRGB(230, 190, 140);
    return 0;
}
FX::FXColor other_pixel(int x, int y) {
    // A disc of radius 7 around (7.5, 7), with a question mark put together from four rectangles.
    const float dx = x - 7.5f, dy = y - 7.0f, r = std::sqrt(dx * dx + dy * dy);
    if (r > 7.0f) return 0;
    const bool mark = (y >= 3 && y <= 4 && x >= 6 && x <= 9) || (x >= 9 && x <= 10 && y >= 4 && y <= 6) ||
                      (x >= 7 && x <= 8 && y >= 7 && y <= 9) || (x >= 7 && x <= 8 && y >= 11 && y <= 12);
    return mark ? FXRGB(60, 50, 0) : FXRGB(250, 210, 40);
}
FX::FXColor colour_pixel(int x, int y) {
    // The squares overlap and the first match wins, so red lies over green and green over blue.
    if (x >= 1 && x <= 8 && y >= 1 && y <= 8) return FXRGB(220, 30, 30);
    if (x >= 5 && x <= 12 && y >= 4 && y <= 11) return FXRGB(30, 180, 30);
    if (x >= 8 && x <= 15 && y >= 7 && y <= 14) return FXRGB(30, 60, 220);
    return 0;
}
FX::FXColor transform_pixel(int x, int y) {
    // The three axes share the corner (2, 13), which this first test paints red.
    if (y == 13 && x >= 2 && x <= 14) return FXRGB(220, 30, 30);
    if (x == 2 && y >= 1 && y <= 13) return FXRGB(30, 160, 30);
    if (x - 2 == 13 - y && x <= 9) return FXRGB(30, 60, 220);
    return 0;
}

// Reads an integer the way strtol does (no number gives 0), kept within 32 bits.
std::int32_t read_integer(const char* text) {
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    // strtol saturates by itself, but where long has 64 bits the result can still be too large:
    // "3000000000" is cut to 2147483647. Text after the digits is ignored, so "12abc" gives 12.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

}  // namespace

// The state of one tree build, handed by reference through AppendObjectItem and FillItem. The
// ancestors are the objects from the top down to the one being filled, against which cycles are
// recognised. The depth and the number of items are held against max_depth and max_items, and the
// two flags keep each warning to one log line per build.
struct dAdvancedOptions::Fill {
    std::vector<const Oxel::Object*> ancestors;
    int depth = 0;
    std::size_t items = 0;
    bool tooDeep = false;
    bool tooMany = false;
    Oxel::ObjectStack stack;
    Oxel::ObjectStack* context = nullptr;
};

bool ColourDialogStart(const char* text, FX::FXuchar rgb[3]) {
    float c[3] = {0, 0, 0};
    if (scan_colour(text, c) < 3) return false;
    for (int i = 0; i < 3; ++i) {
        // Channels before this one may already be written to rgb, so a caller may use the result
        // only when the answer is true.
        if (!std::isfinite(c[i])) return false;
        // Truncates, then clamps before the cast, because converting an out-of-range float to a
        // byte is undefined. 0.5 gives 127, 1.5 gives 382 and is cut to 255, and -0.2 gives -51
        // and becomes 0.
        const float v = std::trunc(c[i] * 255.0f);
        rgb[i] = static_cast<FX::FXuchar>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
    }
    return true;
}

dAdvancedOptions::dAdvancedOptions(FX::FXWindow* owner, AdvancedOptionsHost& owner_host)
    : FX::FXDialogBox(owner, GetLanguageString(ADVOP_TITLE),
                      FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_RESIZE | FX::DECOR_MENU, 100,
                      100, 710, 550, 0, 0, 10, 10, 4, 4),
      host(&owner_host) {
    // Every edit is written at once: the one button only closes the dialog.
    buttonRow = new FX::FXHorizontalFrame(this, FX::LAYOUT_SIDE_BOTTOM | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 0);
    closeIcon = NewTickIcon(getApp());
    // The button sends ID_ACCEPT to the dialog, which FXDialogBox handles itself, so the message
    // map needs no entry for it.
    closeButton = new FX::FXButton(buttonRow, GetLanguageString(COM_OK), closeIcon, this, FX::FXDialogBox::ID_ACCEPT,
                                   FX::FRAME_RAISED | FX::FRAME_THICK | FX::ICON_BEFORE_TEXT | FX::JUSTIFY_CENTER_X |
                                       FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_RIGHT,
                                   0, 0, 100, 0);
    outerFrame = new FX::FXHorizontalFrame(this, FX::FRAME_RAISED | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 2,
                                           2, 2, 2, 0, 0);
    splitter = new FX::FXSplitter(outerFrame, FX::SPLITTER_HORIZONTAL | FX::SPLITTER_TRACKING | FX::FRAME_RAISED |
                                                  FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    treeFrame = new FX::FXVerticalFrame(splitter,
                                        FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_Y,
                                        0, 0, 270, 0, 0, 0, 0, 0, 0, 0);
    treeHeader = new FX::FXHorizontalFrame(treeFrame, FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_FILL_X, 0, 0, 0,
                                           0, 0, 0, 0, 0);
    treeLabel = new FX::FXLabel(treeHeader, GetLanguageString(ADVOP_PARTREE), nullptr,
                                FX::JUSTIFY_LEFT | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
    tree = new FX::FXTreeList(treeFrame, this, ID_TREE,
                              FX::TREELIST_SINGLESELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                  FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    valueFrame = new FX::FXVerticalFrame(splitter, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X |
                                                       FX::LAYOUT_FILL_Y);
    valueSwitcher = new FX::FXSwitcher(valueFrame, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    valueList = new FX::FXIconList(valueSwitcher, this, ID_VALUES,
                                   FX::ICONLIST_DETAILED | FX::ICONLIST_SINGLESELECT | FX::ICONLIST_AUTOSIZE |
                                       FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    const std::string headers = GetLanguageString(ADVOP_HEADERS);
    // The column titles come as one text, separated by newlines. A failed find is cut to the
    // text's length, so the last title is added too and the next start lies past the end: "A\nB"
    // adds "A" with start 0 and "B" with start 2, then stops at 4.
    for (std::size_t start = 0; start <= headers.size();) {
        const std::size_t end = std::min(headers.find('\n', start), headers.size());
        valueList->appendHeader(FX::FXString(headers.substr(start, end - start).c_str()), nullptr, 210);
        start = end + 1;
    }
    FX::FXApp* app = getApp();
    onIcon = drawn_icon(app, 16, 15, tick_pixel);
    offIcon = drawn_icon(app, 16, 15, cross_pixel);
    editIcon = drawn_icon(app, 16, 16, edit_pixel);
    choiceIcon = drawn_icon(app, 16, 16, choice_pixel);
    otherTypeIcon = drawn_icon(app, 16, 15, other_pixel);
    colorIcon = drawn_icon(app, 16, 15, colour_pixel);
    transformIcon = drawn_icon(app, 16, 15, transform_pixel);
}

dAdvancedOptions::~dAdvancedOptions() {
    // Comes first, as it also ends a modal loop that may still be running on the menu.
    DropPopup();
    // The rows show the icons: the list goes first. The items release their handles.
    delete valueSwitcher;
    valueSwitcher = nullptr;
    // The list was a child of the switcher and has gone with it.
    valueList = nullptr;
    // The button shows closeIcon, so it has to go before the icons are deleted below.
    delete buttonRow;
    buttonRow = nullptr;
    closeButton = nullptr;
    for (FX::FXIcon** icon :
         {&onIcon, &offIcon, &editIcon, &choiceIcon, &otherTypeIcon, &colorIcon, &transformIcon, &closeIcon}) {
        delete *icon;
        *icon = nullptr;
    }
}

void dAdvancedOptions::create() {
    FX::FXDialogBox::create();
    // The value list has no rows yet, so the base call does not reach the row icons through it.
    // They are created here, before the first selection puts them into rows.
    for (FX::FXIcon* icon : {onIcon, offIcon, editIcon, choiceIcon, otherTypeIcon, colorIcon, transformIcon, closeIcon})
        icon->create();
    RebuildTree();
    if (FX::FXTreeItem* first = tree->getFirstItem()) tree->expandTree(first, false);
}

// Null while the host has no kernel, so callers test the result before they write.
x::Log* dAdvancedOptions::Log() {
    Oxel::Kernel* kernel = host->GetKernel();
    return kernel ? &kernel->GetLog() : nullptr;
}

// The gate in front of changes: on true the caller has to give up. Each refusal is logged, but the
// message box comes once and then only when the window exists. The flag is set before the modal
// box opens, so that another refusal in the meantime does not open a second one.
bool dAdvancedOptions::RefuseWhileBusy() {
    if (!host->IsBusy()) return false;
    static const char* const text = "Advanced Options change nothing while a scene loads, a render or a script runs";
    if (x::Log* log = Log()) log->write("Warning: ").write(text).write("\n");
    if (!refusalShown && id()) {
        refusalShown = true;
        FX::FXMessageBox::information(this, FX::MBOX_OK, GetLanguageString(SIMPLE_WARN), "%s: the values are shown only.",
                                      text);
    }
    return true;
}

void dAdvancedOptions::ErrorBox(int entry) {
    FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", GetLanguageString(entry));
}

// --- the tree ---

const Oxel::Handle* dAdvancedOptions::ItemHandle(const FX::FXTreeItem* item) {
    // The address lies inside the item and dies with it. Code that may rebuild the tree or open a
    // modal dialog copies the handle first.
    const AdvancedItem* a = advanced(item);
    return a ? &a->handle : nullptr;
}

bool dAdvancedOptions::IsObjectItem(const FX::FXTreeItem* item) const {
    const AdvancedItem* a = advanced(item);
    return a && !a->group;
}

// Climbs from a group item to the item of the object that the group belongs to; an object item is
// returned as it is, and a null or foreign item gives null.
FX::FXTreeItem* dAdvancedOptions::ObjectItemOf(FX::FXTreeItem* item) const {
    while (item && is_group(item)) item = item->getParent();
    return advanced(item) ? item : nullptr;
}

void dAdvancedOptions::RebuildTree() {
    tree->clearItems(false);
    valueList->clearItems(false);
    // The item it pointed to has just been deleted. Without a kernel the function ends with both
    // lists empty and no current item.
    currentItem = nullptr;
    Oxel::Kernel* kernel = host->GetKernel();
    if (!kernel) return;
    AddRootItem(Oxel::Handle::referring(kernel));
}

void dAdvancedOptions::AddRootItem(const Oxel::Handle& root) {
    // An unnamed kernel answers GetName with its module's name: the raw name decides.
    const x::string* raw = root->GetNameRefConst();
    const x::string name = raw ? *raw : x::string();
    auto* item = new AdvancedItem(name.empty() ? FX::FXString("Kernel") : FX::FXString(name.c_str()), name, root, false);
    tree->appendItem(nullptr, item, false);
    Fill fill;
    // The root does not come through AppendObjectItem, which records the ancestor and counts the
    // item for other objects, so both are done by hand.
    fill.ancestors.push_back(root.get());
    fill.items = 1;
    FillItem(item, nullptr, nullptr, nullptr, root, fill);
}

// Fills an item that is already in the tree. The ancestors are collected by walking up from it,
// its own object included, so cycles are recognised as if the build had come down from the root.
// The depth and the item count start at 0 again, so the limits then apply to the rebuilt part
// alone.
void dAdvancedOptions::AddObjectItems(FX::FXTreeItem* item, const Oxel::StringList* names,
                                      const x::array<Oxel::Handle>* handles, const Oxel::Handle* object) {
    const Oxel::Handle* own = object ? object : ItemHandle(item);
    if (!item || !own) return;
    Fill fill;
    for (FX::FXTreeItem* p = item; p; p = p->getParent())
        if (IsObjectItem(p)) fill.ancestors.insert(fill.ancestors.begin(), ItemHandle(p)->get());
    FillItem(item, names, handles, nullptr, *own, fill);
}

// Adds one child object together with everything below it. The result is null once the item limit
// is reached. An object that is among its own ancestors gets an item that is not filled: when A
// holds B and B holds A, the tree shows A, B, A and stops there.
FX::FXTreeItem* dAdvancedOptions::AppendObjectItem(FX::FXTreeItem* parent, const x::string& name,
                                                   const Oxel::Handle& child, Fill& fill) {
    if (fill.items >= max_items) {
        if (!fill.tooMany) {
            fill.tooMany = true;
            if (x::Log* log = Log())
                log->write("Error: The parameterization tree shows no more than ")
                    .write(static_cast<unsigned>(max_items))
                    .write(" items: the rest is left out\n");
        }
        return nullptr;
    }
    auto* item = new AdvancedItem(label_of(name), name, child, false);
    tree->appendItem(parent, item, false);
    ++fill.items;
    const Oxel::Object* object = child.get();
    for (const Oxel::Object* ancestor : fill.ancestors)
        if (ancestor == object) return item;  // a cycle: shown, not followed
    // On the list just for the time of the recursive fill, so siblings do not count as ancestors:
    // an object linked below two parents is opened in both places.
    fill.ancestors.push_back(object);
    FillItem(item, nullptr, nullptr, nullptr, child, fill);
    fill.ancestors.pop_back();
    return item;
}

// Turns a list of names and a parallel list of handles into child items. Without given lists it
// gathers the object's commands, parameters and children; for a group it is called again with that
// group's entries, the group's prefix taken off. A child named "./A/Red" first makes the group
// "A", and the nested call then sees "Red" as a direct child and adds its object.
void dAdvancedOptions::FillItem(FX::FXTreeItem* item, const Oxel::StringList* given_names,
                                const x::array<Oxel::Handle>* given_handles, const std::vector<std::size_t>* parts,
                                const Oxel::Handle& object, Fill& fill) {
    if (fill.depth >= max_depth) {
        if (!fill.tooDeep) {
            fill.tooDeep = true;
            if (x::Log* log = Log())
                log->write("Error: The parameterization tree shows objects nested no deeper than ")
                    .write(max_depth)
                    .write(" levels: \"")
                    .write(item->getText().text())
                    .write("\" is not opened\n");
        }
        return;
    }
    // Raises the depth for this call and lowers it again however the call is left, early returns
    // and exceptions included.
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(fill.depth);

    Oxel::StringList own_names;
    x::array<Oxel::Handle> own_handles;
    // Where the commands, the parameters and the children begin in the name list.
    std::vector<std::size_t> own_parts;
    // Stands in when no parts are given: the whole list is then one part that starts at 0.
    static const std::vector<std::size_t> whole{0};
    if (!given_names || !given_handles) {
        Oxel::Object* o = object.get();
        Oxel::Kernel* kernel = host->GetKernel();
        Oxel::ObjectStack stack;
        if (kernel) stack.push(kernel);
        own_names = o->GetCommandNames(&stack);
        own_parts.push_back(0);
        own_parts.push_back(own_names.size());
        for (const x::string& name : o->GetParameterNames(&stack)) own_names.push_back(name);
        const std::size_t plain = own_names.size();
        own_parts.push_back(plain);
        const Oxel::StringList child_names = o->GetChildNames();
        const x::array<Oxel::Handle> children = o->GetChildren();
        // A name without a handle never becomes an item.
        const std::size_t n = std::min(child_names.size(), children.size());
        for (std::size_t i = 0; i < n; ++i) own_names.push_back(child_names[i]);
        // Commands and parameters keep empty handles, so they can bring a group into being but no
        // object item; the children's handles follow at the offset plain. With 2 commands, 3
        // parameters and 4 children the parts start at 0, 2 and 5, and the handles fill positions
        // 5 to 8.
        own_handles = x::array<Oxel::Handle>(plain + n, 0);
        for (std::size_t i = 0; i < n; ++i) own_handles[plain + i] = children[i];
        given_names = &own_names;
        given_handles = &own_handles;
        parts = &own_parts;
    }
    const Oxel::StringList& names = *given_names;
    const x::array<Oxel::Handle>& handles = *given_handles;
    // The lists run in parallel, so the shorter one bounds the positions used below.
    const std::size_t count = std::min(names.size(), handles.size());
    if (!parts || parts->empty()) parts = &whole;

    // The direct children: "X" or "./X" without a further "/", with a handle.
    struct Direct {
        std::size_t position;
        x::string name;
        // Set when the child takes the place of a group of its name, so that the last loop does
        // not add it a second time.
        bool used;
    };
    std::vector<Direct> direct;
    std::unordered_map<std::string_view, std::vector<std::size_t>> direct_by_name;
    // The groups: the first components of "./X/...", with the positions of their
    // names, in order of first appearance within the commands, then merged with
    // those of the parameters and the children (a head new in a later part goes
    // before the next head of that part already placed), so that every part keeps
    // its own order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> group_positions;
    // A list, because its iterators stay valid when further heads are inserted, and placed keeps
    // one for each head.
    std::list<std::string_view> order;
    std::unordered_map<std::string_view, std::list<std::string_view>::iterator> placed;
    std::vector<std::string_view> part_heads;
    for (std::size_t part = 0; part < parts->size(); ++part) {
        const std::size_t begin = std::min((*parts)[part], count);
        const std::size_t end = part + 1 < parts->size() ? std::min((*parts)[part + 1], count) : count;
        part_heads.clear();
        for (std::size_t i = begin; i < end; ++i) {
            const std::string_view text = Oxel::PathText(names[i]);
            if (Oxel::HasFirstComponent(text)) {
                const std::string_view head = Oxel::FirstComponent(text);
                std::vector<std::size_t>& positions = group_positions[head];
                // A last position before begin means that the head was met in an earlier part
                // only, so a head enters part_heads once per part, however many names it has
                // there.
                if (positions.empty() || positions.back() < begin) part_heads.push_back(head);
                positions.push_back(i);
                continue;
            }
            if (handles[i].empty()) continue;
            std::string_view key = text;
            if (Oxel::BeginsWithDotSlash(text)) {
                key = text.substr(2);
                if (key.find('/') != std::string_view::npos) continue;
            }
            direct.push_back({i, x::string(std::string(key).c_str()), false});
        }
        // The part's heads from its end: a new one goes before the next one of the
        // part, which is placed by then.
        auto anchor = order.end();
        // If the commands give A, C and the parameters give B, C, the backward walk finds C
        // already placed and makes it the anchor, then inserts B before it: the order becomes A,
        // B, C. A new head with no placed one after it goes to the end.
        for (std::size_t k = part_heads.size(); k-- > 0;) {
            auto found = placed.find(part_heads[k]);
            if (found != placed.end()) {
                anchor = found->second;
            } else {
                anchor = order.insert(anchor, part_heads[k]);
                placed.emplace(part_heads[k], anchor);
            }
        }
    }
    // Filled only now, because the keys are views into the names held by direct; a push_back that
    // moved the vector could leave them dangling.
    for (std::size_t d = 0; d < direct.size(); ++d) direct_by_name[direct[d].name.view()].push_back(d);

    for (const std::string_view head_text : order) {
        const std::vector<std::size_t>& positions = group_positions[head_text];
        // A direct child with the group's name stands in for the group, so one item appears
        // instead of two. With several children of that name the first unused one is taken, and
        // the names collected under the head are not added here.
        auto same = direct_by_name.find(head_text);
        Direct* child = nullptr;
        if (same != direct_by_name.end())
            for (std::size_t d : same->second)
                if (!direct[d].used) {
                    child = &direct[d];
                    break;
                }
        if (child) {
            child->used = true;
            AppendObjectItem(item, child->name, handles[child->position], fill);
            continue;
        }
        // Group items count against the same limit as object items.
        if (fill.items >= max_items) continue;
        const x::string head(std::string(head_text).c_str());
        auto* group_item = new AdvancedItem(label_of(head), head, object, true);
        tree->appendItem(item, group_item, false);
        ++fill.items;
        Oxel::StringList sub_names;
        x::array<Oxel::Handle> sub_handles;
        std::vector<std::size_t> sub_parts;
        // Translates the part starts into positions within the group's own list, so that commands,
        // parameters and children stay apart in nested groups too. With names at positions 1, 4
        // and 6 and parts at 0, 2 and 5, the new parts start at 0, 1 and 2.
        for (std::size_t start : *parts) {
            std::size_t k = 0;
            while (k < positions.size() && positions[k] < start) ++k;
            sub_parts.push_back(k);
        }
        const std::size_t prefix = head_text.size() + 3;  // "./" head "/"
        for (std::size_t i : positions) {
            const std::string_view rest = Oxel::PathText(names[i]).substr(prefix);
            const std::string part(rest);
            // A rest that still has a slash gets its "./" back, so that the nested call sees
            // another group in it: below A, "./A/B/C" becomes "./B/C" while "./A/B" becomes plain
            // "B".
            sub_names.push_back(rest.find('/') != std::string_view::npos ? x::string(("./" + part).c_str())
                                                                         : x::string(part.c_str()));
            sub_handles.push_back(handles[i]);
        }
        // The recursion deepens fill.depth for groups as it does for objects, so long paths use up
        // max_depth as well. The object passed on is still the one that owns the names.
        FillItem(group_item, &sub_names, &sub_handles, &sub_parts, object, fill);
    }
    // Children that no group head has claimed follow after the groups, in the order in which the
    // object lists them.
    for (Direct& child : direct)
        if (!child.used) AppendObjectItem(item, child.name, handles[child.position], fill);
}

// The groups from the item's object down to the item, in the form that the object's own names use:
// group B inside group A gives "./A/B/". An object item gives an empty path, so a parameter or
// command name can be appended to the result in both cases.
x::string dAdvancedOptions::GetItemPath(const FX::FXTreeItem* item) const {
    std::string path;
    for (; item && is_group(item); item = item->getParent())
        path = std::string(advanced(item)->name.c_str()) + "/" + path;
    return path.empty() ? x::string() : x::string(("./" + path).c_str());
}

// The path under which the object above lists this child, with a closing slash: object C in group
// A gives "./A/C/". It is empty for group items and for the root, which no object lists here.
x::string dAdvancedOptions::GetListPath(const FX::FXTreeItem* item) const {
    const AdvancedItem* a = advanced(item);
    if (!a || a->group || !item->getParent()) return x::string();
    std::string path = std::string(a->name.c_str()) + "/";
    for (const FX::FXTreeItem* p = item->getParent(); p && is_group(p); p = p->getParent())
        path = std::string(advanced(p)->name.c_str()) + "/" + path;
    return x::string(("./" + path).c_str());
}

FX::FXTreeItem* dAdvancedOptions::FindChildItem(FX::FXTreeItem* item, const char* label) const {
    for (FX::FXTreeItem* child = item ? item->getFirst() : nullptr; child; child = child->getNext()) {
        const AdvancedItem* a = advanced(child);
        // Compares the raw name rather than the label, so a nameless child is found by its empty
        // name and not by the placeholder shown for it.
        if (a ? a->name == label : child->getText() == label) return child;
    }
    return nullptr;
}

// Goes down one component at a time and expands the items on the way, also when the next component
// turns out to be missing and the answer is null. An empty path returns the start item.
FX::FXTreeItem* dAdvancedOptions::FindItemByPath(FX::FXTreeItem* objectItem, const x::string& path) {
    FX::FXTreeItem* item = objectItem;
    x::string rest = path;
    while (item && !rest.empty()) {
        const std::string_view text = Oxel::PathText(rest);
        const std::string head = Oxel::HasFirstComponent(text) ? std::string(Oxel::FirstComponent(text)) : std::string();
        FX::FXTreeItem* child = FindChildItem(item, head.c_str());
        tree->expandTree(item, false);
        if (!child) return nullptr;
        item = child;
        rest = Oxel::PathTail(rest);
    }
    return item;
}

// Rebuilds what lies below the object that the item belongs to. An object item survives this and
// is returned, and the path is then not used. A group item is deleted with the rest, so the path
// has to be worked out before the call, and the caller goes on with the returned item, which is
// null when the path no longer exists.
FX::FXTreeItem* dAdvancedOptions::RefreshItem(FX::FXTreeItem* item, const x::string& path) {
    if (!ItemHandle(item)) return nullptr;
    FX::FXTreeItem* objectItem = ObjectItemOf(item);
    const bool itself = item == objectItem;
    const Oxel::Handle hold = *ItemHandle(objectItem);
    // What the user had open stays open: the rebuilt items are found again by their
    // labels' paths below the object's item.
    std::vector<std::vector<std::string>> open;
    std::vector<std::string> trail;
    std::function<void(FX::FXTreeItem*)> note_open = [&](FX::FXTreeItem* parent) {
        for (FX::FXTreeItem* c = parent->getFirst(); c; c = c->getNext()) {
            // A closed item is skipped with all that lies below it, so the trails cover just the
            // items the user could see open. A parent is recorded before its children and so is
            // expanded before them later.
            if (!c->isExpanded()) continue;
            trail.push_back(c->getText().text());
            open.push_back(trail);
            note_open(c);
            trail.pop_back();
        }
    };
    note_open(objectItem);
    // `item` may go with the children; only `itself` is read from here on.
    if (objectItem->getFirst()) tree->removeItems(objectItem->getFirst(), objectItem->getLast(), false);
    // Without lists FillItem asks the object for its names afresh, so children that were added,
    // removed or renamed show up.
    AddObjectItems(objectItem, nullptr, nullptr, &hold);
    for (const std::vector<std::string>& labels : open) {
        FX::FXTreeItem* at = objectItem;
        // The labels are matched one level at a time. Among siblings with the same label the first
        // one is opened, and a label that has gone ends the search without expanding anything.
        for (const std::string& label : labels) {
            FX::FXTreeItem* c = at->getFirst();
            while (c && label != c->getText().text()) c = c->getNext();
            at = c;
            if (!at) break;
        }
        if (at) tree->expandTree(at, false);
    }
    if (itself) {
        ShowParameters(objectItem);
        return objectItem;
    }
    FX::FXTreeItem* found = FindItemByPath(objectItem, path);
    // Null when the path has gone: currentItem then no longer points at a deleted item, and
    // ShowParameters leaves the value list empty.
    currentItem = found;
    if (found) {
        tree->setCurrentItem(found, false);
        tree->selectItem(found, false);
    }
    ShowParameters(found);
    return found;
}

long dAdvancedOptions::onChgTree(FX::FXObject*, FX::FXSelector, void*) {
    ShowParameters(tree->getCurrentItem());
    return 1;
}

long dAdvancedOptions::onCmdRefresh(FX::FXObject*, FX::FXSelector, void*) {
    if (!currentItem) return 0;
    RefreshItem(currentItem, GetItemPath(currentItem));
    return 1;
}

// --- the value list ---

x::string dAdvancedOptions::RowParameterName(const FX::FXString& text) {
    // A filled row reads value, tab, name. The last tab is the one that counts, so tabs inside the
    // value do not disturb the name, and a text without a tab is taken as the name alone.
    const FX::FXint tab = text.rfind('\t');
    return x::string(tab < 0 ? text.text() : text.text() + tab + 1);
}

x::string dAdvancedOptions::RowValueText(const FX::FXString& text) {
    // Cuts at the first tab; a text without one comes back whole.
    const FX::FXint tab = text.find('\t');
    return tab < 0 ? x::string(text.text()) : x::string(text.text(), long(tab));
}

void dAdvancedOptions::SetRowValueText(FX::FXint row, const char* text) {
    // The name has to be read out of the old text first, since setItemText replaces the whole row.
    const x::string name = RowParameterName(valueList->getItemText(row));
    valueList->setItemText(row, FX::FXString(text) + "\t" + name.c_str());
}

// For a group item this is the object that owns the group, which is why names have to be completed
// with GetItemPath before they are used on it.
Oxel::Object* dAdvancedOptions::CurrentObject() const {
    const Oxel::Handle* handle = ItemHandle(currentItem);
    return handle ? handle->get() : nullptr;
}

// The row holds the last part of the name; with the group's path in front it becomes the name the
// object answers to, so "Size" under "./A/" gives "./A/Size".
x::string dAdvancedOptions::FullParameterName(FX::FXint row) const {
    return GetItemPath(currentItem) + RowParameterName(valueList->getItemText(row));
}

void dAdvancedOptions::ShowParameters(FX::FXTreeItem* item) {
    valueList->clearItems(false);
    const Oxel::Handle* handle = ItemHandle(item);
    // An item without a handle leaves the list empty and currentItem unchanged.
    if (!handle) return;
    currentItem = item;
    const Oxel::Handle hold = *handle;
    const Oxel::StringList names = Oxel::PathLeaves(hold->GetParameterNames(nullptr), GetItemPath(item));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const FX::FXint row = static_cast<FX::FXint>(i);
        // The data pointer serves as a mark: row_under_pointer and FillValueList pass over rows
        // whose data is null.
        valueList->insertItem(row, FX::FXString::null, nullptr, nullptr, const_cast<Oxel::Handle*>(handle), false);
        // The bare name goes in first. It has no tab, so RowParameterName returns it whole, and
        // FillValueList can then put the value in front of it.
        valueList->setItemText(row, names[i].c_str());
        FillValueList(row);
    }
}

// Reads one parameter from the object again and sets the row's text and icon by the type of the
// value. Handlers call it after a change, so the row shows what the object holds now and not what
// was asked for.
void dAdvancedOptions::FillValueList(FX::FXint row) {
    if (row < 0 || row >= valueList->getNumItems() || !valueList->getItemData(row)) return;
    Oxel::Object* object = CurrentObject();
    if (!object) return;
    const x::string name = FullParameterName(row);
    x::any value;
    Oxel::ObjectStack stack;
    if (Oxel::Kernel* kernel = host->GetKernel()) stack.push(kernel);
    object->GetParameter(name, value, &stack);
    const std::int32_t type = value.get_type();
    // A lambda, so the object is asked for its choices only under the types whose icon depends on
    // them; booleans and colours do without.
    auto has_choices = [&] { return !object->GetParameterChoices(name, nullptr).empty(); };
    x::string text;
    FX::FXIcon* icon = otherTypeIcon;
    switch (type) {
        case x::value_type::boolean:
            text = GetLanguageString(value.get_bool() ? ADVOP_ON : ADVOP_OFF);
            icon = value.get_bool() ? onIcon : offIcon;
            break;
        case x::value_type::integer:
            text = x::int_to_string(value.get_integer());
            icon = has_choices() ? choiceIcon : editIcon;
            break;
        case x::value_type::real:
            text = x::float_to_string(value.get_real());
            icon = has_choices() ? choiceIcon : editIcon;
            break;
        case x::value_type::string:
            text = value.get_string();
            icon = has_choices() ? choiceIcon : editIcon;
            break;
        case x::value_type::file:
            text = value.get_file();
            icon = has_choices() ? choiceIcon : editIcon;
            break;
        case x::value_type::rgb: {
            const x::rgb_triple& c = value.get_rgb();
            // The same three numbers with colons that scan_colour reads, so the text can be edited
            // and parsed again.
            text = x::float_to_string(c.red) + ":" + x::float_to_string(c.green) + ":" + x::float_to_string(c.blue);
            icon = colorIcon;
            break;
        }
        case x::value_type::transform:
            text = value.get_transform().to_string();
            icon = has_choices() ? choiceIcon : transformIcon;
            break;
        default:
            text = GetLanguageString(ADVOP_UNKNOWN);
            break;
    }
    SetRowValueText(row, text.c_str());
    valueList->setItemMiniIcon(row, icon, false);
}

// With withStack set the object gets a stack that holds the kernel, otherwise a null stack. False
// also comes back when there is no current object.
bool dAdvancedOptions::WriteValue(const x::string& name, const x::any& value, bool withStack) {
    Oxel::Object* object = CurrentObject();
    if (!object) return false;
    Oxel::ObjectStack stack;
    if (Oxel::Kernel* kernel = host->GetKernel()) stack.push(kernel);
    return object->SetParameter(name, value, withStack ? &stack : nullptr);
}

namespace {
FX::FXint row_under_pointer(FX::FXIconList* list) {
    FX::FXint x = 0, y = 0;
    FX::FXuint buttons = 0;
    list->getCursorPosition(x, y, buttons);
    const FX::FXint row = list->getItemAt(x, y);
    // The empty space below the rows and rows without data both give -1, so callers need a single
    // test.
    return row >= 0 && list->getItemData(row) ? row : -1;
}
}  // namespace

long dAdvancedOptions::onDblClickValue(FX::FXObject*, FX::FXSelector, void*) {
    if (!currentItem) return 0;
    const FX::FXint row = row_under_pointer(valueList);
    if (row < 0) return 0;
    valueList->selectItem(row, false);
    if (RefuseWhileBusy()) return 0;
    // The copy keeps the object alive while the modal dialog runs.
    const Oxel::Handle hold = *ItemHandle(currentItem);
    const FX::FXString rowText = valueList->getItemText(row);
    dEnterValue dialog(this, RowParameterName(rowText).c_str(), RowValueText(rowText).c_str());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXString entered = dialog.GetValue();
    const char* text = entered.text();
    // Asked a second time, because a render or a script may have started while the dialog was
    // open.
    if (RefuseWhileBusy()) return 0;

    const x::string name = FullParameterName(row);
    x::any value;
    Oxel::ObjectStack stack;
    if (Oxel::Kernel* kernel = host->GetKernel()) stack.push(kernel);
    // The value is read afresh after the dialog, and its type decides how the text is parsed, so
    // an edit does not change a parameter's type.
    if (!hold->GetParameter(name, value, &stack)) return 0;
    x::string shown = text;
    FX::FXIcon* icon = nullptr;
    switch (value.get_type()) {
        case x::value_type::boolean:
            // Takes just the current language's words for on and off, letter for letter; other
            // text changes nothing.
            if (entered == GetLanguageString(ADVOP_ON)) value = true;
            else if (entered == GetLanguageString(ADVOP_OFF)) value = false;
            else return 0;
            icon = value.get_bool() ? onIcon : offIcon;
            break;
        case x::value_type::integer:
            value = static_cast<int>(read_integer(text));
            // Shows the number that was read and not the typed text, so "12abc" appears as 12.
            shown = x::int_to_string(value.get_integer());
            break;
        case x::value_type::real: {
            const double v = strtod_l(text, nullptr, CNumericLocale());
            // Tested after narrowing, because a number such as 1e39 is finite as a double but
            // becomes infinite as a float. Text without a number reads as 0.
            if (!std::isfinite(static_cast<float>(v))) {
                if (x::Log* log = Log())
                    log->write("Error: ").write(name.c_str()).write(" takes no value \"").write(text).write("\"\n");
                return 0;
            }
            value = static_cast<float>(v);
            shown = x::float_to_string(value.get_real());
            break;
        }
        case x::value_type::string:
            value = x::string(text);
            break;
        case x::value_type::file:
            value.set_file(x::string(text));
            break;
        case x::value_type::rgb: {
            float c[3] = {0, 0, 0};
            const bool read = scan_colour(text, c) == 3;
            if (!read || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) {
                // The log line is for three numbers that were read but are not all finite; text
                // that can not be parsed gets the message box alone.
                if (read)
                    if (x::Log* log = Log())
                        log->write("Error: ").write(name.c_str()).write(" takes no colour \"").write(text).write("\"\n");
                ErrorBox(ERROR_PARSECOL);
                return 0;
            }
            value = x::rgb_triple{c[0], c[1], c[2]};
            break;
        }
        case x::value_type::transform: {
            x::transform t;
            t.parse(x::string(text));
            // A parsed frame with a NaN or an infinity is turned away before it reaches the
            // object.
            if (!finite_transform(t)) {
                if (x::Log* log = Log())
                    log->write("Error: ").write(name.c_str()).write(" takes no frame \"").write(text).write("\"\n");
                return 0;
            }
            value = t;
            break;
        }
        default:
            return 0;
    }
    // The row is changed only after the object has taken the value, so a refusal leaves the old
    // text on show.
    if (!hold->SetParameter(name, value, &stack)) return 0;
    SetRowValueText(row, value.get_type() == x::value_type::boolean
                             ? GetLanguageString(value.get_bool() ? ADVOP_ON : ADVOP_OFF)
                             : shown.c_str());
    if (icon) valueList->setItemMiniIcon(row, icon, false);
    return 1;
}

long dAdvancedOptions::onRightBtnPressValue(FX::FXObject*, FX::FXSelector, void* data) {
    if (!currentItem) return 0;
    const FX::FXint row = row_under_pointer(valueList);
    if (row < 0) return 0;
    valueList->selectItem(row, false);
    // Drops the entries of an earlier menu at once, since the boolean and colour branches return
    // without building a new one.
    menu_entries() = x::array<std::int32_t>();
    const Oxel::Handle hold = *ItemHandle(currentItem);
    const x::string name = FullParameterName(row);
    x::any value;
    if (!hold->GetParameter(name, value, nullptr)) return 0;
    const x::string shown = RowValueText(valueList->getItemText(row));
    switch (value.get_type()) {
        case x::value_type::boolean: {
            // The state is taken from the text on show: the click turns over what the user sees,
            // and a row with neither word is left alone.
            const bool on = shown == GetLanguageString(ADVOP_ON);
            if (!on && shown != GetLanguageString(ADVOP_OFF)) return 0;
            if (RefuseWhileBusy()) return 0;
            value = !on;
            if (!hold->SetParameter(name, value, nullptr)) return 0;
            SetRowValueText(row, GetLanguageString(on ? ADVOP_OFF : ADVOP_ON));
            valueList->setItemMiniIcon(row, on ? offIcon : onIcon, false);
            return 1;
        }
        case x::value_type::rgb: {
            FX::FXuchar start[3];
            if (!ColourDialogStart(shown.c_str(), start)) {
                ErrorBox(ERROR_PARSECOL);
                return 0;
            }
            // Asked after the text has been parsed but before the dialog opens, so nobody picks a
            // colour that would then be refused.
            if (RefuseWhileBusy()) return 0;
            FX::FXColorDialog dialog(this, GetLanguageString(TITLE_SELCOL));
            dialog.setRGBA(FXRGBA(start[0], start[1], start[2], 255));
            if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
            const FX::FXColor chosen = dialog.getRGBA();
            // The dialog works in whole bytes, so a colour comes back in steps of 1/255: a 0.5
            // opens as 127 and returns as about 0.498, even when accepted unchanged.
            const x::rgb_triple c{FXREDVAL(chosen) / 255.0f, FXGREENVAL(chosen) / 255.0f, FXBLUEVAL(chosen) / 255.0f};
            if (!hold->SetParameter(name, x::any(c), nullptr)) return 0;
            const x::string text =
                x::float_to_string(c.red) + ":" + x::float_to_string(c.green) + ":" + x::float_to_string(c.blue);
            SetRowValueText(row, text.c_str());
            return 1;
        }
        default:
            break;
    }
    if (!BuildValueMenu(row)) return 0;
    // FOX hands over the mouse event as data; its root coordinates are screen positions, which is
    // what popup expects.
    const auto* event = static_cast<const FX::FXEvent*>(data);
    RunPopup(event ? event->root_x : 0, event ? event->root_y : 0);
    return 1;
}

// Builds the menu for one row, without showing it. A parameter with choices gets one command per
// choice; without choices, texts and files get the two commands that pick a path, and other types
// get no menu. On false an existing menu is left as it was.
bool dAdvancedOptions::BuildValueMenu(FX::FXint row) {
    Oxel::Object* object = CurrentObject();
    if (!object || row < 0 || row >= valueList->getNumItems()) return false;
    const x::string name = FullParameterName(row);
    x::any value;
    if (!object->GetParameter(name, value, nullptr)) return false;
    const Oxel::ValueList choices = object->GetParameterChoices(name, nullptr);
    const std::int32_t type = value.get_type();
    if (choices.empty() && type != x::value_type::string && type != x::value_type::file) return false;
    DropPopup();
    menu_entries() = x::array<std::int32_t>();
    popupMenu = new FX::FXMenuPane(this);
    if (!choices.empty()) {
        for (std::size_t i = 0; i < choices.size(); ++i) {
            auto* command = new FX::FXMenuCommand(popupMenu, choices[i].to_text(false).c_str(), nullptr, this,
                                                  ID_SET_CHOICE);
            command->setUserData(reinterpret_cast<void*>(static_cast<FX::FXival>(menu_entries().size())));
            menu_entries().push_back(static_cast<std::int32_t>(i));
        }
    } else {
        new FX::FXMenuCommand(popupMenu, GetLanguageString(ADVOP_SETFILE), nullptr, this, ID_SET_FILE);
        new FX::FXMenuCommand(popupMenu, GetLanguageString(ADVOP_SETDIR), nullptr, this, ID_SET_DIRECTORY);
    }
    // Kept for the command handlers, since the pointer is over the menu and no longer over the row
    // when they run.
    popupRow = row;
    return true;
}

long dAdvancedOptions::onCmdSetChoice(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    const FX::FXival entry = window ? reinterpret_cast<FX::FXival>(window->getUserData()) : -1;
    // A sender that is not a window gave -1 above, so this range check turns it away together with
    // stale indexes.
    if (entry < 0 || std::size_t(entry) >= menu_entries().size()) return 0;
    if (!currentItem || popupRow < 0 || popupRow >= valueList->getNumItems()) return 0;
    const std::int32_t index = menu_entries()[std::size_t(entry)];
    const Oxel::Handle hold = *ItemHandle(currentItem);
    const x::string name = FullParameterName(popupRow);
    // The choices are fetched again and the index is checked against the new list, which may be
    // shorter than the one the menu was built from.
    const Oxel::ValueList choices = hold->GetParameterChoices(name, nullptr);
    if (index < 0 || std::size_t(index) >= choices.size()) return 0;
    if (RefuseWhileBusy()) return 0;
    if (!hold->SetParameter(name, choices[std::size_t(index)], nullptr)) return 0;
    FillValueList(popupRow);
    return 1;
}

long dAdvancedOptions::onCmdSetFile(FX::FXObject*, FX::FXSelector, void*) {
    if (!currentItem || popupRow < 0 || popupRow >= valueList->getNumItems()) return 0;
    if (RefuseWhileBusy()) return 0;
    // Copied before the dialog opens, since popupRow belongs to the latest menu.
    const FX::FXint row = popupRow;
    const Oxel::Handle hold = *ItemHandle(currentItem);
    FX::FXFileDialog dialog(this, GetLanguageString(TITLE_SELFILE), 0, 0, 0, 500, 300);
    dialog.setPatternList("All Files (*)\n");
    // The dialog starts where the program's file dialogs are; the process's current
    // directory is left alone.
    const FX::FXString folder = host->GetFileFolder();
    if (!folder.empty()) dialog.setDirectory(folder);
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXString file = dialog.getFilename();
    // The folder is remembered as soon as a file is chosen, even if the object then refuses the
    // value.
    host->SetFileFolder(FX::FXPath::directory(FX::FXPath::absolute(file)));
    if (!WriteValue(FullParameterName(row), x::any(x::string(file.text())), true)) return 0;
    FillValueList(row);
    return 1;
}

long dAdvancedOptions::onCmdSetDirectory(FX::FXObject*, FX::FXSelector, void*) {
    if (!currentItem || popupRow < 0 || popupRow >= valueList->getNumItems()) return 0;
    if (RefuseWhileBusy()) return 0;
    const FX::FXint row = popupRow;
    FX::FXDirDialog dialog(this, GetLanguageString(ADVOP_SETDIR), 0, 0, 0, 500, 300);
    const FX::FXString folder = host->GetFileFolder();
    if (!folder.empty()) dialog.setDirectory(folder);
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXString chosen = dialog.getDirectory();
    // Here the chosen directory itself is remembered, where onCmdSetFile stores the folder around
    // the file.
    host->SetFileFolder(chosen);
    if (!WriteValue(FullParameterName(row), x::any(x::string(chosen.text())), true)) return 0;
    FillValueList(row);
    return 1;
}

// --- the tree's context menu and the clipboard ---

const x::array<x::string>& dAdvancedOptions::MenuLabelList() { return menu_labels(); }

Oxel::Handle& dAdvancedOptions::Clipboard() { return object_clipboard(); }

void dAdvancedOptions::DropPopup() {
    if (!popupMenu) return;
    // The loop started by RunPopup has to be stopped while the menu still exists, or it would go
    // on with a deleted window.
    if (getApp()->getModalWindow() == popupMenu) getApp()->stopModal(popupMenu);
    delete popupMenu;
    popupMenu = nullptr;
}

// Returns when the menu is hidden. The menu is not deleted here but by the next DropPopup, so the
// command that was chosen is still a valid sender while its handler runs.
void dAdvancedOptions::RunPopup(FX::FXint x, FX::FXint y) {
    popupMenu->create();
    popupMenu->popup(nullptr, x, y);
    getApp()->runModalWhileShown(popupMenu);
}

// Builds the menu in up to three parts: the commands of the item's own object, the commands that
// the object above lists for this child, and the editing entries. Labels and entries are filled
// side by side, so that an entry leads back to its label. Without a single label the answer is
// false and nothing is to be shown.
bool dAdvancedOptions::BuildTreeMenu(FX::FXTreeItem* item) {
    DropPopup();
    const Oxel::Handle* handle = ItemHandle(item);
    if (!handle) return false;
    x::array<x::string>& labels = menu_labels();
    x::array<std::int32_t>& entries = menu_entries();
    labels = x::array<x::string>();
    entries = x::array<std::int32_t>();
    popupMenu = new FX::FXMenuPane(this);
    Oxel::ObjectStack stack;
    if (Oxel::Kernel* kernel = host->GetKernel()) stack.push(kernel);
    auto add_commands = [&](const Oxel::StringList& names, FX::FXSelector id) {
        if (names.empty()) return;
        if (!labels.empty()) new FX::FXMenuSeparator(popupMenu);
        // Duplicates are looked for from here on and not in the earlier part, because the same
        // word there is sent to another object under another identifier.
        const std::size_t group_start = labels.size();
        for (const x::string& name : names) {
            // Two children of one name answer one path: the command shows once.
            if (std::find(labels.begin() + group_start, labels.end(), name) != labels.end()) continue;
            labels.push_back(name);
            auto* command = new FX::FXMenuCommand(popupMenu, name.c_str(), nullptr, this, id);
            command->setUserData(reinterpret_cast<void*>(static_cast<FX::FXival>(entries.size())));
            entries.push_back(static_cast<std::int32_t>(labels.size() - 1));
        }
    };
    const Oxel::Handle hold = *handle;
    add_commands(Oxel::PathLeaves(hold->GetCommandNames(&stack), GetItemPath(item)), ID_RUN_COMMAND);

    FX::FXTreeItem* parent = item->getParent();
    const bool child_object = parent && IsObjectItem(item);
    if (child_object) {
        // The parent may be a group item; its handle is then the object that owns the group, and
        // GetListPath supplies the group's name as part of the path.
        const Oxel::Handle parent_object = *ItemHandle(parent);
        add_commands(Oxel::PathLeaves(parent_object->GetCommandNames(&stack), GetListPath(item)),
                     ID_RUN_LIST_COMMAND);
    }
    // The root has no parent and so gets its own commands but none of the editing entries.
    if (parent) {
        const Oxel::Handle& clipboard = object_clipboard();
        struct Entry {
            int text;
            FX::FXSelector id;
        };
        std::vector<Entry> offered;
        // Copy, replace and rename are offered for objects alone, because a group's handle is that
        // of the object around it. Paste and refresh work on groups too.
        if (child_object) offered.push_back({ADVOP_COPY, ID_COPY});
        if (!clipboard.empty()) {
            offered.push_back({ADVOP_PASTE, ID_PASTE});
            offered.push_back({ADVOP_PASTELNK, ID_PASTE_LINK});
            // Replace compares the types again when it runs; here the test just keeps entries out
            // of the menu that would be refused.
            if (child_object && hold->GetModuleType() == clipboard->GetModuleType()) {
                offered.push_back({ADVOP_REPLACE, ID_REPLACE});
                offered.push_back({ADVOP_REPLACELNK, ID_REPLACE_LINK});
            }
        }
        if (child_object) offered.push_back({ADVOP_RENAME, ID_RENAME});
        offered.push_back({ADVOP_REFRESH, ID_REFRESH});
        if (!labels.empty()) new FX::FXMenuSeparator(popupMenu);
        for (const Entry& e : offered) {
            labels.push_back(x::string(GetLanguageString(e.text)));
            new FX::FXMenuCommand(popupMenu, GetLanguageString(e.text), nullptr, this, e.id);
            // These commands carry no user data, since each has a handler of its own; the entry
            // keeps the two lists side by side.
            entries.push_back(static_cast<std::int32_t>(labels.size() - 1));
        }
    }
    return !labels.empty();
}

long dAdvancedOptions::onRightBtnPressTree(FX::FXObject*, FX::FXSelector, void* data) {
    DropPopup();
    FX::FXTreeItem* picked = PickTreeItemUnderPointer(tree);
    ShowParameters(tree->getCurrentItem());
    // Has to follow ShowParameters, which sets currentItem to the tree's current item. The picked
    // item is the one the menu's handlers will work on, and it is null when nothing was picked.
    currentItem = picked;
    if (!ItemHandle(picked)) return 0;
    if (!BuildTreeMenu(picked)) return 0;
    const auto* event = static_cast<const FX::FXEvent*>(data);
    RunPopup(event ? event->root_x : 0, event ? event->root_y : 0);
    return 1;
}

namespace {
// The label of a first- or second-group command: the sender's entry, which holds
// the label's position. False when either is out of range.
bool sender_label(FX::FXObject* sender, x::string& label) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    const FX::FXival entry = window ? reinterpret_cast<FX::FXival>(window->getUserData()) : -1;
    if (entry < 0 || std::size_t(entry) >= menu_entries().size()) return false;
    const std::int32_t position = menu_entries()[std::size_t(entry)];
    if (position < 0 || std::size_t(position) >= menu_labels().size()) return false;
    label = menu_labels()[std::size_t(position)];
    return true;
}
}  // namespace

long dAdvancedOptions::onCmdRunCommand(FX::FXObject* sender, FX::FXSelector, void*) {
    x::string label;
    if (!sender_label(sender, label) || !ItemHandle(currentItem)) return 0;
    if (RefuseWhileBusy()) return 0;
    // Path and handle are taken before the command runs, because the refresh afterwards may delete
    // the current item. The label completes the path: "./A/" and "Load" make "./A/Load".
    const x::string path = GetItemPath(currentItem);
    const Oxel::Handle hold = *ItemHandle(currentItem);
    Oxel::ObjectStack stack;
    if (Oxel::Kernel* kernel = host->GetKernel()) stack.push(kernel);
    if (!hold->ExecuteCommand(path + label, &stack)) return 0;
    currentItem = RefreshItem(currentItem, path);
    return 1;
}

long dAdvancedOptions::onCmdRunListCommand(FX::FXObject* sender, FX::FXSelector, void*) {
    x::string label;
    if (!sender_label(sender, label) || !IsObjectItem(currentItem)) return 0;
    FX::FXTreeItem* parent = currentItem->getParent();
    if (!ItemHandle(parent)) return 0;
    if (RefuseWhileBusy()) return 0;
    // The command belongs to the object above: for child C in group A, the label "Remove" runs
    // "./A/C/Remove" on the object that owns the group.
    const x::string list_path = GetListPath(currentItem);
    const Oxel::Handle parent_object = *ItemHandle(parent);
    Oxel::ObjectStack stack;
    if (Oxel::Kernel* kernel = host->GetKernel()) stack.push(kernel);
    if (!parent_object->ExecuteCommand(list_path + label, &stack)) return 0;
    // The rebuild starts at the parent, since the command may have removed the child. If the
    // parent is an object item it becomes the current one; below a group the child is looked up
    // again by its path.
    currentItem = RefreshItem(parent, list_path);
    return 1;
}

long dAdvancedOptions::onCmdCopy(FX::FXObject*, FX::FXSelector, void*) {
    if (!IsObjectItem(currentItem) || !currentItem->getParent()) return 0;
    // Takes a handle and no copy. The clone is made when it is pasted, so changes to the object
    // between copy and paste are included.
    object_clipboard() = *ItemHandle(currentItem);
    return 1;
}

// True when the paste would make an object hold itself; it then logs both names and shows the
// given message. The first test covers an object linked directly below itself, which descends
// reports only if a cycle exists already. A clone there is a different object, so a copy of A may
// go into A where a link may not.
bool dAdvancedOptions::RefuseCycle(const Oxel::Handle& pasted, const Oxel::Handle& parent, bool link, int entry) {
    if (!(link && pasted.get() == parent.get()) && !descends(pasted.get(), parent.get())) return false;
    if (x::Log* log = Log())
        log->write("Error: \"")
            .write(pasted->GetName().c_str())
            .write("\" can not go below \"")
            .write(parent->GetName().c_str())
            .write("\", which it holds itself\n");
    ErrorBox(entry);
    return true;
}

long dAdvancedOptions::Paste(bool link) {
    const Oxel::Handle* handle = ItemHandle(currentItem);
    const Oxel::Handle clipboard = object_clipboard();
    if (!handle || clipboard.empty()) return 0;
    if (RefuseWhileBusy()) return 0;
    const Oxel::Handle target = *handle;
    const x::string path = GetItemPath(currentItem);
    // Tested on the original before cloning, so a refused paste makes no copy.
    if (RefuseCycle(clipboard, target, link, ERROR_PASTEOBJ)) return 0;
    const Oxel::Handle pasted = link ? clipboard : clipboard->Clone();
    if (pasted.empty()) {
        ErrorBox(ERROR_COPYOBJ);
        return 0;
    }
    // A copy beside an object of its name would share its path: the menus and
    // commands of one would reach the other.
    if (!link) pasted->SetName(FreeLabel(currentItem, pasted->GetName()));
    // The path tells the target which group was clicked; for an object item it is empty.
    if (!target->SetChild(path, pasted, Oxel::type_any)) {
        ErrorBox(ERROR_PASTEOBJ);
        return 0;
    }
    // currentItem may be deleted in this call, so the returned item is the one to expand.
    FX::FXTreeItem* refreshed = RefreshItem(currentItem, path);
    if (refreshed) tree->expandTree(refreshed, false);
    return 1;
}

// Returns the name itself if no item below the parent shows it, otherwise the first free number
// from 2 on: with "Box" and "Box 2" present, "Box" becomes "Box 3". The labels on show are
// compared, not the raw names.
x::string dAdvancedOptions::FreeLabel(const FX::FXTreeItem* parent, const x::string& name) {
    auto taken = [parent](const std::string& label) {
        for (const FX::FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
            if (label == c->getText().text()) return true;
        return false;
    };
    const std::string base = name.c_str();
    if (!taken(base)) return name;
    for (unsigned n = 2;; ++n) {
        const std::string candidate = base + " " + std::to_string(n);
        if (!taken(candidate)) return x::string(candidate.c_str());
    }
}

long dAdvancedOptions::onCmdPaste(FX::FXObject*, FX::FXSelector, void*) { return Paste(false); }
long dAdvancedOptions::onCmdPasteLink(FX::FXObject*, FX::FXSelector, void*) { return Paste(true); }

long dAdvancedOptions::Replace(bool link) {
    if (!IsObjectItem(currentItem) || !ItemHandle(currentItem->getParent())) return 0;
    const Oxel::Handle clipboard = object_clipboard();
    if (clipboard.empty()) return 0;
    if (RefuseWhileBusy()) return 0;
    // Keeps the replaced object alive until the call has ended, even when its parent lets go of
    // it.
    const Oxel::Handle old = *ItemHandle(currentItem);
    FX::FXTreeItem* parent = currentItem->getParent();
    const Oxel::Handle parent_object = *ItemHandle(parent);
    // The menu offered this only for equal types, but the clipboard is read anew here, so the test
    // is repeated.
    if (old->GetModuleType() != clipboard->GetModuleType()) {
        ErrorBox(ERROR_ADVEQUAL);
        return 0;
    }
    if (RefuseCycle(clipboard, parent_object, link, ERROR_REPLACEOBJ)) return 0;
    // Unlike in Paste, a copy gets no new name here, since it takes the place of the old object
    // instead of standing beside it.
    const Oxel::Handle replacement = link ? clipboard : clipboard->Clone();
    if (replacement.empty()) {
        ErrorBox(ERROR_COPYOBJ);
        return 0;
    }
    if (!parent_object->ReplaceChild(old, replacement)) {
        ErrorBox(ERROR_REPLACEOBJ);
        return 0;
    }
    // With an empty path currentItem ends on the object's item, also when the parent is a group,
    // whose item is deleted by the rebuild.
    RefreshItem(parent, x::string());
    return 1;
}

long dAdvancedOptions::onCmdReplace(FX::FXObject*, FX::FXSelector, void*) { return Replace(false); }
long dAdvancedOptions::onCmdReplaceLink(FX::FXObject*, FX::FXSelector, void*) { return Replace(true); }

long dAdvancedOptions::onCmdRename(FX::FXObject*, FX::FXSelector, void*) {
    if (!IsObjectItem(currentItem)) return 0;
    if (RefuseWhileBusy()) return 0;
    FX::FXTreeItem* item = currentItem;
    const Oxel::Handle hold = *ItemHandle(item);
    dEnterValue dialog(this, hold->GetName().c_str());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    if (RefuseWhileBusy()) return 0;
    hold->SetName(x::string(dialog.GetValue().text()));
    // Read back rather than taken from the dialog, since GetName need not answer with the text
    // that was set, as with a kernel that has no name.
    const x::string name = hold->GetName();
    // Paths are built from this name and the label is only what is shown, so both have to change.
    // The children keep their items, as their paths do not contain the name of the object above
    // them.
    static_cast<AdvancedItem*>(item)->name = name;
    tree->setItemText(item, label_of(name));
    return 1;
}
