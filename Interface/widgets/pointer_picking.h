// Before a context menu opens over an icon list or a tree list, the item under the
// pointer becomes the one the menu acts on: current and selected, an existing
// selection of several kept when the pointer is on one of its items, the selection
// cleared when the pointer is on no item (but for browse mode, which always keeps
// one). No message reaches the list's target from these functions.
#pragma once

#include <fx.h>

FX::FXIconItem* PickIconListItemUnderPointer(FX::FXIconList* list);
FX::FXTreeItem* PickTreeItemUnderPointer(FX::FXTreeList* tree);

// The same at a point of the list's own window (the pointer's place in it).
FX::FXIconItem* PickIconListItemAt(FX::FXIconList* list, FX::FXint x, FX::FXint y);
FX::FXTreeItem* PickTreeItemAt(FX::FXTreeList* tree, FX::FXint x, FX::FXint y);
