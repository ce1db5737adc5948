/*
 * Checks the functions that build, split and filter "./"-rooted object paths, by comparing their
 * results with literal tables and lists. The first tests pass ordinary C strings through list()
 * and expect_list(), and the index arrays that some functions fill are checked beside the paths
 * they return. The last test feeds in strings with embedded NULs, built by with_nul(), and expects
 * results whose recorded length stops where the text does, which expect_text() verifies.
 */
#include "core/object/objectpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

x::array<x::string> list(std::initializer_list<const char*> items) {
    x::array<x::string> a;
    for (const char* s : items) a.push_back(x::string(s));
    return a;
}

// The size assertion returns from this helper alone, so a mismatch never indexes past the end, yet
// the calling test carries on. Text is compared up to the first NUL; recorded lengths go unchecked
// here.
void expect_list(const x::array<x::string>& got, std::initializer_list<const char*> want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t i = 0;
    // The macro evaluates its arguments once, before the message is built, so i has already moved
    // on and i - 1 names the entry just compared.
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << what << " entry " << i - 1;
}

TEST(ObjectPath, NormalizeTailAndAfterChild) {
    struct Case {
        const char* function;
        const char* input;
        const char* child;
        const char* expect;
    };
    // The "after" rows drop the child's length without its "./" and "/", plus three characters.
    // "Film" gives 4 + 3 = 7, so "Film/Width" leaves "dth" and the four characters of "./Fi" leave
    // nothing. A remainder that still holds a "/" gets "./" in front.
    const Case cases[] = {
        {"normalize", "", nullptr, ""},
        {"normalize", "a", nullptr, "./a/"},
        {"normalize", "a/b", nullptr, "./a/b/"},
        {"normalize", "./a", nullptr, "./a/"},
        {"normalize", "./a/", nullptr, "./a/"},
        {"normalize", "./", nullptr, "./"},
        {"normalize", ".", nullptr, "././"},
        {"normalize", "a/", nullptr, "./a//"},  // without "./" the "/" is always added
        {"tail", "./a/b/c", nullptr, "./b/c"},
        {"tail", "./a/b", nullptr, "b"},
        {"tail", "./a", nullptr, "a"},
        {"tail", "./a/", nullptr, ""},
        {"tail", "./", nullptr, ""},
        {"tail", ".//b/c", nullptr, "./b/c"},  // an empty first component is dropped too
        {"tail", "a/b", nullptr, "a/b"},
        {"tail", ".", nullptr, "."},
        {"tail", "", nullptr, ""},
        {"after", "./Film/Width", "Film", "Width"},
        {"after", "./Film/Width", "./Film/", "Width"},
        {"after", "./Film/Lens/Radius", "./Film/", "./Lens/Radius"},
        {"after", "./Scenes/S1/Models/M1", "./Scenes/S1/", "./Models/M1"},
        {"after", "./Film", "./Film/", ""},
        {"after", "./Fi", "Film", ""},
        {"after", "Film/Width", "Film", "dth"},  // cuts by count, whatever the path holds
    };
    for (const Case& c : cases) {
        x::string in(c.input);
        x::string out;
        // The first letter of the name picks the function. Only the last branch reads child, so
        // the other rows can leave it null.
        if (c.function[0] == 'n')
            out = Oxel::NormalizeChildPath(in);
        else if (c.function[0] == 't')
            out = Oxel::PathTail(in);
        else
            out = Oxel::PathAfterChild(in, x::string(c.child));
        EXPECT_STREQ(out.c_str(), c.expect) << c.function << "(\"" << c.input << "\")";
        // The string comparison stops at a NUL, so the length is checked too, to catch extra bytes
        // behind it.
        EXPECT_EQ(out.length(), std::strlen(c.expect)) << c.function << "(\"" << c.input << "\")";
    }
}

TEST(ObjectPath, FirstComponent) {
    struct Case {
        const char* path;
        bool has;
        const char* component;
    };
    // A first component needs the leading "./", at least one character and a closing "/": "./a/"
    // has one, while "./a" and ".//b/c" do not.
    const Case cases[] = {
        {"./a/x", true, "a"}, {"./Scenes/S1/x", true, "Scenes"}, {"./a", false, ""},
        {"./a/", true, "a"},  {".//b/c", false, ""},                {"./", false, ""},
        {"a/b", false, ""},   {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Oxel::HasFirstComponent(c.path), c.has) << c.path;
        EXPECT_EQ(Oxel::FirstComponent(c.path), c.component) << c.path;
    }
}

TEST(ObjectPath, HeadsLeavesAndPathsUnder) {
    x::array<x::string> paths = list({"./a/x", "b", "./c/y", "./a/z"});
    x::array<int> first;
    // Heads come out once each, in order of first appearance, with the index of the entry that
    // introduced them: "./a/z" repeats "a" and adds nothing, and "b" has no head.
    expect_list(Oxel::PathHeads(paths, &first), {"a", "c"}, "heads");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 2);

    expect_list(Oxel::PathLeaves(paths, x::string()), {"b"}, "leaves without prefix");
    expect_list(Oxel::PathLeaves(paths, x::string("./a/")), {"x", "z"}, "leaves under ./a/");
    // The prefix's closing "/" keeps "./ab/x" from counting as an entry under "./a/".
    expect_list(Oxel::PathLeaves(list({"./a/", "./a/b/c", "./ab/x"}), x::string("./a/")), {""},
                "an entry equal to the prefix gives an empty leaf; deeper entries none");

    x::array<int> where;
    expect_list(Oxel::PathsUnder(list({"./a/x", "b", "./a/y/z", "./ab/q"}), x::string("./a/"), &where),
                {"x", "./y/z"}, "paths under ./a/");
    ASSERT_EQ(where.size(), 2u);
    EXPECT_EQ(where[0], 0);
    EXPECT_EQ(where[1], 2);

    x::array<int> all;
    expect_list(Oxel::PathsUnder(paths, x::string(), &all), {"./a/x", "b", "./c/y", "./a/z"}, "no prefix");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3], 3);
}

