// Mesh collectors of density estimation. A collector keeps a world-space copy of one
// scene mesh, split along its creases and subdivided into elements of about the mesh
// detail; photon power is added per element and per side (front: the side the face
// normal points to), turned once into smoothed irradiance per vertex (finalize), and
// read back at render time as diffuse radiance interpolated over the element under
// the hit (radiance).
//
// x::mesher is the interface with neutral bodies (its default instance stands for "no
// collector"); x::MaxLengthSubdivisionSimpleCollectorMesher the one implementation.
//
// Threads: building, collecting, finalising, writing and reading happen one call at a
// time on one thread. After finalize, radiance only reads (no lazy state anywhere),
// so any number of render threads may call it at once.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/geometry/mesh/mesh.h"
#include "core/geometry/mesh/mesher_geometry.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace x {

class Log;

// A photon landing on a mesh in the main shooting pass, as the shooting fills it.
// power: the flux it brings. bounces: the path's split value s (0 for light from a
// light, 0.99 from an emitting surface, 2 from the sky, + 1 per diffuse bounce, + 0.5
// per reflection); whole_bounces: its integer part. The collector counts the photon
// only while threshold is below 0.1. shading_frame: the hit's shading frame (its
// origin is the hit point). front: non-zero when the photon arrived on the side the
// face normal points to.
struct PhotonHit {
    float power[3] = {0, 0, 0};
    std::uint32_t reserved = 0;
    float density = 0;  // the emission density of the path's first segment
    float bounces = 0;
    std::uint16_t whole_bounces = 0;
    std::uint16_t padding = 0;
    float threshold = 0;
    const transform* model_frame = nullptr;
    const transform* shading_frame = nullptr;
    const material* brdf = nullptr;
    vec3 to_origin;  // from the hit towards the ray origin, in the shading frame's axes
    std::uint8_t front = 0;
};

// A photon landing recorded by the pilot pass, handed to the collector once it is
// built. split: the path's split value s; model_side: model index * 2, plus 1 when the
// photon arrived on the front side; face: the triangle of the source mesh.
struct MeshPhotonRecord {
    vec3 position;
    float power[3] = {0, 0, 0};
    float split = 0;
    std::uint32_t model_side = 0;
    std::uint32_t face = 0;
};

class mesher : public mesher_geometry {
public:
    mesher() = default;
    mesher(const mesher&) = default;
    mesher& operator=(const mesher&) = default;
    virtual ~mesher() = default;

    // face: the triangle of the source mesh the photon hit.
    virtual void collect_hit(const PhotonHit&, std::int32_t) {}
    virtual void collect_record(const MeshPhotonRecord&) {}
    // Turns the collected power into per-vertex irradiance; normaliser: the number of
    // photon paths the power is divided by. running: the shooting flag; a clear flag
    // skips (or ends early) the smoothing.
    virtual void finalize(float, const std::atomic<bool>*) {}
    // What radiance adds up: the direct colour (the first hits of light), the
    // indirect one, or both.
    enum parts : std::uint32_t { direct_part = 1, indirect_part = 2, both_parts = 3 };
    // The diffuse light leaving the hit towards the viewer: brdf is the hit model's
    // material, shading_frame the hit's shading frame (its origin the shading point),
    // to_viewer the world vector from the shading point towards the viewer, face the
    // triangle of the source mesh, lobes the lobe bits asked for (2: diffuse).
    virtual shading_color radiance(const material&, HitRecord&, const transform&, const vec3&, std::int32_t,
                                   std::uint32_t, std::uint32_t = both_parts) const {
        return shading_color();
    }
    virtual std::uint32_t element_count() const { return 0; }
    virtual transform element_frame(std::uint32_t) const { return transform(); }
    virtual iconnector<TriangularIndexedMesh> mesh() const { return iconnector<TriangularIndexedMesh>(); }
    // The direct colour of every record of one side, in record order.
    virtual array<shading_color> front_colors() const { return array<shading_color>(); }
    virtual array<shading_color> back_colors() const { return array<shading_color>(); }
    // Spreads one pair per source vertex (texture coordinates, say) over the vertices
    // of the subdivided mesh.
    virtual bool extend_vertex_data(const array<vec2>&, array<vec2>&) const { return false; }
    virtual bool inverse_frame(const transform&, transform&) const { return false; }
    // 2 for a subdivision collector; 0 for none (the default instance); callers also
    // skip 1.
    virtual std::int32_t kind() const { return 0; }
    // Nothing to reset in any collector.
    virtual void reset() {}
    // The energy of both sides, for the ".irr" file. The default writes and reads
    // nothing.
    virtual bool write(std::FILE*) const { return true; }
    virtual bool read(std::FILE*, Log&) { return true; }
};

