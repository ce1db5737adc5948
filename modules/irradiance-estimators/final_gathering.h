// Final gathering with an irradiance cache: the irradiance at a surface point as the
// mean of a stratified, cosine-weighted hemisphere of rays, kept in the shared
// stores of irradiance_store.h so that nearby requests interpolate instead.
//
// The radiance along a gathering ray comes from the sky (rays that leave), mirrors
// and glass followed to further surfaces, the direct light estimator at the last
// level, a secondary irradiance estimator (a photon map), ambient materials, the
// emitting surfaces hit and, for deeper levels, a new gathering at the hit, itself
// cached per level. An optional secondary gathering refines hits close to the
// gathering point.
//
// One cache per render thread; all of them share the stores of one render. The
// owner fills the settings and the module pointers on the set-up thread
// (setup_levels, build_stores, setup_from), then every render thread asks its own
// cache through irradiance_at_hit or irradiance_at_point, with its own generator.
// Per request nothing is allocated and no handle is copied, created or released:
// render threads see the modules through plain pointers the handles of the set-up
// keep alive. A store is read under its shared lock and written under its
// exclusive one; no lock is held while gathering.
#pragma once

#include "core/base/iconnector.h"
#include "core/color/shadingcolor.h"
#include "core/math/random.h"
#include "core/math/transform.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"
#include "modules/irradiance-estimators/irradiance_store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Oxel {
class DirectLightEstimator;
class Environment;
class GlobalSettings;
class IrradianceEstimator;
class Kernel;
class Light;
}  // namespace Oxel

namespace x {

class Log;

// One gathering level's stratification and scratch. The first n entries of each
// array belong to the primary rays; continuations through mirrors, glass and
// transparent surfaces are appended behind them and cut off by the next gathering.
struct GatheringLevel {
    std::uint32_t n = 0;  // M x N primary rays
    std::uint32_t M = 0;  // strata around the normal
    std::uint32_t N = 0;  // strata from the horizon to the normal
    float accuracy = 0;   // 0: this level gathers every request
    float solid_angle = 0;
    // Storage for n primary rays and at most `continuation_limit` continuations,
    // reserved at set-up so that a gathering allocates nothing.
    std::uint32_t capacity = 0;
    // Primary rays of the gathering under way still to be continued after the one
    // being traced: the room they keep for themselves.
    std::uint32_t pending_traces = 0;
    std::vector<HitRecord> hits;
    std::vector<vec3> directions;
    std::vector<shading_color> throughputs;
    std::vector<float> distances;
    std::vector<shading_color> radiances;
    std::vector<shading_color*> radiance_pointers;
    std::vector<shading_color> estimates;
    std::vector<shading_color*> estimate_pointers;
    std::vector<std::uint32_t> roots;
    IrradianceStore* store = nullptr;

    // Applies f to every per-ray array.
    template <class F>
    void each_array(F&& f) {
        f(hits), f(directions), f(throughputs), f(distances), f(radiances);
        f(radiance_pointers), f(estimates), f(estimate_pointers), f(roots);
    }
};

class TabelionIrradianceCaching {
public:
    // Continuations a gathering keeps per primary ray, on average: past that the
    // further branches of a hall of mirrors are dropped.
    static constexpr std::uint32_t continuation_factor = 2;
    // The room each primary ray still to be continued keeps for its own path (into a
    // glass ball and out). A surface that scatters into several directions branches
    // into all of them only while that room stays free; past it the ray follows one
    // of them, picked by its share of the weight and carrying the whole (the same
    // light on average). Branching in ray order until the room ran out would leave
    // none to the last rays, those nearest the zenith, which beneath a glass ball are
    // the ones that see the lamp through it.
    static constexpr std::uint32_t path_room = 2;
    // Bounds of the gathering and tracing depths: every level is one more recursion
    // of gather, every traced bounce one more of trace_specular. Thirty-two levels
    // follow light until a^33 of it is left (a thousandth at albedo 0.8).
    static constexpr std::int32_t max_gathering_depth = 32;
    // The loosest accuracy of a level below the first (unless the first is looser):
    // each level doubles its accuracy, and past this a record answers for points
    // many of its radii away (at 6.4, the eighth level of "Very High", 32 of them),
    // whose light it does not know.
    static constexpr float loosest_deeper_accuracy = 1.0f;
    static constexpr std::int32_t max_tracing_depth = 32;
    // The most rays of a first-level gathering: every level keeps room for its rays
    // and their continuations on every thread (some megabytes at this bound).
    static constexpr std::int32_t max_gathering_rays = 1 << 16;

    TabelionIrradianceCaching();
    TabelionIrradianceCaching(const TabelionIrradianceCaching&) = delete;
    TabelionIrradianceCaching& operator=(const TabelionIrradianceCaching&) = delete;

