/*
 * Stores a float matrix as rows of columns plus gap floats, in memory it either owns or borrows,
 * and prints and solves with it. header_ carries both facts: twice the capacity, with the lowest
 * bit set for borrowed storage. Copying and assignment branch on that bit, because owned floats
 * are duplicated while borrowed ones are shared.
 */
#include "core/math/matrix.h"

#include "core/base/number_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace x {

matrix::matrix(std::uint32_t rows, std::uint32_t columns, std::uint32_t gap)
    : rows_(rows), columns_(columns), gap_(gap) {
    // Widened before the arithmetic so that a 64-bit size_t does not wrap at 32 bits. Three rows
    // of 4 columns with gap 2 need 18 floats, giving header_ 36.
    std::size_t n = std::size_t(rows) * (std::size_t(columns) + gap);
    header_ = n * 2;
    data_ = n ? new float[n]() : nullptr;
}

matrix matrix::borrow(float* data, std::size_t capacity, std::uint32_t rows, std::uint32_t columns,
                      std::uint32_t gap) noexcept {
    matrix m;
    // A capacity of 18 becomes 37, the odd value marking the buffer as the caller's; it must
    // outlive this matrix and its copies.
    m.header_ = capacity * 2 | 1u;
    m.data_ = data;
    m.rows_ = rows;
    m.columns_ = columns;
    m.gap_ = gap;
    return m;
}

matrix::matrix(const matrix& other)
    : header_(other.header_), data_(other.data_), rows_(other.rows_), columns_(other.columns_), gap_(other.gap_) {
    if (other.is_borrowed()) return;
    std::size_t n = other.capacity();
    data_ = n ? new float[n] : nullptr;
    if (n) std::copy(other.data_, other.data_ + n, data_);
}

matrix& matrix::operator=(const matrix& other) {
    if (this == &other) return *this;
    // A borrowing matrix keeps its buffer and writes through to the lender's floats, as many as
    // both sides hold. The shape is still taken whole below, so loops over rows need
    // readable_rows.
    if (is_borrowed()) {
        std::size_t n = std::min(capacity(), other.capacity());
        if (n) std::copy(other.data_, other.data_ + n, data_);
    } else if (other.is_borrowed()) {
        release();
        header_ = other.header_;
        data_ = other.data_;
    } else if (capacity() == other.capacity()) {
        if (capacity()) std::copy(other.data_, other.data_ + capacity(), data_);
    } else {
        std::size_t n = other.capacity();
        // Allocated before the old storage is released, so a failed allocation leaves the matrix
        // unchanged.
        float* fresh = n ? new float[n] : nullptr;
        if (n) std::copy(other.data_, other.data_ + n, fresh);
        release();
        header_ = n * 2;
        data_ = fresh;
    }
    rows_ = other.rows_;
    columns_ = other.columns_;
    gap_ = other.gap_;
    return *this;
}

string& operator<<(string& s, const matrix& m) {
    if (m.columns() == 0 || m.rows() == 0) return s;
    std::string text;
    char number[16];
    for (std::uint32_t i = 0, n = m.readable_rows(); i < n; ++i) {
        for (std::uint32_t j = 0; j < m.columns(); ++j) {
            text.append(number, write_float_text(number, m.at(i, j)));
            text.push_back(' ');
        }
        text.push_back('\n');
    }
    return s << text.c_str();
}

// Gaussian elimination with row pivoting, in place: b's columns become the solutions and a is
// overwritten. For rows (1 2), (4 4) and b = (5, 12), the rows swap, factor 0.25 leaves 1 and 2 in
// the second row, and b ends as (1, 2).
bool matrix::solve(matrix& a, matrix& b) noexcept {
    const std::uint32_t n = a.rows_;
    if (a.columns_ != n || b.rows_ != n) return false;
    if (b.columns_ == 0) return true;
    if (a.readable_rows() != n || b.readable_rows() != n) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t pivot = i;
        float largest = std::fabs(a.at(i, i));
        for (std::uint32_t r = i + 1; r < n; ++r) {
            if (std::fabs(a.at(r, i)) > largest) {
                largest = std::fabs(a.at(r, i));
                pivot = r;
            }
        }
        // The self-comparison catches a NaN on the diagonal; only an exact zero counts as
        // singular.
        if (largest == 0 || largest != largest) return false;
        if (pivot != i) {
            for (std::uint32_t c = i; c < n; ++c) std::swap(a.at(i, c), a.at(pivot, c));
            for (std::uint32_t c = 0; c < b.columns_; ++c) std::swap(b.at(i, c), b.at(pivot, c));
        }
        for (std::uint32_t r = i + 1; r < n; ++r) {
            const float factor = a.at(r, i) / a.at(i, i);
            // The entry below the pivot is not cleared, as the back substitution reads only the
            // diagonal and above.
            for (std::uint32_t c = i + 1; c < n; ++c) a.at(r, c) -= factor * a.at(i, c);
            for (std::uint32_t c = 0; c < b.columns_; ++c) b.at(r, c) -= factor * b.at(i, c);
        }
    }
    for (std::uint32_t i = n; i-- > 0;) {
        for (std::uint32_t c = 0; c < b.columns_; ++c) {
            b.at(i, c) /= a.at(i, i);
            for (std::uint32_t r = 0; r < i; ++r) b.at(r, c) -= a.at(r, i) * b.at(i, c);
        }
    }
    return true;
}

}  // namespace x
