/*
 * Checks x::transform, a frame of three axes and an origin that maps p to x_axis * p.x + y_axis *
 * p.y + z_axis * p.z + origin. Its kind tells which arithmetic applies: 0 is neutral, 1
 * orthonormal, 2 orthogonal and 3 general. Shared constant frames, one for each kind, run through
 * composition, inversion, box mapping and orthonormalizing, mostly by comparing mapped points
 * rather than stored numbers. The rest covers frames built from a normal or from Euler angles, and
 * the text form with its partial input and locale rules.
 */
#include "core/math/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <sstream>

namespace {

using x::transform;
using x::vec3;

void expect_near(const vec3& a, const vec3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Exact comparison, kind included, for results that must be copied or set rather than computed
// with rounding.
void expect_same(const transform& a, const transform& b) {
    EXPECT_EQ(a.x_axis, b.x_axis);
    EXPECT_EQ(a.y_axis, b.y_axis);
    EXPECT_EQ(a.z_axis, b.z_axis);
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.kind, b.kind);
}

// A rotation of 90 degrees about z, moved to (1, 2, 3).
const transform turned({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}, transform::orthonormal);
// Perpendicular axes of lengths 2, 3 and 0.5.
const transform scaled({2, 0, 0}, {0, 0, 3}, {0, -0.5f, 0}, {-1, 4, 2}, transform::orthogonal);
// A shear with a translation.
const transform sheared({1, 0.5f, 0}, {0.25f, 2, 0}, {0, 1, 1}, {3, -2, 1}, transform::general);
// Numbers that a kind-0 record must never contribute.
const transform neutral_junk({9, 9, 9}, {8, 8, 8}, {7, 7, 7}, {6, 6, 6}, transform::neutral);

TEST(Transform, DefaultIsIdentityOfKindOne) {
    transform t;
    expect_same(t, transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 1));
    expect_same(t.inverse(), t);
}

TEST(Transform, CompositionKinds) {
    struct Case {
        const char* what;
        transform a, b;
        int kind;
    };
    const Case cases[] = {
        {"1 * 1", turned, turned, 1}, {"1 * 2", turned, scaled, 2}, {"2 * 1", scaled, turned, 2},
        {"1 * 3", turned, sheared, 3}, {"3 * 2", sheared, scaled, 3}, {"2 * 3", scaled, sheared, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transform ab = transform::compose(c.a, c.b);
        EXPECT_EQ(ab.kind, c.kind);
        // b is applied first.
        vec3 p(0.5f, -1.5f, 2);
        // Points take the translation in and vectors leave it out, so the two checks together
        // cover the axes and the origin of the product.
        expect_near(ab.apply_point(p), c.a.apply_point(c.b.apply_point(p)));
        expect_near(ab.apply_vector(p), c.a.apply_vector(c.b.apply_vector(p)));
    }
    // Kind 0 is neutral on either side, whatever numbers it holds.
    for (const transform& t : {turned, scaled, sheared}) {
        // Exact equality matters here: a single 9 or 6 from the neutral record entering the
        // product would show.
        expect_same(transform::compose(neutral_junk, t), t);
        expect_same(transform::compose(t, neutral_junk), t);
    }
}

// Two routes back are checked: a separate inverse frame, and the direct inverse_point and
// inverse_vector. The kind survives inversion, so the inverse can be mapped by the same arithmetic
// as the original.
TEST(Transform, InverseByKind) {
    for (const transform& t : {turned, scaled, sheared}) {
        SCOPED_TRACE(t.kind);
        transform inv = t.inverse();
        EXPECT_EQ(inv.kind, t.kind);
        vec3 p(0.5f, -1.5f, 2);
        expect_near(inv.apply_point(t.apply_point(p)), p);
        expect_near(t.inverse_point(t.apply_point(p)), p);
        expect_near(t.inverse_vector(t.apply_vector(p)), p);
    }
    // A neutral record inverts to itself, stored numbers and all, and maps points as the identity.
    expect_same(neutral_junk.inverse(), neutral_junk);
    EXPECT_EQ(neutral_junk.inverse_point({1, 2, 3}), vec3(1, 2, 3));
}

TEST(Transform, SingularGeneralInverseUndoesTranslationOnly) {
    // The zero y axis makes the determinant 0. The inverse frame then keeps identity axes with the
    // origin negated, while inverse_point hands the point back unchanged. The two routes therefore
    // differ for a singular frame: (7, 8, 9) becomes (3, 3, 3) through the first and stays (7, 8,
    // 9) through the second.
    const transform flat({1, 2, 0}, {0, 0, 0}, {0, 1, 5}, {4, 5, 6}, transform::general);
    expect_same(flat.inverse(), transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-4, -5, -6}, 1));
    EXPECT_EQ(flat.inverse_point({7, 8, 9}), vec3(7, 8, 9));
    EXPECT_EQ(flat.inverse_vector({7, 8, 9}), vec3(7, 8, 9));

    // On failure the output keeps its former value, so the caller has to look at the returned
    // flag. The odd starting values make a stray write visible.
    vec3 out(-1, -1, -1);
    EXPECT_FALSE(flat.solve({1, 1, 1}, out));
    EXPECT_EQ(out, vec3(-1, -1, -1));
    transform untouched = turned;
    EXPECT_FALSE(flat.invert_linear(untouched));
    expect_same(untouched, turned);
}

