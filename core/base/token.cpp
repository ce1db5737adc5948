#include "core/base/token.h"

#include <cstring>
#include <istream>

#include "core/base/xarray.h"

namespace x {

namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Skips blanks; false when the stream ended or failed first, else c holds the
// first non-blank character (consumed).
bool skip_blanks(std::istream& in, char& c) {
    while (in.get(c)) {
        if (!is_blank(c)) return true;
    }
    return false;
}

// Stores characters until the stream ends or fails or the stop character is read.
void read_until(std::istream& in, array<char>& token, char stop) {
    char c;
    while (in.get(c) && c != stop) token.push_back(c);
}

void read_word(std::istream& in, array<char>& token) {
    char c;
    if (!skip_blanks(in, c)) return;
    token.push_back(c);
    while (in.get(c) && !is_blank(c)) token.push_back(c);
}

void read_quoted(std::istream& in, array<char>& token) {
    char c;
    if (!skip_blanks(in, c)) return;
    if (c != '"' && c != '\'') {
        in.putback(c);
        return;
    }
    read_until(in, token, c);
}

// out receives a fresh owned buffer; a borrowed buffer is left to its owner.
void store(string& out, const array<char>& token) {
    std::size_t n = token.size();
    if (n == 0) {
        out.reallocate(0);
        return;
    }
    char* buffer = out.reallocate(n + 1);
    std::memcpy(buffer, token.data(), n);
    buffer[n] = 0;
}

}  // namespace

char read_token(std::istream& in, string& out, ReadMode mode) {
    array<char> token;
    if (!in.good()) {
        store(out, token);
        return mode;
    }
    if (mode == '$') {
        char c;
        if (skip_blanks(in, c)) in.putback(c);
        else c = ' ';
        return read_token(in, out, c == '"' || c == '\'' ? c : ' ');
    }
    token.allocate(30);
    switch (mode) {
    case 0:
    case '\n':
        read_until(in, token, mode);
        break;
    case ' ':
        read_word(in, token);
        break;
    case '"':
    case '\'':
        read_quoted(in, token);
        break;
    default:
        break;
    }
    store(out, token);
    return mode;
}

}  // namespace x
