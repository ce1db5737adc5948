// "Advanced Options": every engine object the kernel reaches, in a tree, with the
// parameters of the selected one in a list beside it. The dialog knows no module:
// it asks each object for its commands, parameters and children by name, shows a
// child as an item and a name of the form "./G/..." as the group G, and edits by
// name. Edits take effect at once; a right click on an item offers the object's
// own commands, its parent's commands for it, and the object clipboard (Copy,
// Paste, Paste Link, Replace, Replace Link), Rename and Refresh.
//
// Every item holds a counted handle to its object, so an object removed from the
// engine while the dialog shows it stays alive until its item goes. The tree is
// filled once per path that reaches an object (an object held by two parents shows
// under each), but never below an item whose object is already one of its own
// ancestors, and never deeper or larger than the limits below: a cycle or an
// endless nesting that a file or a script made is shown, not followed.
//
// While the host is busy (a load, render or script runs) the dialog shows values
// but changes nothing: no write, command, paste, replace, remove or rename.
#pragma once

#include "core/base/log.h"
#include "core/object/object.h"

#include <fx.h>

#include <cstddef>
#include <vector>

namespace Oxel {
class Kernel;
}

// What the dialog takes from the window that opens it.
class AdvancedOptionsHost {
public:
    virtual ~AdvancedOptionsHost() = default;
    // The kernel at the tree's root (its log takes the dialog's lines); null for none.
    virtual Oxel::Kernel* GetKernel() = 0;
    // A load, render or script runs: values are shown, nothing is changed.
    virtual bool IsBusy() = 0;
    // Where the Set File dialog starts, and the folder of the file chosen there.
    virtual FX::FXString GetFileFolder() = 0;
    virtual void SetFileFolder(const FX::FXString& folder) = 0;
};

class dAdvancedOptions : public FX::FXDialogBox {
    FXDECLARE(dAdvancedOptions)
public:
    enum {
        ID_TREE = FX::FXDialogBox::ID_LAST,
        ID_VALUES,
        ID_RUN_COMMAND,
        ID_RUN_LIST_COMMAND,
        ID_COPY,
        ID_PASTE,
        ID_PASTE_LINK,
        ID_REPLACE,
        ID_REPLACE_LINK,
        ID_RENAME,
        ID_REFRESH,
        ID_SET_CHOICE,
        ID_SET_FILE,
        ID_SET_DIRECTORY,
        ID_LAST
    };

    // A fill stops descending below this many nested items, and adds no item past
    // this many in all (each with an "Error: " line).
    static constexpr int max_depth = 256;
    static constexpr std::size_t max_items = 1000000;

    dAdvancedOptions(FX::FXWindow* owner, AdvancedOptionsHost& host);
    ~dAdvancedOptions() override;
    // Builds the tree from the host's kernel and opens the kernel's item.
    void create() override;

    // --- the tree ---
    void RebuildTree();
    void AddRootItem(const Oxel::Handle& root);
    // Fills an item: an object item from its object's own names (no lists), a group
    // item from the names and handles of its group (the object's handle given).
    void AddObjectItems(FX::FXTreeItem* item, const Oxel::StringList* names, const x::array<Oxel::Handle>* handles,
                        const Oxel::Handle* object);
    // The path of an item inside its object: "" for an object item, "./G/" for the
    // group G, "./G/H/" for the group H inside it.
    x::string GetItemPath(const FX::FXTreeItem* item) const;
    // The path of a child object's item inside its parent object: "./X/" for a child
    // right under the parent's item, "./G/X/" under the parent's group G.
    x::string GetListPath(const FX::FXTreeItem* item) const;
    FX::FXTreeItem* ObjectItemOf(FX::FXTreeItem* item) const;
    bool IsObjectItem(const FX::FXTreeItem* item) const;
    FX::FXTreeItem* FindChildItem(FX::FXTreeItem* item, const char* label) const;
    FX::FXTreeItem* FindItemByPath(FX::FXTreeItem* objectItem, const x::string& path);
    // Rebuilds the subtree of the item's object and selects the item again by its
    // path; the item found (null when it is gone).
    FX::FXTreeItem* RefreshItem(FX::FXTreeItem* item, const x::string& path);
    // The name, or the name with the first number from 2 on that makes it a label
    // no child of the item has.
    static x::string FreeLabel(const FX::FXTreeItem* parent, const x::string& name);
    // The handle an item holds (null for none).
    static const Oxel::Handle* ItemHandle(const FX::FXTreeItem* item);

