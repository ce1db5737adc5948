/*
 * Supplies the behaviour a viewer object has before its kind overrides anything. The flags are
 * plain stored values, while the queries and edits answer false, zero, an identity frame or an
 * empty value to say the kind has nothing to offer. Drawing and picking both end in the virtual
 * Render, and a mouse drag ends in the virtual ApplyDrag, so a kind can override just those two
 * and keep the rest.
 */
#include "viewer/objects/gl_object.h"

#include "viewer/drawing/gl.h"
#include "viewer/drawing/published_view.h"

#include <cstring>

namespace Oxel {

void GLObject::SetSelected(bool selected) { selected_ = selected; }
void GLObject::SetPickable(bool pickable) { pickable_ = pickable; }
void GLObject::SetHighlighted(bool highlighted) { highlighted_ = highlighted; }
void GLObject::SetHidden(bool hidden) { hidden_ = hidden; }
bool GLObject::IsSelected() const { return selected_; }
bool GLObject::IsPickable() const { return pickable_; }
bool GLObject::IsHighlighted() const { return highlighted_; }
bool GLObject::IsHidden() const { return hidden_; }
void GLObject::SetEnabled(bool) {}
bool GLObject::IsEnabled() const { return true; }
bool GLObject::GetBoundingBox(x::vec3&, x::vec3&) const { return false; }
x::vec3 GLObject::GetCenter() const { return GetFrame().origin; }
void GLObject::Draw() { Render(); }

// Uses the one name GetPickNameCount reports, so a kind that draws under several names has to
// override both together. glLoadName replaces the top of GL's name stack, which therefore must
// already hold an entry.
void GLObject::DrawForPick(unsigned& counter) {
    if (!IsPickable()) return;
    glLoadName(counter);
    Draw();
    ++counter;
}

unsigned GLObject::GetPickNameCount() const { return IsPickable() ? 1 : 0; }
x::string GLObject::GetDescription(bool) const { return x::string(); }
bool GLObject::IsButton() const { return false; }
x::iconnector<GLObject> GLObject::GetTarget() const { return x::iconnector<GLObject>(); }
bool GLObject::Click() { return false; }
bool GLObject::FillUndoRecord(UndoRecord&) const { return false; }
int GLObject::GetType() const { return type_plain; }
x::transform GLObject::GetFrame() const { return x::transform(); }
bool GLObject::SetFrame(const x::transform&, std::int32_t) { return false; }
float GLObject::GetFocusDistance() const { return 0; }
bool GLObject::SetFocusDistance(float) { return false; }

// From (100, 100) to (150, 80), m is 0.5 and n is -0.2, so ApplyDrag gets half the x axis minus a
// fifth of the y axis.
bool GLObject::Drag(float x, float y, float x0, float y0) {
    const float m = (x - x0) * 0.01f, n = (y - y0) * 0.01f;
    return ApplyDrag(GLCurrentView.x_axis * m + GLCurrentView.y_axis * n);
}

bool GLObject::ApplyDrag(const x::vec3&) { return false; }
bool GLObject::GetParameter(const x::string&, x::any&) { return false; }
bool GLObject::SetParameter(const x::string&, const x::any&) { return false; }
bool GLObject::GetParameterRange(const x::string&, float&, float&) { return false; }
void GLObject::Render() {}

void MarkerBox(const x::vec3& centre, x::vec3& min, x::vec3& max) {
    const x::vec3 d(0.01f, 0.01f, 0.01f);
    min = centre - d;
    max = centre + d;
}

// Here rest only tests whether a name remains after the prefix: "Copy of (2) " gives the module,
// while "Copy of (2) Lamp" is returned whole.
x::string StepName(const x::string& instance, const x::string& module) {
    const char* rest = instance.c_str();
    static const char prefix[] = "Copy of ";
    if (std::strncmp(rest, prefix, sizeof prefix - 1) == 0) {
        rest += sizeof prefix - 1;
        // A counted copy: "(n) " follows the prefix.
        if (*rest == '(') {
            const char* p = rest + 1;
            while (*p >= '0' && *p <= '9') ++p;
            // Needs at least one digit, so "Copy of () " counts as a real name. p[1] is read only
            // once p[0] is ')', which keeps the test within the string.
            if (p > rest + 1 && p[0] == ')' && p[1] == ' ') rest = p + 2;
        }
    }
    return *rest ? instance : module;
}

}  // namespace Oxel
