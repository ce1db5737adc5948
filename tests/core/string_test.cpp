/*
 * Checks x::string through its text, recorded length, header value and data pointer, covering
 * construction, comparison, concatenation, assignment, reallocation, appending and number
 * formatting. Two facts run through the cases: a string without characters normally has header 0
 * and a null data pointer, and the recorded length may exceed the text before the first zero byte.
 * Owned strings may replace their storage on assignment, while borrowed ones write into the
 * caller's buffer and keep their length.
 */
#include "core/base/xstring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

TEST(String, ConstructorsAndLimits) {
    struct Case {
        const char* text;
        long max;  // -2: no bound argument
        const char* expect;
        // For owned text this is twice the slots including the terminator: "abc" takes 4 slots, so
        // 8; without storage it is 0.
        std::size_t header;
    };
    const Case cases[] = {
        {nullptr, -2, "", 0}, {"", -2, "", 0},   {"abc", -2, "abc", 8},
        {"abc", 2, "ab", 6},  {"abc", 10, "abc", 8}, {"abc", 0, "", 0},
        {"abc", -1, "abc", 8}, {nullptr, 5, "", 0},
    };
    for (const Case& c : cases) {
        // -2 selects the constructor without a bound, so -1 still reaches the bounded one, where
        // it means the whole text.
        x::string s = c.max == -2 ? x::string(c.text) : x::string(c.text, c.max);
        EXPECT_STREQ(s.c_str(), c.expect) << (c.text ? c.text : "null") << " " << c.max;
        EXPECT_EQ(s.header(), c.header);
        EXPECT_EQ(s.data() == nullptr, c.header == 0);
    }
    // The cast selects the length constructor; a bare 0 could also convert to a null const char*.
    x::string zero(std::size_t(0));
    EXPECT_EQ(zero.header(), 0u);
    EXPECT_EQ(zero.data(), nullptr);

    x::string five(std::size_t(5));
    EXPECT_EQ(five.header(), 12u);
    EXPECT_EQ(five.length(), 5u);
    EXPECT_EQ(five[0], 0);
    EXPECT_EQ(five[5], 0);
}

TEST(String, Equals) {
    x::string abc("abc"), empty;
    EXPECT_TRUE(abc.equals("abc"));
    EXPECT_FALSE(abc.equals("abcd"));
    EXPECT_FALSE(abc.equals("ab"));
    EXPECT_TRUE(empty.equals(""));
    EXPECT_FALSE(empty.equals("a"));
    // Recorded length 4 with the text ending early never matches a shorter text.
    x::string early(std::size_t(4));
    early[0] = 'a', early[1] = 'b', early[2] = 0, early[3] = 0;
    EXPECT_FALSE(early.equals("ab"));
}

TEST(String, Concatenation) {
    x::string ab("ab"), cd("cd"), empty;
    x::string abcd = ab + cd;
    EXPECT_STREQ(abcd.c_str(), "abcd");
    EXPECT_EQ(abcd.header(), 10u);
    EXPECT_EQ((empty + empty).header(), 0u);
    EXPECT_EQ((empty + empty).data(), nullptr);
    EXPECT_STREQ((ab + 'c').c_str(), "abc");
    EXPECT_STREQ((empty + 'x').c_str(), "x");
    // Checked by length, since c_str() comparisons would stop at the appended zero and see only
    // "ab".
    EXPECT_EQ((ab + '\0').length(), 3u);
    EXPECT_STREQ((ab + "xy").c_str(), "abxy");
    EXPECT_STREQ(("xy" + ab).c_str(), "xyab");
    EXPECT_STREQ((ab + static_cast<const char*>(nullptr)).c_str(), "ab");

    // The left operand contributes its recorded length, a right string its text.
    x::string early(std::size_t(4));
    early[0] = 'a', early[1] = 'b', early[2] = 0, early[3] = 0;
    // 4 recorded + 2 = 6, so 'c' lands at index 4, behind the two zeros.
    EXPECT_EQ((early + cd).length(), 6u);
    EXPECT_EQ((early + cd)[4], 'c');
    // Here the right side counts only up to its first zero: 2 + 2 = 4.
    EXPECT_EQ((cd + early).length(), 4u);
    EXPECT_STREQ((cd + early).c_str(), "cdab");
}

