/*
 * Gathers photon power on a subdivided copy of a mesh, smooths it into irradiance and serves that
 * as diffuse light. The constructor builds the copy with locator tables that lead from a source
 * triangle and a point to an element. The two collect methods add power to per-element records,
 * finalize replaces these by per-vertex records, and radiance interpolates the result. A side's
 * array thus changes both size and meaning, and its per-vertex flag tells which form it holds:
 * collecting needs the flag clear, rendering and writing need it set. Reading a file fills the
 * sides in their finished form directly, without collecting or finalize.
 */
#include "core/shading/light/mesher.h"

#include "core/base/little_endian.h"
#include "core/base/log.h"
#include "core/geometry/shapes/triangle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace x {

namespace {

// A list of our own: the source mesh's lists may be views over a buffer that the
// scene's mesh reads, and the copy is moved and subdivided in place.
template <class T>
array<T> owned_copy(const array<T>& list) {
    array<T> copy(list.size(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) copy[i] = list[i];
    return copy;
}

void add(float* to, const float* power, float share) {
    for (int c = 0; c < 3; ++c) to[c] += share * power[c];
}

// One test of the sum covers three channels: a NaN fails the comparison, and an infinity or an
// overflowing sum fails isfinite. Black photons are dropped too, so they are not counted as
// indirect photons.
bool usable_power(const float* power) {
    const float sum = power[0] + power[1] + power[2];
    return sum > 0 && std::isfinite(sum);
}

// Six floats of four bytes: direct red, green, blue at bytes 0, 4, 8 and indirect at 12, 16, 20.
constexpr std::size_t record_bytes = 24;
// Records go through a buffer of at most 4096 * 24 = 98304 bytes, however large the mesh is.
constexpr std::size_t block_records = 4096;

}  // namespace

// The handle holds a mesh from the start, even in an empty collector, because element_count and
// the other methods dereference it without a test.
MaxLengthSubdivisionSimpleCollectorMesher::MaxLengthSubdivisionSimpleCollectorMesher()
    : mesh_(iconnector<TriangularIndexedMesh>::owning(new TriangularIndexedMesh())) {}

// Delegating to the default constructor first means that each early return below leaves a valid
// empty collector.
MaxLengthSubdivisionSimpleCollectorMesher::MaxLengthSubdivisionSimpleCollectorMesher(const transform& frame,
                                                                                     const surface& surface,
                                                                                     float d, Log& log)
    : MaxLengthSubdivisionSimpleCollectorMesher() {
    detail_ = d;
    if (surface.type_number() != 18) return;
    const auto* source = dynamic_cast<const TriangularIndexedMesh*>(&surface);
    if (!source) return;
    TriangularIndexedMesh& mesh = *mesh_;
    // Positions and indices only: the copy carries no normals, tangents or edges.
    mesh.vertices = owned_copy(source->vertices);
    mesh.indices = owned_copy(source->indices);
    // Kept local until the build has succeeded. After a failure the member offsets stay empty, and
    // the range tests of the collect methods then reject every face.
    array<std::uint32_t> locators, offsets;
    bool built = split_creases(mesh, crease_cosine, log);
    if (built) {
        // The move comes before the subdivision, so d is compared with world lengths: under a
        // frame that scales by 10, an edge of length 1 counts as 10.
        mesh.apply_transform(frame);
        built = subdivide_max_length(mesh, d, max_inner_points, locators, offsets, log);
    }
    // A failed build may leave the copy split or moved already. Clearing both lists brings the
    // element count back to 0.
    if (!built) {
        mesh.vertices = array<vec3>();
        mesh.indices = array<std::uint32_t>();
        return;
    }
    // Taken from the source, since splitting and subdividing add vertices to the copy.
    // extend_vertex_data accepts lists of this length.
    source_vertices_ = static_cast<std::uint32_t>(source->vertices.size());
    locators_ = std::move(locators);
    offsets_ = std::move(offsets);
}

// The sign is tested first because a negative face would turn into a huge index in the unsigned
// cast.
std::int32_t MaxLengthSubdivisionSimpleCollectorMesher::element_at(const vec3& point, std::int32_t face) const {
    if (face < 0) return -1;
    return locate_element(locators_, offsets_, mesh_->vertices, point, static_cast<std::uint32_t>(face));
}

// Records are allocated at the first photon that lands on a side. A side without photons stays
// empty, which finalize skips, radiance answers with black and write stores as a count of 0.
array<EnergyRecord>& MaxLengthSubdivisionSimpleCollectorMesher::side_for_collecting(bool front_side) {
    array<EnergyRecord>& side = front_side ? front_ : back_;
    if (side.empty()) side = array<EnergyRecord>(element_count(), 0);
    return side;
}

// --- collecting ---

void MaxLengthSubdivisionSimpleCollectorMesher::collect_hit(const PhotonHit& hit, std::int32_t face) {
    if (face < 0 || std::size_t(face) >= offsets_.size() || !accepts_face(face)) return;
    // Written as a negated comparison so that a NaN threshold is rejected as well. The frame is
    // tested because its origin is read below.
    if (!usable_power(hit.power) || !(hit.threshold < 0.1f) || !hit.shading_frame) return;
    const bool front_side = hit.front != 0;
    // Finished records are indexed by vertex, so adding at an element index would hit unrelated
    // entries. Late photons for such a side are ignored.
    if (front_side ? front_per_vertex_ : back_per_vertex_) return;
    const std::int32_t element = element_at(hit.shading_frame->origin, face);
    if (element < 0) return;
    EnergyRecord& r = side_for_collecting(front_side)[std::size_t(element)];
    // The first hit of a path from a light (s below 1) is direct light.
    const bool indirect = hit.bounces > 1 || hit.whole_bounces != 0;
    // The whole power goes to one of the two colours. A split of 0.99 with whole part 0 is direct;
    // exactly 1 with whole part 1 fails the first comparison but is indirect through the second.
    add(indirect ? r.indirect : r.direct, hit.power, 1.0f);
    if (indirect) ++indirect_photons_[front_side ? 0 : 1];
}

void MaxLengthSubdivisionSimpleCollectorMesher::collect_record(const MeshPhotonRecord& record) {
    if (record.face >= offsets_.size() || !accepts_face(static_cast<std::int32_t>(record.face))) return;
    // A NaN split would fail both comparisons below and reach the linear branch, spoiling both
    // colours of the element.
    if (!usable_power(record.power) || std::isnan(record.split)) return;
    const bool front_side = (record.model_side & 1) != 0;
    if (front_side ? front_per_vertex_ : back_per_vertex_) return;
    const std::int32_t element = element_at(record.position, static_cast<std::int32_t>(record.face));
    if (element < 0) return;
    EnergyRecord& r = side_for_collecting(front_side)[std::size_t(element)];
    // s at or below 0 is direct light, at or above 1 indirect, linear between.
    const float s = record.split;
    if (s <= 0) {
        add(r.direct, record.power, 1.0f);
    } else if (s >= 1) {
        add(r.indirect, record.power, 1.0f);
    } else {
        // The two shares add up to 1: s = 0.25 gives 0.75 direct and 0.25 indirect. Adding and
        // subtracting 1 rounds s to the float spacing just above 1, so a tiny s such as 1e-9
        // becomes 0.
        const float f = (s + 1.0f) - 1.0f;
        add(r.direct, record.power, 1.0f - f);
        add(r.indirect, record.power, f);
    }
    // A photon with a fractional split counts as one whole indirect photon, whatever its share.
    if (s > 0) ++indirect_photons_[front_side ? 0 : 1];
}

void MaxLengthSubdivisionSimpleCollectorMesher::finalize(float normaliser, const std::atomic<bool>* running) {
    // The clusters depend on the mesh alone: made once for both sides.
    array<VertexCluster> clusters;
    // Works on one side in place. The flag test makes a repeated finalize harmless, as smoothing
    // per-vertex records as if they were per element would misread them.
    auto smooth = [&](array<EnergyRecord>& side, bool& per_vertex, std::uint64_t photons) {
        if (side.empty() || per_vertex) return;
        // A side skipped here keeps its per-element power and a clear flag, so it renders black
        // and is written as empty.
        if (running && !running->load(std::memory_order_relaxed)) return;
        if (clusters.empty()) smoothing_clusters(*mesh_, detail_, clusters);
        // Direct light gets a fixed iteration limit, indirect light one that depends on this
        // side's own photon count.
        smooth_energy(*mesh_, detail_, side, normaliser, direct_iterations, IndirectIterations(photons),
                      direct_tolerance * tolerance_scale_, indirect_tolerance * tolerance_scale_, running, &clusters);
        per_vertex = true;
    };
    smooth(front_, front_per_vertex_, indirect_photons_[0]);
    smooth(back_, back_per_vertex_, indirect_photons_[1]);
}

// The limit is smoothing_photons times elements per photon, rounded up and held between 1 and
// indirect_iterations. With 1000 elements and 4000 photons it is smoothing_photons / 4 before
// rounding and clamping. No photons gives the upper limit and avoids a division by zero. The
// comparison is made in double, before the cast, so a huge quotient cannot overflow the integer.
std::uint32_t MaxLengthSubdivisionSimpleCollectorMesher::IndirectIterations(std::uint64_t photons) const {
    if (photons == 0) return indirect_iterations;
    const double wanted = std::ceil(smoothing_photons * double(element_count()) / double(photons));
    return wanted >= indirect_iterations ? indirect_iterations : std::max<std::uint32_t>(1, std::uint32_t(wanted));
}

// --- render time ---

shading_color MaxLengthSubdivisionSimpleCollectorMesher::radiance(const material& brdf, HitRecord& hit,
                                                                  const transform& shading_frame,
                                                                  const vec3& to_viewer, std::int32_t face,
                                                                  std::uint32_t lobes, std::uint32_t parts) const {
    if (!(lobes & lobe::diffuse)) return shading_color();
    const vec3 v = shading_frame.inverse_vector(to_viewer);
    // The viewer's side of the shading normal selects the records; a view exactly along the
    // surface (z = 0) reads the back.
    const bool front_side = v.z > 0;
    const array<EnergyRecord>& side = front_side ? front_ : back_;
    // Both tests matter: a side still collecting is not empty, but the vertex indices used below
    // would not fit its per-element records.
    if (side.empty() || !(front_side ? front_per_vertex_ : back_per_vertex_)) return shading_color();
    const std::int32_t element = element_at(shading_frame.origin, face);
    if (element < 0) return shading_color();
    const TriangularIndexedMesh& mesh = *mesh_;
    const std::uint32_t* corner = mesh.indices.data() + 3 * std::size_t(element);
    const vec3 points[3] = {mesh.vertices[corner[0]], mesh.vertices[corner[1]], mesh.vertices[corner[2]]};
    float w[3];
    // w[k] is the weight of corner k at the shading point. Where no weights can be found the
    // answer is black.
    if (!triangle::parameter_of_point(points, shading_frame.origin, w)) return shading_color();
    shading_color reflectance;
    if (!brdf.lobe_reflectance(v, hit.shading, reflectance, lobe::diffuse)) return shading_color();
    // The requested parts become factors of 0 or 1, so one loop serves direct, indirect and both.
    const float direct = (parts & direct_part) ? 1.0f : 0.0f, indirect = (parts & indirect_part) ? 1.0f : 0.0f;
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const EnergyRecord& r = side[corner[k]];
        for (int c = 0; c < 3; ++c) sum[c] += w[k] * (direct * r.direct[c] + indirect * r.indirect[c]);
    }
    // A diffuse surface sends out irradiance times reflectance over pi: irradiance 3.14159 and
    // reflectance 0.5 give a radiance of 0.5.
    constexpr float inverse_pi = 0.31830987f;
    return shading_color(sum[0] * reflectance.r * inverse_pi, sum[1] * reflectance.g * inverse_pi,
                         sum[2] * reflectance.b * inverse_pi);
}

