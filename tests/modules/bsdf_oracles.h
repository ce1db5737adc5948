// Oracles for scattering models: integrals of a model's evaluate over the sphere by
// quadrature (no sampling involved), and the Monte Carlo checks of its sampler
// against them: the mean sample weight against the integral, the histogram of the
// sampled directions against pdf, and the densities a sample writes against pdf.
// Header only; the render tests under tests/gi use it too ("modules/bsdf_oracles.h").
#pragma once

#include "core/math/random.h"
#include "core/shading/light/material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bsdf_oracles {

using x::shading_color;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

inline vec3 direction(double x, double y, double z) {
    return vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

// The unit direction at `degrees` from the normal, turned phi radians about it.
inline vec3 view(double degrees, double phi = 0) {
    const double t = degrees * pi / 180;
    return direction(std::sin(t) * std::cos(phi), std::sin(t) * std::sin(phi), std::cos(t));
}

// The red channel of evaluate (0 when no lobe answers).
inline double value(const x::material& f, x::ShadingRecord& hit, const vec3& v, const vec3& l, std::uint32_t mask) {
    shading_color c(0, 0, 0);
    return f.evaluate(v, hit, l, c, mask) ? c.r : 0.0;
}

// The integral over the whole sphere of g(l), in polar coordinates about a unit
// axis: the angle from the axis is pi t^2 (samples crowd near the axis, where lobes
// are sharp), m steps of t and k of the turn about the axis, midpoint rule.
template <class G>
double sphere_integral(G g, const vec3& axis, int m = 400, int k = 128) {
    const double ax = axis.x, ay = axis.y, az = axis.z;
    // Two unit vectors across the axis.
    double ux = 0, uy = 0, uz = 0;
    if (std::fabs(az) < 0.9)
        ux = -ay, uy = ax, uz = 0;
    else
        ux = 0, uy = -az, uz = ay;
    const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
    ux /= ul, uy /= ul, uz /= ul;
    const double wx = ay * uz - az * uy, wy = az * ux - ax * uz, wz = ax * uy - ay * ux;
    double sum = 0;
    for (int i = 0; i < m; ++i) {
        const double t = (i + 0.5) / m, a = pi * t * t, da = 2 * pi * t / m;
        const double ca = std::cos(a), sa = std::sin(a);
        for (int j = 0; j < k; ++j) {
            const double b = 2 * pi * (j + 0.5) / k, cb = std::cos(b) * sa, sb = std::sin(b) * sa;
            const vec3 l = direction(ca * ax + cb * ux + sb * wx, ca * ay + cb * uy + sb * wy, ca * az + cb * uz + sb * wz);
            sum += g(l) * sa * da * (2 * pi / k);
        }
    }
    return sum;
}

// The integral over the directions l above the surface of g(l), where l is v (unit)
// mirrored about a half vector h: l = 2 (v.h) h - v and d(omega_l) = 4 |l.h| d(omega_h).
// h = normalise(wx X, wy Y, 1) in axes turned `angle` radians about the normal, with
// X = s / (1 - s^2) over s in (-1, 1) (and Y likewise), so that the whole hemisphere
// of h is covered and a lobe of widths wx, wy along the axes gets most of the m x m
// midpoints; d(omega_h) = h.z^3 wx wy dX dY.
template <class G>
double half_vector_integral(G g, const vec3& v, double wx, double wy, double angle = 0, int m = 300) {
    const double c = std::cos(angle), s = std::sin(angle), step = 2.0 / m;
    double sum = 0;
    for (int i = 0; i < m; ++i) {
        const double a = -1 + (i + 0.5) * step, X = a / (1 - a * a), dX = (1 + a * a) / ((1 - a * a) * (1 - a * a));
        for (int j = 0; j < m; ++j) {
            const double b = -1 + (j + 0.5) * step, Y = b / (1 - b * b), dY = (1 + b * b) / ((1 - b * b) * (1 - b * b));
            const double px = wx * X, py = wy * Y, r = std::sqrt(px * px + py * py + 1);
            const double hx = (c * px - s * py) / r, hy = (s * px + c * py) / r, hz = 1 / r;
            const double vh = v.x * hx + v.y * hy + v.z * hz;
            const vec3 l = direction(2 * vh * hx - v.x, 2 * vh * hy - v.y, 2 * vh * hz - v.z);
            if (!(l.z * v.z > 0)) continue;
            sum += g(l) * 4 * std::fabs(vh) * hz * hz * hz * wx * wy * dX * dY;
        }
    }
    return sum * step * step;
}

// A record for sampling: every lobe asked for, the generator given.
inline x::ScatterRecord record_for(x::random& generator, std::uint32_t mask = ~x::lobe::glossy_sampling) {
    x::ScatterRecord r;
    r.generator = &generator;
    r.lobe_mask = mask;
    return r;
}

// The mean of the red sample weight over n draws (absorbed draws count 0), with its
// standard error.
struct Mean {
    double mean, error;
};
inline Mean mean_weight(const x::material& f, x::ShadingRecord& hit, const vec3& v, x::ScatterRecord record, int n) {
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        vec3 l;
        shading_color w(0, 0, 0);
        if (!f.sample(v, hit, record, l, w)) continue;
        sum += w.r;
        squares += double(w.r) * w.r;
    }
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean) / n)};
}

