/*
 * Exercises the x::any value type: conversions between types, assignment, copying, borrowed and
 * by-reference storage, and reference-counted handles, plus function objects that deliver an any
 * as their result. Tests build values through constructors or static factories, then read them
 * back through typed getters, which answer a default when the type does not match. Ownership is
 * checked through visible effects: payload addresses, the bytes of a caller's buffer, or the count
 * word of a handle. Each test creates its own objects, so the order in which they run does not
 * matter.
 */
#include "core/object/any.h"
#include "core/object/function.h"
#include "core/math/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using x::any;
namespace vt = x::value_type;

// Fills the storage front to back without regard to rows, so with a gap the list must also supply
// the gap floats. For 2 rows, 2 columns and gap 1 that is 6 values, the third and sixth being the
// skipped ones.
x::matrix make_matrix(std::uint32_t rows, std::uint32_t columns, std::initializer_list<float> values,
                      std::uint32_t gap = 0) {
    x::matrix m(rows, columns, gap);
    std::size_t i = 0;
    for (float v : values) m.data()[i++] = v;
    return m;
}

// A value of the given type without a payload, as its table's construct leaves it.
any without_payload(const any& of_type) {
    // The argument only supplies its operations table; its own payload is neither read nor
    // changed.
    any v;
    of_type.operations().construct(v, false);
    return v;
}

// Runs every getter on every type, so a conversion changed for one type shows up as a single named
// row.
TEST(Any, Conversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int pointee = 0;
    struct Case {
        const char* what;
        any value;
        std::int32_t type;
        std::int32_t integer;
        float real;
        bool truth;
        const char* text;
    };
    // Reals truncate toward zero (2.9 gives 2, -2.9 gives -2), and NaN or a value beyond the
    // integer range gives INT32_MIN. A string is not parsed: "12" reads as 0 and false. A 1x1
    // matrix reads as integer 1 if its element is not zero, so 3.5 and NaN both give 1, yet its
    // real and truth stay 0 and false; a 1x2 matrix gives 0.
    const Case cases[] = {
        {"empty", any(), vt::empty, 0, 0, false, ""},
        {"true", any(true), vt::boolean, 1, 1, true, "true"},
        {"false", any(false), vt::boolean, 0, 0, false, "false"},
        {"integer 7", any(7), vt::integer, 7, 7, true, "7"},
        {"integer -7", any(-7), vt::integer, -7, -7, true, "-7"},
        {"real 2.9", any(2.9f), vt::real, 2, 2.9f, true, "2.9"},
        {"real -2.9", any(-2.9f), vt::real, -2, -2.9f, true, "-2.9"},
        {"real 0", any(0.0f), vt::real, 0, 0, false, "0"},
        {"real 3.14159265", any(3.14159265f), vt::real, 3, 3.14159265f, true, "3.14159"},
        {"real 1e6", any(1e6f), vt::real, 1000000, 1e6f, true, "1e+06"},
        {"real NaN", any(nan), vt::real, INT32_MIN, nan, true, "nan"},
        {"real too big", any(1e10f), vt::real, INT32_MIN, 1e10f, true, "1e+10"},
        {"string", any("12"), vt::string, 0, 0, false, "12"},
        {"matrix 1x1 3.5", any(make_matrix(1, 1, {3.5f})), vt::matrix, 1, 0, false, "3.5 \n"},
        {"matrix 1x1 0", any(make_matrix(1, 1, {0})), vt::matrix, 0, 0, false, "0 \n"},
        {"matrix 1x1 NaN", any(make_matrix(1, 1, {nan})), vt::matrix, 1, 0, false, "nan \n"},
        {"matrix 1x2", any(make_matrix(1, 2, {3.5f, 1})), vt::matrix, 0, 0, false, "3.5 1 \n"},
        {"rgb", any(x::rgb_triple{1, 2, 3}), vt::rgb, 0, 0, false, ""},
        {"file", any::file("scene.xml"), vt::file, 0, 0, false, ""},
        {"transform", any(x::transform()), vt::transform, 0, 0, false, ""},
        {"pointer", any::pointer(&pointee), vt::pointer, 0, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.get_type(), c.type);
        EXPECT_EQ(c.value.get_integer(), c.integer);
        // NaN compares unequal even to itself, so an equality check would fail on the correct
        // answer.
        if (std::isnan(c.real)) {
            EXPECT_TRUE(std::isnan(c.value.get_real()));
        } else {
            EXPECT_EQ(c.value.get_real(), c.real);
        }
        EXPECT_EQ(c.value.get_bool(), c.truth);
        EXPECT_STREQ(c.value.to_text().c_str(), c.text);
    }
}