// Parameters (1/3, 1/3) are the element's centroid. An index out of range gives a default
// transform.
transform MaxLengthSubdivisionSimpleCollectorMesher::element_frame(std::uint32_t element) const {
    if (element >= element_count()) return transform();
    return mesh_->frame_at(
        SurfaceParameter(1.0f / 3, 1.0f / 3, static_cast<std::int32_t>(element), SurfaceParameter::triangle_domain));
}

// Before finalize these colours are the power per element, afterwards the irradiance per vertex,
// so the length of the list changes as well.
array<shading_color> MaxLengthSubdivisionSimpleCollectorMesher::colors_of(const array<EnergyRecord>& records) {
    array<shading_color> colors(records.size(), 0);
    for (std::size_t i = 0; i < records.size(); ++i)
        colors[i] = shading_color(records[i].direct[0], records[i].direct[1], records[i].direct[2]);
    return colors;
}

bool MaxLengthSubdivisionSimpleCollectorMesher::inverse_frame(const transform& frame, transform& out) const {
    out = frame.inverse();
    return true;
}

// --- vertex data ---

bool MaxLengthSubdivisionSimpleCollectorMesher::extend_vertex_data(const array<vec2>& source,
                                                                   array<vec2>& target) const {
    const array<vec3>& vertices = mesh_->vertices;
    const std::size_t vertex_count = vertices.size();
    // Nothing is spread when the mesh gained no vertices or the list does not belong to the source
    // mesh. target is left untouched then.
    if (source.empty() || source.size() == vertex_count || source.size() != source_vertices_) return false;
    const std::size_t known = source.size();
    array<vec2> out(vertex_count, 0);
    std::vector<std::uint8_t> has(vertex_count, 0);
    // Relies on the source vertices staying first, in their old order, in the subdivided mesh.
    for (std::size_t v = 0; v < known; ++v) out[v] = source[v], has[v] = 1;

    // A corner copied at a crease lies exactly on its source vertex: the nearest one is
    // the first source vertex at that position, found in a sorted list; any other
    // corner falls back to a search over all of them.
    std::vector<std::uint32_t> by_position(known);
    for (std::size_t v = 0; v < known; ++v) by_position[v] = static_cast<std::uint32_t>(v);
    // The index breaks ties, so among vertices at one position the lowest comes first. The
    // fallback search keeps the lowest index on equal distances too.
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        const vec3 &p = vertices[a], &q = vertices[b];
        if (p.x != q.x) return p.x < q.x;
        if (p.y != q.y) return p.y < q.y;
        if (p.z != q.z) return p.z < q.z;
        return a < b;
    };
    std::sort(by_position.begin(), by_position.end(), before);
    auto corner_value = [&](std::uint32_t v) {
        if (has[v]) return;
        const vec3& p = vertices[v];
        // This comparison leaves the index out, so the search stops at the first entry of a run of
        // equal positions: with source vertices 2 and 7 at one point it finds 2.
        auto it = std::lower_bound(by_position.begin(), by_position.end(), p, [&](std::uint32_t a, const vec3& q) {
            const vec3& o = vertices[a];
            if (o.x != q.x) return o.x < q.x;
            if (o.y != q.y) return o.y < q.y;
            return o.z < q.z;
        });
        std::size_t nearest = known;
        // lower_bound yields the first position not before p, which may be another point; hence
        // the test for equality.
        if (it != by_position.end() && vertices[*it] == p) {
            nearest = *it;
        } else {
            float best = 0;
            for (std::size_t s = 0; s < known; ++s) {
                const vec3 e = vertices[s] - p;
                const float d2 = dot(e, e);
                if (nearest == known || d2 < best) nearest = s, best = d2;
            }
        }
        if (nearest < known) out[v] = source[nearest];
        has[v] = 1;
    };
    // Reads the values of three corners, so corner_value must have run for them first.
    auto blend = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, float wa, float wb, float wc) {
        return vec2(wa * out[a].x + wb * out[b].x + wc * out[c].x, wa * out[a].y + wb * out[b].y + wc * out[c].y);
    };

    const std::uint32_t* index = mesh_->indices.data();
    for (std::size_t t = 0; t < offsets_.size(); ++t) {
        const std::uint32_t* locator = locators_.data() + offsets_[t];
        const std::uint32_t r = locator[0];
        // A leading 0 means that the triangle was not divided: the next word is its single
        // element, or all ones when it has none. Just its corners can lack a value.
        if (r == 0) {
            if (locator[1] == 0xFFFFFFFFu) continue;
            for (int k = 0; k < 3; ++k) corner_value(index[3 * std::size_t(locator[1]) + k]);
            continue;
        }
        const std::uint32_t apex = locator[1], b0 = locator[2], b1 = locator[3];
        corner_value(apex);
        corner_value(b0);
        corner_value(b1);
        // Point i of a run lies (i + 1) / (count + 1) of the way from the run's start.
        auto spread = [&](const std::uint32_t* run, float a0, float a1, float a2, float e0, float e1, float e2) {
            // The ends are left out because they are not part of the run: three points lie at 1/4,
            // 1/2 and 3/4.
            const std::uint32_t n = run_count(run);
            for (std::uint32_t i = 0; i < n; ++i) {
                const float s = float(i + 1) / float(n + 1);
                out[run_at(run, i)] = blend(apex, b0, b1, a0 + (e0 - a0) * s, a1 + (e1 - a1) * s, a2 + (e2 - a2) * s);
            }
        };
        // Words 4 and 5 describe the run along the base, r further words follow that are not
        // needed here, then come r + 1 runs of two words, one for each line from the apex.
        const std::uint32_t* lines = locator + 6 + r;
        spread(locator + 4, 0, 1, 0, 0, 0, 1);
        for (std::uint32_t j = 0; j <= r; ++j) {
            const float along = float(j) / float(r);
            spread(lines + 2 * j, 1, 0, 0, 0, 1 - along, along);
        }
    }
    target = std::move(out);
    return true;
}

