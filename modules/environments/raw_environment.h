// "Raw Environment": answers every ray query as if it tested each gathered model in
// turn, with a box pre-test for complex surfaces. The octree environment holds one for
// the surfaces it does not put into its tree, filled model by model (AddModel,
// PrepareModelBoxes, Clear).
//
// Models with a finite box sit in a bounding-volume hierarchy over their world boxes,
// so that a ray reaches only the models near it; the others (planes) are tested
// first, in list order. The answers are those of the walk over the whole list: boxes
// are grown past every rounding by which a surface's own test could reach beyond
// them, a leaf's models go in list order, the hits of the all-hits queries are put
// back into list order, and the closest hit shortens the search as in the walk. (The
// walk tests a model on the segment ending at the closest hit before it in the list,
// the hierarchy on the one ending at the closest hit found so far: the same surface
// point, rounded from another segment.)
#pragma once

#include "core/accel/box_hierarchy.h"
#include "core/geometry/shapes/box.h"
#include "core/geometry/shapes/plane.h"
#include "core/geometry/shapes/sphere.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/surface.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/model.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Oxel {
class Kernel;
}

// Writes a ray as three overlapping 16-byte pieces. A surface test reads the start and
// the direction two numbers at a time: from a ray written number by number each such
// read waits until the narrow stores have landed, from one of these pieces it does not.
inline void place_ray(x::Ray& r, const x::vec3& origin, const x::vec3& end, const x::vec3& direction,
                      std::uint8_t open_before, std::uint8_t open_beyond) {
#if defined(__SSE2__)
    static_assert(sizeof(x::Ray) == 40 && offsetof(x::Ray, end) == 12 && offsetof(x::Ray, direction) == 24 &&
                      offsetof(x::Ray, open_before) == 36 && offsetof(x::Ray, open_beyond) == 37,
                  "the pieces follow the ray's layout");
    const __m128 flags = _mm_castsi128_ps(_mm_cvtsi32_si128(int(open_before) | int(open_beyond) << 8));
    float* p = reinterpret_cast<float*>(&r);
    _mm_storeu_ps(p, _mm_setr_ps(origin.x, origin.y, origin.z, end.x));
    _mm_storeu_ps(p + 3, _mm_setr_ps(end.x, end.y, end.z, direction.x));
    const __m128 dxy = _mm_setr_ps(direction.x, direction.y, 0, 0);
    const __m128 zf = _mm_unpacklo_ps(_mm_set_ss(direction.z), flags);
    _mm_storeu_ps(p + 6, _mm_movelh_ps(dxy, zf));
#else
    r.origin = origin;
    r.end = end;
    r.direction = direction;
    r.open_before = open_before;
    r.open_beyond = open_beyond;
#endif
}

// A model's local box: the frame's origin at the minimum corner.
struct RawModelBox {
    x::box box;
    // The model's frame inverted once for the rays mapped into it.
    x::inverse_frame inverse;
    bool has_box = false;
    bool bound_test = false;
    // The surface's hit test answers exactly whether its list of hits is empty (spheres
    // and planes): a shadow segment's blockers are then found by the hit test alone.
    bool plain_hits = false;
    // A plain sphere or plane: the closest-hit search finds its hits as points and
    // frames only the hit it keeps (both null: the surface's own test, with frames).
    const x::sphere<x::ident>* sphere = nullptr;
    const x::plane* plane = nullptr;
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

    bool IsOccluded(const x::Ray& ray, unsigned) override;

    bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned) override;
    // A hit is framed in a prepared (reset) record or copied whole from one.
    bool FillsWholeRecords() const override { return true; }

    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;

    // The closest hit of a search, named by the few numbers that tell it until the
    // search is over: its model and either the local point of a plain sphere or plane,
    // or the world frame and piece its surface's test gave. Only a model with an
    // acceptance modifier, whose verdict needs the whole record, has its record made
    // during the search: in one of two rooms, the other taking the next candidate.
    struct Closest {
        enum Kind : std::uint8_t { local_point, world_frame, record };
        std::size_t model = 0;
        Kind kind = local_point;
        std::uint8_t kept = 0;  // the room of a kept record
        std::int32_t piece = 0;
        x::vec3 point;
        x::transform frame;
        x::HitRecordRoom rooms[2];
    };
    // A model the ray starts on: its hit where the ray starts is none of the search's
    // (see WalkModel). `near`: how far from the start a hit still is the start, in world
    // units.
    struct Start {
        std::size_t model;
        float near;
    };
    static constexpr Start nowhere{SIZE_MAX, 0};
    // The closest hit on the ray, as Intersect finds it, left unframed; false when there
    // is none.
    bool FindClosest(const x::Ray& ray, Closest& closest, const Start& start = nowhere) const;
    // The world point of a found hit (its world frame made once, kept in `closest`).
    const x::vec3& HitPoint(Closest& closest) const;
    // The record of a found hit of the search along `ray`, made once, into `hit`.
    void FillClosest(Closest& closest, const x::Ray& ray, x::HitRecord& hit) const;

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
        ClearBoxes();
        ReleaseGathered();
    }

    // Whether the next PrepareModelBoxes (of any raw environment) builds the hierarchy;
    // without it every query walks the whole list. For comparing the two.
    static void UseHierarchy(bool on);
    // Whether the next PrepareModelBoxes lets the closest-hit search frame only the
    // hit it keeps on plain spheres and planes; without it every hit it meets is
    // framed. For comparing the two.
    static void UseHitPoints(bool on);

    // A record for a hit on model `index` of an environment (the shared default model
    // for none), every other field at its default once set_from_hit or set_from_frame
    // has filled it, as it does next.
    static void PrepareRecord(x::HitRecord& h, const Oxel::Model* m, std::int32_t index, std::int32_t face);
    static const Oxel::AcceptanceModifier* acceptance(const Oxel::Model& m) {
        return m.acceptanceModifier.empty() ? nullptr : m.GetAcceptanceModifier();
    }
    static bool active(const Oxel::Model& m) {
        return (m.flags & (Oxel::flag_enabled | Oxel::flag_visible)) == (Oxel::flag_enabled | Oxel::flag_visible);
    }

