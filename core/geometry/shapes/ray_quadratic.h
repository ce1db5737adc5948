// The roots of a t^2 + b t + c = 0 as the quadric kinds find a ray's crossings: the
// stable formula when the discriminant is clearly positive, one double root (listed
// twice) when it is within a tolerance of 0, the linear root when a is 0.
#pragma once

#include <cfloat>
#include <cmath>

namespace x {

// Writes 0 to 2 roots in the order the formula gives them; answers their count. The
// discriminant b^2 - 4ac is given, for a caller that can take it better conditioned
// than from b, a and c (it is not read when a is 0).
inline int ray_quadratic_roots(float a, float b, float c, float D, float* t) {
    if (a != 0) {
        if (D >= FLT_MIN) {
            const float q = -0.5f * (b + (b >= 0 ? 1.0f : -1.0f) * std::sqrt(D));
            t[0] = q / a;
            t[1] = c / q;
            return 2;
        }
        if (D >= -(std::fabs(a) * 1e-6f)) {
            // Tangent within the tolerance: one double root, listed twice.
            t[0] = t[1] = -0.5f * b / a;
            return 2;
        }
        return 0;
    }
    if (b != 0) {
        t[0] = -c / b;
        return 1;
    }
    return 0;
}

inline int ray_quadratic_roots(float a, float b, float c, float* t) {
    return ray_quadratic_roots(a, b, c, a != 0 ? b * b - 4 * a * c : 0.0f, t);
}

}  // namespace x