TEST(Transform, SolveAndInvertLinear) {
    vec3 v;
    // Solves for the vector that the axes map to (1, 2, 3). By hand: z = 3 from the last row, then
    // y = -0.8 and x = 1.2, since 1.2 - 0.2 = 1 and 0.6 - 1.6 + 3 = 2.
    ASSERT_TRUE(sheared.solve({1, 2, 3}, v));
    expect_near(sheared.apply_vector(v), {1, 2, 3});
    transform inv;
    ASSERT_TRUE(sheared.invert_linear(inv));
    EXPECT_EQ(inv.origin, vec3(0, 0, 0));  // only the nine numbers are written
    expect_near(inv.apply_vector(sheared.apply_vector({3, -1, 2})), {3, -1, 2});
}

// The inverse worked out once maps exactly as the frame's own inverse mappings, for
// every kind, a singular general frame and a frame read from text included.
TEST(Transform, InverseFrameMapsAsTheFrameDoes) {
    const transform flat({1, 2, 0}, {0, 0, 0}, {0, 1, 5}, {4, 5, 6}, transform::general);
    transform read;
    // The text holds rows, so the axes are (0, 1, 0), (0, 0, 1) and (1, 0, 0): a plain rotation.
    // Parsing still marks it general, which sends it through the general inverse.
    read.parse(x::string("0 0 1 -1 1 0 0 0.3 0 1 0 1e3"));
    ASSERT_EQ(read.kind, transform::general);
    // The magnitudes lie far apart, so a different order of operations would round differently and
    // fail the exact comparison below.
    const vec3 points[] = {{7, 8, 9}, {-0.1f, 1e-7f, 3e5f}, {0, 0, 0}};
    for (const transform& t : {turned, scaled, sheared, neutral_junk, flat, read, transform()}) {
        const x::inverse_frame inverse(t);
        for (const vec3& p : points) {
            EXPECT_EQ(inverse.point(p), t.inverse_point(p)) << t.to_string().c_str();
            EXPECT_EQ(inverse.vector(p), t.inverse_vector(p)) << t.to_string().c_str();
        }
    }
    EXPECT_EQ(x::inverse_frame().point({1, 2, 3}), vec3(1, 2, 3));
}

// The x axis gets its zero where the normal's component is smallest in size; the other two
// components are swapped with one sign changed. For (1, 1, 0) that is z, giving (-1, 1, 0) and, at
// unit length, (-h, h, 0). The y axis is then z cross x.
TEST(Transform, FrameFromNormal) {
    struct Case {
        vec3 n, x_axis, y_axis;
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 5}, {1, 0, 0}, {0, 1, 0}},   // the normal's length does not matter
        {{0, -2, 0}, {1, 0, 0}, {0, 0, 1}},  // x and z tie at 0: the later one, z, gets the zero
        {{1, 1, 0}, {-h, h, 0}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n.x << " " << c.n.y << " " << c.n.z);
        transform f = transform::frame_from_normal({1, 2, 3}, c.n);
        EXPECT_EQ(f.kind, transform::orthonormal);
        EXPECT_EQ(f.origin, vec3(1, 2, 3));
        expect_near(f.z_axis, x::normalize(c.n));
        expect_near(f.x_axis, c.x_axis);
        expect_near(f.y_axis, c.y_axis);
    }
}

