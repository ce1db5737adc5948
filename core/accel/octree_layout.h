// What the octree's build, walks and inspection share: the tolerance constants, small box
// helpers, the link word of the compact tree and the rule that derives a child's cell.
// Private to core/accel.
#pragma once

#include "core/math/vec3.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace x {
namespace octree_detail {

constexpr float library_epsilon = 1e-5f;
constexpr std::uint16_t exclusion_bit = 0x8000;
constexpr std::uint16_t last_stamp = 0x7fff;

// The smaller and the larger of two values by a fixed rule, the same in every build: a
// NaN loses, and a tie (-0 against +0) gives the second value, as minss and maxss do.
// Written out so that the compiler inlines them: the build calls them for every corner
// it bins. (The C library's fmin and fmax leave the choice between zeros open.)
inline float min_of(float a, float b) { return a < b ? a : (b != b ? a : b); }
inline float max_of(float a, float b) { return a > b ? a : (b != b ? a : b); }

inline float volume_of(const vec3& lo, const vec3& hi) { return (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z); }

inline void grow(vec3& lo, vec3& hi, const vec3& p) {
    lo.x = min_of(lo.x, p.x), lo.y = min_of(lo.y, p.y), lo.z = min_of(lo.z, p.z);
    hi.x = max_of(hi.x, p.x), hi.y = max_of(hi.y, p.y), hi.z = max_of(hi.z, p.z);
}

inline bool inside(const vec3& p, const vec3& lo, const vec3& hi) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

// How far past its cell a walk may still need a leaf's objects. A walk ends in the cell
// that holds its end point widened by the octree's end widening (the library epsilon,
// less where cells are finer than 16 epsilon: see cell_end_widening), and its entry and exit
// points are off the ray by a few units in the last place of their coordinates. Cells
// of different levels, and the build's grid cells, do not meet exactly either. So a
// grid cell takes every object within this margin of it, and content boxes are widened
// by it; then a ray along a cell plane, a face on one, or a hit on a triangle's edge at
// the silhouette is seen from either side. Capped by a fraction of the cell, so that
// objects that do not meet are still parted by cells small enough.
inline float cell_end_widening(float side) { return min_of(library_epsilon, side * 0.0625f); }

inline float cell_margin(float side, const vec3& lo, const vec3& hi) {
    float m = 0;
    for (int k = 0; k < 3; ++k) m = max_of(m, max_of(std::fabs(lo[k]), std::fabs(hi[k])));
    return cell_end_widening(side) + min_of(side * 0.0625f, m * (16 * 1.1920929e-7f));
}

// The point in the cell widened by the library epsilon.
inline bool in_cell(const vec3& p, const vec3& origin, float side) {
    const float e = library_epsilon;
    return p.x >= origin.x - e && p.x <= origin.x + side + e && p.y >= origin.y - e &&
           p.y <= origin.y + side + e && p.z >= origin.z - e && p.z <= origin.z + side + e;
}

// The link word of a node (see OctreeMesh::links_).
constexpr std::uint32_t leaf_bit = 1;
constexpr std::uint32_t tight_bit = 2;
constexpr std::uint32_t no_rank = ~0u;
// Node numbers, inner ranks and leaf offsets share the link word with two flag bits.
constexpr std::size_t link_payload_limit = std::size_t(1) << 30;

inline std::uint32_t first_child_of(std::uint32_t rank) { return 8 * rank + 1; }

// The cell of child c of the cell (o, side): its minimum and maximum corner, as the
// build computes them. The child's side is hi.x - lo.x. The walks derive leaf cells with
// this same function, so that they see exactly the cells the build made.
inline void child_box(const vec3& o, float side, std::uint32_t c, vec3& lo, vec3& hi) {
    const float half = side / 2;
    for (int a = 0; a < 3; ++a) {
        bool upper = (c >> a) & 1u;
        lo[a] = upper ? o[a] + half : o[a];
        hi[a] = upper ? o[a] + side : o[a] + half;
    }
}

// A leaf's words: its triangle count times two, plus one when its instance count follows
// (a leaf of an octree without instances spends no word on a count of none); then its
// object numbers.
inline std::uint32_t leaf_triangle_count(const std::uint32_t* leaf) { return leaf[0] >> 1; }
inline std::uint32_t leaf_instance_count(const std::uint32_t* leaf) { return (leaf[0] & 1u) ? leaf[1] : 0; }
inline const std::uint32_t* leaf_objects(const std::uint32_t* leaf) { return leaf + 1 + (leaf[0] & 1u); }

inline float read_float(const std::uint32_t* word) {
    float f;
    std::memcpy(&f, word, sizeof f);
    return f;
}

inline void write_float(std::uint32_t* word, float f) { std::memcpy(word, &f, sizeof f); }

// The grid of a node's children's boxes (OctreeChildBoxes): 255 steps of child_box_step
// of the node's side from child_box_low of its side below its cell, which reaches further
// past the cell on every side than a child's widened content box can (an eighth of the
// child's side).
constexpr float child_box_low = 0.078125f;
constexpr float child_box_step = 1.15f / 255;

// Child c's box as the grid of its parent's cell (origin, side) holds it: the box every
// walk reads for a leaf, and the one the build checks against the content box.
inline void grid_box(const std::uint8_t (&rows)[6][8], const vec3& origin, float side, std::uint32_t c, vec3& lo,
                     vec3& hi) {
    const float step = side * child_box_step;
    for (int a = 0; a < 3; ++a) {
        const float base = origin[a] - side * child_box_low;
        lo[a] = base + float(rows[a][c]) * step;
        hi[a] = base + float(rows[3 + a][c]) * step;
    }
}

}  // namespace octree_detail
}  // namespace x
