// The photon shooting the global-illumination estimators share.
//
// Photon paths leave every source of the scene in turn (the sky, the models whose
// surface emits, the lights), `paths` of them from each, and are followed from
// surface to surface by sampling the materials. What a hit leaves behind is the
// owner's business: a derived class receives each path at its first hit (Emitted)
// and, when it follows the path (FollowPath), every hit after it (Deposit). The
// shooting writes its progress bar of 40 characters under a title and its seconds,
// and stops between paths (and between the hits of one) when `shooting` is cleared,
// which another thread may do at any time.
//
// A path is followed depth first on an explicit stack, so that a long path (two
// white mirrors and a huge depth) cannot exhaust the thread's stack; a material that
// keeps offering samples at one hit is asked at most max_samples_per_hit times. A
// scattered photon whose luminance falls below `threshold` times its path's
// starting luminance goes on by Russian roulette, so that the light carried is the
// same in expectation and does not depend on the brightness of the sources.
//
// The numbers come from the shooting's own seed, not from the program-wide generator,
// whose state depends on whatever ran before: one seed shoots the same photons in any
// process, at any time. Each source restarts its own stream from the seed, so that a
// shooting of more paths repeats the paths of one of fewer before it adds its own
// (on one thread; on several, each walker's share repeats its own).
//
// With `medium` set the scene's media attenuate the photons along every segment.
//
// Threads: the shooting runs before the render, called on the rendering thread, and
// shoots on `threads` threads (the render's thread count; the environment must hold
// scratch for as many). Walker t, run by thread t (walker 0 by the caller), shoots
// its share of every source's paths, path t x paths / threads onwards, from a stream
// of its own (walker 0's is the one-thread shooting's), queries the environment as
// thread t and hands what it deposits to the owner with itself, so that an owner
// keeps per walker what the paths leave and merges it in walker order afterwards
// (End): a shooting is the same run to run for a given thread count, and on one
// thread the same as ever. The walkers share nothing they write; only walker 0
// writes to the log. An owner that cannot keep its deposits apart (Threaded false)
// is shot on walker 0 alone.
#pragma once

#include "core/kinds/render/environment.h"
#include "core/math/random.h"
#include "core/shading/light/emittance.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace x {
class Log;
class PhotonMap;
}  // namespace x

namespace Oxel {

class GlobalSettings;
class Light;
class Model;

enum class PhotonSource { sky, surface, light };

// One hit of a photon path.
struct PhotonVertex {
    x::Ray ray;  // the segment that reached the hit, its direction of unit length
    x::HitRecord hit;
    x::shading_color power;  // the flux of the whole path, before the division by `paths`
    std::uint32_t depth = 0; // 0 at the first hit after emission
    std::uint32_t lobe = 0;  // the lobe bits of the scattering that made the segment; 0 for the first
    // How far the path has moved from direct to indirect light: 0 from a light, 0.99
    // from an emitting surface, 2 from the sky; each diffuse-type bounce adds 1, a
    // reflection 0.5, a refraction or a transparency nothing.
    float split = 0;
    // Every bounce since the source was a mirror's or a glass's (and there was one).
    bool specular_path = false;
};

class PhotonShooting {
public:
    PhotonShooting();
    virtual ~PhotonShooting() = default;
    PhotonShooting(const PhotonShooting&) = delete;
    PhotonShooting& operator=(const PhotonShooting&) = delete;

    // Paths per source ("Samples per Light").
    std::uint32_t paths = 10000;
    // Bounces after the first hit ("Max Photon Tracing Depth").
    std::uint32_t max_depth = 5;
    // The relative luminance below which a scattered photon meets Russian roulette.
    float threshold = 0.01f;
    // The seed of the shooting's numbers. Each source draws from a generator state of
    // its own, seeded from this, `pass` and the source's place in the order (sky,
    // emitting models, lights): a shooting's photons do not depend on what earlier
    // renders drew, and the first n paths of a source are the same whatever the number
    // of paths, so that a larger map holds the paths of a smaller one.
    std::uint32_t seed = 5489;
    // Tells apart the shootings of one owner that shoots more than once per render.
    std::uint32_t pass = 0;
    // The settings whose media attenuate the photons on their way, from the source to
    // the first hit and from hit to hit (transmittance only: the light a medium
    // scatters is not followed); null: the photons cross no medium.
    GlobalSettings* medium = nullptr;
    bool sample_sky = true;
    static constexpr unsigned max_samples_per_hit = 64;
    // The threads that shoot (below 1: 1; at most the threads a render takes); the
    // paths per source stay `paths` in all.
    unsigned threads = 1;
    // The materials' sampling request of every bounce (lobes, sample counts, switches).
    x::ScatterRecord sampling;
    // Set while shooting; cleared to stop. An owner whose passes span several
    // shootings raises it once before the first and clears it after the last
    // (owner_raises_flag), so that a stop between two shootings is not lost.
    std::atomic<bool> shooting{false};
    bool owner_raises_flag = false;
    // The fraction of the current shooting's paths handled, for progress reports.
    std::atomic<float> progress{0};