    // --- set-up (one thread, before the render threads start) ---
    // The first thread's cache from the kernel's active modules and scene: the light
    // sources used, the depths fitted to the scene, the secondary estimator, the
    // camera's pixel size, the levels and the stores. False when already set up or
    // without a kernel.
    bool setup();
    // The end of a render: the modules and levels released (the stores stay), the
    // secondary estimator finished by thread 0's cache, which also writes the
    // statistics block to the kernel's log. False when not set up.
    bool finish_render();
    // The statistics block of the render (totals as gathered by add_statistics).
    void write_statistics(Log& log) const;
    // The window's progress and stop read it from their own thread while a render
    // thread sets this cache up.
    Oxel::IrradianceEstimator* secondary_estimator() const { return published_secondary_.load(std::memory_order_acquire); }
    // The handles the render reads through; their objects stay alive while held.
    void set_modules(const iconnector<Oxel::Environment>& environment,
                     const iconnector<Oxel::DirectLightEstimator>& direct,
                     const iconnector<Oxel::GlobalSettings>& settings,
                     const iconnector<Oxel::IrradianceEstimator>& secondary);
    // Sizes the level array to the level count (the gathering depth, plus the
    // secondary level) and sets every level up, its store included: a store array
    // shorter than the levels (kept from a render with fewer) grows first.
    void setup_levels();
    void setup_level(int level);
    // Fresh stores over the environment's box, one per level; a kept cache keeps
    // its stores and records (only missing stores are made).
    void build_stores();
    // The set-up of another thread's cache: settings, modules and switches copied,
    // the stores shared.
    bool setup_from(const TabelionIrradianceCaching& first);
    void add_statistics(const TabelionIrradianceCaching& other);
    // Releases the modules and the levels; the stores stay.
    void finish();

    // --- requests (render threads, each on its own cache) ---
    // `alternate_normal`, when given, is a bent normal to gather around.
    shading_color irradiance_at_hit(const vec3& viewer, const HitRecord& hit, bool caustics,
                                    const vec3* alternate_normal = nullptr);
    shading_color irradiance_at_point(const vec3& point, const vec3& normal, bool caustics);
    // `surface`: the hit the frame was built at (deeper levels), where light from
    // the lights is measured.
    // `lead`: where the hemisphere's rays leave from, from the frame's origin (see
    // lead_towards).
    shading_color gather(const transform& frame, int level, const HitRecord* surface = nullptr,
                         const vec3& lead = vec3{0, 0, 0});
    // Lowers every primary cell (N rows of M, rows wrapping around) above its
    // darkest neighbour plus the limit, in index order and in place.
    static void limit_radiances(shading_color* cells, std::uint32_t M, std::uint32_t N, float limit);
    static vec3 cosine_direction(random& generator, std::uint32_t i, std::uint32_t j, std::uint32_t M,
                                 std::uint32_t N);
    shading_color direct_irradiance(const transform& frame, const HitRecord* surface = nullptr);
    // The gathering frame at a hit seen from the viewer: turned to face it and
    // lifted off the surface on its side by a ten-thousandth of the scene's size
    // (more far from the origin, where floats resolve less).
    transform frame_at_hit(const vec3& viewer, const HitRecord& hit, const vec3* alternate_normal) const;
    // Where the gathering rays leave from, from the frame's origin: a hair along
    // the surface towards the viewer when another surface passes through the
    // origin, else nothing. A hit on the line where two surfaces meet lies on the
    // other one too, and rays from the line itself towards it leave through it,
    // gather what lies behind it and find no near hit, so that the record took the
    // size of the room beyond for its radius and darkened the half of a ceiling
    // beside a wall. The record stays at the frame's origin, the point it lights.
    vec3 lead_towards(const vec3& viewer, const transform& frame) const;
    // The interpolated irradiance of a level's store around the frame, under its
    // shared lock; false when the store cannot answer.
    bool interpolate(int level, const transform& frame, shading_color& out) const;

    // --- tiles (render threads, each on its own cache; see irradiance_store.h) ---
    // Until end_tile, the records level 0 makes are this cache's own: they answer its
    // requests beside the store's, and wait in the store's pending tiles for
    // settle_tiles. Deeper levels gather at points all over the scene, which every
    // tile would fill again for itself: their records go into the store at once.
    void begin_tile(std::uint64_t key);
    void end_tile();
    // Adds every pending tile's records to the stores, in the order of the tiles'
    // keys (the neighbour clamping made against the store then), when no tile is
    // under way: at the end of a phase, and at the end of the render.
    void settle_tiles();

    int level_count() const { return static_cast<int>(levels.size()); }
    const GatheringLevel& level(int i) const { return levels[static_cast<std::size_t>(i)]; }