TEST(Any, TypedGettersAnswerTheirDefaults) {
    any file = any::file("scene.xml");
    EXPECT_TRUE(file.get_file().equals("scene.xml"));
    EXPECT_TRUE(file.get_string().empty());
    // String and file values both carry text, but neither answers the other's getter.
    EXPECT_TRUE(any("scene.xml").get_file().empty());

    EXPECT_EQ(any(x::rgb_triple{0.5f, 1, 2}).get_rgb(), (x::rgb_triple{0.5f, 1, 2}));
    // The type matches here but the payload is absent, so the getter must fall back to its default
    // instead of reading through nothing.
    EXPECT_EQ(without_payload(any(x::rgb_triple{})).get_rgb(), x::rgb_triple{});
    EXPECT_EQ(any(3).get_rgb(), x::rgb_triple{});

    x::transform moved;
    moved.origin = {1, 2, 3};
    EXPECT_EQ(any(moved).get_transform().origin, moved.origin);
    EXPECT_EQ(any(4).get_transform().origin, x::vec3(0, 0, 0));
    EXPECT_EQ(any(4).get_transform().kind, x::transform::orthonormal);

    EXPECT_EQ(any(4).get_matrix().rows(), 0u);
    EXPECT_EQ(any(4).get_pointer(), nullptr);
    EXPECT_TRUE(without_payload(any("s")).get_string().empty());
}

TEST(Any, MatrixTexts) {
    any m(make_matrix(2, 2, {1, 2, 3, 4}));
    EXPECT_STREQ(m.to_text(true).c_str(), "[1,2;3,4]");
    EXPECT_STREQ(m.to_text(false).c_str(), "1 2 \n3 4 \n");
    EXPECT_STREQ(any(x::matrix()).to_text(true).c_str(), "[]");
    EXPECT_STREQ(any(x::matrix()).to_text(false).c_str(), "");

    // A row gap: extra floats after each row are skipped.
    x::string s;
    // Each stored row is three floats long, so printing has to step by 3 while showing 2; neither
    // 99 may appear.
    s << make_matrix(2, 2, {1, 2, 99, 3, 4, 99}, 1);
    EXPECT_TRUE(s.equals("1 2 \n3 4 \n"));
    x::string none("x");
    // Three rows without columns append nothing at all, not even line breaks, and the text already
    // in the string stays.
    none << x::matrix(3, 0);
    EXPECT_TRUE(none.equals("x"));
}

TEST(Any, AssigningOverAStringFreesIt) {
    any v("a text that owns a buffer", true);
    v = 5;  // the string is freed (the leak checker would see it otherwise)
    EXPECT_EQ(v.get_type(), vt::integer);
    EXPECT_EQ(v.get_integer(), 5);
    EXPECT_TRUE(v.flag());  // typed assignment keeps the value's flag

    any w("text");
    w = any(2.5f);
    EXPECT_EQ(w.get_type(), vt::real);
    EXPECT_FALSE(w.flag());
}

TEST(Any, StringAssignment) {
    any a("abc"), b("xyz", true);
    // The address is kept to tell reuse of the string object from its replacement, which equal
    // text alone could not show.
    const x::string* object = &a.get_string();
    a = b;  // same type: the string object is reused and a keeps its flag
    EXPECT_EQ(&a.get_string(), object);
    EXPECT_TRUE(a.get_string().equals("xyz"));
    EXPECT_FALSE(a.flag());

    a = without_payload(b);  // a String without a string frees a's
    EXPECT_EQ(a.get_type(), vt::string);
    EXPECT_TRUE(a.get_string().empty());

    any c(7);
    c = b;  // another type: c takes b's type and flag with a copy
    EXPECT_EQ(c.get_type(), vt::string);
    EXPECT_TRUE(c.flag());
    EXPECT_NE(&c.get_string(), &b.get_string());

    any file = any::file("a.xml");
    file = any("b.xml");  // String and File are different types
    EXPECT_EQ(file.get_type(), vt::string);
    EXPECT_TRUE(file.get_file().empty());
}

