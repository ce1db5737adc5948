// Typed value texts: reading by type name and writing back.
#include "engine/system/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

using Oxel::FormatTypedValue;
using Oxel::ParseTypedValue;

// Converts typed values from text and back: a type name selects the reader, and the writer returns
// both the name and the text, so its output can go straight back in. Single values read a leading
// number and ignore what follows, whereas lists must be valid to their end. This helper returns
// the value even when its expectation fails, so callers check the type code before they rely on
// the contents.
x::any parse(const char* type, const char* text, bool expect_ok = true) {
    x::any v;
    EXPECT_EQ(ParseTypedValue(x::string(type), x::string(text), v), expect_ok) << type << " " << text;
    return v;
}

TEST(TypedValue, NumbersAndSwitches) {
    struct Case {
        const char* type;
        const char* text;
        int code;
        float number;  // the value as a Real
    };
    // Any non-zero number makes a Boolean true, "-1" and "2" included. An Integer stops at the
    // dot, so "1.5" gives 1. A Real also reads an exponent: " -2.5e1x" is -2.5 times 10, or -25,
    // and the x is ignored.
    const Case cases[] = {
        {"Boolean", "1", 1, 1},      {"Boolean", "0", 1, 0},       {"Boolean", "-1", 1, 1},
        {"Boolean", "2", 1, 1},      {"Integer", "-5", 2, -5},     {"Integer", " +7", 2, 7},
        {"Integer", "12abc", 2, 12}, {"Integer", "1.5", 2, 1},     {"Real", "1.5", 3, 1.5f},
        {"Real", "12abc", 3, 12},    {"Real", " -2.5e1x", 3, -25},
    };
    for (const Case& c : cases) {
        x::any v = parse(c.type, c.text);
        EXPECT_EQ(v.get_type(), c.code) << c.type << " " << c.text;
        // get_real also converts switches and integers, so one expected column serves all three
        // types.
        EXPECT_EQ(v.get_real(), c.number) << c.type << " " << c.text;
    }
    // Texts that hold no number that fits, and names in another case, are refused
    // and leave the value alone.
    const char* refused[][2] = {{"Integer", "abc"}, {"Integer", ""},  {"Integer", "2147483648"},
                                {"Boolean", "x"},   {"Real", "."},    {"real", "1"},
                                {"RGBA", "1 1 1"},  {"string", "a"}};
    for (const auto& r : refused) {
        // Starting from 42 tells an untouched value apart from one that was reset to zero.
        x::any v(42);
        EXPECT_FALSE(ParseTypedValue(x::string(r[0]), x::string(r[1]), v)) << r[0] << " " << r[1];
        EXPECT_EQ(v.get_integer(), 42);
    }
    // The smallest 32-bit integer is written as a subtraction because 2147483648 by itself does
    // not fit an int.
    EXPECT_EQ(parse("Integer", "-2147483648").get_integer(), -2147483647 - 1);
}

TEST(TypedValue, TextsAreTakenWhole) {
    // Blanks at both ends, quotes and the line break must all survive: nothing is trimmed or
    // unescaped.
    const char* text = " a \"quoted\" text\nwith a line ";
    x::any s = parse("String", text);
    EXPECT_EQ(s.get_type(), 4);
    EXPECT_STREQ(s.get_string().c_str(), text);
    x::any f = parse("File", "my scene.xml");
    EXPECT_EQ(f.get_type(), 1003);
    EXPECT_STREQ(f.get_file().c_str(), "my scene.xml");
}