    // Shoots every source into the environment, under the global settings' sky, with
    // the bar written to the log after `title`.
    void Shoot(Environment& environment, const GlobalSettings& settings, x::Log& log, const char* title);
    // What a bounce by the lobes `lobe` adds to a path's split value.
    static float SplitStep(std::uint32_t lobe);
    // Whether a bounce by the lobes `lobe` is a mirror's or a glass's.
    static bool SpecularBounce(std::uint32_t lobe);
    // Clears the shooting flag; true when it was set.
    bool Stop() { return shooting.exchange(false); }
    // The render this shooting sets up is ending: the shooting stops as Stop does,
    // and the maps are emptied instead of merged and balanced, which for a large map
    // takes seconds no picture needs and would hold up the program's quit. True when
    // the shooting flag was set.
    bool Abandon() {
        abandoned_.store(true, std::memory_order_relaxed);
        return Stop();
    }

    // What the last shooting found: the scene box (false: the scene has none, so
    // there are no sky photons and no light counts as far away), the number of
    // sources and of paths that met a surface.
    bool BoxKnown() const { return box_known_; }
    const x::vec3& BoxMin() const { return box_min_; }
    const x::vec3& BoxMax() const { return box_max_; }
    // Whether the last shooting shot the sky, and whether its photons reach p from
    // every direction: they pass through the ball around the scene box, so that a
    // point beyond it (on an infinite plane) meets only the few that cross the box
    // on their way there.
    bool SkyShot() const { return sky_shot_; }
    bool SkyCovers(const x::vec3& p) const;
    unsigned SourceCount() const { return sources_; }

protected:
    // Whether the shooting under way was abandoned, and the flag itself for work after
    // the paths (a balance) that stops once it is.
    bool Abandoned() const { return abandoned_.load(std::memory_order_relaxed); }
    const std::atomic<bool>* AbandonedFlag() const { return &abandoned_; }
    // A generator drawing from a walker's state, after its own queue.
    class SourceRandom : public x::random {
    public:
        explicit SourceRandom(x::MersenneTwisterState& state) : state_(state) {}
        bool seed(std::uint32_t s) override {
            state_.seed(s);
            return true;
        }
        float next() override { return draw_from(state_); }

    private:
        x::MersenneTwisterState& state_;
    };
    struct Frame {
        // Built in its place on the stack: a vertex is a large record.
        Frame(const PhotonVertex& v, const x::vec3& towards) : vertex(v), outgoing(towards) {}
        PhotonVertex vertex;
        x::vec3 outgoing;  // towards where the photon came from, in the shading frame
        std::uint32_t cursor = 0;
        unsigned samples = 0;
    };
    // What one shooting thread works with: its numbers, its sampling records and its
    // path stack, none of which another walker touches.
    struct alignas(64) Walker {
        explicit Walker(unsigned i);
        Walker(const Walker&) = delete;
        Walker& operator=(const Walker&) = delete;
        const unsigned index;  // the thread index of its environment queries
        // The numbers of the source being shot (the disc points of the sky and of far
        // lights are drawn straight from it).
        x::MersenneTwisterState numbers{5489};
        // Generator A: piece and point choices on emitting surfaces and the directions
        // of far lights; generator B: sky directions and both sampling records. Both
        // draw from `numbers`.
        SourceRandom generator_a{numbers}, generator_b{numbers};
        x::ScatterRecord scatter;
        x::EmissionRecord emission;
        std::vector<Frame> stack;
        float path_luminance = 0;
        // Paths counted in the blocks of this walker's shares (read by walker 0's bar).
        std::atomic<std::uint64_t> done{0};
        // This walker's paths of each source; its paths before the current source.
        std::uint32_t share = 0;
        std::uint64_t source_start = 0;
        // Only walker 0 logs (null for the others).
        x::Log* log = nullptr;
    };