    // --- settings (the owner's) ---
    Oxel::Kernel* kernel = nullptr;
    bool kept = false;
    bool set_up = false;
    bool multi_threaded = false;
    bool ambient_lighting_wanted = true;
    bool sky_lighting_wanted = false;
    bool light_sampling_wanted = false;
    bool caustics_wanted = false;
    bool secondary_final_gathering_wanted = false;
    bool gradients_wanted = true;
    bool neighbour_clamping = false;
    std::int32_t gathering_depth_wanted = 1;
    std::int32_t tracing_depth_wanted = 5;
    float radiance_limit = 0;
    float minimum_pixel_reuse = 2.5f;
    float maximum_pixel_reuse = 0;
    float secondary_threshold = 0.1f;
    std::uint32_t tracing_mask = static_cast<std::uint32_t>(-1056);
    std::int32_t gathering_rays = 500;
    float accuracy = 0.25f;
    // The instance name of the secondary irradiance estimator; `owner`, the
    // estimator this cache works for, is never taken as its own secondary one.
    std::string secondary_name;
    const Oxel::IrradianceEstimator* owner = nullptr;
    // The render threads the secondary estimator is told of before it is initialised.
    std::int32_t secondary_thread_count = 1;
    ScatterRecord sampling_record;
    // The cache's own generator, for callers that bring none: never the program-wide one.
    MersenneTwisterRandom own_generator;
    std::int32_t thread_index = 0;

    // --- derived at set-up ---
    bool ambient_active = true;
    bool sky_active = false;
    bool constant_sky = false;
    bool emission_sampling = false;
    bool last_level_light_sampling = false;
    // The direct light estimator lights the hits of every level's rays, so that no
    // level gathers the light of emitters itself (set when light sampling is wanted
    // and a direct light estimator is active).
    bool hit_light_sampling = false;
    bool emitting_models = false;
    bool secondary_active = false;
    bool caustics_active = false;
    bool gradients_active = true;
    bool diagnostics = false;
    shading_color background_colour{0, 0, 0};
    shading_color ambient_colour{0, 0, 0};
    std::int32_t gathering_depth = 1;
    std::int32_t tracing_depth = 5;
    transform camera_frame;
    float pixel_factor = 0;
    // The scene box's largest side (1 for a box of no size): the unit of the
    // gathering point's lift and of the gradients' distance floor.
    float scene_size = 1;
    std::vector<std::shared_ptr<IrradianceStore>> stores;
    std::uint32_t total_gatherings = 0;
    std::uint32_t total_interpolations = 0;

private:
    // Level 0's store or a gathering, and the caustics of the secondary estimator.
    shading_color irradiance_at_frame(const transform& frame, bool caustics, const vec3& lead = vec3{0, 0, 0});
    float hair_at(const vec3& origin) const;
    void trace_specular(GatheringLevel& level, std::uint32_t k, int depth);
    // Level L's store is asked at the hit seen from the viewer, or a gathering
    // runs there; counted.
    shading_color deeper_irradiance(int level, const HitRecord& hit, const vec3& viewer);
    void store_record(GatheringLevel& level, const transform& frame, const shading_color& e, float q,
                      const float* translational, const float* rotational);
    void compute_gradients(const GatheringLevel& level, const transform& frame, float translational[9],
                           float rotational[9]) const;
    // The neighbour clamping against the tree's records (for a record whose radius
    // was `before` when the pass began), then the insertion at accuracy a.
    void add_plain(IrradianceTree& tree, IrradianceRecord record, float before, float a, float minimum_size) const;
    // Empties the tile's trees.
    void clear_tile();

    iconnector<Oxel::Environment> environment_handle_;
    iconnector<Oxel::DirectLightEstimator> direct_handle_;
    iconnector<Oxel::GlobalSettings> settings_handle_;
    iconnector<Oxel::IrradianceEstimator> secondary_handle_;
    // What the render threads read; never null once set_modules has run.
    Oxel::Environment* environment_ = nullptr;
    Oxel::DirectLightEstimator* direct_ = nullptr;
    Oxel::GlobalSettings* settings_ = nullptr;
    Oxel::IrradianceEstimator* secondary_ = nullptr;
    std::atomic<Oxel::IrradianceEstimator*> published_secondary_{nullptr};

    std::vector<const Oxel::Light*> lights_;
    std::vector<GatheringLevel> levels;
    array<HitRecord> shadow_scratch_;
    HitRecord gathering_point_;
    HitRecord light_point_;

    // The tile under way: its key and level 0's records so far.
    bool in_tile_ = false;
    std::uint64_t tile_key_ = 0;
    IrradianceTree tile_plain_;
    IrradianceGradientTree tile_gradient_;
};

}  // namespace x
