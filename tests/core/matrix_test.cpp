// x::matrix::solve: Gaussian elimination with partial pivoting, checked by putting
// the solution back into the system.
#include "core/math/matrix.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

x::matrix filled(std::uint32_t rows, std::uint32_t columns, std::initializer_list<float> values,
                 std::uint32_t gap = 0) {
    x::matrix m(rows, columns, gap);
    auto v = values.begin();
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) m.at(r, c) = *v++;
    return m;
}

TEST(MatrixSolve, SolutionsSatisfyTheSystem) {
    struct Case {
        const char* name;
        std::uint32_t n, columns;
        std::initializer_list<float> a, b;
    } cases[] = {
        {"diagonal", 2, 1, {2, 0, 0, 4}, {1, 2}},
        // A zero on the diagonal needs the row swap.
        {"pivot below", 3, 2, {0, 1, 2, 1, 0, 1, 2, 1, 0}, {1, 2, 3, 4, 5, 6}},
        // The spline system of five nodes with natural ends.
        {"tridiagonal", 5, 1,
         {2 / 3.f, 1 / 3.f, 0, 0, 0, 1 / 3.f, 4 / 3.f, 1 / 3.f, 0, 0, 0, 1 / 3.f, 4 / 3.f, 1 / 3.f, 0, 0, 0, 1 / 3.f,
          4 / 3.f, 1 / 3.f, 0, 0, 0, 1 / 3.f, 2 / 3.f},
         {1, 0, -2, 5, 1}},
    };
    for (const Case& c : cases) {
        const x::matrix a0 = filled(c.n, c.n, c.a), b0 = filled(c.n, c.columns, c.b);
        x::matrix a = a0, m = filled(c.n, c.columns, c.b, 3);  // a row gap in the solution
        ASSERT_TRUE(x::matrix::solve(a, m)) << c.name;
        for (std::uint32_t r = 0; r < c.n; ++r)
            for (std::uint32_t k = 0; k < c.columns; ++k) {
                float sum = 0;
                for (std::uint32_t j = 0; j < c.n; ++j) sum += a0.at(r, j) * m.at(j, k);
                EXPECT_NEAR(sum, b0.at(r, k), 1e-5f) << c.name << " row " << r;
            }
    }
}

TEST(MatrixSolve, RefusesSingularAndMismatchedSystems) {
    x::matrix singular = filled(2, 2, {1, 2, 2, 4}), b = filled(2, 1, {1, 1});
    EXPECT_FALSE(x::matrix::solve(singular, b));
    x::matrix not_square = filled(2, 3, {1, 0, 0, 0, 1, 0}), b2 = filled(2, 1, {1, 1});
    EXPECT_FALSE(x::matrix::solve(not_square, b2));
    x::matrix a = filled(2, 2, {1, 0, 0, 1}), short_b = filled(3, 1, {1, 1, 1});
    EXPECT_FALSE(x::matrix::solve(a, short_b));
    // Nothing to solve for: unchanged, and true even for a singular a.
    x::matrix zero = filled(2, 2, {0, 0, 0, 0}), empty(2, 0);
    EXPECT_TRUE(x::matrix::solve(zero, empty));
    EXPECT_EQ(zero.at(0, 0), 0.0f);
}

}  // namespace
