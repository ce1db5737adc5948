/*
 * Turns parameter values into a type name plus a text and back. Reading picks its branch by the
 * type name and scans the characters with small local scanners or the x:: number functions;
 * writing switches on the type the value itself carries. Point and index lists take a separate
 * pair of functions, because a list value is only a pointer: its numbers live in the caller's
 * ListValues, which must outlive the value. The check for non-finite numbers stands apart, and the
 * parsers do not call it, so a caller that refuses such numbers has to ask for it.
 */
#include "engine/system/typed_value.h"

#include "core/math/matrix.h"
#include "core/base/number_text.h"
#include "core/math/transform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Oxel {

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. No
// locale is consulted.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A signed 32-bit integer as a stream extracts one: blanks, a sign, digits; the
// rest of the text is ignored.
bool scan_integer(const char* p, const char* end, std::int32_t& value) {
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    // Either sign is consumed, but only one: "+-5" fails at the digit test below.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return false;
    std::int64_t n = 0;
    // The limit applies to the magnitude, so 2147483648 passes only after a minus sign.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Testing after each digit keeps n small enough that the 64-bit product above cannot
        // overflow, however long the digit run is.
        if (n > limit) return false;
    }
    value = static_cast<std::int32_t>(negative ? -n : n);
    return true;
}

// Rows of floats: the first line's values fix the column count, the rest of the
// text fills whole rows; values past the last whole row are dropped.
x::matrix parse_matrix(const char* p, const char* end) {
    std::vector<float> values;
    const char* line_end = end;
    bool last_beyond_line = false;
    for (;;) {
        // The scan moves p past the number, so its first character is kept to tell which line the
        // number began on.
        const char* start = p;
        while (start < end && is_space(*start)) ++start;
        float v;
        if (!x::scan_real(p, end, v)) break;
        if (values.empty()) {
            // The search starts at the first number, not at the start of the text, so blank lines
            // before it do not count as the first row.
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
            line_end = lf ? lf + 1 : end;
        }
        values.push_back(v);
        if (p >= end) break;
        // The column count is known only once a number from the next line has been read. For "1
        // 2\n3 4\n", line_end is 4; reading 3 starts at 4 and ends at 5, so three values are held
        // and one belongs to the second row.
        if (p > line_end) {
            last_beyond_line = start >= line_end;
            break;
        }
    }
    if (values.empty()) return x::matrix();
    // Never 0: the first value always starts before line_end, so a value beyond the line is at
    // least the second. The division below relies on this.
    std::size_t columns = values.size() - (last_beyond_line ? 1 : 0);
    float v;
    while (x::scan_real(p, end, v)) values.push_back(v);
    // Integer division drops an incomplete row: 7 values in 3 columns give 2 rows, and the seventh
    // is left out.
    std::size_t rows = values.size() / columns;
    x::matrix m(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(columns));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) m.at(r, c) = values[r * columns + c];
    return m;
}

}  // namespace

bool ParseTypedValue(const x::string& type, const x::string& text, x::any& value) {
    const char* p = text.c_str();
    const char* end = p + std::strlen(p);
    // Both types share the integer scan, which stops at the first non-digit: a Boolean "2" is
    // true, while "0.5" reads as 0 and is false.
    if (type == "Boolean" || type == "Integer") {
        std::int32_t n;
        if (!scan_integer(p, end, n)) return false;
        if (type == "Boolean")
            value = n != 0;
        else
            value = static_cast<int>(n);
        return true;
    }
    if (type == "Real") {
        float f;
        if (!x::scan_real(p, end, f)) return false;
        value = f;
        return true;
    }
    // From here down a known type name returns true whatever its text holds; a Matrix text without
    // a readable number gives an empty matrix.
    if (type == "String") {
        value = x::any(x::string(text.c_str()));
        return true;
    }
    if (type == "Matrix") {
        value = parse_matrix(p, end);
        return true;
    }
    if (type == "File") {
        value = x::any::file(x::string(text.c_str()));
        return true;
    }
    if (type == "Transform") {
        x::transform t;
        t.parse(text);
        value = t;
        return true;
    }
    if (type == "RGB") {
        // A component that cannot be read stays 0, and so do the ones after it.
        float c[3] = {0, 0, 0};
        for (float& component : c)
            if (!x::scan_real(p, end, component)) break;
        value = x::rgb_triple{c[0], c[1], c[2]};
        return true;
    }
    // The list type names end here too; ParseListValue handles those.
    return false;
}

bool HoldsNonFiniteNumber(const x::string& type, const x::string& text) {
    // "Triangle Index List" is absent: its scanner accepts digits only, so a word such as "nan"
    // already fails there.
    static const char* const number_types[] = {"Boolean", "Integer",      "Real",        "Matrix",
                                               "Transform", "RGB", "Point2D List", "Point3D List"};
    bool numbers = false;
    for (const char* t : number_types) numbers = numbers || type == t;
    if (!numbers) return false;
    const char* p = text.c_str();
    const char* end = p + text.length();
    while (p < end) {
        while (p < end && is_space(*p)) ++p;
        const char* word = p;
        while (p < end && !is_space(*p)) ++p;
        // Trailing blanks leave an empty word at the end of the text, which is not tested.
        if (word < p && x::names_non_finite(word, p)) return true;
    }
    return false;
}

