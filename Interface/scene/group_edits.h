// Grouping inside a group: the tree's Group and Ungroup on members of a group model
// or a light group edit the group's own list (the viewer's undoable grouping works on
// the scene's top level only).
#pragma once

#include "engine/scene/light.h"
#include "engine/scene/model.h"

// The selected members of the group move, in selection order, into a new group of
// that name (empty is a name too), which joins the end of the group's list. False,
// nothing changed, when a member is empty, is the group itself or holds it: the
// lists would loop.
bool GroupInsideGroup(Oxel::Model& group, const x::array<x::iconnector<Oxel::Model>>& selected, const x::string& name);
bool GroupInsideGroup(Oxel::Light& group, const x::array<x::iconnector<Oxel::Light>>& selected, const x::string& name);

// Each selected member that is a group itself leaves the group's list, and its own
// members join the list's end, in selection order; the others stay where they are.
void UngroupInsideGroup(Oxel::Model& group, const x::array<x::iconnector<Oxel::Model>>& selected);
void UngroupInsideGroup(Oxel::Light& group, const x::array<x::iconnector<Oxel::Light>>& selected);
