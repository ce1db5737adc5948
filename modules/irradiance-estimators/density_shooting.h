// The photon passes of density estimation: photons shot from every source (the
// shared shooting, photon_shooting.h) leave their power on subdivided copies of the
// scene's diffuse meshes (mesh collectors, core/shading/light/mesher.h), smoothed once into
// per-vertex irradiance, and, after a specular bounce, in a caustic photon map.
//
// Two passes: a short pilot pass records where its photons land; from its first hits
// the mesh detail is chosen and a collector built for every diffuse triangle-mesh
// model, which then takes the recorded hits; the main pass deposits the rest at once.
// Every path's power is divided by the number of paths actually shot per source.
//
// Caustic light is counted once. A photon stored in the caustic map stays off the
// collector (a photon the full map refuses falls back to it), so that
//   - bit 1 of a request asks for the caustic map alone (final gathering asks it at
//     its own point, where its rays do not find the light the glass focused),
//   - bit 0 asks for all the diffuse light the photons bring: the collector and,
//     with caustics on, the caustic map (final gathering asks flags 1 at its rays'
//     hits; the standard tracer asks flags 3 at its hits).
// Direct light is counted once, on every road. The collectors keep the light that
// met no diffuse bounce on its way (the first hits of the paths from lights and
// emitting models, and what passed transparencies, glass and mirrors only) in their
// direct colour and the rest in their indirect colour. With "Direct Lighting" on, a
// request that says its caller adds the direct light itself
// (estimate::direct_light_added: a camera hit beside an enabled direct light
// estimator, a final gathering ray that sampled the lights) reads the indirect colour
// alone, any other the whole light. "Direct Lighting" off keeps the first hits off
// the collectors altogether, and every request reads both colours.
//
// Threads: the passes are run by the rendering thread, inside the estimator's
// initialisation, and shoot on `threads` threads: walker 0 deposits straight into
// the collectors and the caustic map, every other walker into records and a caustic
// map of its own, handed to the collectors and appended to the map in walker order
// when the pass ends (a record lands as the hit it stands for would). `shooting` may
// be cleared from any thread, and a stop leaves no collectors and an empty caustic
// map. Afterwards the estimates only read the collectors and the map (each thread
// writes its own search record of the map).
#pragma once

#include "modules/irradiance-estimators/density_cache_file.h"
#include "modules/irradiance-estimators/photon_shooting.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Oxel {

class DensityShooting : public PhotonShooting {
public:
    DensityShooting();
    ~DensityShooting() override;

    // "Samples per Light" N; the pilot pass shoots PilotCount(N) paths per source, the
    // main pass the rest (none when N is below the pilot count).
    std::uint32_t samples = 10000;
    bool direct_lighting = true;
    bool caustics = false;
    std::uint32_t caustic_count = 512;
    // "Mesh Detail": a length above 0 is used as it stands; otherwise the detail is
    // chosen from the pilot pass.
    float mesh_detail = 0;

    // What the render reads: the collectors, the caustic map and their detail.
    x::DensityCache cache;

    // 0 idle, 1 pilot pass, 2 main pass, 3 building the meshes.
    std::atomic<unsigned> phase{0};
    // The fraction done of the current phase.
    float Progress() const;

    static std::uint32_t PilotCount(std::uint32_t n);
    // The smallest detail the automatic choice takes: 0.01 for a scene of a metre, in
    // proportion to the scene's size (a scene without a box: 0.01).
    static float SmallestAutomaticDetail(const x::vec3& box_min, const x::vec3& box_max);

    // Runs both passes and builds the meshes into `cache`. The caller raises
    // `shooting` first; it is clear afterwards.
    void Run(Environment& environment, const GlobalSettings& settings, x::Log& log);

    // The diffuse light leaving the hit towards the viewer (flags as above); black for
    // a model without a collector.
    x::shading_color EstimateAt(const x::vec3& viewer, x::HitRecord& hit, int flags, int thread);

    // What the last passes did, for tests and benchmarks: the power the collectors
    // held before smoothing, divided by the paths shot per source, per channel; the
    // paths shot per source; the first hits of the pilot pass; seconds per phase.
    double collected[3] = {0, 0, 0};
    std::uint32_t normaliser = 0;
    std::uint32_t pilot_hits = 0;
    double seconds[3] = {0, 0, 0};

protected:
    void Begin(x::Log& log) override;
    void End(x::Log& log) override;
    bool Threaded() const override { return true; }
    void Emitted(Walker& walker, const PhotonVertex& first, PhotonSource source, const Light* light) override;
    void Deposit(Walker& walker, const PhotonVertex& vertex) override;

private:
    // What a walker keeps of a pass: the state of its path and, for walkers other
    // than 0, what it deposits until the pass ends.
    struct Kept;
    std::vector<std::unique_ptr<Kept>> kept_;

    void PrepareCollectors(Environment& environment);
    void GenerateMeshes(Environment& environment, float ratio, x::Log& log);
    void BuildMeshes(x::Log& log);
    // True when the caustic map took the photon (then no collector does).
    bool StoreCaustic(Walker& walker, const PhotonVertex& vertex);
    void WarnCausticsFull();

    std::vector<x::MeshPhotonRecord> pilot_records_;
    bool pilot_pass_ = false;
    bool caustic_warned_ = false;
    std::atomic<float> build_progress_{0};
    x::Log* log_ = nullptr;
};

}  // namespace Oxel