    // Before the first path and after the last one of every walker (before the
    // seconds are logged); End merges what the walkers kept.
    virtual void Begin(x::Log&) {}
    virtual void End(x::Log&) {}
    // Whether Emitted and Deposit keep their work apart per walker, so that the
    // shooting may run on several threads.
    virtual bool Threaded() const { return false; }
    // A path has met its first surface; `light` is the light it left (null for the
    // sky and for emitting surfaces). The usual answer is FollowPath(walker, first).
    virtual void Emitted(Walker& walker, const PhotonVertex& first, PhotonSource source, const Light* light) = 0;
    // A hit of a followed path, before the path scatters from it.
    virtual void Deposit(Walker& walker, const PhotonVertex& vertex) = 0;
    // Deposits the first hit and every hit the path's scattering reaches.
    void FollowPath(Walker& walker, const PhotonVertex& first);
    // The walkers of the current shooting (walker 0 is the caller's).
    unsigned WalkerCount() const { return walker_count_; }
    // What one walker's share of the shooting will likely deposit (a few hits per
    // path, bounded), for the room its owner reserves up front.
    std::size_t LikelyDeposits() const;

private:
    class Progress;
    struct Source;

    bool SkyQualifies(const GlobalSettings& settings) const;
    // Walker w's part of the shooting: its share of every source in order.
    void Walk(Walker& w, const GlobalSettings& settings, const std::vector<Source>& sources, Progress* bar);
    void ShootSky(Walker& w, const GlobalSettings& settings, Progress* bar);
    void ShootSurface(Walker& w, const Model& model, std::int32_t index, Progress* bar);
    void ShootLight(Walker& w, const Light& light, Progress* bar);
    void ShootFarLight(Walker& w, const Light& light, const x::HitRecord& at, const x::emittance& e, Progress* bar);
    std::atomic<bool> abandoned_{false};
    // A path of walker w counted: its progress and, for walker 0, the bar.
    void Counted(Walker& w, std::uint32_t counted, Progress* bar);
    // Attenuates a path's power along its first segment, from the source point `from`.
    void ThroughMedium(Walker& w, PhotonVertex& first, const x::vec3& from);
    // Seeds the walker's numbers for the source at place `block` and empties both queues.
    void StartSource(Walker& w, unsigned block);
    // The first hit of a ray from a source; false when it leaves the scene.
    bool FirstHit(Walker& w, const x::Ray& ray, PhotonVertex& first);
    // Deposits a vertex and, below the depth limit, puts it on the stack.
    void Arrive(Walker& w, const PhotonVertex& vertex);

    std::vector<std::unique_ptr<Walker>> walkers_;
    unsigned walker_count_ = 1;
    Environment* environment_ = nullptr;
    // The length scattered rays are given: the scene's size up to 1, so that the
    // step that leaves a surface is relative in a small scene.
    float step_ = 1;
    x::vec3 box_min_, box_max_;
    bool box_known_ = false;
    // The environment resets every record it answers a hit in: none need a reset first.
    bool fills_whole_records_ = false;
    bool sky_shot_ = false;
    unsigned sources_ = 0;
};

// The shooting of photon mapping: every hit of every path, the first included, is
// stored in the map with 1 / paths of the path's power; a first hit from a light or
// an emitting surface is marked (x::PhotonMap::first_hit) as direct light. The map
// is emptied before the first path and balanced after the last. With a caustic map,
// the photons that came from a light or an emitting surface through mirrors and
// glass alone go into it as well.
class GlobalPhotonShooting : public PhotonShooting {
public:
    explicit GlobalPhotonShooting(x::PhotonMap& map);
    ~GlobalPhotonShooting() override;
    // Null: no caustic map is kept.
    x::PhotonMap* caustics = nullptr;

protected:
    void Begin(x::Log& log) override;
    void End(x::Log& log) override;
    bool Threaded() const override { return true; }
    void Emitted(Walker& walker, const PhotonVertex& first, PhotonSource source, const Light* light) override;
    void Deposit(Walker& walker, const PhotonVertex& vertex) override;

private:
    // What a walker keeps: walker 0 stores into the maps themselves, the others into
    // maps of their own, appended to the maps in walker order at the end.
    struct Kept;
    std::vector<std::unique_ptr<Kept>> kept_;
    x::PhotonMap& map_;
};

}  // namespace Oxel
