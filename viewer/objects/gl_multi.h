// Oxel::GLMulti: the viewer object (type 4) of several viewer objects acting as one:
// the selection of more than one object, what one undo record of a delete or a
// duplicate covers, and the result of selecting everything. The flags, the drawing,
// the picking, the enabled switch and the frame go to the members; box, centre and
// pick-name count are combined from them. With one member the group is transparent
// for the frame; with more it has a frame of its own that carries the members along.
//
// Members are distinct objects, held by counted references in the order they came.
// A group never holds itself, nor a group that holds it.
#pragma once

#include "core/base/xarray.h"
#include "viewer/objects/gl_object.h"

namespace Oxel {

class GLMulti : public GLObject {
public:
    GLMulti() = default;
    ~GLMulti() override = default;

    // Each member takes the flag; the group's own flag stays as it is.
    void SetSelected(bool selected) override;
    void SetPickable(bool pickable) override;
    void SetHighlighted(bool highlighted) override;
    void SetEnabled(bool enabled) override;
    // Whether every member is enabled (true for an empty group).
    bool IsEnabled() const override;
    // The box of the members' boxes; false when none has one.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // The mean of the members' centres; the origin for an empty group.
    x::vec3 GetCenter() const override;
    void Draw() override;
    // The members' names in member order, from one running counter.
    void DrawForPick(unsigned& counter) override;
    unsigned GetPickNameCount() const override;
    // The first member's description followed by "..."; empty for an empty group.
    x::string GetDescription(bool detailed) const override;
    int GetType() const override { return type_group; }
    // One member: its frame. Otherwise the group's own frame.
    x::transform GetFrame() const override;
    // No member: false. One member: the member's SetFrame. More: the group's frame
    // becomes `frame` and every member moves by the same change (members that refuse
    // stay); true.
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;

    // Whether the handle's object is a member.
    bool Contains(const GLObjectHandle& object) const;
    // Appends the object unless it is a member already (or is this group, or a group
    // that holds it); true when appended.
    bool AddMember(const GLObjectHandle& object);
    // Appends an object the caller knows is not a member yet (as selecting everything
    // does), without looking through the members; this group and groups that hold it
    // are still refused.
    void AppendMember(const GLObjectHandle& object);
    // Removes the object's membership; nothing when it is no member.
    void RemoveMember(const GLObjectHandle& object);

    const x::array<GLObjectHandle>& GetMembers() const { return members_; }

private:
    // Whether this group is the object or lies inside it (through nested groups).
    bool IsInside(const GLObject& object) const;

    x::array<GLObjectHandle> members_;
    x::transform frame_;
};

}  // namespace Oxel
