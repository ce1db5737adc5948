// Oxel::ModelPackage: one model placed many times. It refers by its "Alias" to a model
// of the scene's "./Instances/Model/" list (the instanced model) and holds a list of
// instance frames; the environment places the instanced model once per frame
// (frame i * the instanced model's own frame). The package's own frame, modules and
// sub-models play no part, and its object interface replaces the model's entirely:
// no children, the parameters "Alias", "Position" and "#" + index, the commands
// "Add Instance" and "Remove All".
#pragma once

#include "engine/scene/model.h"

namespace Oxel {

// Its parameter and group operations replace the model's: they fall back to the
// plain object's.
class ModelPackage : public Declared<ModelPackage, Model, Object> {
public:
    ModelPackage();
    // Shares the model part's handles and the instanced model; the frames are copied.
    ModelPackage(const ModelPackage& other);
    ModelPackage& operator=(const ModelPackage& other);
    ~ModelPackage() override = default;

    x::string GetModuleName() const override;
    Handle Clone() const override;
    // The instance name (or "Model Package"), then " (" + the instanced model's
    // instance name + ")". HasName keeps answering to the plain name.
    x::string GetName() const override;

    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    bool SetChild(const x::string& name, const Handle& child, int type_filter) override;

    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    // "Alias", "Position" (the frame list, read and set through a pointer to it; the
    // value read holds a counted reference to the list, which outlives the package
    // while the value is kept),
    // and "#" + index (one frame; setting one past the end grows the list), all
    // without help; no groups.
    static const ParameterTable<ModelPackage>& Parameters();

    bool IsPackage() const override;
    const x::iconnector<Model>* GetInstancedModelConst() const override;
    x::iconnector<Model>* GetInstancedModel() override;
    // Shares the model and takes its name as the alias.
    bool SetInstancedModel(const x::iconnector<Model>& model) override;
    unsigned GetInstanceCount() const override;
    // Existing entries only; the list never grows here.
    x::transform* GetInstanceFrame(unsigned index) override;
    void SetInstanceFrame(unsigned index, const x::transform& frame) override;

    using Model::GetBoundingBox;
    // The instanced model's box placed at every instance frame.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // The same with every instance frame composed after `parent`: what a package
    // adds to the box of a group that holds it (Model::GetBoundingBox with a parent).
    bool GetInstancesBox(x::vec3& min, x::vec3& max, const x::transform* parent) const;
    // Moves every instance frame; the package's frame and the instanced model stay.
    void Transform(const x::transform& t) override;

    // "#" + index may name at most this many instances: a larger index from a file
    // is refused rather than allocating gigabytes of frames.
    static constexpr unsigned max_instances = 1u << 22;

    // --- data ---
private:
    // The frame list lives in a counted block of its own, so that a "Position" value
    // kept by a script or a dialog never refers to freed memory.
    x::iconnector<x::array<x::transform>> frameList_;

public:
    x::string alias;
    x::iconnector<Model> instancedModel;
    x::array<x::transform>& instanceFrames;  // the list of frameList_
};

}  // namespace Oxel