TEST(ObjectPath, PrefixPaths) {
    x::array<x::string> names = list({"Radius", "./Blades/Count", "./"});
    x::prefix_paths(names, x::string("./Lens/"));
    expect_list(names, {"./Lens/Radius", "./Lens/Blades/Count", "./Lens/"}, "prefixed");
    // The names are already prefixed by the call above, so this shows that an empty prefix leaves
    // them unchanged.
    x::prefix_paths(names, x::string());
    expect_list(names, {"./Lens/Radius", "./Lens/Blades/Count", "./Lens/"}, "empty prefix");
}

// A string whose recorded length runs past a NUL, as a script token or a scene file
// can make one.
x::string with_nul(std::string_view bytes) {
    // Sizing the string first and copying bytes keeps what follows a NUL; construction from a C
    // string would stop there.
    x::string s(bytes.size());
    std::memcpy(s.data(), bytes.data(), bytes.size());
    return s;
}

// Every result is plain text: its recorded length is that of its text.
void expect_text(const x::string& s, const char* want, const char* what) {
    EXPECT_STREQ(s.c_str(), want) << what;
    EXPECT_EQ(s.length(), std::strlen(s.c_str())) << what;
}

TEST(ObjectPath, TextEndsAtTheFirstNul) {
    using namespace std::string_view_literals;
    // Cut at their NULs these read "./a", "./a", "./a/b" and "./q": one head, "a",
    // first met in entry 2. Compared uncut, "a\0x" and "a\0z" were never the stored
    // "a" and came back as new heads each time.
    x::array<x::string> paths;
    // The sv suffix carries the literal's full length past the NUL. An octal digit directly after
    // \0 would be read as part of the escape.
    for (std::string_view p : {"./a\0x/y"sv, "./a\0z/w"sv, "./a/b\0/c"sv, "./q\0/r"sv}) paths.push_back(with_nul(p));
    x::array<int> first;
    expect_list(Oxel::PathHeads(paths, &first), {"a"}, "heads");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], 2);

    const x::string prefix = with_nul("./a/\0/zz"sv);
    expect_list(Oxel::PathLeaves(paths, prefix), {"b"}, "leaves under a cut prefix");
    expect_list(Oxel::PathLeaves(list({"x"}), with_nul("\0./a/"sv)), {"x"}, "an empty prefix");
    x::array<x::string> bare;
    bare.push_back(with_nul("leaf\0/tail"sv));
    expect_list(Oxel::PathLeaves(bare, x::string()), {"leaf"}, "leaves without prefix");
    x::array<int> where;
    // Entries 0 and 1 read "./a", which is shorter than the prefix "./a/", so only entry 2 lies
    // under it.
    expect_list(Oxel::PathsUnder(paths, prefix, &where), {"b"}, "paths under a cut prefix");
    ASSERT_EQ(where.size(), 1u);
    EXPECT_EQ(where[0], 2);
    x::array<x::string> all = Oxel::PathsUnder(bare, x::string());
    ASSERT_EQ(all.size(), 1u);
    expect_text(all[0], "leaf", "paths under no prefix");

    expect_text(Oxel::NormalizeChildPath(with_nul("./a/\0b"sv)), "./a/", "normalize ./a/");
    // Here the "/" lies behind the NUL and is cut off, so normalizing has to add one; in the line
    // above it survives the cut and none is added.
    expect_text(Oxel::NormalizeChildPath(with_nul("./a\0/"sv)), "./a/", "normalize ./a");
    expect_text(Oxel::NormalizeChildPath(with_nul("a\0b"sv)), "./a/", "normalize a");
    expect_text(Oxel::NormalizeChildPath(with_nul("\0a"sv)), "", "normalize nothing");
    expect_text(Oxel::PathTail(with_nul("b\0c"sv)), "b", "tail of a leaf");
    expect_text(Oxel::PathTail(with_nul("./a/b\0/c"sv)), "b", "tail of a path");
    // The child counts as "a", so 1 + 3 = 4 characters go and "b/c" remains. Its uncut length of 5
    // would drop 8, more than the whole path.
    expect_text(Oxel::PathAfterChild(with_nul("./a/b/c\0/d"sv), with_nul("a\0xyz"sv)), "./b/c", "after child");
    EXPECT_TRUE(Oxel::HasFirstComponent(Oxel::PathText(with_nul("./a/\0"sv))));
    EXPECT_FALSE(Oxel::HasFirstComponent(Oxel::PathText(with_nul("./a\0/"sv))));

    x::array<x::string> names;
    names.push_back(with_nul("Radius\0junk"sv));
    names.push_back(with_nul("./Blades/Count\0/x"sv));
    x::prefix_paths(names, with_nul("./Lens/\0Other/"sv));
    expect_text(names[0], "./Lens/Radius", "prefixed leaf");
    expect_text(names[1], "./Lens/Blades/Count", "prefixed path");
}

}  // namespace