TEST(Transform, Orthonormalize) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        transform t = sheared;
        t.orthonormalize(axis);
        EXPECT_EQ(t.kind, transform::orthonormal);
        EXPECT_EQ(t.origin, sheared.origin);
        expect_near(t.axis(axis), x::normalize(sheared.axis(axis)));  // the chosen direction is kept
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(x::length(t.axis(i)), 1, 1e-6);
            // The index wraps, so the pairs are x with y, y with z and z with x.
            EXPECT_NEAR(x::dot(t.axis(i), t.axis((i + 1) % 3)), 0, 1e-6);
        }
        // Unit length and right angles would also hold for a mirrored frame; this line rules that
        // out.
        expect_near(x::cross(t.x_axis, t.y_axis), t.z_axis);  // right-handed
    }
    // Axis 2 keeps z and rebuilds y as z cross x.
    transform t = sheared;
    t.orthonormalize(2);
    expect_near(t.y_axis, x::cross(t.z_axis, t.x_axis));

    // Axes of lengths 2, 3 and 0.5 labelled orthonormal: the kind decides, and the numbers are not
    // looked at. The call changes its object in place, hence the temporary copies.
    transform already = scaled;
    already.kind = transform::orthonormal;
    expect_same(transform(already).orthonormalize(0), already);  // kinds 0 and 1 untouched
    expect_same(transform(neutral_junk).orthonormalize(1), neutral_junk);

    transform odd = sheared;
    odd.orthonormalize(7);
    EXPECT_EQ(odd.kind, transform::orthonormal);
    EXPECT_EQ(odd.x_axis, sheared.x_axis);
    EXPECT_EQ(odd.y_axis, sheared.y_axis);
    EXPECT_EQ(odd.z_axis, sheared.z_axis);
}

TEST(Transform, ApplyToBoxIsTheBoxOfTheCorners) {
    vec3 lo(0, 0, 0), hi(1, 2, 3);
    // Both corners are replaced in place. This frame maps (x, y, z) to (1 - y, x + 2, z + 3), so y
    // from 0 to 2 becomes x from 1 down to -1; mapping just the two given corners would leave
    // minimum and maximum swapped there.
    turned.apply_to_box(lo, hi);
    EXPECT_EQ(lo, vec3(-1, 2, 3));
    EXPECT_EQ(hi, vec3(1, 3, 6));

    vec3 bmin(-1, 0.5f, 2), bmax(2, 1.5f, 4);
    vec3 want_min(1e30f, 1e30f, 1e30f), want_max(-1e30f, -1e30f, -1e30f);
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 of the counter choose the upper bound in x, y and z: corner 5 is
        // (bmax.x, bmin.y, bmax.z).
        vec3 p(corner & 1 ? bmax.x : bmin.x, corner & 2 ? bmax.y : bmin.y, corner & 4 ? bmax.z : bmin.z);
        vec3 q = sheared.apply_point(p);
        for (int i = 0; i < 3; ++i) {
            want_min[i] = std::min(want_min[i], q[i]);
            want_max[i] = std::max(want_max[i], q[i]);
        }
    }
    sheared.apply_to_box(bmin, bmax);
    EXPECT_EQ(bmin, want_min);
    EXPECT_EQ(bmax, want_max);
}

TEST(Transform, TextForm) {
    EXPECT_STREQ(transform().to_string().c_str(), "1 0 0 0 0 1 0 0 0 0 1 0 ");

    std::ostringstream out;
    turned.write(out);
    // Three rows of four numbers: each row holds one component of the x, y and z axes, then of the
    // origin. Every number is followed by a blank, the last one too. The kind is not written.
    EXPECT_EQ(out.str(), "0 -1 0 1 1 0 0 2 0 0 1 3 ");

    x::string appended("T=");
    appended << sheared;
    EXPECT_TRUE(appended.equals("T=1 0.25 0 3 0.5 2 1 -2 0 0 1 1 "));

    transform t;
    t.parse("1 0 0 5 0 1 0 6 0 0 1 7");
    // Because the text carries no kind, the result is general even for this plain translation.
    expect_same(t, transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 7}, transform::general));

    std::istringstream in("\n 0 -1 0 1\t1 0 0 2 0 0 1 3");
    // Starting from another frame shows that all twelve numbers and the kind are replaced.
    transform r = scaled;
    r.read(in);
    expect_same(r, transform(turned.x_axis, turned.y_axis, turned.z_axis, turned.origin, transform::general));
}