// --- the ".irr" records ---

bool MaxLengthSubdivisionSimpleCollectorMesher::write(std::FILE* file) const {
    std::vector<unsigned char> bytes;
    for (int s = 0; s < 2; ++s) {
        // Only finished (per-vertex) records go out: nothing else could be read back.
        const bool per_vertex = s == 0 ? front_per_vertex_ : back_per_vertex_;
        const array<EnergyRecord>& side = s == 0 ? front_ : back_;
        const std::size_t count = per_vertex ? side.size() : 0;
        unsigned char word[4];
        put_u32(word, static_cast<std::uint32_t>(count));
        if (std::fwrite(word, 1, 4, file) != 4) return false;
        // 5000 records go out as one block of 4096 and one of 904.
        for (std::size_t i = 0; i < count; i += block_records) {
            const std::size_t n = std::min(block_records, count - i);
            bytes.resize(n * record_bytes);
            for (std::size_t k = 0; k < n; ++k) {
                const EnergyRecord& r = side[i + k];
                for (int c = 0; c < 3; ++c) {
                    put_float(&bytes[k * record_bytes + 4 * c], r.direct[c]);
                    put_float(&bytes[k * record_bytes + 12 + 4 * c], r.indirect[c]);
                }
            }
            if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
        }
    }
    return true;
}

