/*
 * Spreads instances of brushPackage over canvas models, either by area-weighted random sampling
 * (CanvasPopulation) or by shooting rays through a disk around the pointer (PaintStroke). Both
 * routes end alike: a surface frame that passes KeepByDensity goes to PlaceBrushInstance, which
 * appends or refuses it. PrepareBrushReference has to run before them, because it sets
 * brushDistanceScale and the model transforms, and SeedBrushPoints needs the reference point it
 * answers. Random numbers come from one shared generator, so a draw added, dropped or moved
 * changes the samples that follow.
 */
#include "Interface/scene/tools/instancing_strokes.h"

#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/surface.h"
#include "core/kinds/appearance/texture.h"
#include "core/math/random.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/textures/texture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr float pi = 3.1415927f;
// The largest ring count whose disk stays within max_stroke_samples: 36 rings of
// round(36 pi) = 113 sectors are 4068 samples.
constexpr float max_stroke_t = 36.0f;

float draw() { return x::GlobalRandom.next(); }

float luminance(const x::shading_color& c) { return 0.265103f * c.r + 0.670107f * c.g + 0.0647906f * c.b; }

// A zero vector stays as it is: there is no direction to keep.
x::vec3 unit_or_same(const x::vec3& v) {
    const float l = x::length(v);
    return l < FLT_MIN ? v : v * (1 / l);
}

}  // namespace

// Running sums on top of the table's total: areas 2, 0 and 3 added to a total of 10 give the
// entries 12, 12 and 15. The flat entry keeps the face numbers aligned without giving that face a
// range of its own.
bool AppendCumulativeFaceAreas(CumulativeAreaTable& table, const x::surface& geometry, const x::transform* frame) {
    const std::uint32_t n = geometry.piece_count();
    const std::size_t first = table.entries.size();
    // Written before the test below, so that a geometry that cannot be sampled still owns one
    // entry per face and later models keep the right numbers.
    for (std::uint32_t i = 0; i < n; ++i) table.entries.push_back(table.total);
    if (!geometry.is_samplable()) return false;
    float s = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto piece = static_cast<std::int32_t>(i);
        const float a = frame ? geometry.transformed_piece_area(piece, *frame) : geometry.piece_area(piece);
        // A face of no finite area is never chosen: it adds nothing to the sum.
        if (a > 0 && std::isfinite(a)) s += a;
        table.entries[first + i] = table.total + s;
    }
    table.total += s;
    table.inverseTotal = table.total > 0 ? 1 / table.total : 0;
    return s > 0;
}

// Answering face 0 first establishes e[lo] <= at, which the halving keeps until a short walk
// finishes the search. With entries 2, 2, 5 and at = 2 the walk passes face 0 and the flat face 1
// and answers 2.
std::uint32_t FindCumulativeFace(const CumulativeAreaTable& table, float at) {
    const x::array<float>& e = table.entries;
    if (e[0] > at) return 0;
    std::size_t lo = 0, hi = e.size() - 1;
    while (hi > lo + 4) {
        const std::size_t mid = (lo + hi) / 2;
        if (at >= e[mid])
            lo = mid;
        else
            hi = mid;
    }
    while (lo < hi && at >= e[lo]) ++lo;
    return static_cast<std::uint32_t>(lo);
}

// canvas_ is a reference: the list must outlive this object and stay unchanged until Run is over,
// since the face tables describe it as it was here.
CanvasPopulation::CanvasPopulation(const x::array<x::iconnector<Oxel::Model>>& canvas) : canvas_(canvas) {
    for (std::size_t i = 0; i < canvas.size(); ++i) {
        const Oxel::Model* m = canvas[i].empty() ? nullptr : canvas[i].get();
        // Pushed for every slot, even one skipped below, so that the index matches the canvas.
        // Models of 12, no and 6 faces start at 0, 12 and 12; global face 14 is then piece 2 of
        // the third.
        firstFaces_.push_back(static_cast<std::uint32_t>(table_.entries.size()));
        if (!m) {  // the default model: nothing to sample
            degenerate_ = true;
            continue;
        }
        const x::surface* geometry = m->GetSurface()->GetGeometry();
        if (!geometry) {
            degenerate_ = true;
            continue;
        }
        if (!AppendCumulativeFaceAreas(table_, *geometry, &m->frame)) degenerate_ = true;
        while (owners_.size() < table_.entries.size()) owners_.push_back(static_cast<std::uint32_t>(i));
    }
}

