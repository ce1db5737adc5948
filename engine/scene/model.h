// Oxel::Model: one placed object of a scene. A surface with the modules that give it
// its look and behaviour (material, emittance, interior and three modifiers), a frame
// that places the surface in the world, a texture-coordinate list ("Map Channel"), a
// list of sub-models (a model may group others) and seven flags.
//
// Sub-model frames are world frames of their own, not relative to the parent: a
// model's frame places only its own surface, and whatever moves a model carries its
// sub-models along explicitly (Transform, MoveSubModels).
//
// Empty handles read as shared defaults: an empty module slot as its base class's
// "Null ..." instance, an empty sub-model entry as the shared "Default Model".
// Read-only operations use those defaults; operations that change or copy a
// sub-model first put a new default model into an empty entry.
//
// Model packages (engine/modelpackage.h) derive from this class and share its type.
#pragma once

#include "core/kinds/all.h"
#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"
#include "engine/registry/module_slot.h"

#include <cstdint>

namespace Oxel {

// The seven flags of a model in one byte; bit 7 is always clear.
using ModelFlags = std::uint8_t;
enum ModelFlag : ModelFlags {
    flag_enabled = 0x01,
    flag_visible = 0x02,
    flag_shadow_caster = 0x04,
    flag_shadow_receiver = 0x08,
    flag_caustics_transmitter = 0x10,
    flag_caustics_receiver = 0x20,
    flag_exit_blocker = 0x40,
    default_model_flags = 0x3F,
};

// A model's texture coordinates, one (u, v) pair per vertex or face corner.
using TextureCoordinates = x::array<x::vec2>;

class Model : public Declared<Model, Object> {
public:
    // The module slots, in child order.
    enum Slot : unsigned {
        slot_surface,
        slot_material,
        slot_emittance,
        slot_interior,
        slot_acceptance_modifier,
        slot_intersection_modifier,
        slot_radiance_modifier,
        slot_count
    };

    Model() = default;
    // Shares the module handles, the map channel and the sub-models (the list is a
    // new list of the same handles); copies name, frame and flags.
    Model(const Model&) = default;
    Model& operator=(const Model&) = default;
    ~Model() override = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    // A copy whose modules and sub-models are clones of this one's; the map channel
    // stays shared.
    Handle Clone() const override;

    // Children: the seven module slots, then the sub-models.
    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    x::string GetChildName(unsigned index) const override;
    // Sorted by the object's own module type: a model is appended to the sub-models,
    // a module replaces its slot; anything else is refused.
    bool SetChild(const x::string& name, const Handle& child, int type_filter) override;

    // "./" + slot name + "/" + "Set <module>", "Reset", and for the surface
    // "Subdivide", "Flip Normals", "Weld Vertices [tolerance]".
    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    static const ParameterTable<Model>& Parameters();
    static const GroupTable<Model>& Groups();

    // --- instancing (answered by packages; a plain model has none) ---
    virtual bool IsPackage() const;
    virtual const x::iconnector<Model>* GetInstancedModelConst() const;
    virtual x::iconnector<Model>* GetInstancedModel();
    virtual bool SetInstancedModel(const x::iconnector<Model>& model);
    virtual unsigned GetInstanceCount() const;
    virtual x::transform* GetInstanceFrame(unsigned index);
    virtual void SetInstanceFrame(unsigned index, const x::transform& frame);

    // --- geometry (engine/model_geometry.cpp) ---
    // The world box of the surface and the sub-model tree; false when nothing in the
    // tree is bounded (min and max are then undefined).
    virtual bool GetBoundingBox(x::vec3& min, x::vec3& max) const;
    // The same with every frame composed after `parent` (sub-models are asked with
    // the same parent, their frames being world frames).
    bool GetBoundingBox(x::vec3& min, x::vec3& max, const x::transform* parent) const;
    // Moves the model by T (applied after its frame), sub-model tree included.
    virtual void Transform(const x::transform& t);
    // Every descendant frame f becomes m * f; the frames are written directly.
    void TransformSubModels(const x::transform& m);
    // Moves the sub-model tree as if this frame were becoming `t`, leaving the frame.
    void MoveSubModels(const x::transform& t);
    // Bakes the frame into the surface where the surface can take it, then the
    // sub-models (the whole tree whatever the depth). The frame becomes the identity
    // of kind 0 (neutral_kind) or 1.
    void CommitPosition(int depth, bool neutral_kind);
    // Surface edits of this model and, down to `depth` levels (negative: all), its
    // sub-models; an empty surface slot is skipped.
    void Subdivide(int depth);
    void FlipNormals(int depth);
    void WeldVertices(float tolerance, int depth);
    // A package answers for its instanced model; otherwise the Visible flag and that
    // of every sub-model.
    bool IsVisible() const;
    // Sets the Visible flag here (through packages, on the instanced model) and on
    // the direct sub-models.
    void SetVisibleRecursive(bool visible);
    // A new flat model sharing the source's modules and map channel, with the given
    // frame and the source's flags; no name, no sub-models.
    static x::iconnector<Model> CreateTransformedCopy(const Model& source, const x::transform& frame);

    // --- names and modules ---
    // The name, and " [material name]" when the material has an instance name.
    x::string GetDisplayName() const;
    // Empties the seven slots and the map channel; identity frame, default flags.
    void ReleaseModules();

    // The module in a slot, or its base class's shared default (never null). Read
    // through the slot views PrepareSlots took: no cast while a slot still holds what
    // it held then.
    Surface* GetSurface() const;
    // Inline: every shading and density call at a vertex reads the material.
    Material* GetMaterial() const { return materialView_.Read(material); }
    Emittance* GetEmittance() const;
    Interior* GetInterior() const;
    AcceptanceModifier* GetAcceptanceModifier() const;
    IntersectionModifier* GetIntersectionModifier() const;
    RadianceModifier* GetRadianceModifier() const;
    // Takes the views of the seven slots (TypedView). The render's set-up calls it on
    // every model it gathers, before render threads read the model, so that the
    // per-hit accessors above cast nothing.
    void PrepareSlots();
    // Sub-model i, or the shared default model for an empty entry.
    Model* GetSubModel(std::size_t i) const;
    // Sub-model i, an empty entry first filled with a new default model.
    Model* EditSubModel(std::size_t i);
    // The map channel, or a shared empty list when the model has none.
    const TextureCoordinates& GetMapChannel() const;

    // The module type held by a slot, and the slot's handle.
    static int SlotType(unsigned slot);
    Handle& SlotHandle(unsigned slot);
    const Handle& SlotHandle(unsigned slot) const;

    // Draws every model in the viewer when set (the scene's shader commands).
    static x::iconnector<Shader> SharedShader;

    // --- data (declaration order is the release order in reverse) ---
    x::transform frame;
    Handle surface;
    Handle material;
    Handle emittance;
    Handle interior;
    Handle acceptanceModifier;
    Handle intersectionModifier;
    Handle radianceModifier;
    x::iconnector<TextureCoordinates> mapChannel;  // shared between copies
    x::array<Handle> subModels;
    ModelFlags flags = default_model_flags;

private:
    TypedView<Surface> surfaceView_;
    TypedView<Material> materialView_;
    TypedView<Emittance> emittanceView_;
    TypedView<Interior> interiorView_;
    TypedView<AcceptanceModifier> acceptanceView_;
    TypedView<IntersectionModifier> intersectionView_;
    TypedView<RadianceModifier> radianceView_;

    // The name a slot answers: its module's name, or its base class's default name.
    x::string SlotName(unsigned slot) const;
    bool RunSurfaceCommand(const x::string& word);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Model)
