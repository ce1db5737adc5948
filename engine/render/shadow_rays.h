// How much light passes along a straight segment between two path vertices: whether
// an opaque surface blocks it, and the product of the transmission of the transparent
// surfaces it crosses. The path tracers join sub-paths with them and the
// final-gathering core tests its light samples with them.
//
// Both leave in `scratch` the transparent hits they crossed, in the order the
// environment found them, for the medium transmittance the caller may compute next
// (GlobalSettings::GetMediumTransmittanceThroughHits). The scratch array belongs to
// the calling thread and keeps its storage, so a query allocates nothing once it has
// grown to the most hits one segment crosses.
#pragma once

#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/kinds/render/environment.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"

#include <cstdint>

namespace Oxel {

// The relative epsilon that keeps a segment off the surfaces of its two ends.
constexpr float shadow_segment_epsilon = 0.001f;

// The product of the colours and pass-through probabilities of the surfaces in
// `scratch`, which the segment from a to b crossed; false when one lets no light
// through (TraceShadowTransmittanceAndPdf past its query).
bool PassTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::shading_color& t, float& p,
                         const x::ScatterRecord& record, x::array<x::HitRecord>& scratch);

// True when light passes from a to b; t is then the product of the Transparent
// lobes of the shadow-casting surfaces between (white when there is none). Surfaces
// of models that cast no shadow are passed as if they were not there.
bool TraceShadowTransmittance(const x::HitRecord& a, const x::HitRecord& b, Environment& environment,
                              x::shading_color& t, x::array<x::HitRecord>& scratch, unsigned thread);

// The same for a path that continues straight through every surface between: all
// of them count, the lobe asked for is the record's sampled lobe (the connection
// record's Transparent), and p is the product of the probabilities that a path
// sampled at each surface would pass straight through it (1 when there is none).
// Inline: every join of the bidirectional tracers asks it, and most segments cross
// nothing.
inline bool TraceShadowTransmittanceAndPdf(const x::HitRecord& a, const x::HitRecord& b, Environment& environment,
                                           x::shading_color& t, float& p, const x::ScatterRecord& record,
                                           x::array<x::HitRecord>& scratch, unsigned thread) {
    scratch.set_count(0);
    t = x::shading_color(1, 1, 1);
    p = 1;
    if (environment.CollectTransparentHits(a, b, scratch, static_cast<std::int32_t>(record.sampled_lobe), thread,
                                           shadow_segment_epsilon))
        return false;
    return scratch.empty() || PassTransparentHits(a, b, t, p, record, scratch);
}

}  // namespace Oxel
