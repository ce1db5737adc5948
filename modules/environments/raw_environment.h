// "Raw Environment": answers every ray query by testing each gathered model in turn,
// with a box pre-test for complex surfaces. It keeps no acceleration structure. The
// octree environment holds one for the surfaces it does not put into its tree, filled
// model by model (AddModel, PrepareModelBoxes, Clear).
#pragma once

#include "core/geometry/box.h"
#include "core/kinds/acceptance_modifier.h"
#include "core/kinds/environment.h"
#include "core/kinds/surface.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/model.h"
#include <vector>

namespace Oxel {
class Kernel;
}

// A model's local box: the frame's origin at the minimum corner.
struct RawModelBox {
    x::box box;
    bool has_box = false;
    bool bound_test = false;
};

class CRawEnvironment : public Oxel::Module<CRawEnvironment, Oxel::Environment> {
public:
    static constexpr const char* module_name = "Raw Environment";

    CRawEnvironment() {
        SetThreadCount(1);
        SetName(x::string(module_name));
    }

    static bool SetModuleKernel(Oxel::Kernel* k);

    // Copies the (empty) gathering state and the parameters: an environment clone is
    // a fresh environment of the same kind, never "Null Environment".
    Oxel::Handle Clone() const override {
        auto* copy = new CRawEnvironment;
        copy->SetName(GetName());
        return Oxel::Handle::owning(copy);
    }

    bool Build(const x::array<Oxel::Handle>& list, const x::array<Oxel::Handle>* light_list) override;
    bool Finish() override;

    void SetThreadCount(unsigned count) override { scratch_ = std::vector<Scratch>(count); }

    bool IsOccluded(const x::Ray& ray, unsigned) override {
        for (std::size_t i = 0; i < models.size(); ++i) {
            const Oxel::Model* m = model(i);
            if (!active(*m)) continue;
            x::Ray local = local_ray(*m, ray);
            if (!passes_box(i, local)) continue;
            if (m->GetSurface()->IsHit(local)) return true;
        }
        return false;
    }

    bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned) override;

    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;

    bool CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::array<x::HitRecord>& hits,
                                std::int32_t lobe_mask, unsigned thread, float epsilon) override;

    unsigned CollectAllHits(const x::HitRecord&, const x::Ray& ray, x::array<x::HitRecord>& hits, unsigned thread,
                            float) override;

    // --- filling by another environment ---
    // Appends the model when its surface has geometry; answers whether it did.
    bool AddModel(const Oxel::Handle& model);
    // The box (and whether to pre-test it) of every model in the list, and the typed
    // views of the models and their slots.
    void PrepareModelBoxes();
    // Empties the boxes and the gathered lists; the built flag stays.
    void Clear() {
        boxes_ = x::array<RawModelBox>();
        views_.clear();
        ReleaseGathered();
    }

    // A record for a hit on model `index` of an environment (the shared default model
    // for none), every other field at its default.
    static void PrepareRecord(x::HitRecord& h, const Oxel::Model* m, std::int32_t index, std::int32_t face);
    static const Oxel::AcceptanceModifier* acceptance(const Oxel::Model& m) {
        return m.acceptanceModifier.empty() ? nullptr : m.GetAcceptanceModifier();
    }
    static bool active(const Oxel::Model& m) {
        return (m.flags & (Oxel::flag_enabled | Oxel::flag_visible)) == (Oxel::flag_enabled | Oxel::flag_visible);
    }

private:
    // Through the views PrepareModelBoxes took: no cast per ray.
    const Oxel::Model* model(std::size_t i) const {
        return i < views_.size() ? views_[i].Read(models[i]) : Oxel::HeldAs<Oxel::Model>(models[i]);
    }

    static x::Ray local_ray(const Oxel::Model& m, const x::Ray& ray) {
        x::Ray local = ray;
        local.origin = m.frame.inverse_point(ray.origin);
        local.end = m.frame.inverse_point(ray.end);
        local.direction = local.end - local.origin;
        return local;
    }

    bool passes_box(std::size_t i, const x::Ray& local) const {
        return i >= boxes_.size() || !boxes_[i].bound_test || boxes_[i].box.touches(local);
    }

    // The thread's scratch lists; a thread number beyond them gets the spare lists of
    // the call (allocating) instead of another thread's.
    template <class Visit>
    unsigned collect(const x::Ray& ray, x::array<x::HitRecord>& hits, unsigned thread, Visit stop);

    x::array<RawModelBox> boxes_;
    std::vector<Oxel::TypedView<Oxel::Model>> views_;
    // One cache line (at least) per thread: every surface test rewrites the lists'
    // sizes, and neighbouring threads' lists in one line would keep stealing it.
    struct alignas(64) Scratch {
        x::array<x::transform> frames;
        x::array<std::int32_t> pieces;
    };
    std::vector<Scratch> scratch_;
};
