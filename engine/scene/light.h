// Oxel::Light: one light of a scene: an emittance module (the emission model) placed
// by a frame, with the flags and measures the renderers read for shadows, photon
// shooting and scaling. The light sits at its frame's origin and points along the
// frame's z axis.
//
// A light with member lights is a light group (the viewer's grouping builds one).
// Members keep world frames of their own; a group answers for its members when a
// plain parameter is set (the group light and every member take it), when emitter
// parameters are addressed by emitter kind ("./#" + kind + "/" + parameter path, for
// every member whose emission model has that kind), in its quick panels, in its box
// and when it is moved (TransformSubLights keeps the members' relative placement).
//
// Walks that write through the member list fill an empty entry with a new default
// light first; read-only walks read it as the shared default light.
#pragma once

#include "core/kinds/all.h"
#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/color/shadingcolor.h"
#include "core/math/transform.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"
#include "engine/registry/module_slot.h"

namespace Oxel {

class Light : public Declared<Light, Object> {
public:
    Light() = default;
    // Takes one reference of the emittance; no members.
    Light(const Handle& emittance, const x::transform& frame, const x::shading_color& shadowColor, bool enabled,
          bool noShadow, bool softShadow, float multiplier, bool negativeLight, bool globalPhotons,
          bool causticPhotons, float focusDistance, float radius);
    Light(const Light&) = default;
    Light& operator=(const Light&) = default;
    ~Light() override = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    // A deep copy: a clone of the emittance and of every member.
    Handle Clone() const override;

    // Child 0 is the emittance, then the members.
    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    // A light is appended to the members, an emittance replaces the emittance.
    bool SetChild(const x::string& name, const Handle& child, int type_filter) override;

    // "./" + emittance name + "/" + "Set <emittance module>" and "Reset".
    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    static const ParameterTable<Light>& Parameters();
    static const GroupTable<Light>& Groups();

    bool GetParameterByPath(const x::string& path, x::any& value, ObjectStack* stack) override;
    bool SetParameterByPath(const x::string& path, const x::any& value, ObjectStack* stack) override;
    ValueList GetParameterChoicesByPath(const x::string& path, ObjectStack* stack) override;

    // "Flags" and "Measures", then the emittance's groups (of every kind of emitter
    // among the members, for a group).
    int GetParameterGroupCount(int panel) override;
    x::string GetParameterGroupName(int group, int panel) override;
    int GetGroupParameterCount(int group, int panel) override;
    int GetGroupParameterKind(int group, int row, int panel) override;
    x::string GetGroupParameterName(int group, int row, int panel) override;

    // The point box of the light's position; for a group the union of its members'
    // boxes (all asked with the same parent). False for a group without members that
    // answer.
    bool GetBoundingBox(x::vec3& min, x::vec3& max, const x::transform* parent = nullptr) const;
    // Appends the first emittance of each emitter kind (not 0) met in pre-order.
    void CollectEmittances(x::array<Handle>& list) const;
    // Moves every descendant rigidly with this light's frame becoming `new_frame`;
    // the light's own frame is left for the caller to store.
    void TransformSubLights(const x::transform& new_frame);

    // The emission module, or the shared "Null Emittance" (never null); read without a
    // cast while the slot holds what it held at PrepareSlots.
    Emittance* GetEmittanceModule() const;
    // A vector of world axes in the light's orthonormalised frame: the emission vector
    // an emittance reads (from the light to a point, of that length).
    x::vec3 ToLightFrame(const x::vec3& v) const;
    // Takes the emittance's view (TypedView): the render's set-up, for every light it
    // gathers, before render threads read the light.
    void PrepareSlots() { emittanceView_.Take(emittance); }
    // The emitter kind of the emission model; 0 without an emittance.
    int GetEmitterKind() const;
    // Member i, or the shared default light for an empty entry.
    Light* GetSubLight(std::size_t i) const;
    // Member i, an empty entry first filled with a new default light.
    Light* EditSubLight(std::size_t i);

    // --- data (declaration order is the release order in reverse) ---
    Handle emittance;
    x::transform frame;
    x::shading_color shadowColor{0, 0, 0};
    bool enabled = true;
    bool noShadow = false;  // "Shadow" reads and writes its negation
    bool softShadow = false;
    bool negativeLight = false;
    bool globalPhotons = true;
    bool causticPhotons = true;
    float multiplier = 1.0f;
    float focusDistance = 4.0f;
    float radius = 0.2f;
    x::array<Handle> subLights;

private:
    TypedView<Emittance> emittanceView_;

    struct GroupPlace;
    GroupPlace LocateGroup(int group, int panel);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Light)
