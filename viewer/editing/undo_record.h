// Oxel::UndoRecord: one edit made in the viewer, as a plain value. One layout for
// every kind of edit; each kind uses some of the fields:
//
//   0 none                               -
//   1 transform of one object            target, frame, carry
//   2 transform of a group's members     text, target, frames, carry
//   3 modelling operation on meshes      text, models, saved models
//   4 delete, 5 duplicate                target
//   6 group models, 7 ungroup models     target, saved models (6), members (6)
//   8 group lights, 9 ungroup lights     target, lights (8), members (8)
//   10 change of a float parameter       target, parameter, value
//   11 the same with the frame           target, frame, parameter, value, carry
//
// A record holds one reference on its target and on every listed model and light;
// copies hold their own.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/math/transform.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "viewer/objects/gl_object.h"

#include <cstdint>

namespace Oxel {

class UndoRecord {
public:
    enum Kind : std::int32_t {
        kind_none = 0,
        kind_transform = 1,
        kind_transform_members = 2,
        kind_modelling = 3,
        kind_delete = 4,
        kind_duplicate = 5,
        kind_group_models = 6,
        kind_ungroup_models = 7,
        kind_group_lights = 8,
        kind_ungroup_lights = 9,
        kind_parameter = 10,
        kind_parameter_and_frame = 11,
    };
    using ModelList = x::array<x::iconnector<Model>>;
    using LightList = x::array<x::iconnector<Light>>;

    UndoRecord() = default;
    // Delete and duplicate.
    UndoRecord(std::int32_t kind, const GLObjectHandle& target);
    // A transform of one object (kind 1).
    UndoRecord(const GLObjectHandle& target, const x::transform& frame, std::int32_t carry);
    // Grouping and ungrouping models; the list goes to the saved models.
    UndoRecord(std::int32_t kind, const GLObjectHandle& target, const ModelList& models, const x::string& text);
    // Grouping and ungrouping lights.
    UndoRecord(std::int32_t kind, const GLObjectHandle& target, const LightList& lights, const x::string& text);
    // A parameter changed together with the frame (kind 11).
    UndoRecord(const GLObjectHandle& target, const x::transform& frame, const x::string& parameter, float value,
               std::int32_t carry);

    // The text by which the Undo menu entry names the record.
    x::string GetLabel() const;
    // The text by which the Redo menu entry names the record on the redo stack: the
    // step a Redo takes again. A structural record there is the opposite of that
    // step (an undone Group leaves an ungroup record, whose undo groups again), so
    // it is named by its partner kind.
    x::string GetRedoLabel() const;

    x::string text;
    std::int32_t kind = kind_none;
    GLObjectHandle target;
    ModelList models;        // kind 3: the models whose surfaces changed
    ModelList saved_models;  // kind 3: their saved copies; kind 6: the grouped models
    LightList lights;        // kind 8: the grouped lights
    // Kinds 6 and 8: the viewer objects the grouped models or lights had, in the
    // list's order. The undo puts these very objects back, so that the records
    // below it, which name them, still find them in the scene.
    x::array<GLObjectHandle> members;
    // Kinds 4 to 9: where the target's members (4, 5, 6, 8) or the group (7, 9)
    // stood in their lists, so that an undo puts them back there.
    x::array<int> positions;
    x::transform frame;      // kinds 1 and 11: the frame to restore
    x::array<x::transform> frames;  // kind 2: one per member of the target group
    x::string parameter;     // kinds 10 and 11
    float value = 0;         // kinds 10 and 11: the value to restore
    std::int32_t carry = 0;  // kinds 1, 2 and 11: the carry of the restoring SetFrame
};

}  // namespace Oxel

// The text of a step as the Undo menu entry shows it; empty for an empty stack's
// record (kind 0), where the menu shows its own words.
namespace UndoStep {
inline x::string GetDescription(const Oxel::UndoRecord& record) { return record.GetLabel(); }
// The same for the newest record of the redo stack.
inline x::string GetRedoDescription(const Oxel::UndoRecord& record) { return record.GetRedoLabel(); }
}  // namespace UndoStep