TEST(String, BorrowedAssignment) {
    char buffer[] = "hello";
    x::string borrowed = x::string::borrow(buffer, 5);
    borrowed = x::string("xyz");
    // "xyz" and its terminator overwrite four bytes; the old 'o' and final zero remain, and the
    // length stays 5.
    const char expect[] = {'x', 'y', 'z', 0, 'o', 0};
    EXPECT_EQ(0, std::memcmp(buffer, expect, 6));
    EXPECT_EQ(borrowed.length(), 5u);
    EXPECT_TRUE(borrowed.is_borrowed());

    char buffer2[] = "hello";
    x::string b2 = x::string::borrow(buffer2, 5);
    // Assigning an empty string to a view writes nothing, not even a terminator.
    b2 = x::string();
    EXPECT_STREQ(buffer2, "hello");
    b2 = "";
    EXPECT_STREQ(buffer2, "hello");
    b2 = "hi";
    EXPECT_STREQ(buffer2, "hi");
    EXPECT_EQ(b2.length(), 5u);

    // Copies of a view are views over the same bytes; destroying them frees nothing.
    {
        x::string copy(b2);
        EXPECT_TRUE(copy.is_borrowed());
        EXPECT_EQ(copy.data(), buffer2);
    }
    EXPECT_STREQ(buffer2, "hi");
}

TEST(String, OwnedAssignmentReusesEqualLength) {
    x::string s("xyz");
    const char* before = s.data();
    const x::string abc("abc");
    // The source is a const lvalue, so the unchanged pointer shows the characters were copied into
    // the existing buffer.
    s = abc;
    EXPECT_EQ(s.data(), before);
    EXPECT_STREQ(s.c_str(), "abc");
    s = x::string("abcd");
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_EQ(s.header(), 10u);
    s = s;  // self-assignment keeps the text
    EXPECT_STREQ(s.c_str(), "abcd");

    char buffer[] = "view";
    x::string owned;
    owned = x::string::borrow(buffer, 4);
    EXPECT_FALSE(owned.is_borrowed());
    EXPECT_NE(owned.data(), buffer);
    EXPECT_STREQ(owned.c_str(), "view");
    owned = x::string();
    EXPECT_EQ(owned.header(), 0u);
}

TEST(String, Reallocate) {
    x::string s;
    // The argument counts slots including the terminator, so 1 gives header 2 and length 0: an
    // empty string that has storage. The caller writes the terminator.
    char* p = s.reallocate(1);
    p[0] = 0;
    EXPECT_EQ(s.header(), 2u);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.equals(""));
}

TEST(String, Appends) {
    x::string v("v=");
    v << 0.5f << -3;
    EXPECT_STREQ(v.c_str(), "v=0.5-3");
    x::string e;
    // Appending nothing to an empty string must not allocate.
    e << "" << x::string();
    EXPECT_EQ(e.header(), 0u);
    e << "a" << x::string("b");
    EXPECT_STREQ(e.c_str(), "ab");
}

TEST(String, NumberTexts) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.1f, "0.1"},         {100.f, "100"},     {100000.f, "100000"},
        {1000000.f, "1e+06"},  {1234567.f, "1.23457e+06"}, {0.00001f, "1e-05"},
        {1.f / 3.f, "0.333333"}, {-0.f, "-0"},    {0.f, "0"},
        {2.5f, "2.5"},         {-7.25f, "-7.25"},
    };
    // The GUI toolkit may switch the locale: numbers stay in the "C" form.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Under the German locale a locale-dependent formatter would write "0,1".
    for (const Case& c : cases) EXPECT_STREQ(x::float_to_string(c.value).c_str(), c.text) << c.text;
    // setlocale returns null and changes nothing if the locale is not installed; otherwise "C" is
    // restored for later tests in this process.
    if (old) std::setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(x::int_to_string(-7).c_str(), "-7");
    EXPECT_STREQ(x::int_to_string(0).c_str(), "0");
    // The largest 32-bit value would come out as -1 if it passed through a signed int.
    EXPECT_STREQ(x::unsigned_to_string(4294967295u).c_str(), "4294967295");
    EXPECT_STREQ(x::float_to_string(std::numeric_limits<float>::infinity()).c_str(), "inf");
}

}  // namespace
