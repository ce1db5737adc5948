// Transform texts (placements in scene files and `set` values): the text read from
// memory and from a stream must agree and write back stably; then the frame goes
// through the operations that placements, instances and cameras use, with a point
// and a box from the input.
#include "core/math/transform.h"
#include "fuzz_input.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

namespace {

bool same_bits(const x::transform& a, const x::transform& b) {
    for (int i = 0; i < 3; ++i)
        if (std::memcmp(&a.axis(i), &b.axis(i), sizeof(x::vec3)) != 0) return false;
    return std::memcmp(&a.origin, &b.origin, sizeof(x::vec3)) == 0 && a.kind == b.kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const int axis = input.byte() % 3;
    const int kind = input.byte() % 4;
    x::vec3 point(input.any_float(), input.any_float(), input.any_float());
    x::vec3 low(input.small_float(), input.small_float(), input.small_float());
    x::vec3 high = low + x::vec3(input.small_float(), input.small_float(), input.small_float());
    x::string text = fuzz::recorded(input.rest());

    x::transform parsed, read;
    parsed.parse(text);
    std::istringstream in{std::string(text.c_str())};
    read.read(in);
    FUZZ_CHECK(same_bits(parsed, read));

    x::string written = parsed.to_string();
    FUZZ_CHECK(fuzz::is_plain(written));
    x::transform again;
    again.parse(written);
    FUZZ_CHECK(again.to_string() == written);

    parsed.kind = kind;
    x::transform inverse = parsed.inverse();
    x::transform both = x::transform::compose(parsed, inverse);
    FUZZ_CHECK(both.kind == std::max(parsed.kind, inverse.kind) || parsed.kind == 0 || inverse.kind == 0);
    x::vec3 solved;
    parsed.solve(point, solved);
    parsed.inverse_point(point);
    parsed.inverse_vector(point);
    parsed.apply_to_box(low, high);
    x::transform orthonormal = parsed;
    orthonormal.orthonormalize(axis);
    x::transform::frame_from_normal(point, parsed.apply_vector(point));
    return 0;
}