std::uint32_t CanvasPopulation::Run(InstancingBrushSettings& settings, const std::function<bool(std::uint32_t)>& go_on,
                                    x::array<x::transform>* into) {
    std::uint32_t placed = 0;
    const std::uint32_t population = std::min(settings.population, max_typed_population);
    for (std::uint32_t k = 0; k < population; ++k) {
        if (go_on && (k & 255) == 0 && k > 0 && !go_on(k)) break;
        // Drawn before the area test, so a canvas without area still uses one number per sample.
        const float u0 = draw();
        if (!(table_.total > 0)) continue;
        const std::uint32_t face = FindCumulativeFace(table_, table_.total * u0);
        const std::uint32_t owner = owners_[face];
        Oxel::Model* model = canvas_[owner].get();
        const std::int32_t piece = static_cast<std::int32_t>(face - firstFaces_[owner]);
        // Two statements fix which number becomes u1 and which u2; C++ leaves the order of
        // evaluating function arguments open.
        const float u1 = draw();
        const float u2 = draw();
        const x::SurfaceParameter parameter(u2, u1, piece, 0);
        x::surface* geometry = model->GetSurface()->GetGeometry();
        const x::transform frame = geometry->frame_at_in(parameter, model->frame, nullptr);
        if (settings.modifiedDensity) {
            // The canvas seen from the side its normal points to, as a ray would have hit it.
            x::HitRecord hit;
            hit.reset();
            hit.model = model;
            hit.model_index = static_cast<std::int32_t>(owner);
            hit.shading.geometry = geometry;
            hit.shading.uv_list = &model->GetMapChannel();
            x::Ray ray;
            const x::vec3 n = unit_or_same(frame.z_axis);
            ray.origin = frame.origin + n;
            ray.end = frame.origin - n;
            ray.direction = ray.end - ray.origin;
            hit.set_from_hit(frame, ray, parameter, model->frame, nullptr);
            // The modifier changes the hit the density texture reads, while the instance below is
            // placed with the frame computed before it.
            if (!model->intersectionModifier.empty()) model->GetIntersectionModifier()->Modify(hit.shading);
            if (!KeepByDensity(settings, hit)) continue;
        }
        if (PlaceBrushInstance(settings, frame, into)) ++placed;
    }
    return placed;
}

// Luminance acts as the probability of keeping a sample: 0.25 keeps about one in four, and black
// keeps none.
bool KeepByDensity(InstancingBrushSettings& settings, x::HitRecord& hit) {
    if (!settings.modifiedDensity) return true;
    if (settings.densityTexture.empty())
        settings.densityTexture = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);
    const x::texture* texture = settings.densityTexture->GetConstTexture();
    if (!texture) return true;
    x::shading_color c(1, 1, 1);
    texture->evaluate(x::vec3(0, 0, 1), hit.shading, c);
    return draw() < luminance(c);
}

// Distance 1 with a grid of 2, 3 and 4 gives max(1, 2) = 2 times the scale. A grid spacing of 0 or
// below loses to the distance.
float BrushSpacingArea(const InstancingBrushSettings& s) {
    const float d = s.distance > 0 ? s.distance : 0.01f;
    const float g = s.useGrid ? std::min(s.gridX, std::min(s.gridY, s.gridZ)) : 0.0f;
    return std::max(d, g) * brushDistanceScale;
}

// The product of the two counts approximates the disk's area divided by the spacing: radius 3 and
// spacing 1 give t = 3, so 3 rings of round(9.42) = 9 sectors, 27 samples for an area of 28.3.
void BrushSampleCounts(float worldRadius, float spacing, std::uint32_t& rings, std::uint32_t& perRing) {
    rings = perRing = 1;
    if (!(spacing > 0)) return;
    float t = std::sqrt(worldRadius * worldRadius / spacing);
    // Has to precede the min, which would turn infinity into the full 36 rings, and the casts,
    // which are undefined for NaN.
    if (!std::isfinite(t)) return;
    t = std::min(t, max_stroke_t);
    rings = std::max(1u, static_cast<std::uint32_t>(std::floor(t + 0.5f)));
    perRing = std::max(1u, static_cast<std::uint32_t>(std::floor(pi * t + 0.5f)));
}

