// Oxel::GLObject: the base of everything the viewer draws, picks and edits (the
// scene, models, lights, cameras, the 3D cursor, the global frame, groups, selected
// instances and gizmos). Four flags, a type id, the pick-name protocol, and a table
// of operations whose base does nothing and answers false, so that each kind
// overrides what it supports and callers treat all kinds alike.
//
// Viewer objects are held through x::iconnector<GLObject>; an empty handle reads as
// a shared plain object that is never changed: code that sets a flag or draws
// through a handle fills an empty one first (get_or_create).
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xstring.h"
#include "core/math/transform.h"
#include "core/math/vec3.h"
#include "core/object/any.h"

#include <cstddef>
#include <cstdint>

namespace Oxel {

class UndoRecord;

class GLObject {
public:
    // The kinds GetType answers.
    enum Type : int {
        type_plain = 0,  // a plain object, the scene
        type_model = 1,
        type_light = 2,
        type_camera = 3,
        type_group = 4,
        type_global_frame = 5,
        type_cursor = 6,
        type_gizmo = 7,
        type_selected_instance = 8,
    };

    GLObject() = default;
    GLObject(const GLObject&) = default;
    GLObject& operator=(const GLObject&) = default;
    virtual ~GLObject() = default;

    virtual void SetSelected(bool selected);
    virtual void SetPickable(bool pickable);
    virtual void SetHighlighted(bool highlighted);
    // Each kind's drawing tests it; the base Draw does not.
    virtual void SetHidden(bool hidden);
    virtual bool IsSelected() const;
    virtual bool IsPickable() const;
    virtual bool IsHighlighted() const;
    virtual bool IsHidden() const;
    // The wrapped engine object on or off; the base wraps none and is always on.
    virtual void SetEnabled(bool enabled);
    virtual bool IsEnabled() const;
    // The world box; false (outputs untouched) when the object has none.
    virtual bool GetBoundingBox(x::vec3& min, x::vec3& max) const;
    // The frame's origin unless a kind knows better.
    virtual x::vec3 GetCenter() const;
    // Render.
    virtual void Draw();
    // Draws the object under consecutive GL names from `counter` on, exactly
    // GetPickNameCount of them, and advances the counter past them.
    virtual void DrawForPick(unsigned& counter);
    // One name when pickable, none otherwise.
    virtual unsigned GetPickNameCount() const;
    // The status and tooltip text; `detailed` asks for the long form where there is one.
    // The short form names the object in the texts of the undo steps.
    virtual x::string GetDescription(bool detailed) const;
    bool IsGizmo() const { return GetType() == type_gizmo; }
    // A gizmo acting on a click rather than a drag.
    virtual bool IsButton() const;
    // The object a gizmo edits; none for the base.
    virtual x::iconnector<GLObject> GetTarget() const;
    virtual bool Click();
    // Records the state an edit is about to change.
    virtual bool FillUndoRecord(UndoRecord& record) const;
    virtual int GetType() const;
    virtual x::transform GetFrame() const;
    // `carry` (non-zero): children and instances of the wrapped object move along.
    virtual bool SetFrame(const x::transform& frame, std::int32_t carry);
    virtual float GetFocusDistance() const;
    virtual bool SetFocusDistance(float distance);
    // A mouse drag from (x0, y0) to (x, y), window pixels with y down: 0.01 of the
    // published view's x and y axes per pixel, handed to ApplyDrag.
    virtual bool Drag(float x, float y, float x0, float y0);
    // Moves by a world vector.
    virtual bool ApplyDrag(const x::vec3& displacement);
    // The wrapped engine object's named parameter.
    virtual bool GetParameter(const x::string& name, x::any& value);
    virtual bool SetParameter(const x::string& name, const x::any& value);
    // The limits a slider gives the parameter.
    virtual bool GetParameterRange(const x::string& name, float& min, float& max);
    // Draws the geometry; nothing for the base.
    virtual void Render();

private:
    bool selected_ = false;
    bool pickable_ = true;
    bool highlighted_ = false;
    bool hidden_ = false;
};

using GLObjectHandle = x::iconnector<GLObject>;

// One row of a kind's slider limits.
struct GLParameterRange {
    const char* name;
    float min, max;
};

// The limits of the row named exactly `name`; false, outputs untouched, without one.
template <std::size_t N>
bool FindParameterRange(const GLParameterRange (&table)[N], const x::string& name, float& min, float& max) {
    for (const GLParameterRange& r : table)
        if (name == r.name) {
            min = r.min;
            max = r.max;
            return true;
        }
    return false;
}

// The box of a marker at a point: a cube of +-0.01 about it.
void MarkerBox(const x::vec3& centre, x::vec3& min, x::vec3& max);

// The name by which an undo step names an object: its instance name, or the name
// of its module (`module`) when the instance name says nothing: when it is empty or
// only the prefix a copy of an unnamed object gets ("Copy of ", "Copy of (2) ").
x::string StepName(const x::string& instance, const x::string& module);

}  // namespace Oxel

// An empty viewer-object handle reads as a plain object with the default flags.
OXEL_DEFAULT_INSTANCE(Oxel::GLObject)
