// x::matrix: the float matrix of "Matrix" parameter values.
//
// Storage as in x::array (a header of capacity * 2 with bit 0 set when borrowed, and the
// float data), then rows, columns and a row gap: extra floats stored after each row, so
// that element (i, j) is data[j + i * (columns + gap)].
#pragma once

#include "core/base/xstring.h"

#include <cstddef>
#include <cstdint>

namespace x {

class matrix {
public:
    matrix() noexcept = default;
    // Owned storage of rows * (columns + gap) zeros.
    matrix(std::uint32_t rows, std::uint32_t columns, std::uint32_t gap = 0);
    // A view over capacity floats that belong to someone else; never freed.
    static matrix borrow(float* data, std::size_t capacity, std::uint32_t rows, std::uint32_t columns,
                         std::uint32_t gap = 0) noexcept;
    // Owned copy of the whole storage; a borrowed storage stays shared.
    matrix(const matrix& other);
    // Same rule, reusing an owned storage of the same capacity; a borrowed destination is
    // overwritten in place (as much as it holds) and stays borrowed.
    matrix& operator=(const matrix& other);
    ~matrix() { release(); }

    std::uint32_t rows() const noexcept { return rows_; }
    std::uint32_t columns() const noexcept { return columns_; }
    std::uint32_t gap() const noexcept { return gap_; }
    std::size_t stride() const noexcept { return std::size_t(columns_) + gap_; }
    // Number of floats the storage holds.
    std::size_t capacity() const noexcept { return header_ >> 1; }
    bool is_borrowed() const noexcept { return header_ & 1u; }
    std::size_t header() const noexcept { return header_; }
    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    // Rows whose elements all lie inside the storage (a view may hold fewer than rows).
    std::uint32_t readable_rows() const noexcept {
        if (columns_ == 0) return rows_;
        if (capacity() < columns_) return 0;
        std::size_t held = (capacity() - columns_) / stride() + 1;
        return held < rows_ ? static_cast<std::uint32_t>(held) : rows_;
    }
    float& at(std::size_t row, std::size_t column) noexcept { return data_[column + row * stride()]; }
    float at(std::size_t row, std::size_t column) const noexcept { return data_[column + row * stride()]; }

    // Solves a m = b in place by Gaussian elimination with partial pivoting (the
    // first of equal pivots wins): m is left in b, a is destroyed. False when a is
    // not square with as many rows as b, when either does not hold all its rows,
    // or when a column has no pivot other than 0 (a singular system; b is then
    // partly reduced). A b without columns succeeds and changes nothing.
    static bool solve(matrix& a, matrix& b) noexcept;

private:
    void release() noexcept {
        if (!is_borrowed()) delete[] data_;
    }

    std::size_t header_ = 0;
    float* data_ = nullptr;
    std::uint32_t rows_ = 0, columns_ = 0, gap_ = 0;
};

// Appends each row's values, each followed by one blank, then a newline per row; a
// matrix without columns appends nothing.
string& operator<<(string& s, const matrix& m);

}  // namespace x
