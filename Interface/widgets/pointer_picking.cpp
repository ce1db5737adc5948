/*
 * Turns a pointer position into the item a context menu will act on, for icon lists and tree lists
 * alike. The two "under pointer" functions share one template, which asks the list where the
 * pointer is and hands that point to the matching "at" function. Those do the work in a fixed
 * order: find the item, make it current, then adjust the selection only if the item is not
 * selected yet.
 */
#include "Interface/widgets/pointer_picking.h"

namespace {

// The toolkit's select operation drops the previous selection by itself in single
// and browse mode; in extended and multiple mode it has to be dropped first.
bool keeps_one(FX::FXuint mode, FX::FXuint single, FX::FXuint browse) { return mode == single || mode == browse; }

}  // namespace

FX::FXIconItem* PickIconListItemAt(FX::FXIconList* list, FX::FXint x, FX::FXint y) {
    if (!list) return nullptr;
    const FX::FXint index = list->getItemAt(x, y);
    // The two style bits together encode four modes: single, browse, both set for multiple,
    // neither for extended. The masked value must therefore be compared whole; testing one bit
    // alone would mistake multiple mode for single or browse.
    const FX::FXuint mode = list->getListStyle() & (FX::ICONLIST_SINGLESELECT | FX::ICONLIST_BROWSESELECT);
    if (index < 0) {
        if (mode != FX::ICONLIST_BROWSESELECT) list->killSelection(false);
        return nullptr;
    }
    FX::FXIconItem* item = list->getItem(index);
    list->setCurrentItem(index, false);
    // Must come before killSelection: with items 2, 3 and 5 selected and the pointer on 3, all
    // three stay selected and only the current item moves.
    if (item->isSelected()) return item;
    if (!keeps_one(mode, FX::ICONLIST_SINGLESELECT, FX::ICONLIST_BROWSESELECT)) list->killSelection(false);
    list->selectItem(index, false);
    return item;
}

FX::FXTreeItem* PickTreeItemAt(FX::FXTreeList* tree, FX::FXint x, FX::FXint y) {
    if (!tree) return nullptr;
    FX::FXTreeItem* item = tree->getItemAt(x, y);
    const FX::FXuint mode = tree->getListStyle() & (FX::TREELIST_SINGLESELECT | FX::TREELIST_BROWSESELECT);
    if (!item) {
        if (mode != FX::TREELIST_BROWSESELECT) tree->killSelection(false);
        return nullptr;
    }
    tree->setCurrentItem(item, false);
    if (item->isSelected()) return item;
    if (!keeps_one(mode, FX::TREELIST_SINGLESELECT, FX::TREELIST_BROWSESELECT)) tree->killSelection(false);
    tree->selectItem(item, false);
    return item;
}

namespace {

// The pick at the pointer's place in the list's own window.
template <class List, class Item>
Item* pick_under_pointer(List* list, Item* (*pick)(List*, FX::FXint, FX::FXint)) {
    // Checked here although the pick functions check too, because the list is used below before
    // they are called.
    if (!list) return nullptr;
    FX::FXint x = 0, y = 0;
    FX::FXuint buttons = 0;
    list->getCursorPosition(x, y, buttons);
    return pick(list, x, y);
}

}  // namespace

FX::FXIconItem* PickIconListItemUnderPointer(FX::FXIconList* list) {
    return pick_under_pointer(list, PickIconListItemAt);
}

FX::FXTreeItem* PickTreeItemUnderPointer(FX::FXTreeList* tree) { return pick_under_pointer(tree, PickTreeItemAt); }