class MaxLengthSubdivisionSimpleCollectorMesher : public mesher {
public:
    // An empty collector: no elements, ignores every photon, answers black.
    MaxLengthSubdivisionSimpleCollectorMesher();
    // Copies the mesh of surface (when it is a triangle mesh), splits its creases at
    // 30 degrees, moves it into the world by frame and subdivides it at the mesh
    // detail d (at most 128 inner points per edge). A surface that is not a mesh, or a
    // mesh that cannot be subdivided (d not a finite number above 0, too many
    // elements: an "Error: " line in log), leaves the collector empty.
    MaxLengthSubdivisionSimpleCollectorMesher(const transform& frame, const surface& surface, float d, Log& log);

    void collect_hit(const PhotonHit& hit, std::int32_t face) override;
    void collect_record(const MeshPhotonRecord& record) override;
    void finalize(float normaliser, const std::atomic<bool>* running) override;
    shading_color radiance(const material& brdf, HitRecord& hit, const transform& shading_frame,
                           const vec3& to_viewer, std::int32_t face, std::uint32_t lobes,
                           std::uint32_t parts = both_parts) const override;
    std::uint32_t element_count() const override { return mesh_->face_count(); }
    transform element_frame(std::uint32_t element) const override;
    iconnector<TriangularIndexedMesh> mesh() const override { return mesh_; }
    array<shading_color> front_colors() const override { return colors_of(front_); }
    array<shading_color> back_colors() const override { return colors_of(back_); }
    bool extend_vertex_data(const array<vec2>& source, array<vec2>& target) const override;
    bool inverse_frame(const transform& frame, transform& out) const override;
    std::int32_t kind() const override { return 2; }
    // Each side: a 32-bit count (0, or one per vertex of the subdivided mesh) and that
    // many records of six little-endian floats. False when a write fails.
    bool write(std::FILE* file) const override;
    // Replaces both sides. A count that is neither 0 nor the vertex count of the
    // subdivided mesh, or more records than the file has bytes left, or a file that
    // ends early, gives an "Error: " line and false, and leaves both sides empty.
    bool read(std::FILE* file, Log& log) override;
    // Whether photons on this face of the source mesh count.
    virtual bool accepts_face(std::int32_t) const { return true; }

    // What the collector holds: per side one record per element while collecting, one
    // per vertex once finalised.
    const array<EnergyRecord>& front() const { return front_; }
    const array<EnergyRecord>& back() const { return back_; }
    const array<std::uint32_t>& locators() const { return locators_; }
    const array<std::uint32_t>& locator_offsets() const { return offsets_; }
    // The mesh detail the collector was subdivided (and smooths) at.
    float detail() const { return detail_; }
    // The smoothing stops when no element moves by more than its tolerances, which are
    // irradiances: finalize takes them times this scale (the scene's mean irradiance,
    // say), so that a scene lit 10^4 times brighter is smoothed alike.
    void set_tolerance_scale(float scale) { tolerance_scale_ = scale; }
    // The element of source triangle face under a world point; -1 for none.
    std::int32_t element_at(const vec3& point, std::int32_t face) const;

    // The iterations that smooth a side's indirect light, which `photons` photons
    // brought. Each iteration spreads an element's light about one ring of elements
    // further, so the limit takes in about smoothing_photons photons: the smoothing
    // reaches less far as the photons grow denser, and its blur (the light of a room's
    // bright middle pulled into its corners, a shadow's edge washed out) fades with
    // it, up to indirect_iterations for sparse photons.
    std::uint32_t IndirectIterations(std::uint64_t photons) const;

private:
    array<EnergyRecord>& side_for_collecting(bool front_side);
    static array<shading_color> colors_of(const array<EnergyRecord>& records);

    iconnector<TriangularIndexedMesh> mesh_;
    array<EnergyRecord> front_;
    array<EnergyRecord> back_;
    array<std::uint32_t> offsets_;
    array<std::uint32_t> locators_;
    float detail_ = 0;
    float tolerance_scale_ = 1;
    std::uint32_t source_vertices_ = 0;
    // Whether a side holds finished per-vertex irradiance (finalised or read), not
    // per-element power.
    bool front_per_vertex_ = false;
    bool back_per_vertex_ = false;
    // The photons that brought indirect light to each side (front, back).
    std::uint64_t indirect_photons_[2] = {0, 0};
};

}  // namespace x

// An empty collector slot reads as the bare interface: kind 0, black, writes nothing.
OXEL_DEFAULT_INSTANCE(x::mesher)
