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

// Appends c unless the token is full, which fails the stream instead.
bool keep(std::istream& in, array<char>& token, char c, std::size_t limit) {
    if (token.size() >= limit) {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    token.push_back(c);
    return true;
}

// Stores characters until the stream ends or fails or the stop character is read.
void read_until(std::istream& in, array<char>& token, char stop, std::size_t limit) {
    char c;
    while (in.get(c) && c != stop && keep(in, token, c, limit)) {
    }
}

void read_word(std::istream& in, array<char>& token, std::size_t limit) {
    char c;
    if (!skip_blanks(in, c) || !keep(in, token, c, limit)) return;
    while (in.get(c) && !is_blank(c) && keep(in, token, c, limit)) {
    }
}

void read_quoted(std::istream& in, array<char>& token, std::size_t limit) {
    char c;
    if (!skip_blanks(in, c)) return;
    if (c != '"' && c != '\'') {
        in.putback(c);
        return;
    }
    read_until(in, token, c, limit);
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

char read_token(std::istream& in, string& out, ReadMode mode, std::size_t limit) {
    array<char> token;
    if (!in.good()) {
        store(out, token);
        return mode;
    }
    if (mode == '$') {
        char c;
        if (skip_blanks(in, c)) in.putback(c);
        else c = ' ';
        return read_token(in, out, c == '"' || c == '\'' ? c : ' ', limit);
    }
    token.allocate(30);
    switch (mode) {
    case 0:
    case '\n':
        read_until(in, token, mode, limit);
        break;
    case ' ':
        read_word(in, token, limit);
        break;
    case '"':
    case '\'':
        read_quoted(in, token, limit);
        break;
    default:
        break;
    }
    store(out, token);
    return mode;
}

}  // namespace x
