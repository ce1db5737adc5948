// x::transform: the affine frame of the engine (placements of models, lights, cameras,
// instances, texture projections, and frames built at hit points).
//
// Three axes and an origin, the columns of a 3 x 4 matrix: a point p maps to
// origin + x_axis * p.x + y_axis * p.y + z_axis * p.z. The kind records what is known
// about the axes so that inversion and composition can take the cheap road:
//   0 neutral           the identity whatever the numbers say (composition, inversion
//                       and the inverse mappings ignore them)
//   1 orthonormal       unit, mutually perpendicular axes: the inverse is the transpose
//   2 orthogonal scaled perpendicular axes of any length
//   3 general affine    anything, possibly singular
// Forward application always uses the twelve numbers, whatever the kind.
#pragma once

#include "core/math/vec3.h"
#include "core/base/xstring.h"

#include <iosfwd>

namespace x {

class transform {
public:
    enum : int { neutral = 0, orthonormal = 1, orthogonal = 2, general = 3 };

    vec3 x_axis{1, 0, 0};
    vec3 y_axis{0, 1, 0};
    vec3 z_axis{0, 0, 1};
    vec3 origin{0, 0, 0};
    int kind = orthonormal;

    // The identity, kind 1 (not 0).
    constexpr transform() = default;
    constexpr transform(const vec3& x, const vec3& y, const vec3& z, const vec3& o, int k)
        : x_axis(x), y_axis(y), z_axis(z), origin(o), kind(k) {}

    vec3& axis(int i) noexcept { return i == 0 ? x_axis : i == 1 ? y_axis : z_axis; }
    const vec3& axis(int i) const noexcept { return i == 0 ? x_axis : i == 1 ? y_axis : z_axis; }

    // --- forward application (all kinds use the numbers) ---
    vec3 apply_vector(const vec3& v) const noexcept {
        return {x_axis.x * v.x + y_axis.x * v.y + z_axis.x * v.z,
                x_axis.y * v.x + y_axis.y * v.y + z_axis.y * v.z,
                x_axis.z * v.x + y_axis.z * v.y + z_axis.z * v.z};
    }
    vec3 apply_point(const vec3& p) const noexcept {
        return {origin.x + x_axis.x * p.x + y_axis.x * p.y + z_axis.x * p.z,
                origin.y + x_axis.y * p.x + y_axis.y * p.y + z_axis.y * p.z,
                origin.z + x_axis.z * p.x + y_axis.z * p.y + z_axis.z * p.z};
    }
    // Replaces an axis-aligned box by the axis-aligned box of its eight mapped corners.
    void apply_to_box(vec3& min, vec3& max) const noexcept;

    // a * b: b is applied first. A kind-0 operand gives the other one unchanged; the
    // result's kind is the larger of the two.
    static transform compose(const transform& a, const transform& b) noexcept {
        if (a.kind == neutral) return b;
        if (b.kind == neutral) return a;
        return transform(a.apply_vector(b.x_axis), a.apply_vector(b.y_axis), a.apply_vector(b.z_axis),
                         a.apply_point(b.origin), a.kind > b.kind ? a.kind : b.kind);
    }

    // Makes the frame orthonormal in place keeping the direction of axis 0, 1 or 2;
    // kinds 0 and 1 are left alone. The result is right-handed, kind 1.
    transform& orthonormalize(int axis) noexcept;
    // An orthonormal frame at origin whose z axis points along n.
    static transform frame_from_normal(const vec3& origin, const vec3& n) noexcept;

    // The rotation Rz(z) Ry(y) Rx(x) (angles in radians) at the origin, kind 1.
    static transform from_euler_angles(float x, float y, float z) noexcept;
    // The angles from_euler_angles takes to give this frame's axes: y in
    // [-pi/2, pi/2], x and z in [-pi, pi]. An X axis along the world z axis leaves
    // x and z one degree of freedom: x is then 0.
    void to_euler_angles(float& x, float& y, float& z) const noexcept;

    // Solves the 3 x 3 part for v (Cramer's rule); false, out untouched, when singular.
    bool solve(const vec3& v, vec3& out) const noexcept;
    // Writes the inverse of the 3 x 3 part into out's axes; false, out untouched, when
    // singular.
    bool invert_linear(transform& out) const noexcept;

    // The inverse by kind. A singular general transform gives the translation by -origin
    // with identity axes, kind 1 (it undoes the translation only).
    transform inverse() const noexcept;
    // A world point in this frame's local coordinates, and a world direction in its axes.
    // A singular general transform returns the input unchanged.
    // (The orthonormal kind, that of almost every frame a ray meets, inline.)
    vec3 inverse_point(const vec3& p) const noexcept {
        if (kind != orthonormal) return inverse_point_by_kind(p);
        const vec3 d = p - origin;
        return {dot(d, x_axis), dot(d, y_axis), dot(d, z_axis)};
    }
    vec3 inverse_vector(const vec3& v) const noexcept {
        if (kind != orthonormal) return inverse_vector_by_kind(v);
        return {dot(v, x_axis), dot(v, y_axis), dot(v, z_axis)};
    }
    // A local surface normal n as a unit world normal: through the inverse transpose,
    // so that it stays perpendicular to the mapped surface under unequal scales and
    // still points outwards when the frame mirrors. Computed as (m t0) x (m t1) for two
    // tangents of n, turned over when m mirrors.
    vec3 apply_normal(const vec3& n) const noexcept;

    // Text form: the 3 x 4 matrix row by row (x.x y.x z.x o.x, x.y ...), each number in
    // six-digit "%g" notation ("C" locale) followed by one blank, no line end.
    void write(std::ostream& out) const;
    string to_string() const;
    // Reads up to twelve numbers in that order separated by white space; entries after a
    // number that cannot be read keep their values. The kind becomes 3 in any case.
    // "inf" and "nan", as written for such entries, read back.
    void read(std::istream& in);
    void parse(const string& text);

private:
    vec3 inverse_point_by_kind(const vec3& p) const noexcept;
    vec3 inverse_vector_by_kind(const vec3& v) const noexcept;
};

// A frame's inverse mappings with the inversion of its 3 x 3 part done once: point
// and vector answer what the frame's inverse_point and inverse_vector answer, to the
// bit, for as long as that frame stays as it was when this was made. For code that
// maps many rays into one fixed frame (a general frame otherwise inverts its axes
// on every call).
class inverse_frame {
public:
    inverse_frame() = default;  // the identity frame's
    explicit inverse_frame(const transform& t) noexcept;
    // Inline for the frames of almost every model (those that are not general): a ray
    // is mapped into every model it may hit.
    vec3 point(const vec3& p) const noexcept {
        return frame_.kind != transform::general ? frame_.inverse_point(p) : general_point(p);
    }
    vec3 vector(const vec3& v) const noexcept {
        return frame_.kind != transform::general ? frame_.inverse_vector(v) : general_vector(v);
    }

private:
    vec3 general_point(const vec3& p) const noexcept;
    vec3 general_vector(const vec3& v) const noexcept;

    transform frame_;
    double rows_[9] = {};  // the inverse's rows, when the frame is general and solvable
    bool solvable_ = false;
};

// Appends the text form of write().
string& operator<<(string& s, const transform& t);

}  // namespace x