TEST(Any, BorrowedStrings) {
    char bytes[] = "hello";
    // Five characters are borrowed from a six-byte array; the last byte is the terminator.
    x::string borrowed = x::string::borrow(bytes, 5);
    any v(borrowed);
    any copy(v);
    EXPECT_TRUE(copy.get_string().is_borrowed());
    EXPECT_EQ(copy.get_string().data(), bytes);

    // Three characters and a terminator overwrite bytes 0 to 3, so the "o" at index 4 survives.
    // The comparison below covers all six bytes to prove that nothing more was written.
    copy = "abc";  // fits: written into the borrowed bytes
    EXPECT_EQ(std::memcmp(bytes, "abc\0o", 6), 0);

    // Thirteen characters do not fit in the borrowed five, so v moves to storage of its own while
    // the shared bytes keep "abc".
    v = "a longer text";  // would overrun the borrowed bytes: the value takes a copy
    EXPECT_TRUE(v.get_string().equals("a longer text"));
    EXPECT_FALSE(v.get_string().is_borrowed());
    EXPECT_EQ(std::memcmp(bytes, "abc\0o", 6), 0);
}

TEST(Any, OwnedPayloadsAreCopied) {
    any m(make_matrix(1, 2, {1, 2}));
    any n(m);
    // Different addresses prove a deep copy; equal elements alone would also pass if both values
    // shared one block.
    EXPECT_NE(n.get_matrix().data(), m.get_matrix().data());
    EXPECT_EQ(n.get_matrix().at(0, 1), 2.0f);

    float shared[4] = {1, 2, 3, 4};
    any view(x::matrix::borrow(shared, 4, 2, 2));
    any view_copy(view);
    EXPECT_EQ(view_copy.get_matrix().data(), shared);  // borrowed storage stays shared

    any t(x::transform::frame_from_normal({1, 1, 1}, {1, 0, 0}));
    any u(x::rgb_triple{1, 0, 0});
    u = t;
    EXPECT_EQ(u.get_type(), vt::transform);
    EXPECT_EQ(u.get_transform().origin, x::vec3(1, 1, 1));
    u = x::rgb_triple{0, 1, 0};
    EXPECT_EQ(u.get_rgb().green, 1.0f);
}

TEST(Any, ByReferenceValues) {
    any target(5);
    // The second argument sets the flag of the result and the third asks for a reference instead
    // of a copy. The reference writes into target, so target has to outlive it.
    any ref = any::copy(target, false, true);
    EXPECT_TRUE(ref.is_reference());
    EXPECT_EQ(ref.get_integer(), 5);

    ref = 9;  // written through the reference
    EXPECT_EQ(target.get_integer(), 9);
    any again = any::copy(ref, true, true);  // a reference to a reference points at the target
    again = 11;
    EXPECT_EQ(target.get_integer(), 11);
    EXPECT_TRUE(again.flag());

    any value_copy(ref);  // copies read through the reference
    EXPECT_FALSE(value_copy.is_reference());
    EXPECT_EQ(value_copy.get_integer(), 11);

    // Turns the reference into a value holding what target has now, 11, so the later write of 1 to
    // target no longer reaches it.
    ref.dereference();
    EXPECT_FALSE(ref.is_reference());
    target = 1;
    EXPECT_EQ(ref.get_integer(), 11);

    ref = 2.5f;  // another type: the value takes it by value
    EXPECT_EQ(ref.get_type(), vt::real);
    EXPECT_EQ(target.get_integer(), 1);
}

TEST(Any, FlagIsCarried) {
    any v("s", true);
    EXPECT_TRUE(any(v).flag());
    EXPECT_FALSE(any::copy(v, false, false).flag());
    v.set_flag(false);
    EXPECT_FALSE(v.flag());
    EXPECT_EQ(v.get_type(), vt::string);
}

