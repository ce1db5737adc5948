// Number texts: the float reader of the text formats (from memory and from a
// stream, which must agree), its writer, and the scanf-style integer readers of
// command texts.
#include "core/base/number_text.h"
#include "engine/system/text_scan.h"
#include "fuzz_input.h"

#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    std::string_view literal = input.bytes(8);
    std::string_view text = input.rest();

    float from_memory = -1.0f;
    const char* p = text.data();
    bool scanned = x::scan_float(p, text.data() + text.size(), from_memory);
    FUZZ_CHECK(p >= text.data() && p <= text.data() + text.size());

    float from_stream = -1.0f;
    std::istringstream in{std::string(text)};
    bool extracted = x::extract_float(in, from_stream);
    FUZZ_CHECK(scanned == extracted);
    FUZZ_CHECK(std::memcmp(&from_memory, &from_stream, sizeof(float)) == 0);
    if (scanned) {
        // The written text reads back to a value that writes the same text.
        char first[32], second[32];
        *x::write_float_text(first, from_memory) = 0;
        FUZZ_CHECK(std::strlen(first) <= 16);
        const char* q = first;
        float again = 0;
        FUZZ_CHECK(x::scan_float(q, first + std::strlen(first), again));
        *x::write_float_text(second, again) = 0;
        FUZZ_CHECK(std::strcmp(first, second) == 0);
    }

    std::string_view rest = text;
    std::uint32_t u = 0;
    if (Oxel::ScanUnsigned(rest, u)) FUZZ_CHECK(rest.size() < text.size());
    rest = text;
    std::int32_t i = 0;
    if (Oxel::ScanInt(rest, i)) FUZZ_CHECK(rest.size() < text.size());
    rest = text;
    if (!Oxel::ScanLiteral(rest, literal)) FUZZ_CHECK(rest.size() == text.size());
    return 0;
}