// Sampled directions fall into equal-solid-angle bins of v's hemisphere (rings of
// cos theta, sectors of phi) as often as pdf, integrated over each bin, says; draws
// that sample nothing count in the total. Also the summed density against the share
// of draws that gave a direction, which goes to *kept_out when asked for.
inline void expect_histogram_matches_pdf(const x::material& f, x::ShadingRecord& hit, const vec3& v,
                                         x::ScatterRecord record, int n = 400000, int* kept_out = nullptr) {
    const int rings = 10, sectors = 16, sub = 12;
    std::vector<double> counts(rings * sectors, 0);
    int kept = 0;
    const double side = v.z < 0 ? -1 : 1;
    for (int i = 0; i < n; ++i) {
        vec3 l;
        shading_color w;
        if (!f.sample(v, hit, record, l, w)) continue;
        ++kept;
        ASSERT_GT(l.z * side, 0);
        const double c = std::fabs(l.z) / x::length(l), phi = std::atan2(l.y, l.x) + pi;
        const int ring = std::min(rings - 1, static_cast<int>(c * rings));
        const int sector = std::min(sectors - 1, static_cast<int>(phi / (2 * pi) * sectors));
        counts[ring * sectors + sector] += 1;
    }
    if (kept_out) *kept_out = kept;
    double total = 0;
    for (int ring = 0; ring < rings; ++ring)
        for (int sector = 0; sector < sectors; ++sector) {
            double expected = 0;
            for (int i = 0; i < sub; ++i)
                for (int j = 0; j < sub; ++j) {
                    const double c = (ring + (i + 0.5) / sub) / rings;
                    const double phi = (sector + (j + 0.5) / sub) / sectors * 2 * pi - pi;
                    const double s = std::sqrt(1 - c * c);
                    expected += f.pdf(v, hit, record, direction(s * std::cos(phi), s * std::sin(phi), side * c), false);
                }
            expected *= 2 * pi / (rings * sectors) / (sub * sub);  // mean density x the bin's solid angle
            total += expected;
            const double seen = counts[ring * sectors + sector] / n;
            EXPECT_NEAR(seen, expected, 5 * std::sqrt(expected / n) + 0.01 * expected) << "ring " << ring << " sector "
                                                                                       << sector;
        }
    EXPECT_NEAR(total, double(kept) / n, 0.01);
}

// Every sample's density is pdf restricted to the lobe it came from; its weight is
// evaluate over the density, of the lobes `weighed` (0: the lobe it came from; a
// uniform sampler weighs all it draws for); with forward and reverse densities asked
// for, they are pdf of l from v and of v from l.
inline void expect_sampled_densities_are_pdf(const x::material& f, x::ShadingRecord& hit, const vec3& v,
                                             x::ScatterRecord record, std::uint32_t weighed = 0, int n = 2000) {
    record.forward_and_reverse = true;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        vec3 l;
        shading_color w;
        if (!f.sample(v, hit, record, l, w)) continue;
        ++kept;
        const float stored = record.pdf;
        ASSERT_GT(stored, 0);
        EXPECT_NEAR(f.pdf(v, hit, record, l, true), stored, 2e-4f * stored);
        EXPECT_NEAR(f.pdf(v, hit, record, l, false), record.forward_pdf, 2e-4f * record.forward_pdf);
        EXPECT_NEAR(f.pdf(l, hit, record, v, false), record.reverse_pdf, 2e-4f * record.reverse_pdf);
        shading_color e(0, 0, 0);
        f.evaluate(v, hit, l, e, weighed ? weighed : record.sampled_lobe);
        EXPECT_NEAR(w.r, e.r / stored, 2e-4f * w.r + 1e-7f);
    }
    EXPECT_GT(kept, n / 4);
}

}  // namespace bsdf_oracles