// The factor before toolSize is the world width BrushRay spans across the view, so both must keep
// the same 0.6. Extent 10, an 800 by 400 view, an 800 pixel window and a tool of 20 give 24 * 20 /
// 800 = 0.6.
float ParallelToolRadius(const BrushView& v, float toolSize) {
    if (!(v.height > 0) || !(v.windowWidth > 0)) return 0;
    return 2 * 0.6f * v.extent * (v.width / v.height) * toolSize / v.windowWidth;
}

x::Ray BrushRay(const BrushView& v, float x, float y) {
    x::Ray ray;
    ray.open_beyond = 1;
    if (v.parallel) {
        const float h = v.height > 0 ? v.height : 1;
        const float w = v.width > 0 ? v.width : 1;
        const float u = (w / h) * 0.6f * v.extent * (2 * x / w - 1);
        const float s = 0.6f * v.extent * (2 * y / h - 1);
        ray.origin = v.frame.origin + v.frame.x_axis * u + v.frame.y_axis * s;
        ray.direction = v.frame.z_axis;
    } else {
        // Pixel offsets from the centre, on the same scale as the depth height * focal; the
        // direction is therefore not a unit vector, and PaintStroke normalises it before measuring
        // an angle.
        const float u = x - std::floor(v.width / 2);
        const float s = y - std::floor(v.height / 2);
        ray.origin = v.frame.origin;
        ray.direction = v.frame.x_axis * u + v.frame.y_axis * s + v.frame.z_axis * (v.height * v.focal);
    }
    ray.end = ray.origin + ray.direction;
    return ray;
}

// In a perspective view the tool's world size is unknown until the first ray, sent exactly through
// the pointer, has hit something. That hit sets rings and perRing while the loops run; if it
// misses, both stay 1 and the event ends.
std::uint32_t PaintStroke(InstancingBrushSettings& settings, const BrushView& view, float x, float y,
                          Oxel::Environment* environment) {
    if (!environment) return 0;
    const float T = settings.toolSize > 0 ? settings.toolSize : 0.0f;
    const float h = BrushSpacingArea(settings);
    std::uint32_t rings = 1, perRing = 1;
    if (view.parallel) BrushSampleCounts(ParallelToolRadius(view, T), h, rings, perRing);
    std::uint32_t placed = 0;
    std::uint32_t k = 0;
    x::HitRecord hit;
    for (std::uint32_t j = 0; j < rings; ++j) {
        for (std::uint32_t i = 0; i < perRing; ++i, ++k) {
            float ox = 0, oy = 0;
            if (k > 0 || view.parallel) {
                const float u1 = draw();
                const float u2 = draw();
                // The square root gives rings of equal area: with 4 rings and T = 20 the first
                // ends at radius 10, a quarter of the disk.
                const float rho = std::sqrt((static_cast<float>(j) + u1) / static_cast<float>(rings)) * T;
                const float theta = static_cast<float>((static_cast<double>(i) + u2) * (2 * 3.141592653589793) /
                                                       static_cast<double>(perRing));
                ox = rho * std::cos(theta);
                oy = rho * std::sin(theta);
            }
            const x::Ray ray = BrushRay(view, x + ox, y + oy);
            hit.reset();
            if (!environment->Intersect(ray, hit, 0)) continue;
            if (k == 0 && !view.parallel) {
                // The tool's world size at the distance of the canvas under the pointer.
                const float dist = x::length(view.frame.origin - hit.shading.shading_frame.origin);
                const x::vec3 a = unit_or_same(ray.direction);
                const x::vec3 b = unit_or_same(BrushRay(view, x, y + T).direction);
                const float gamma = x::dot(a, b);
                // Tangent of the angle between the pointer's ray and one T pixels away, times the
                // distance: a cosine of 0.8 at distance 10 gives 0.6 / 0.8 * 10 = 7.5. The max
                // guards against a cosine rounded above 1.
                const float Rw = gamma > 0 ? std::sqrt(std::max(0.0f, 1 - gamma * gamma)) / gamma * dist : 0.0f;
                // Done before the density test, so that a first sample the texture rejects still
                // sets the counts for the rest.
                BrushSampleCounts(Rw, h, rings, perRing);
            }
            if (!KeepByDensity(settings, hit)) continue;
            if (PlaceBrushInstance(settings, hit.shading.shading_frame)) ++placed;
        }
    }
    return placed;
}