private:
    // Through the views PrepareModelBoxes took: no cast per ray.
    __attribute__((always_inline)) const Oxel::Model* model(std::size_t i) const {
        return i < views_.size() ? views_[i].Read(models[i]) : Oxel::HeldAs<Oxel::Model>(models[i]);
    }

    // The ray in model i's local coordinates (through the inverse PrepareModelBoxes
    // kept, when there is one). Always inline: returned through memory, the ray is
    // written in pieces and read back wide by every surface test.
    __attribute__((always_inline)) x::Ray local_ray(std::size_t i, const Oxel::Model& m, const x::Ray& ray) const {
        x::vec3 origin, end;
        if (i < boxes_.size()) {
            origin = boxes_[i].inverse.point(ray.origin);
            end = boxes_[i].inverse.point(ray.end);
        } else {
            origin = m.frame.inverse_point(ray.origin);
            end = m.frame.inverse_point(ray.end);
        }
        x::Ray local;
        place_ray(local, origin, end, end - origin, ray.open_before, ray.open_beyond);
        return local;
    }

    bool passes_box(std::size_t i, const x::Ray& local) const {
        return i >= boxes_.size() || !boxes_[i].bound_test || boxes_[i].box.touches(local);
    }

    // One step of the closest-hit walk: model i (active) tested on the search segment
    // s, which ends at the closest hit so far (`closest` when `found`), stepping past
    // the hits the model refuses.
    void WalkModel(std::size_t i, const Oxel::Model& m, const x::Ray& ray, x::Ray& s, bool& found,
                   Closest& closest, const Start& start) const;
    bool Occludes(std::size_t i, const x::Ray& ray) const {
        const Oxel::Model* m = model(i);
        if (!active(*m)) return false;
        x::Ray local = local_ray(i, *m, ray);
        return passes_box(i, local) && IsHit(i, *m, local);
    }
    // The surface's hit test on a local ray; a plain sphere's or plane's inline (the
    // same test their modules make).
    bool IsHit(std::size_t i, const Oxel::Model& m, const x::Ray& local) const {
        if (i < boxes_.size()) {
            const RawModelBox& b = boxes_[i];
            float roots[2];
            x::vec3 q;
            if (b.sphere) return b.sphere->ray_roots(local, roots) > 0;
            if (b.plane) return b.plane->intersect_point(local, q);
        }
        return m.GetSurface()->IsHit(local);
    }

    // What model i is to CollectTransparentHits on `ray` (lobe_mask as there): no hits
    // at all, a blocker (told by its hit test alone), or a model whose hits are needed.
    enum class Shadow { none, blocks, hits };
    Shadow ShadowOf(std::size_t i, const x::Ray& ray, std::int32_t lobe_mask) const;

    void BuildHierarchy();
    // The models a query on the segment must test, in list order, into `out`.
    void Candidates(const x::Ray& ray, std::vector<std::uint32_t>& out) const;
    // The walk's parameter range of a ray and the margin its boxes grow by.
    struct Reach {
        float t0, t1, margin;
    };
    Reach ReachOf(const x::Ray& ray) const;

    // The thread's scratch lists; a thread number beyond them gets the spare lists of
    // the call (allocating) instead of another thread's.
    // Every accepted hit of the models on the ray (those in `known`, in list order, when
    // given; else every candidate) until stop(model, hit) is true.
    template <class Visit>
    unsigned collect(const x::Ray& ray, x::array<x::HitRecord>& hits, unsigned thread, Visit stop,
                     const std::vector<std::uint32_t>* known = nullptr);

    void ClearBoxes() {
        for (Scratch& s : scratch_) s.blocker = no_blocker;
        boxes_ = x::array<RawModelBox>();
        views_.clear();
        tree_.clear();
        unbounded_.clear();
    }

    x::array<RawModelBox> boxes_;
    std::vector<Oxel::TypedView<Oxel::Model>> views_;
    // The hierarchy over the models with a finite world box, and the other models in
    // list order; both empty when the queries walk the whole list.
    x::BoxHierarchy tree_;
    std::vector<std::uint32_t> unbounded_;
    // The centre and half-width of the box around all the boxes.
    x::vec3 centre_;
    float half_ = 0;
    // One cache line (at least) per thread: every surface test rewrites the lists'
    // sizes, and neighbouring threads' lists in one line would keep stealing it.
    struct alignas(64) Scratch {
        x::array<x::transform> frames;
        x::array<std::int32_t> pieces;
        std::vector<std::uint32_t> candidates;
        // The model that last blocked a shadow segment of the thread (none: no_blocker).
        std::uint32_t blocker = no_blocker;
    };
    static constexpr std::uint32_t no_blocker = 0xffffffffu;
    std::vector<Scratch> scratch_;
};
