// x::read_token: the one tokeniser of the engine's text input (scripts, kernel
// commands, scene readers, language files).
#pragma once

#include <iosfwd>

#include "core/base/xstring.h"

namespace x {

// How read_token reads:
//   0      everything up to the end of the stream or a NUL (consumed)
//   '\n'   one line; the newline is consumed, a carriage return before it is kept
//   ' '    one word: blanks skipped, then up to the next blank (consumed)
//   '"' '\'' a text in double or single quotes, whichever comes first after the
//          blanks; the closing quote is consumed; nothing when no quote comes next
//   '$'    a quoted text when the next non-blank is a quote, else one word
//   other  nothing is read
// Blanks are tab, newline, carriage return and space.
using ReadMode = char;

// Replaces out by the next token of in and returns the mode used: for '$' the quote
// character or ' ', for every other mode the mode passed in. Never fails: a stream
// that ends early gives what was read, a stream already at its end an empty token.
// A token that reaches `limit` characters stops there with the stream's failbit set,
// so that input from outside cannot make it grow without bound.
char read_token(std::istream& in, string& out, ReadMode mode, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace x
