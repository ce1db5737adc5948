// Tokens: the one tokeniser of every text format, in every reading mode, over one
// stream. The first bytes choose the modes in turn, the rest is the text.
#include "core/base/token.h"
#include "fuzz_input.h"

#include <sstream>
#include <string>

namespace {

const char modes[] = {0, '\n', ' ', '"', '\'', '$'};

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whether a token read in the mode may hold the text: no NUL up to a NUL, no line
// feed in a line, no blank in a word, and in a quoted text (which either quote opens)
// not the quote that opened it, so never both kinds.
bool may_hold(char mode, std::string_view token) {
    switch (mode) {
    case 0: return token.find('\0') == std::string_view::npos;
    case '\n': return token.find('\n') == std::string_view::npos;
    case ' ':
        for (char c : token)
            if (is_blank(c)) return false;
        return true;
    default: return token.find('"') == std::string_view::npos || token.find('\'') == std::string_view::npos;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    char order[8];
    for (char& m : order) m = modes[input.byte() % sizeof modes];
    std::string_view text = input.rest();
    std::istringstream in{std::string(text)};
    std::size_t taken = 0;
    // Every call reads at least one character or finds the stream ended, except a
    // quoted read that meets no quote: the bound covers both.
    for (std::size_t i = 0; in.good() && i < 2 * text.size() + 4; ++i) {
        char mode = order[i % 8];
        x::string token;
        char used = x::read_token(in, token, mode);
        if (mode == '$')
            FUZZ_CHECK(used == ' ' || used == '"' || used == '\'');
        else
            FUZZ_CHECK(used == mode);
        std::string_view t = token.view();
        FUZZ_CHECK(may_hold(used, t));
        taken += t.size();
        FUZZ_CHECK(taken <= text.size());
    }
    return 0;
}