// Checks the table in both directions, so a name and its code cannot drift apart.
TEST(Any, TypeNames) {
    struct Case {
        std::int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {vt::boolean, "Boolean"},      {vt::integer, "Integer"},
        {vt::real, "Real"},            {vt::string, "String"},
        {vt::matrix, "Matrix"},        {vt::file, "File"},
        {vt::transform, "Transform"},  {vt::rgb, "RGB"},
        {2000, "Point2D List"},        {2001, "Point3D List"},
        {2002, "Triangle Index List"}, {2003, "Transform List"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(x::value_type_name(c.code), c.name);
        EXPECT_EQ(x::value_type_code(c.name), c.code);
    }
    // A type without a name gives null, not an empty string, so callers must check before using
    // the result as text.
    EXPECT_EQ(x::value_type_name(vt::pointer), nullptr);
    // The lookup is case-sensitive: "Real" is known, "real" gives 0.
    EXPECT_EQ(x::value_type_code("real"), 0);
}

// --- function values ---

struct Answering : x::function {
    explicit Answering(int needs) : needs(needs) {}
    int needs_arguments() const override { return needs; }
    bool evaluate(const any*, const any*, any& result) override {
        // Counted so that a test can tell a function that was never called from one whose result
        // was dropped.
        ++evaluations;
        result = 5;
        return true;
    }
    int needs;
    int evaluations = 0;
};

TEST(Function, NullFunctionReadsAsNothing) {
    // An empty connector still yields an object, so the reading functions can call it without a
    // null check.
    x::iconnector<x::function> empty;
    ASSERT_NE(empty.get(), nullptr);  // the shared null function
    EXPECT_EQ(x::function_value_integer(empty), 0);
    EXPECT_TRUE(x::function_value_text(empty, false).empty());

    auto base = x::iconnector<x::function>::owning(new x::function);
    EXPECT_EQ(x::function_value_integer(base), 0);
    EXPECT_TRUE(x::function_value_text(base, true).empty());
    EXPECT_TRUE(base->name().empty());
    EXPECT_EQ(base->argument_count(), -1);
}

TEST(Function, EvaluatedOnlyWithoutArguments) {
    auto plain = x::iconnector<x::function>::owning(new Answering(0));
    // The integer reading is 1 although evaluate delivers 5; only the text reading shows the
    // delivered value.
    EXPECT_EQ(x::function_value_integer(plain), 1);
    EXPECT_TRUE(x::function_value_text(plain, false).equals("5"));

    // The raw pointer is kept because the connector is typed on the base class and does not expose
    // the counter. The connector owns the object, so the pointer is good only while handle lives.
    auto* needing = new Answering(1);
    auto handle = x::iconnector<x::function>::owning(needing);
    EXPECT_EQ(x::function_value_integer(handle), 0);
    EXPECT_TRUE(x::function_value_text(handle, false).empty());
    EXPECT_EQ(needing->evaluations, 0);
}

}  // namespace

namespace {

struct Counted {
    int value = 7;
};

}  // namespace

// Stands at global scope, which is why the unnamed namespace is closed before it and reopened
// after it.
OXEL_DEFAULT_INSTANCE(Counted)

namespace {

TEST(AnyHandle, HoldsAReferenceAndAnswersOnlyItsOwnClass) {
    // Each holder adds 4 to the word. It reads 6 with object alone, 10 with value, 18 once copy
    // and assigned join, 14 after assigned lets go, and 6 again when the block ends.
    auto object = x::iconnector<Counted>::owning(new Counted);
    {
        x::any value = x::any::handle(object);
        EXPECT_EQ(value.get_type(), x::value_type::pointer);
        EXPECT_EQ(value.get_pointer(), object.get());
        EXPECT_EQ(object.word(), 10u);  // the value holds one reference
        x::any copy = value;
        x::any assigned;
        assigned = copy;
        EXPECT_EQ(object.word(), 18u);
        EXPECT_EQ(assigned.get_handle<Counted>(), object);
        // Asking for another class gives an empty handle instead of reinterpreting the object.
        EXPECT_TRUE(assigned.get_handle<x::string>().empty());
        assigned = 3;  // a value of another type lets go
        EXPECT_EQ(object.word(), 14u);
    }
    EXPECT_EQ(object.word(), 6u);
    // A plain pointer value is no handle.
    x::any plain = x::any::pointer(object.get());
    // Handles and plain pointers report the same type code, so get_type() cannot tell them apart;
    // only get_handle() does, while get_pointer() answers for both.
    EXPECT_TRUE(plain.get_handle<Counted>().empty());
    EXPECT_EQ(plain.get_pointer(), object.get());
}

}  // namespace
