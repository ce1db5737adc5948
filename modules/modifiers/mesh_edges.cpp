// The mesh-edge helpers of the bevel and edge modifiers (see mesh_edges.h).
#include "modules/modifiers/mesh_edges.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Oxel::mesh_edges {

x::TriangularIndexedMesh* MeshOf(x::ShadingRecord& hit) {
    // Only the indexed mesh answers 18.
    if (!hit.geometry || hit.geometry->type_number() != 18) return nullptr;
    auto* mesh = static_cast<x::TriangularIndexedMesh*>(hit.geometry);
    if (hit.piece < 0 || static_cast<std::uint32_t>(hit.piece) >= mesh->face_count()) return nullptr;
    mesh->ensure_edges();
    // A table that could not be built is empty.
    if (mesh->face_edges.size() != mesh->indices.size()) return nullptr;
    return mesh;
}

x::vec3 ModelPoint(x::ShadingRecord& hit) {
    if (!hit.local_point_valid) hit.local_point = hit.model_frame.inverse_point(hit.shading_frame.origin);
    return hit.local_point;
}

float CosineLimit(float degrees) {
    return static_cast<float>(std::cos(static_cast<double>(degrees) * 3.14159265358979323846 / 180.0));
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of a text, read within its bounds.
float leading_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !(is_digit(s[i]) || s[i] == '.')) return 0;
    double value = 0;
    auto read = std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
    if (read.ec != std::errc()) return 0;
    return static_cast<float>(negative ? -value : value);
}

}  // namespace

float AngleValue(const x::any& value) {
    if (value.get_type() == x::value_type::string) return leading_number(value.get_string().view());
    return value.get_real();
}

ValueList AngleChoices() {
    ValueList choices;
    for (unsigned degrees = 0; degrees <= 90; degrees += 5) {
        char text[8];
        std::snprintf(text, sizeof text, "%u", degrees);
        choices.push_back(x::any(text));
    }
    return choices;
}

}  // namespace Oxel::mesh_edges
