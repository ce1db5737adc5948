// Oxel::GLModel: the viewer object (type 1) of one engine model. It draws the model
// and its sub-model tree in the viewer's render style (points, wireframe, mixed,
// solid with the material's colours and textures), model packages as full
// instances, boxes or points, picks them (one name per model, or one per instance
// while instances are picked), moves them with or without their sub-models and
// instances, hides them in the engine model, and passes parameters and the enabled
// switch through to it.
//
// The model's box in its own frame is computed once, at construction: geometry and
// grouping changes make a new GLModel.
#pragma once

#include "core/base/iconnector.h"
#include "core/math/vec3.h"
#include "engine/scene/model.h"
#include "viewer/objects/gl_object.h"

namespace Oxel {

class GLModel : public GLObject {
public:
    explicit GLModel(const x::iconnector<Model>& model);
    ~GLModel() override = default;

    // Hidden is the engine model's visibility, sub-models included.
    void SetHidden(bool hidden) override;
    bool IsHidden() const override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    // The cached box under the model's frame; for a package the box of every
    // instance (false without instances).
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // A package: the mean of its instance origins. A model with sub-models: its
    // frame's origin. Otherwise the centre of its box.
    x::vec3 GetCenter() const override;
    void DrawForPick(unsigned& counter) override;
    unsigned GetPickNameCount() const override;
    // "Model: NAME, \nMaterial: NAME, \nVertices: N, \nFaces: N" when detailed and the
    // model has a surface; otherwise its name.
    x::string GetDescription(bool detailed) const override;
    int GetType() const override { return type_model; }
    x::transform GetFrame() const override;
    // With carry, a package's instances and a model's sub-models move along.
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;
    bool GetParameter(const x::string& name, x::any& value) override;
    bool SetParameter(const x::string& name, const x::any& value) override;
    // Draws a visible model: a package's instances, any other model and its tree.
    void Render() override;

    // Draws one model under its frame, then its sub-models (whose frames are world
    // frames), with this object's flags choosing the colour. The matrix stack is left
    // as it was found.
    void DrawModel(Model& model);
    // A package's instances in the instance mode; with a counter each instance takes
    // the next pick name.
    void DrawPackage(Model& package, unsigned* counter);

    const x::iconnector<Model>& GetModel() const { return model_; }
    const x::vec3& GetBoxMin() const { return box_min_; }
    const x::vec3& GetBoxMax() const { return box_max_; }

private:
    // The engine model, a new default one put into an empty handle first.
    Model& EditModel() { return *model_.get_or_create(); }
    // The colour of points and lines: the flags', else the material's (coloured
    // wireframe), else the model or package colour.
    void ChooseColour(const Model& look, bool package) const;
    void DrawGeometry(Model& model);
    void DrawSolid(const Model& model, const x::surface& geometry);

    x::iconnector<Model> model_;
    x::vec3 box_min_{0, 0, 0};
    x::vec3 box_max_{0, 0, 0};
};

// An axis-aligned box as six GL_QUADS faces (x = max, x = min, y = max, y = min,
// z = max, z = min), in the current colour and polygon mode, without normals.
void DrawModelBox(const x::vec3& min, const x::vec3& max);

}  // namespace Oxel