// With frames A, B, C, D and picks 1, 3, 1, D goes first, then C takes slot 1, leaving A, C: the
// order of the remaining frames is not kept.
std::uint32_t EraseInstances(x::array<x::transform>& frames, x::array<unsigned> picked) {
    std::sort(picked.begin(), picked.end());
    std::uint32_t removed = 0;
    // From the largest index down, each once: a moved frame never lands on an index
    // still to be removed, and a pick repeated or beyond the list removes nothing.
    for (std::size_t n = picked.size(); n-- > 0;) {
        const unsigned index = picked[n];
        if (n + 1 < picked.size() && picked[n + 1] == index) continue;
        if (index >= frames.size()) continue;
        frames[index] = frames.back();
        frames.set_count(frames.size() - 1);
        ++removed;
    }
    return removed;
}

// Beside "Tree #2", "Tree #7b" and "Tree #x" a new copy of "Tree" becomes "Tree #8": digits count
// up to the first other character, and a name without a digit right after the prefix is skipped.
x::string NumberedCopyName(const x::string& name, const x::array<x::string>& existing) {
    const std::string prefix = std::string(name.view()) + " #";
    std::uint64_t largest = 0;
    for (const x::string& e : existing) {
        const std::string_view text = e.view();
        if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t at = prefix.size();
        if (at >= text.size() || text[at] < '0' || text[at] > '9') continue;
        // Held at 4294967295 after each digit, so that ten times it plus 9 fits 64 bits however
        // long the digits run.
        std::uint64_t number = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(text[at] - '0'), 0xffffffffu);
        largest = std::max(largest, number);
    }
    const std::string result = prefix + std::to_string(largest + 1);
    return x::string(result.c_str());
}

// For a plain model brushModelToLocal moves the box centre to the origin; for a group it is the
// inverse of the orthonormalised frame, and the reference stays (0, 0, 0). The scale is four times
// the longer box side in x and y: a box of 2 by 3 by 10 gives 12. Without a box it stays 1.
x::vec3 PrepareBrushReference(const Oxel::Model* model) {
    const Oxel::Model& m = model ? *model : *x::default_instance<Oxel::Model>::get();
    brushDistanceScale = 1.0f;
    brushModelFrame = m.frame;
    brushModelFrame.orthonormalize(2);
    brushModelToLocal = x::transform();
    x::vec3 reference(0, 0, 0);
    x::vec3 min, max;
    const bool box = m.GetBoundingBox(min, max);
    if (!m.subModels.empty()) {
        x::transform f = m.frame;
        f.orthonormalize(0);
        brushModelToLocal = f.inverse();
        if (box) brushDistanceScale = 4 * std::max(max.x - min.x, max.y - min.y);
    } else if (box) {
        reference = (min + max) * 0.5f;
        brushDistanceScale = 4 * std::max(max.x - min.x, max.y - min.y);
        brushModelToLocal = x::transform(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), -reference,
                                         x::transform::orthonormal);
    }
    return reference;
}

void SeedBrushPoints(const InstancingBrushSettings& settings, const Oxel::ModelPackage& package,
                     const x::vec3& reference) {
    brushPoints.reset();
    // The negated test also ends here for a NaN distance; the tree is already empty by then.
    if (!(settings.distance > 0)) return;
    for (const x::transform& f : package.instanceFrames) brushPoints.insert(f.apply_point(reference), 64, 0.75f);
}

namespace {
x::transform moved_to(const x::vec3& origin) {
    return x::transform(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), origin, x::transform::orthonormal);
}
}  // namespace

// Take two plain models whose frames are the identity: with box centres at (5, 0, 0) for the copy
// and (1, 0, 0) for the previous model, the copy's frame moves by -4 along x.
x::transform InstancedCopyFrame(const Oxel::Model& model, const Oxel::Model* previous) {
    x::vec3 min, max;
    x::transform reference;
    if (!model.subModels.empty()) {
        reference = model.frame;
        reference.orthonormalize(0);
    } else if (model.GetBoundingBox(min, max)) {
        reference = moved_to((min + max) * 0.5f);
    }
    const Oxel::Model& p = previous ? *previous : *x::default_instance<Oxel::Model>::get();
    x::transform target;
    // min and max are reused for the previous model, which works because reference has already
    // taken its values from the copy.
    if (p.subModels.empty() && p.GetBoundingBox(min, max)) {
        x::transform frame = p.frame;
        frame.orthonormalize(0);
        target = x::transform::compose(frame.inverse(), moved_to((min + max) * 0.5f));
    }
    return x::transform::compose(target, x::transform::compose(reference.inverse(), model.frame));
}
