// "Surface Instance": stands for a surface of the active scene's instanced-surface
// list ("./Instances/Surface/"), named by setting this module's name, and forwards
// every surface operation to it. The octree environment recognises an instance by its
// referenced surface and builds the shared surface's structure once for all models
// that show it.
#include "core/kinds/appearance/surface.h"

#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"

namespace {

using Oxel::Handle;
using Oxel::Surface;

Oxel::ModuleKernel kernel;

class CSurfaceInstance : public Oxel::Module<CSurfaceInstance, Surface> {
public:
    static constexpr const char* module_name = "Surface Instance";

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    // The clone refers to the same shared surface.
    Handle Clone() const override { return Handle::owning(new CSurfaceInstance(*this)); }

    x::string GetName() const override {
        return named() ? target()->GetName() : x::string(module_name);
    }
    bool HasName(const x::string& name) const override {
        return named() ? target()->HasName(name) : name == x::string(module_name);
    }
    // Resolves the name in the active scene; the instance's own name field stays.
    void SetName(const x::string& name) override;
    x::string* GetNameRef() override { return resolved() ? target()->GetNameRef() : Module::GetNameRef(); }
    const x::string* GetNameRefConst() const override {
        return resolved() ? target()->GetNameRefConst() : Module::GetNameRefConst();
    }

    // Never null for an instance, resolved or not: the unresolved one reads as the
    // shared "Null Surface".
    Surface* GetReferencedSurface() override { return target(); }
    x::surface* GetGeometry() const override { return target()->GetGeometry(); }
    bool SetGeometry(const x::iconnector<x::surface>& g) override { return resolved() && target()->SetGeometry(g); }
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override { return target()->GetBoundingBox(min, max); }
    bool Intersect(const x::Ray& ray, x::transform& frame, std::int32_t& piece) const override {
        return target()->Intersect(ray, frame, piece);
    }
    std::uint32_t IntersectAll(const x::Ray& ray, x::array<x::transform>& frames,
                               x::array<std::int32_t>& pieces) const override {
        return target()->IntersectAll(ray, frames, pieces);
    }
    bool IsHit(const x::Ray& ray) const override { return target()->IsHit(ray); }
    float GetComplexity() const override { return target()->GetComplexity(); }
    bool ApplyTransform(const x::transform& t) override { return resolved() && target()->ApplyTransform(t); }
    bool Subdivide(x::array<x::vec2>* uv) override { return resolved() && target()->Subdivide(uv); }
    bool FlipNormals(x::array<x::vec2>* uv) override { return resolved() && target()->FlipNormals(uv); }
    bool WeldVertices(x::array<x::vec2>* uv, float tolerance) override {
        return resolved() && target()->WeldVertices(uv, tolerance);
    }
    bool AreSmoothlyJoined(std::int32_t a, std::int32_t b) const override {
        return target()->AreSmoothlyJoined(a, b);
    }

    Handle referenced;

private:
    bool resolved() const { return !referenced.empty(); }
    // Every ray passes through here: the view taken where the name is resolved spares
    // it a cast.
    Surface* target() const { return view_.Read(referenced); }
    // Resolved to a surface that has an instance name of its own.
    bool named() const {
        if (!resolved()) return false;
        const x::string* n = target()->GetNameRefConst();
        return n && !n->empty();
    }

    Oxel::TypedView<Surface> view_;
};

}  // namespace

OXEL_MODULE(CSurfaceInstance)

namespace {

void CSurfaceInstance::SetName(const x::string& name) {
    if (!kernel) return;
    x::iconnector<Oxel::Scene>* scene_handle = kernel->GetActiveSceneHandle();
    if (scene_handle->empty()) *scene_handle = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    Oxel::Scene* scene = scene_handle->get();
    for (const Handle& entry : scene->surfaceInstances) {
        Surface* s = Oxel::HeldAs<Surface>(entry);
        if (!s->HasName(name)) continue;
        // An instance must not end up standing for itself, directly or through others.
        for (Surface* step = s; step;) {
            if (step == this) {
                referenced.release();
                kernel->GetLog().write("Warning: Surface instance \"").write(name.c_str())
                    .write("\" would refer to itself - can not create instance!\n");
                return;
            }
            auto* inner = dynamic_cast<CSurfaceInstance*>(step);
            step = inner && inner->resolved() ? inner->target() : nullptr;
        }
        referenced = entry;
        view_.Take(referenced);
        return;
    }
    referenced.release();
    kernel->GetLog().write("Warning: Surface \"").write(name.c_str()).write("\" does not exist - can not create instance!")
        .write("\n");
}

}  // namespace
