/*
 * Builds the records of single edits and words them for the Undo and Redo menus. The constructors
 * fill only the fields their kind uses and leave the rest at their defaults. GetLabel words a
 * record by its kind, and GetRedoLabel reuses it after swapping paired kinds.
 */
#include "viewer/editing/undo_record.h"

namespace Oxel {

// Also serves kind_parameter, whose parameter and value the caller sets afterwards, as
// GLGizmo::EndDrag does.
UndoRecord::UndoRecord(std::int32_t k, const GLObjectHandle& t) : kind(k), target(t) {}

UndoRecord::UndoRecord(const GLObjectHandle& t, const x::transform& f, std::int32_t c)
    : kind(kind_transform), target(t), frame(f), carry(c) {}

UndoRecord::UndoRecord(std::int32_t k, const GLObjectHandle& t, const ModelList& m, const x::string& label)
    : text(label), kind(k), target(t), saved_models(m) {}

UndoRecord::UndoRecord(std::int32_t k, const GLObjectHandle& t, const LightList& l, const x::string& label)
    : text(label), kind(k), target(t), lights(l) {}

UndoRecord::UndoRecord(const GLObjectHandle& t, const x::transform& f, const x::string& name, float v,
                       std::int32_t c)
    : kind(kind_parameter_and_frame), target(t), frame(f), parameter(name), value(v), carry(c) {}

x::string UndoRecord::GetLabel() const {
    // The target's short description.
    auto desc = [this] { return target->GetDescription(false); };
    const x::string quote("\"");
    switch (kind) {
        case kind_transform: return "Transform " + desc();
        // A text given with the record wins over the wording made from the target.
        case kind_transform_members: return text.empty() ? "Transform " + desc() : text;
        case kind_modelling: return text + " of " + desc();
        case kind_delete: return "Delete " + desc();
        case kind_duplicate: return "Duplicate " + desc();
        case kind_group_models: return x::string("Group models");
        case kind_ungroup_models: return x::string("Ungroup models");
        case kind_group_lights: return x::string("Group lights");
        case kind_ungroup_lights: return x::string("Ungroup lights");
        case kind_parameter: return "Change " + quote + parameter + quote + " value of " + desc();
        case kind_parameter_and_frame: return "Change " + quote + parameter + quote + " value and transform " + desc();
        default: return x::string();
    }
}

x::string UndoRecord::GetRedoLabel() const {
    // Only the structural kinds have a partner; a record left by an undone delete is a duplicate,
    // and is named "Delete" again here. Transforms, modelling and parameter changes keep their own
    // label.
    std::int32_t step = kind;
    switch (kind) {
        case kind_delete: step = kind_duplicate; break;
        case kind_duplicate: step = kind_delete; break;
        case kind_group_models: step = kind_ungroup_models; break;
        case kind_ungroup_models: step = kind_group_models; break;
        case kind_group_lights: step = kind_ungroup_lights; break;
        case kind_ungroup_lights: step = kind_group_lights; break;
        default: return GetLabel();
    }
    // Kind and target are enough, because no label of the swapped kinds reads the text or another
    // field.
    UndoRecord named(step, target);
    return named.GetLabel();
}

}  // namespace Oxel