TEST(Transform, ParseStopsAtTheFirstMissingNumber) {
    struct Case {
        const char* text;
        transform expected;
    };
    // Numbers fill the rows in order, so "2 3" sets x_axis.x and y_axis.x, and the places not
    // reached still hold the identity of the fresh frame. Reading ends at the first thing that is
    // no number: the 4 after "x" or after the unfinished "1e" is never used. "12abc" still yields
    // 12, which lands in origin.x.
    const Case cases[] = {
        {"", transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 3)},
        {"2 3", transform({2, 0, 0}, {3, 1, 0}, {0, 0, 1}, {0, 0, 0}, 3)},
        {"2 3 x 4", transform({2, 0, 0}, {3, 1, 0}, {0, 0, 1}, {0, 0, 0}, 3)},
        {"2 1e 4", transform({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 3)},
        {"+2.5 -.5 1e1 12abc", transform({2.5f, 0, 0}, {-0.5f, 1, 0}, {10, 0, 1}, {12, 0, 0}, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        transform t;
        t.parse(c.text);
        expect_same(t, c.expected);
    }
}

// A locale whose decimal point is a comma, as a desktop may set.
struct comma_point : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(Transform, TextIgnoresTheStreamLocale) {
    const transform half({0.5f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 1);
    std::ostringstream out;
    // The locale takes ownership of the facet, so the new needs no delete.
    out.imbue(std::locale(std::locale::classic(), new comma_point));
    half.write(out);
    EXPECT_EQ(out.str(), "0.5 0 0 0 0 1 0 0 0 0 1 0 ");

    // Under this locale an ordinary stream extraction would stop at the point and read 0 from
    // "0.25".
    std::istringstream in("0.25 0 0 0 0 1 0 0 0 0 1 0");
    in.imbue(std::locale(std::locale::classic(), new comma_point));
    transform t;
    t.read(in);
    EXPECT_EQ(t.x_axis.x, 0.25f);
}

// Euler angles: the frame is Rz(z) Ry(y) Rx(x), and reading it back gives the same
// angles (y within [-pi/2, pi/2], x and z within [-pi, pi]), also at the poles.
TEST(Transform, EulerAnglesRoundTrip) {
    const float pi = 3.14159265f;
    struct Case {
        float x, y, z;
    } cases[] = {{0, 0, 0}, {0.3f, -0.2f, 1.1f}, {-2.5f, 1.2f, -3.0f}, {1.0f, 0, 0}, {0, 0, 2.0f}};
    // The angles stay inside the ranges that reading back can return, as any other triple would
    // come back as an equivalent but different one.
    for (const Case& c : cases) {
        transform f = transform::from_euler_angles(c.x, c.y, c.z);
        EXPECT_EQ(f.kind, transform::orthonormal);
        EXPECT_EQ(f.origin, vec3(0, 0, 0));
        // Against the product of the three plane rotations.
        const transform rx({1, 0, 0}, {0, std::cos(c.x), std::sin(c.x)}, {0, -std::sin(c.x), std::cos(c.x)}, {},
                           transform::orthonormal);
        const transform ry({std::cos(c.y), 0, -std::sin(c.y)}, {0, 1, 0}, {std::sin(c.y), 0, std::cos(c.y)}, {},
                           transform::orthonormal);
        const transform rz({std::cos(c.z), std::sin(c.z), 0}, {-std::sin(c.z), std::cos(c.z), 0}, {0, 0, 1}, {},
                           transform::orthonormal);
        // The right operand is applied first, so the turn about x comes before those about y and
        // z.
        const transform product = transform::compose(rz, transform::compose(ry, rx));
        expect_near(f.x_axis, product.x_axis);
        expect_near(f.y_axis, product.y_axis);
        expect_near(f.z_axis, product.z_axis);
        // 9 lies outside all three ranges, so an angle left unwritten fails the check.
        float x = 9, y = 9, z = 9;
        f.to_euler_angles(x, y, z);
        EXPECT_NEAR(x, c.x, 1e-5f);
        EXPECT_NEAR(y, c.y, 1e-5f);
        EXPECT_NEAR(z, c.z, 1e-5f);
    }
    // The X axis along world z: x is 0 and z takes the whole turn about the axis.
    for (float y : {-pi / 2, pi / 2}) {
        // With the x axis along world z, the turns about x and z share one axis, and only their
        // combination can be recovered. For y = pi / 2 the z read back is 0.7 - 0.4 = 0.3, for -pi
        // / 2 it is 0.7 + 0.4 = 1.1. That is why the rebuilt frames are compared instead of x and
        // z.
        transform f = transform::from_euler_angles(0.4f, y, 0.7f);
        float x = 9, back_y = 9, z = 9;
        f.to_euler_angles(x, back_y, z);
        EXPECT_EQ(x, 0.0f);
        // Near a sine of 1 a rounding error of 1e-7 moves the angle by about 4e-4, hence the wider
        // tolerance.
        EXPECT_NEAR(back_y, y, 1e-3f);
        transform again = transform::from_euler_angles(x, back_y, z);
        expect_near(again.x_axis, f.x_axis, 1e-3f);
        expect_near(again.y_axis, f.y_axis, 1e-3f);
        expect_near(again.z_axis, f.z_axis, 1e-3f);
    }
}

}  // namespace

