/*
 * Maps boxes and normals forward and points and vectors back, builds orthonormal frames, and turns
 * a frame into text and back. The way back branches on kind: perpendicular axes need only dot
 * products and divisions, while a general frame goes through inverse_rows, which solve,
 * invert_linear and inverse_frame share. That work runs in double and is rounded to float at the
 * end. inverse_frame keeps the double rows from its construction, so later queries skip the
 * determinant. The text form carries the twelve numbers but not the kind.
 */
#include "core/math/transform.h"

#include "core/base/number_text.h"

#include <cfloat>
#include <istream>
#include <ostream>

namespace x {

namespace {

// Lengths below the smallest normal float are left unscaled rather than blown up.
vec3 normalized_or_kept(const vec3& v) noexcept {
    float len = length(v);
    return len < FLT_MIN ? v : v / len;
}

// The product of two floats is exact in a double, so the cofactors start from unrounded products.
struct dvec3 {
    double x, y, z;
};
dvec3 widen(const vec3& v) noexcept { return {v.x, v.y, v.z}; }
dvec3 dcross(const dvec3& a, const dvec3& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double ddot(const dvec3& a, const dvec3& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The rows of the inverse of the 3 x 3 part (cofactors over the determinant), in double.
// False when the determinant is not a normal double.
bool inverse_rows(const transform& t, dvec3 rows[3]) noexcept {
    dvec3 x = widen(t.x_axis), y = widen(t.y_axis), z = widen(t.z_axis);
    dvec3 yz = dcross(y, z), zx = dcross(z, x), xy = dcross(x, y);
    double det = ddot(x, yz);
    if (det > -DBL_MIN && det < DBL_MIN) return false;
    // Row 0 is perpendicular to y and z and has dot product 1 with x. Axes (2, 0, 0), (0, 4, 0),
    // (0, 0, 5) give det = 40, yz = (20, 0, 0) and row 0 = (0.5, 0, 0).
    rows[0] = {yz.x / det, yz.y / det, yz.z / det};
    rows[1] = {zx.x / det, zx.y / det, zx.z / det};
    rows[2] = {xy.x / det, xy.y / det, xy.z / det};
    return true;
}

vec3 times_rows(const dvec3 rows[3], const vec3& v) noexcept {
    dvec3 d = widen(v);
    return {static_cast<float>(ddot(rows[0], d)), static_cast<float>(ddot(rows[1], d)),
            static_cast<float>(ddot(rows[2], d))};
}

// Per axis: (d . a) / (a . a), the local coordinates along perpendicular scaled axes.
vec3 scaled_coordinates(const transform& t, const vec3& d) noexcept {
    // With x_axis = (2, 0, 0) and d = (6, 0, 0) the first coordinate is 12 / 4 = 3. Dividing by
    // the plain length would leave one factor of the scale in.
    return {dot(d, t.x_axis) / dot(t.x_axis, t.x_axis), dot(d, t.y_axis) / dot(t.y_axis, t.y_axis),
            dot(d, t.z_axis) / dot(t.z_axis, t.z_axis)};
}

}  // namespace

void transform::apply_to_box(vec3& min, vec3& max) const noexcept {
    // Per output coordinate the smallest and largest of each axis term, summed in the
    // order apply_point sums them: rounding is monotone, so this is exactly the box of
    // the eight mapped corners.
    vec3 lo = origin, hi = origin;
    for (int j = 0; j < 3; ++j) {
        const vec3& a = axis(j);
        for (int i = 0; i < 3; ++i) {
            float p = a[i] * min[j], q = a[i] * max[j];
            // A negative entry swaps the ends: a[i] = -2 over [1, 3] gives p = -2 and q = -6, so
            // lo takes -6 and hi takes -2.
            lo[i] += p < q ? p : q;
            hi[i] += p < q ? q : p;
        }
    }
    // Written only now, because the loop reads the old min and max for every output coordinate.
    min = lo;
    max = hi;
}

vec3 transform::apply_normal(const vec3& n) const noexcept {
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    vec3 t0;
    // Zeroing the smallest component and swapping the other two, one negated, gives a tangent that
    // vanishes only when n does. For n = (0, 0, 1) the second branch gives t0 = (1, 0, 0), and t1
    // becomes (0, 1, 0).
    if (ax < ay && ax < az)
        t0 = vec3(0, -n.z, n.y);
    else if (ay < az)
        t0 = vec3(n.z, 0, -n.x);
    else
        t0 = vec3(-n.y, n.x, 0);
    vec3 t1 = cross(n, t0);
    vec3 r = normalized_or_kept(cross(apply_vector(t0), apply_vector(t1)));
    float det = dot(x_axis, cross(y_axis, z_axis));
    // The cross product of the mapped tangents carries the sign of the determinant, so a mirroring
    // frame would turn the normal inwards without this.
    return det < 0 ? -r : r;
}

transform& transform::orthonormalize(int which) noexcept {
    if (kind == neutral || kind == orthonormal) return *this;
    if (which >= 0 && which <= 2) {
        vec3& first = axis(which);
        vec3& second = axis((which + 1) % 3);
        vec3& third = axis((which + 2) % 3);
        first = normalized_or_kept(first);
        // Removes the part of second that lies along first. Dividing by dot(first, first) keeps
        // this right even where first was too short to be normalised.
        second = second - first * (dot(first, second) / dot(first, first));
        second = normalized_or_kept(second);
        // x from y, y from z or z from x in the cycle: always right-handed.
        third = cross(first, second);
    }
    // Set last, since axes now unit and perpendicular may be inverted by transposing.
    kind = orthonormal;
    return *this;
}

// Needs a non-zero n. For n = (0, 0, 2), z is (0, 0, 1), x is (1, 0, 0) and y = z cross x is (0,
// 1, 0); that operand order makes the frame right-handed.
transform transform::frame_from_normal(const vec3& at, const vec3& n) noexcept {
    vec3 z = normalized_or_kept(n);
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    vec3 x;
    // The x axis is zero where n is smallest; ties go to the later coordinate.
    if (ax < ay && ax < az) {
        x = vec3(0, -z.z, z.y) / std::sqrt(z.z * z.z + z.y * z.y);
    } else if (ay < az) {
        x = vec3(z.z, 0, -z.x) / std::sqrt(z.z * z.z + z.x * z.x);
    } else {
        x = vec3(-z.y, z.x, 0) / std::sqrt(z.y * z.y + z.x * z.x);
    }
    return transform(x, cross(z, x), z, at, orthonormal);
}

transform transform::from_euler_angles(float x, float y, float z) noexcept {
    const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
    const float cz = std::cos(z), sz = std::sin(z);
    return transform(vec3(cz * cy, sz * cy, -sy), vec3(cz * sy * sx - sz * cx, sz * sy * sx + cz * cx, cy * sx),
                     vec3(cz * sy * cx + sz * sx, sz * sy * cx - cz * sx, cy * cx), vec3(0, 0, 0), orthonormal);
}

void transform::to_euler_angles(float& x, float& y, float& z) const noexcept {
    // For a rotation from from_euler_angles this is |cos y|, because the two entries are cos y sin
    // x and cos y cos x. Being non-negative, it holds y within a quarter turn of zero.
    const float k = std::sqrt(y_axis.z * y_axis.z + z_axis.z * z_axis.z);
    y = std::atan2(-x_axis.z, k);
    if (std::fabs(k) < 1e-7f) {
        // Gimbal lock: only x - z (or x + z) is fixed by the axes.
        const float sigma = x_axis.z >= 0 ? 1.0f : -1.0f;
        x = 0;
        // At y = -pi/2 sigma is 1 and the arguments are twice the sine and cosine of x + z; at y =
        // pi/2 sigma is -1 and they belong to z - x. The factor 2 cancels in atan2, and z takes
        // the whole angle.
        z = std::atan2(-y_axis.x - sigma * z_axis.y, y_axis.y - sigma * z_axis.x);
    } else {
        x = std::atan2(y_axis.z, z_axis.z);
        z = std::atan2(x_axis.y, x_axis.x);
    }
}

bool transform::solve(const vec3& v, vec3& out) const noexcept {
    dvec3 rows[3];
    if (!inverse_rows(*this, rows)) return false;
    // The result is complete before out is assigned, so v and out may be the same vector.
    out = times_rows(rows, v);
    return true;
}

// Touches only the axes of out: the caller sets origin and kind. The rows are finished before the
// first write, so out may be this very frame.
bool transform::invert_linear(transform& out) const noexcept {
    dvec3 rows[3];
    if (!inverse_rows(*this, rows)) return false;
    // Stored column by column: column j holds element j of every row.
    out.x_axis = {static_cast<float>(rows[0].x), static_cast<float>(rows[1].x), static_cast<float>(rows[2].x)};
    out.y_axis = {static_cast<float>(rows[0].y), static_cast<float>(rows[1].y), static_cast<float>(rows[2].y)};
    out.z_axis = {static_cast<float>(rows[0].z), static_cast<float>(rows[1].z), static_cast<float>(rows[2].z)};
    return true;
}

transform transform::inverse() const noexcept {
    const vec3& o = origin;
    switch (kind) {
        case orthonormal:
            return transform({x_axis.x, y_axis.x, z_axis.x}, {x_axis.y, y_axis.y, z_axis.y},
                             {x_axis.z, y_axis.z, z_axis.z}, -vec3(dot(o, x_axis), dot(o, y_axis), dot(o, z_axis)),
                             orthonormal);
        case orthogonal: {
            // Each r is a row of the inverse, the axis over its squared length: (2, 0, 0) becomes
            // (0.5, 0, 0).
            vec3 r0 = x_axis / dot(x_axis, x_axis), r1 = y_axis / dot(y_axis, y_axis),
                 r2 = z_axis / dot(z_axis, z_axis);
            return transform({r0.x, r1.x, r2.x}, {r0.y, r1.y, r2.y}, {r0.z, r1.z, r2.z},
                             -vec3(dot(o, r0), dot(o, r1), dot(o, r2)), orthogonal);
        }
        case general: {
            transform r;
            if (!invert_linear(r)) {
                // r still has its default identity axes here, because a failed invert_linear
                // writes nothing.
                r.origin = -o;
                r.kind = orthonormal;
                return r;
            }
            // Must follow invert_linear: it uses the inverted axes already in r, so that o maps
            // back to zero.
            r.origin = -r.apply_vector(o);
            r.kind = general;
            return r;
        }
        default:
            return *this;
    }
}

vec3 transform::inverse_vector_by_kind(const vec3& v) const noexcept {
    switch (kind) {
        case orthonormal: return {dot(v, x_axis), dot(v, y_axis), dot(v, z_axis)};
        case orthogonal: return scaled_coordinates(*this, v);
        case general: {
            vec3 r;
            return solve(v, r) ? r : v;
        }
        default: return v;
    }
}

vec3 transform::inverse_point_by_kind(const vec3& p) const noexcept {
    vec3 d = p - origin;
    switch (kind) {
        case orthonormal: return {dot(d, x_axis), dot(d, y_axis), dot(d, z_axis)};
        case orthogonal: return scaled_coordinates(*this, d);
        case general: {
            vec3 r;
            // The fallback is p and not d, so a singular frame does not even remove its origin
            // here, whereas the frame from inverse() does.
            return solve(d, r) ? r : p;
        }
        default: return p;
    }
}

// Leaves solvable_ false for a singular general frame, and for other kinds, which point and vector
// send to frame_ instead.
inverse_frame::inverse_frame(const transform& t) noexcept : frame_(t) {
    dvec3 rows[3];
    if (t.kind != transform::general || !inverse_rows(t, rows)) return;
    for (int i = 0; i < 3; ++i) {
        // Stored as doubles: rows rounded to float would break the bit-for-bit match with solve.
        rows_[3 * i] = rows[i].x;
        rows_[3 * i + 1] = rows[i].y;
        rows_[3 * i + 2] = rows[i].z;
    }
    solvable_ = true;
}

vec3 inverse_frame::general_vector(const vec3& v) const noexcept {
    if (!solvable_) return v;
    const dvec3 rows[3] = {{rows_[0], rows_[1], rows_[2]}, {rows_[3], rows_[4], rows_[5]}, {rows_[6], rows_[7], rows_[8]}};
    return times_rows(rows, v);
}

vec3 inverse_frame::general_point(const vec3& p) const noexcept {
    if (!solvable_) return p;
    const dvec3 rows[3] = {{rows_[0], rows_[1], rows_[2]}, {rows_[3], rows_[4], rows_[5]}, {rows_[6], rows_[7], rows_[8]}};
    // The subtraction is in float, as in inverse_point_by_kind, which the identical result depends
    // on.
    return times_rows(rows, p - frame_.origin);
}

string transform::to_string() const {
    const vec3* columns[4] = {&x_axis, &y_axis, &z_axis, &origin};
    // Sixteen characters per number: a six-digit one such as -1.17549e-38 takes 12, plus its
    // blank.
    char buffer[12 * 16];
    char* end = buffer;
    for (int row = 0; row < 3; ++row) {
        for (const vec3* c : columns) {
            end = write_float_text(end, (*c)[row]);
            *end++ = ' ';
        }
    }
    return string(buffer, static_cast<long>(end - buffer));
}

void transform::write(std::ostream& out) const {
    string text = to_string();
    // Unformatted output, so the stream's width and fill settings do not alter the text.
    out.write(text.c_str(), static_cast<std::streamsize>(text.length()));
}

void transform::read(std::istream& in) {
    vec3* columns[4] = {&x_axis, &y_axis, &z_axis, &origin};
    // Set before reading, so an early return leaves it too. The numbers read may form any axes,
    // and general is the kind that assumes nothing about them.
    kind = general;
    for (int row = 0; row < 3; ++row) {
        for (vec3* c : columns) {
            if (!extract_real(in, (*c)[row])) return;
        }
    }
}

void transform::parse(const string& text) {
    const char* p = text.c_str();
    const char* end = p + std::strlen(p);
    vec3* columns[4] = {&x_axis, &y_axis, &z_axis, &origin};
    kind = general;
    for (int row = 0; row < 3; ++row) {
        for (vec3* c : columns) {
            // p moves on through the text from call to call, so the first failure ends the whole
            // parse.
            if (!scan_real(p, end, (*c)[row])) return;
        }
    }
}

string& operator<<(string& s, const transform& t) { return s << t.to_string(); }

}  // namespace x
