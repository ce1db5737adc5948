/*
 * Runs x::read_token over in-memory streams, where a mode character chooses how the text is cut: 0
 * takes the whole stream, a newline takes a line, a blank a word, a quote a quoted text and '$'
 * picks word or quoted text by the first non-blank character. A large table checks the token, the
 * returned character and the text left behind for a single call. The later tests cover calls in
 * sequence, streams already flagged, long tokens, the length limit and a target string that
 * borrows its characters.
 */
#include "core/base/token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Drains the stream, so it must be the last check on it. The iterators work on the stream buffer
// and skip no blanks, so a separator that was wrongly kept or eaten shows up.
std::string rest_of(std::istream& in) {
    in.clear();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReadToken, OneCallPerMode) {
    struct Case {
        // A std::string with an explicit length can carry a zero byte; the second case needs that,
        // since mode 0 stops there and eats it.
        std::string input;
        char mode;
        const char* token;
        char result;
        const char* rest;
    };
    // A word or line eats the one separator that ends it: "  hello world" leaves "world", not "
    // world". A quoted text eats just its closing quote, so " c" keeps its blank.
    const Case cases[] = {
        // whole stream
        {"all of it\nand more ", 0, "all of it\nand more ", 0, ""},
        {std::string("ab\0cd", 5), 0, "ab", 0, "cd"},
        // lines
        {"line\r\nnext", '\n', "line\r", '\n', "next"},
        {"\nnext", '\n', "", '\n', "next"},
        {"last", '\n', "last", '\n', ""},
        // words
        {"  hello world", ' ', "hello", ' ', "world"},
        {"\t\r\n word\tx", ' ', "word", ' ', "x"},
        {"abc", ' ', "abc", ' ', ""},
        // quoted texts: either quote opens, whichever mode asked
        {"  \"a b\" c", '"', "a b", '"', " c"},
        {"'abc'", '"', "abc", '"', ""},
        {"'a\"b' x", '"', "a\"b", '"', " x"},
        {"\"a'b\"", '\'', "a'b", '\'', ""},
        {"\"abc", '"', "abc", '"', ""},
        {"word", '"', "", '"', "word"},
        {"  word", '\'', "", '\'', "word"},
        // automatic
        {" \"my file.xml\" x", '$', "my file.xml", '"', " x"},
        {"\"my file.xml\" x", '$', "my file.xml", '"', " x"},
        {" 'it is' x", '$', "it is", '\'', " x"},
        {"name more", '$', "name", ' ', "more"},
        {"\n\tname", '$', "name", ' ', ""},
        // modes that read nothing
        {"abc", 'x', "", 'x', "abc"},
        {"  abc", '#', "", '#', "  abc"},
        // nothing left, or only blanks
        {"", 0, "", 0, ""},
        {"", '\n', "", '\n', ""},
        {"", ' ', "", ' ', ""},
        {"", '"', "", '"', ""},
        {"", '$', "", ' ', ""},
        {" \t\r\n", ' ', "", ' ', ""},
        {" \t\r\n", '"', "", '"', ""},
        {" \t\r\n", '\'', "", '\'', ""},
        {" \t\r\n", '$', "", ' ', ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        // The old content must vanish even when nothing is read.
        x::string out("previous");
        char result = x::read_token(in, out, c.mode);
        // The mode is printed as a number because 0 and newline would be unreadable in a message.
        std::string label = "input [" + c.input + "] mode " + std::to_string(int(c.mode));
        EXPECT_STREQ(out.c_str(), c.token) << label;
        EXPECT_EQ(out.length(), std::strlen(c.token)) << label;
        // An empty token is the empty string: no buffer at all.
        EXPECT_EQ(out.data() == nullptr, *c.token == 0) << label;
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(rest_of(in), c.rest) << label;
    }
}

TEST(ReadToken, SuccessiveWords) {
    std::istringstream in("  hello world");
    x::string out;
    EXPECT_EQ(x::read_token(in, out, ' '), ' ');
    EXPECT_STREQ(out.c_str(), "hello");
    EXPECT_EQ(x::read_token(in, out, ' '), ' ');
    EXPECT_STREQ(out.c_str(), "world");
    // At the end the result is still ' ', so the empty token is what tells a caller that no word
    // was left.
    EXPECT_EQ(x::read_token(in, out, ' '), ' ');
    EXPECT_EQ(out.data(), nullptr);
}

// The blank line yields an empty token and the same result as a line read at the end of input, so
// those two values alone can't end a loop.
TEST(ReadToken, LinesInTurn) {
    std::istringstream in("line\r\nnext\n\nend");
    x::string out;
    const char* expected[] = {"line\r", "next", "", "end"};
    for (const char* e : expected) {
        EXPECT_EQ(x::read_token(in, out, '\n'), '\n');
        EXPECT_STREQ(out.c_str(), e);
    }
}

// With '$' this differs from an empty but unflagged stream: here '$' itself comes back, there a
// blank.
TEST(ReadToken, FlaggedStreamReadsNothingAndReturnsTheMode) {
    for (char mode : {'$', ' ', '"', '\n', '\0'}) {
        std::istringstream ended("abc");
        ended.setstate(std::ios::eofbit);
        x::string out("previous");
        EXPECT_EQ(x::read_token(ended, out, mode), mode);
        EXPECT_EQ(out.data(), nullptr);

        std::istringstream failed("abc");
        failed.setstate(std::ios::failbit);
        EXPECT_EQ(x::read_token(failed, out, mode), mode);
        EXPECT_EQ(out.data(), nullptr);
        EXPECT_EQ(rest_of(failed), "abc");
    }
}

TEST(ReadToken, LongTokensHaveNoLimit) {
    std::string word(1000, 'w');
    std::string quoted(70, 'q');
    std::istringstream in(word + " '" + quoted + "'");
    x::string out;
    x::read_token(in, out, ' ');
    EXPECT_EQ(out.view(), word);
    // The word before has eaten its blank, so this call starts right at the quote.
    EXPECT_EQ(x::read_token(in, out, '$'), '\'');
    EXPECT_EQ(out.view(), quoted);
}

TEST(ReadToken, ALimitStopsATokenAndFailsTheStream) {
    for (char mode : {' ', '$', '\n', '"'}) {
        // Quote mode needs an opening quote, as it would otherwise yield an empty token and never
        // reach the limit.
        std::istringstream in(mode == '"' ? "\"abcdef\" next" : "abcdef next");
        x::string out;
        x::read_token(in, out, mode, 4);
        EXPECT_EQ(out.view(), "abcd") << int(mode);
        EXPECT_TRUE(in.fail()) << int(mode);
        EXPECT_FALSE(in.eof()) << int(mode);
    }
    // A token of exactly the limit is whole.
    std::istringstream in("abcd next");
    x::string out;
    x::read_token(in, out, ' ', 4);
    EXPECT_EQ(out.view(), "abcd");
    EXPECT_TRUE(in.good());
}

TEST(ReadToken, BorrowedTargetGetsItsOwnBuffer) {
    char owner[] = "keep";
    // The target starts out pointing at the caller's array; writing in place would overwrite
    // "keep".
    x::string out = x::string::borrow(owner, 4);
    std::istringstream in("fresh");
    x::read_token(in, out, ' ');
    EXPECT_FALSE(out.is_borrowed());
    EXPECT_STREQ(out.c_str(), "fresh");
    EXPECT_STREQ(owner, "keep");
}

}  // namespace