bool FormatTypedValue(const x::any& value, x::string& type, x::string& text) {
    // Cleared before the switch, so the default branch returns an empty text and the matrix branch
    // can append to it.
    text = x::string();
    switch (value.get_type()) {
    case x::value_type::boolean:
        type = "Boolean";
        text = value.get_bool() ? "1" : "0";
        return true;
    case x::value_type::integer:
        type = "Integer";
        text = x::int_to_string(value.get_integer());
        return true;
    case x::value_type::real:
        type = "Real";
        text = x::float_to_string(value.get_real());
        return true;
    case x::value_type::string:
        type = "String";
        text = x::string(value.get_string().c_str());
        return true;
    case x::value_type::matrix:
        type = "Matrix";
        text << value.get_matrix();
        return true;
    case x::value_type::file:
        type = "File";
        text = x::string(value.get_file().c_str());
        return true;
    case x::value_type::transform:
        type = "Transform";
        text = value.get_transform().to_string();
        return true;
    case x::value_type::rgb: {
        const x::rgb_triple& c = value.get_rgb();
        type = "RGB";
        text = x::float_to_string(c.red) + " " + x::float_to_string(c.green) + " " + x::float_to_string(c.blue);
        return true;
    }
    // List pointers also land here, since the pointer type does not say which list it leads to;
    // FormatListValue is told the kind.
    default:
        return false;
    }
}

namespace {

// Every number of the text, or false when something else stands between them.
bool scan_all_floats(const x::string& text, x::array<float>& out) {
    const char* p = text.c_str();
    const char* end = p + text.length();
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        // The only successful exit, reached at once for empty or blank text, which therefore gives
        // an empty list.
        if (p == end) return true;
        float f = 0;
        if (!x::scan_float(p, end, f)) return false;
        out.push_back(f);
    }
}

void append_number(x::string& text, float f) {
    char buffer[32];
    // The writer returns the end of its output, and the terminator is stored there before the
    // buffer is used as a string.
    char* end = x::write_float_text(buffer, f);
    *end = 0;
    // A blank goes only between numbers, so the caller must start with an empty text.
    text = text.length() ? text + " " + buffer : x::string(buffer);
}

// Every whole number of the text, or false when something else stands between them
// or one does not fit 32 bits.
bool scan_all_indices(const x::string& text, x::array<std::uint32_t>& out) {
    const char* p = text.c_str();
    const char* end = p + text.length();
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) return true;
        // Signs are refused as well, so "-1" fails.
        if (*p < '0' || *p > '9') return false;
        std::uint64_t n = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if ((n = n * 10 + static_cast<std::uint64_t>(*p - '0')) > 0xFFFFFFFFu) return false;
        // Digits must run up to a blank or the end: "1.5" and "12a" are refused rather than cut
        // short.
        if (p < end && !is_space(*p)) return false;
        out.push_back(static_cast<std::uint32_t>(n));
    }
}

}  // namespace

bool ParseListValue(const x::string& type, const x::string& text, ListValues& lists, x::any& value) {
    x::array<float> numbers;
    std::int32_t kind = x::value_type_code(type.c_str());
    if (kind == x::value_type::triangle_index_list) {
        // Scanned into a local array, so a bad text leaves the caller's list as it was.
        x::array<std::uint32_t> indices;
        if (!scan_all_indices(text, indices)) return false;
        lists.indices = indices;
        // The value points into `lists`: parsing another list of this kind into the same object
        // changes what earlier values show.
        value = x::any::pointer(&lists.indices);
        return true;
    }
    if (kind != x::value_type::point2d_list && kind != x::value_type::point3d_list) return false;
    if (!scan_all_floats(text, numbers)) return false;
    std::size_t n = numbers.size();
    if (kind == x::value_type::point2d_list) {
        // Tested before the list is replaced, so an incomplete point leaves it unchanged. "1 2 3
        // 4" gives n = 4 and the points (1, 2) and (3, 4).
        if (n % 2) return false;
        lists.points2d = x::array<x::vec2>(n / 2, 0);
        for (std::size_t i = 0; i < n / 2; ++i) lists.points2d[i] = x::vec2(numbers[2 * i], numbers[2 * i + 1]);
        value = x::any::pointer(&lists.points2d);
    } else if (kind == x::value_type::point3d_list) {
        if (n % 3) return false;
        lists.points3d = x::array<x::vec3>(n / 3, 0);
        for (std::size_t i = 0; i < n / 3; ++i)
            lists.points3d[i] = x::vec3(numbers[3 * i], numbers[3 * i + 1], numbers[3 * i + 2]);
        value = x::any::pointer(&lists.points3d);
    }
    return true;
}

bool FormatListValue(int kind, const x::any& value, x::string& text) {
    // The pointer carries no element type; the casts below trust `kind`, which must match the list
    // the value was made from.
    if (value.get_type() != x::value_type::pointer || !value.get_pointer()) return false;
    text = x::string();
    if (kind == x::value_type::point2d_list) {
        for (const x::vec2& p : *static_cast<const x::array<x::vec2>*>(value.get_pointer())) {
            append_number(text, p.x);
            append_number(text, p.y);
        }
    } else if (kind == x::value_type::point3d_list) {
        for (const x::vec3& p : *static_cast<const x::array<x::vec3>*>(value.get_pointer())) {
            append_number(text, p.x);
            append_number(text, p.y);
            append_number(text, p.z);
        }
    } else if (kind == x::value_type::triangle_index_list) {
        // Ten digits at most plus the terminator fit.
        char buffer[16];
        for (std::uint32_t i : *static_cast<const x::array<std::uint32_t>*>(value.get_pointer())) {
            std::snprintf(buffer, sizeof buffer, "%u", i);
            text = text.length() ? text + " " + buffer : x::string(buffer);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace Oxel