bool MaxLengthSubdivisionSimpleCollectorMesher::read(std::FILE* file, Log& log) {
    // Cleared before anything is read, so that each failing return leaves both sides empty.
    front_ = array<EnergyRecord>();
    back_ = array<EnergyRecord>();
    front_per_vertex_ = back_per_vertex_ = false;
    const std::size_t vertex_count = mesh_->vertices.size();
    // Both sides are read into locals and handed over after the second one succeeds; an error in
    // the back side also discards a good front side.
    array<EnergyRecord> sides[2];
    std::vector<unsigned char> bytes;
    for (int s = 0; s < 2; ++s) {
        unsigned char word[4];
        if (std::fread(word, 1, 4, file) != 4) {
            log.write("Error: Mesh collector data ends before its record count\n");
            return false;
        }
        const std::uint32_t count = get_u32(word);
        if (count == 0) continue;
        if (count != vertex_count) {
            log.write("Error: Mesh collector data holds ").write(unsigned(count)).write(" records for a mesh of ")
                .write(unsigned(vertex_count)).write(" vertices\n");
            return false;
        }
        const long left = bytes_left(file);
        // Checked before the records are allocated, with a 64-bit product. A negative answer from
        // bytes_left skips this test, and the block reads below still detect a short file.
        if (left >= 0 && std::uint64_t(count) * record_bytes > std::uint64_t(left)) {
            log.write("Error: Mesh collector data ends before its ").write(unsigned(count)).write(" records\n");
            return false;
        }
        array<EnergyRecord> records(count, 0);
        for (std::size_t i = 0; i < count; i += block_records) {
            const std::size_t n = std::min<std::size_t>(block_records, count - i);
            bytes.resize(n * record_bytes);
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
                log.write("Error: Mesh collector data ends before its ").write(unsigned(count)).write(" records\n");
                return false;
            }
            for (std::size_t k = 0; k < n; ++k) {
                EnergyRecord& r = records[i + k];
                for (int c = 0; c < 3; ++c) {
                    r.direct[c] = get_float(&bytes[k * record_bytes + 4 * c]);
                    r.indirect[c] = get_float(&bytes[k * record_bytes + 12 + 4 * c]);
                    if (!usable_cached_light(r.direct[c]) || !usable_cached_light(r.indirect[c])) {
                        log.write("Error: Mesh collector data holds a record (")
                            .write(unsigned(i + k)).write(") that is no light: negative, not finite or huge\n");
                        return false;
                    }
                }
            }
        }
        sides[s] = std::move(records);
    }
    front_ = std::move(sides[0]);
    back_ = std::move(sides[1]);
    // A side that was read is already per vertex, so radiance can use it at once and finalize
    // passes over it. A count of 0 leaves the flag clear.
    front_per_vertex_ = !front_.empty();
    back_per_vertex_ = !back_.empty();
    return true;
}

}  // namespace x
