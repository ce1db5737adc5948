// Typed value texts: a type name and a value text as scene files and the script's
// `set` give them. A value that was read writes a text of its own type, and that text
// reads back to a value that writes it again unchanged.
#include "engine/system/typed_value.h"
#include "fuzz_input.h"

namespace {

const char* const type_names[] = {"Boolean", "Integer", "Real", "String", "Matrix", "File", "Transform", "RGB"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    std::uint8_t choice = input.byte();
    x::string type = choice < 8 * 30 ? x::string(type_names[choice % 8]) : fuzz::recorded(input.bytes(12));
    x::string text = fuzz::recorded(input.rest());

    x::any value;
    if (!Oxel::ParseTypedValue(type, text, value)) return 0;
    x::string written_type, written;
    FUZZ_CHECK(Oxel::FormatTypedValue(value, written_type, written));
    FUZZ_CHECK(written_type == type);
    FUZZ_CHECK(fuzz::is_plain(written));

    x::any again;
    FUZZ_CHECK(Oxel::ParseTypedValue(written_type, written, again));
    x::string again_type, rewritten;
    FUZZ_CHECK(Oxel::FormatTypedValue(again, again_type, rewritten));
    FUZZ_CHECK(again_type == type);
    FUZZ_CHECK(rewritten == written);
    return 0;
}