    // --- the value list ---
    void ShowParameters(FX::FXTreeItem* item);
    void FillValueList(FX::FXint row);
    static x::string RowParameterName(const FX::FXString& text);
    static x::string RowValueText(const FX::FXString& text);
    void SetRowValueText(FX::FXint row, const char* text);

    // --- the context menus ---
    // The tree's menu for the item (made current): the labels in MenuLabels, the
    // commands in popupMenu. False when there is nothing to offer.
    bool BuildTreeMenu(FX::FXTreeItem* item);
    // The value menu for a row: its choices, or Set File and Set Directory.
    bool BuildValueMenu(FX::FXint row);
    // The labels of the last tree menu, in menu order.
    static const x::array<x::string>& MenuLabelList();
    // The object Copy took, shared by every opening of the dialog.
    static Oxel::Handle& Clipboard();

    long onChgTree(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressTree(FX::FXObject*, FX::FXSelector, void*);
    long onDblClickValue(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressValue(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRunCommand(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRunListCommand(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCopy(FX::FXObject*, FX::FXSelector, void*);
    long onCmdPaste(FX::FXObject*, FX::FXSelector, void*);
    long onCmdPasteLink(FX::FXObject*, FX::FXSelector, void*);
    long onCmdReplace(FX::FXObject*, FX::FXSelector, void*);
    long onCmdReplaceLink(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRename(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRefresh(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSetChoice(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSetFile(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSetDirectory(FX::FXObject*, FX::FXSelector, void*);

    FX::FXTreeItem* currentItem = nullptr;
    FX::FXint popupRow = -1;
    FX::FXTreeList* tree = nullptr;
    FX::FXIconList* valueList = nullptr;
    FX::FXHorizontalFrame* outerFrame = nullptr;
    FX::FXHorizontalFrame* buttonRow = nullptr;
    FX::FXButton* closeButton = nullptr;
    FX::FXIcon* closeIcon = nullptr;
    FX::FXSwitcher* valueSwitcher = nullptr;
    FX::FXSplitter* splitter = nullptr;
    FX::FXVerticalFrame* treeFrame = nullptr;
    FX::FXVerticalFrame* valueFrame = nullptr;
    FX::FXHorizontalFrame* treeHeader = nullptr;
    FX::FXLabel* treeLabel = nullptr;
    FX::FXMenuPane* popupMenu = nullptr;
    FX::FXIcon* onIcon = nullptr;
    FX::FXIcon* offIcon = nullptr;
    FX::FXIcon* editIcon = nullptr;
    FX::FXIcon* choiceIcon = nullptr;
    FX::FXIcon* otherTypeIcon = nullptr;
    FX::FXIcon* colorIcon = nullptr;
    FX::FXIcon* transformIcon = nullptr;

protected:
    dAdvancedOptions() = default;

private:
    struct Fill;
    // `parts`: where the commands, the parameters and the children begin in the
    // names (null: one part).
    void FillItem(FX::FXTreeItem* item, const Oxel::StringList* names, const x::array<Oxel::Handle>* handles,
                  const std::vector<std::size_t>* parts, const Oxel::Handle& object, Fill& fill);
    FX::FXTreeItem* AppendObjectItem(FX::FXTreeItem* parent, const x::string& name, const Oxel::Handle& child,
                                     Fill& fill);
    // True (with a warning line) while the host is busy: the caller changes nothing.
    // The first refusal of the dialog's run says why in a box as well.
    bool RefuseWhileBusy();
    bool refusalShown = false;
    // Ends a menu's modal run (if it still runs) and deletes it.
    void DropPopup();
    // Runs the built popupMenu at a screen point until it closes.
    void RunPopup(FX::FXint x, FX::FXint y);
    // The parameter's full name for a row of currentItem, and the object.
    x::string FullParameterName(FX::FXint row) const;
    Oxel::Object* CurrentObject() const;
    // Paste, Paste Link, Replace and Replace Link.
    long Paste(bool link);
    long Replace(bool link);
    // True (with an "Error: " line and the box of that entry) when the clipboard's
    // object below `parent` (itself for a link, a copy with the same children
    // otherwise) would make an object its own descendant.
    bool RefuseCycle(const Oxel::Handle& pasted, const Oxel::Handle& parent, bool link, int entry);
    bool WriteValue(const x::string& name, const x::any& value, bool withStack);
    void ErrorBox(int entry);
    x::Log* Log();

    AdvancedOptionsHost* host = nullptr;
};

// The colour a value text "red:green:blue" opens the colour dialog at: each part
// times 255, truncated and clamped to 0..255. False unless three finite numbers.
bool ColourDialogStart(const char* text, FX::FXuchar rgb[3]);