TEST(TypedValue, Matrices) {
    struct Case {
        const char* text;
        unsigned rows, columns;
        std::initializer_list<float> values;
    };
    // The first row that holds numbers fixes the column count. In "1 2\n3 4 5\n" that is 2, so the
    // 5 is dropped; a leading line break adds no row, and an empty text gives a 0 by 0 matrix.
    const Case cases[] = {
        {"1 2 \n3 4 \n", 2, 2, {1, 2, 3, 4}},
        {"1 2 3", 1, 3, {1, 2, 3}},
        {"1 2\n3 4 5\n", 2, 2, {1, 2, 3, 4}},
        {"", 0, 0, {}},
        {"\n 5 6\n7 8", 2, 2, {5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        x::any v = parse("Matrix", c.text);
        ASSERT_EQ(v.get_type(), 5);
        const x::matrix& m = v.get_matrix();
        EXPECT_EQ(m.rows(), c.rows) << c.text;
        EXPECT_EQ(m.columns(), c.columns) << c.text;
        std::size_t i = 0;
        for (float want : c.values) {
            // Values are listed row by row: with 2 columns, i = 2 is row 1, column 0. The empty
            // matrix has no values, so the division by zero columns is never reached.
            EXPECT_EQ(m.at(i / c.columns, i % c.columns), want) << c.text;
            ++i;
        }
    }
}

TEST(TypedValue, TransformsAndColours) {
    // The twelve numbers are three rows of four, and the last of each row belongs to the origin:
    // 5, 6 and 7.
    x::any t = parse("Transform", "1 0 0 5 0 1 0 6 0 0 1 7");
    ASSERT_EQ(t.get_type(), 1001);
    EXPECT_EQ(t.get_transform().kind, 3);
    EXPECT_EQ(t.get_transform().origin.x, 5);
    EXPECT_EQ(t.get_transform().origin.y, 6);
    EXPECT_EQ(t.get_transform().origin.z, 7);
    EXPECT_EQ(t.get_transform().x_axis.x, 1);

    // Components that are not read stay 0. In the second text reading stops at the x, so the 1
    // after it does not reach blue.
    x::any c = parse("RGB", "0.5 0.25");
    ASSERT_EQ(c.get_type(), 1000);
    EXPECT_EQ(c.get_rgb(), (x::rgb_triple{0.5f, 0.25f, 0}));
    EXPECT_EQ(parse("RGB", "0.5 x 1").get_rgb(), (x::rgb_triple{0.5f, 0, 0}));
}

TEST(TypedValue, FormatWritesWhatParseReads) {
    struct Case {
        x::any value;
        const char* type;
        const char* text;
    };
    // Reals are written with six significant digits, so 0.1234567 becomes 0.123457. That loses
    // precision, which is why the round trip below compares only types. A transform's text ends in
    // a blank, a colour's does not.
    const Case cases[] = {
        {x::any(true), "Boolean", "1"},
        {x::any(false), "Boolean", "0"},
        {x::any(-12), "Integer", "-12"},
        {x::any(0.1234567f), "Real", "0.123457"},
        {x::any(1234567.0f), "Real", "1.23457e+06"},
        {x::any("two words"), "String", "two words"},
        {x::any::file(x::string("a.xml")), "File", "a.xml"},
        {x::any(x::transform()), "Transform", "1 0 0 0 0 1 0 0 0 0 1 0 "},
        {x::any(x::rgb_triple{0.5f, 1, 0}), "RGB", "0.5 1 0"},
    };
    for (const Case& c : cases) {
        // The preset name shows that a successful call overwrites it.
        x::string type("unchanged"), text;
        ASSERT_TRUE(FormatTypedValue(c.value, type, text)) << c.type;
        EXPECT_STREQ(type.c_str(), c.type);
        EXPECT_STREQ(text.c_str(), c.text);
        x::any back;
        ASSERT_TRUE(ParseTypedValue(type, text, back)) << c.type;
        EXPECT_EQ(back.get_type(), c.value.get_type());
    }
    x::matrix m(2, 2);
    m.at(0, 0) = 1, m.at(0, 1) = 2, m.at(1, 0) = 3, m.at(1, 1) = 4;
    x::string type, text;
    ASSERT_TRUE(FormatTypedValue(x::any(m), type, text));
    // Each number is followed by a blank and each row by a line break, which the matrix reader
    // accepts.
    EXPECT_STREQ(text.c_str(), "1 2 \n3 4 \n");

    int object = 0;
    // An empty value and a pointer have no text form. On refusal the type name is kept but the old
    // text is cleared, so callers must not count on both being left alone.
    for (const x::any& refused : {x::any(), x::any::pointer(&object)}) {
        x::string keep("kept"), out("old");
        EXPECT_FALSE(FormatTypedValue(refused, keep, out));
        EXPECT_STREQ(keep.c_str(), "kept");
        EXPECT_TRUE(out.empty());
    }
}

// Lists in scripts: the numbers in order; anything that is not a whole list is refused.
TEST(TypedValue, ListsOfPointsAndIndices) {
    struct Case {
        const char* type;
        const char* text;
        bool accepted;
        // Counts whole entries, not numbers: six numbers make two 3D points, and four make two 2D
        // points. Indices are counted singly and need not come in threes, as the accepted list of
        // four shows. Double blanks in the input come back as single ones.
        std::size_t count;
        const char* back;
    } cases[] = {
        {"Point3D List", "0 0 0  1 0.5 -2", true, 2, "0 0 0 1 0.5 -2"},
        {"Point3D List", "", true, 0, ""},
        {"Point3D List", "1 2", false, 0, ""},
        {"Point3D List", "1 2 x", false, 0, ""},
        {"Point2D List", "0.25 1 3 4", true, 2, "0.25 1 3 4"},
        {"Triangle Index List", "0 1 2 4294967295", true, 4, "0 1 2 4294967295"},
        {"Triangle Index List", "0 -1 2", false, 0, ""},
        {"Triangle Index List", "0 1.5 2", false, 0, ""},
        {"Triangle Index List", "4294967296", false, 0, ""},
        {"Transform List", "1 2 3", false, 0, ""},
        {"Real", "1", false, 0, ""},
    };
    for (const Case& c : cases) {
        Oxel::ListValues lists;
        // An integer is none of the list types, so its type still being integer shows that a
        // refusal wrote nothing.
        x::any value(7);
        bool ok = Oxel::ParseListValue(x::string(c.type), x::string(c.text), lists, value);
        ASSERT_EQ(ok, c.accepted) << c.type << " " << c.text;
        if (!ok) {
            EXPECT_EQ(value.get_type(), x::value_type::integer);  // untouched
            continue;
        }
        std::int32_t kind = x::value_type_code(c.type);
        // The last branch stands for indices, the only other kind among the accepted cases.
        std::size_t count = kind == x::value_type::point3d_list   ? lists.points3d.size()
                            : kind == x::value_type::point2d_list ? lists.points2d.size()
                                                                  : lists.indices.size();
        EXPECT_EQ(count, c.count);
        x::string text;
        ASSERT_TRUE(Oxel::FormatListValue(kind, value, text));
        EXPECT_STREQ(text.c_str(), c.back);
    }
    x::string text;
    // Both halves must fit: first a list kind with a value that is no list, then a pointer with a
    // kind that is no list.
    EXPECT_FALSE(Oxel::FormatListValue(x::value_type::point3d_list, x::any(1.0f), text));
    EXPECT_FALSE(Oxel::FormatListValue(x::value_type::real, x::any::pointer(&text), text));
}

// Values that are no finite number are written as "%g" writes them and read back,
// so a saved file gives back what was saved; a text that only starts like one is
// still no number.
TEST(TypedValue, NonFiniteNumbersReadBack) {
    const float inf = std::numeric_limits<float>::infinity();
    const x::any values[] = {x::any(inf), x::any(-inf), x::any(x::rgb_triple{inf, 1, -inf})};
    for (const x::any& v : values) {
        x::string type, text;
        ASSERT_TRUE(FormatTypedValue(v, type, text));
        x::any back;
        ASSERT_TRUE(ParseTypedValue(type, text, back)) << text.c_str();
        x::string again;
        // Comparing the second text with the first lets one loop serve both the reals and the
        // colour.
        FormatTypedValue(back, type, again);
        EXPECT_STREQ(again.c_str(), text.c_str());
    }
    // NaN is unequal even to itself, so only isnan can check it.
    EXPECT_TRUE(std::isnan(parse("Real", "nan").get_real()));
    EXPECT_TRUE(std::isnan(parse("Real", "-nan").get_real()));
    EXPECT_EQ(parse("RGB", "1 inf -inf").get_rgb(), (x::rgb_triple{1, inf, -inf}));
    x::transform t;
    // In the text these become the fourth and twelfth numbers, the last of the first and third
    // rows.
    t.origin = {inf, 0, std::numeric_limits<float>::quiet_NaN()};
    x::string type, text;
    ASSERT_TRUE(FormatTypedValue(x::any(t), type, text));
    EXPECT_STREQ(text.c_str(), "1 0 0 inf 0 1 0 0 0 0 1 nan ");
    const x::transform back = parse("Transform", text.c_str()).get_transform();
    EXPECT_EQ(back.origin.x, inf);
    EXPECT_TRUE(std::isnan(back.origin.z));
    // The words count as ordinary entries, so rows and columns are still found from the line
    // breaks: 2 by 2 here.
    const x::matrix m = parse("Matrix", "1 inf \nnan 2 \n").get_matrix();
    ASSERT_EQ(m.rows(), 2u);
    EXPECT_EQ(m.at(0, 1), inf);
    EXPECT_TRUE(std::isnan(m.at(1, 0)));
    // A partial word, a lone sign, two signs, and a sign parted from its digit are all refused.
    for (const char* refused : {"in", "-", "+-1", "- 1", "info"}) {
        x::any v(42);
        const bool read = ParseTypedValue(x::string("Real"), x::string(refused), v);
        // "info" reads its "inf" and ignores the rest, as "12abc" reads 12.
        EXPECT_EQ(read, std::string(refused) == "info") << refused;
    }
}

}  // namespace
