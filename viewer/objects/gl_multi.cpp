/*
 * Makes several viewer objects behave as one by passing each call on to the members or combining
 * their answers. Flags, drawing and picking loop over the member list in its order, and picking
 * hands one running counter from member to member. Moving turns the new group frame into a change
 * that is applied to each member. The adding methods refuse anything that would put the group
 * inside itself, and the recursive calls need this in order to end.
 */
#include "viewer/objects/gl_multi.h"

#include <cassert>

namespace Oxel {

void GLMulti::SetSelected(bool selected) {
    for (GLObjectHandle& m : members_) m.get_or_create()->SetSelected(selected);
}

void GLMulti::SetPickable(bool pickable) {
    for (GLObjectHandle& m : members_) m.get_or_create()->SetPickable(pickable);
}

void GLMulti::SetHighlighted(bool highlighted) {
    for (GLObjectHandle& m : members_) m.get_or_create()->SetHighlighted(highlighted);
}

void GLMulti::SetEnabled(bool enabled) {
    for (GLObjectHandle& m : members_) m.get_or_create()->SetEnabled(enabled);
}

bool GLMulti::IsEnabled() const {
    for (const GLObjectHandle& m : members_)
        if (!m->IsEnabled()) return false;
    return true;
}

bool GLMulti::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    bool found = false;
    for (const GLObjectHandle& m : members_) {
        x::vec3 a, b;
        if (!m->GetBoundingBox(a, b)) continue;
        // The first box found is copied outright, so the caller's values need no initialisation
        // and stay untouched when no member has a box.
        if (!found) {
            min = a;
            max = b;
            found = true;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            if (a[k] < min[k]) min[k] = a[k];
            if (b[k] > max[k]) max[k] = b[k];
        }
    }
    return found;
}

x::vec3 GLMulti::GetCenter() const {
    x::vec3 sum(0, 0, 0);
    if (members_.empty()) return sum;
    for (const GLObjectHandle& m : members_) sum += m->GetCenter();
    return sum / static_cast<float>(members_.size());
}

void GLMulti::Draw() {
    for (GLObjectHandle& m : members_) m.get_or_create()->Draw();
}

void GLMulti::DrawForPick(unsigned& counter) {
    for (GLObjectHandle& m : members_) m.get_or_create()->DrawForPick(counter);
}

unsigned GLMulti::GetPickNameCount() const {
    unsigned n = 0;
    // Must agree with the names DrawForPick uses up, which holds as long as each member keeps its
    // own count and drawing in step.
    for (const GLObjectHandle& m : members_) n += m->GetPickNameCount();
    return n;
}

x::string GLMulti::GetDescription(bool detailed) const {
    if (members_.empty()) return x::string();
    return members_[0]->GetDescription(detailed) + "...";
}

x::transform GLMulti::GetFrame() const { return members_.size() == 1 ? members_[0]->GetFrame() : frame_; }

bool GLMulti::SetFrame(const x::transform& frame, std::int32_t carry) {
    if (members_.empty()) return false;
    if (members_.size() == 1) return members_[0].get_or_create()->SetFrame(frame, carry);
    // Taken before frame_ is overwritten, since it needs the old value. Moving the group from x =
    // 1 to x = 4 gives a change of +3, and a member at x = 10 goes to 13, keeping its place
    // relative to the others.
    const x::transform change = x::transform::compose(frame, frame_.inverse());
    frame_ = frame;
    for (GLObjectHandle& m : members_) {
        GLObject& member = *m.get_or_create();
        member.SetFrame(x::transform::compose(change, member.GetFrame()), carry);
    }
    return true;
}

bool GLMulti::Contains(const GLObjectHandle& object) const {
    // By object, not only by handle block: two blocks on one object would otherwise
    // make it a member twice and move it twice with the group.
    const GLObject* wanted = object.get();
    for (const GLObjectHandle& m : members_)
        if (m.get() == wanted) return true;
    return false;
}

// Searches downwards from the given object for this group. The recursion ends because groups never
// contain themselves, directly or through others.
bool GLMulti::IsInside(const GLObject& object) const {
    if (&object == this) return true;
    const auto* group = dynamic_cast<const GLMulti*>(&object);
    if (!group) return false;
    for (const GLObjectHandle& m : group->members_)
        if (IsInside(*m.get())) return true;
    return false;
}

bool GLMulti::AddMember(const GLObjectHandle& object) {
    // Both tests come before the push: the first keeps the nesting free of cycles, the second
    // keeps members distinct.
    if (IsInside(*object.get()) || Contains(object)) return false;
    members_.push_back(object);
    return true;
}

void GLMulti::AppendMember(const GLObjectHandle& object) {
    if (IsInside(*object.get())) return;
    // Checked in debug builds only, which spares release builds a search through all members for
    // each object appended.
    assert(!Contains(object));
    members_.push_back(object);
}

void GLMulti::RemoveMember(const GLObjectHandle& object) {
    const GLObject* wanted = object.get();
    // Members are distinct, so the search can stop at the first match, and the order of the
    // remaining ones is kept.
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (members_[i].get() == wanted) {
            members_.erase(i, 1);
            // The spare slot would keep a reference to the member that moved down.
            members_.clear_tail();
            return;
        }
}

}  // namespace Oxel
