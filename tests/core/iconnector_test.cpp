/*
 * Checks reference-counted handles, and the predicates that remove strings and handles from
 * arrays, by following exact values of the block word and counting destructor runs. The word rises
 * by 4 for each handle on a block and carries 2 more when the block owns its object, so one owner
 * reads 6, two read 10, and a referring block starts at 4. Probe and DerivedProbe bump shared
 * counters as they die, which the fixture clears before each handle test. The predicate tests at
 * the end depend on removal counts and surviving order instead.
 */
#include "core/base/iconnector.h"
#include "core/base/predicate.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

int probes_deleted = 0;

// A class with a shared default instance, as the engine's module bases have.
struct Probe {
    Probe() = default;
    explicit Probe(const char* n) : name(n) {}
    // Virtual so that deletion through a Probe pointer also runs the derived destructor. Stack
    // objects count here too, so tests read the counter while their locals are still alive.
    virtual ~Probe() { ++probes_deleted; }
    const char* name = "Null Probe";
};

struct DerivedProbe : Probe {
    DerivedProbe() : Probe("derived") {}
    // The base destructor runs afterwards, so destroying one DerivedProbe raises both counters by
    // one.
    ~DerivedProbe() override { ++derived_deleted; }
    static inline int derived_deleted = 0;
};

// A class without one, as Oxel::Shader.
struct Bare {
    int value = 0;
};

}  // namespace

// Stands between the two unnamed namespace blocks so that it expands at global scope with Probe
// already declared. Bare has no such line, and its empty handles read null.
OXEL_DEFAULT_INSTANCE(Probe)

namespace {

using Handle = x::iconnector<Probe>;

class HandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        probes_deleted = 0;
        DerivedProbe::derived_deleted = 0;
    }
};

TEST_F(HandleTest, OwnedLifeCycle) {
    // One block, followed through a sequence of handle operations.
    Handle a, b;
    struct Step {
        const char* what;
        std::function<std::uint32_t()> act;  // returns what the operation answered, if anything
        std::uint32_t word;                  // a's block word afterwards (0: a is empty)
        int deleted;
    };
    // The lambdas capture a and b by reference, so each row starts from the state the previous one
    // left. Reordering rows invalidates the expected words and answers.
    const Step steps[] = {
        {"new owned object", [&] { a = Handle::owning(new Probe("p")); return 0u; }, 6, 0},
        {"second handle", [&] { b = a; return 0u; }, 10, 0},
        {"self-assignment", [&] { a = *&a; return 0u; }, 10, 0},
        {"assign from same block", [&] { b = a; return 0u; }, 10, 0},
        {"copy then drop", [&] { Handle c(a); return c.word(); }, 10, 0},
        {"release second", [&] { return b.release(); }, 6, 0},
        {"release empty", [&] { return b.release(); }, 6, 0},
        {"release last", [&] { return a.release(); }, 0, 1},
    };
    // Parallel to steps, one answer per row. The 14 is three handles on an owned block (3 * 4 +
    // 2), read while c is alive; the 6 is what release reports once one owner remains.
    const std::uint32_t answers[] = {0, 0, 0, 0, 14, 6, 0, 0};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        EXPECT_EQ(steps[i].act(), answers[i]);
        EXPECT_EQ(a.word(), steps[i].word);
        EXPECT_EQ(probes_deleted, steps[i].deleted);
    }
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
}

TEST_F(HandleTest, ReferringBlockLeavesObjectAlive) {
    // Lives on the stack, so an owning block here would delete memory that never came from new.
    Probe local("kept");
    {
        Handle r = Handle::referring(&local);
        EXPECT_EQ(r.word(), 4u);
        EXPECT_FALSE(r.owns());
        Handle s = r;
        EXPECT_EQ(r.word(), 8u);
        // Going from two handles to one takes the word from 8 to 4, and release returns the new
        // value.
        EXPECT_EQ(s.release(), 4u);
    }
    EXPECT_EQ(probes_deleted, 0);
    EXPECT_STREQ(local.name, "kept");
}

TEST_F(HandleTest, EqualityIsByBlock) {
    Probe* object = new Probe("one");
    Handle owner = Handle::owning(object);
    // Referring, because a second owning block would delete the same object again.
    Handle other = Handle::referring(object);  // made separately: a second block
    Handle copy = owner;
    EXPECT_EQ(owner.get(), other.get());
    EXPECT_NE(owner, other);
    EXPECT_EQ(owner, copy);
    EXPECT_EQ(Handle(), Handle());
    EXPECT_NE(owner, Handle());
}

TEST_F(HandleTest, EmptyHandleReadsAsSharedDefault) {
    EXPECT_TRUE(x::shared_default<Probe>::built());  // before main, by this file's initialiser
    Handle a, b;
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), x::shared_default<Probe>::get());
    EXPECT_STREQ(a->name, "Null Probe");
    // Releasing an empty handle answers 0 and leaves the shared default undestroyed, although
    // get() returns its address.
    EXPECT_EQ(a.release(), 0u);
    EXPECT_EQ(probes_deleted, 0);
}

TEST_F(HandleTest, GetOrCreate) {
    Handle empty;
    Probe* made = empty.get_or_create();
    EXPECT_NE(made, x::shared_default<Probe>::get());
    EXPECT_EQ(empty.word(), 6u);
    EXPECT_EQ(empty.get_or_create(), made);  // a filled handle is left alone

    Handle null_object = Handle::owning(nullptr);
    EXPECT_EQ(null_object.get(), nullptr);  // a block holding null reads as null
    // Emptiness is judged by the block, not the pointer: this handle already has a block, so
    // nothing is created and the word stays 6.
    EXPECT_EQ(null_object.get_or_create(), nullptr);
    EXPECT_EQ(null_object.word(), 6u);

    empty.release();
    null_object.release();
    // Only the created Probe is counted, since deleting null runs no destructor.
    EXPECT_EQ(probes_deleted, 1);
}

TEST_F(HandleTest, ClassWithoutDefaultReadsNull) {
    x::iconnector<Bare> h;
    EXPECT_FALSE(x::default_instance<Bare>::exists);
    EXPECT_EQ(h.get(), nullptr);
    h.get_or_create()->value = 3;
    EXPECT_EQ(h->value, 3);
}

TEST_F(HandleTest, BaseHandleSharesTheBlock) {
    x::iconnector<DerivedProbe> derived = x::iconnector<DerivedProbe>::owning(new DerivedProbe);
    Handle base = derived;
    EXPECT_EQ(base.block(), derived.block());
    EXPECT_EQ(derived.word(), 10u);
    x::iconnector<DerivedProbe> back = x::iconnector_cast<DerivedProbe>(base);
    EXPECT_EQ(back, derived);
    // Three handles of two types share one count: 3 * 4 + 2 = 14. The two releases below bring it
    // to 6, leaving base as sole owner.
    EXPECT_EQ(derived.word(), 14u);
    derived.release();
    back.release();
    EXPECT_STREQ(base->name, "derived");
    base.release();  // the last release deletes the object as what it was made as
    EXPECT_EQ(DerivedProbe::derived_deleted, 1);
    EXPECT_EQ(probes_deleted, 1);
}

TEST_F(HandleTest, SwapAndMoveKeepCounts) {
    Handle a = Handle::owning(new Probe("a"));
    Handle b = Handle::owning(new Probe("b"));
    Handle keep = a;
    swap(a, b);
    EXPECT_STREQ(a->name, "b");
    // After the swap b holds the block that keep was copied from, so that block still has two
    // handles and reads 10.
    EXPECT_EQ(b, keep);
    EXPECT_EQ(keep.word(), 10u);
    Handle moved = std::move(keep);
    EXPECT_TRUE(keep.empty());
    // A move hands over the existing count, where a copy would have raised the word to 14.
    EXPECT_EQ(moved.word(), 10u);
}

// --- predicates over strings and handles ---

TEST(Predicate, BaseRemovesNothing) {
    x::array<x::string> names;
    names.push_back("a");
    names.push_back("b");
    // A default predicate matches no element, so remove_if returns 0 and the array keeps its size.
    EXPECT_EQ(names.remove_if(x::predicate<x::string>()), 0u);
    EXPECT_EQ(names.count(), 2u);
}

TEST(Predicate, StringEqualityByLengthAndBytes) {
    x::string zero_length_with_buffer;
    // Gives the string storage holding just a terminator, so it must compare equal to a string
    // that was never given a buffer.
    zero_length_with_buffer.reallocate(1)[0] = 0;
    struct Case {
        x::string reference;
        x::string candidate;
        bool match;
    };
    const Case cases[] = {
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "ABC", false},
        {"abc", "ab", false},
        {x::string(), zero_length_with_buffer, true},
        {x::string(), "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference.c_str()) + " / " + c.candidate.c_str());
        EXPECT_EQ(x::EqualityPredicate<x::string>(c.reference)(c.candidate), c.match);
    }

    x::array<x::string> names;
    for (const char* n : {"abc", "abcd", "ABC", "abc"}) names.push_back(n);
    x::string target("abc");
    // Both "abc" entries go, first and last, and the survivors close up in their original order.
    EXPECT_EQ(names.remove_if(x::EqualityPredicate<x::string>(target)), 2u);
    ASSERT_EQ(names.count(), 2u);
    EXPECT_TRUE(names[0].equals("abcd"));
    EXPECT_TRUE(names[1].equals("ABC"));
}

TEST(Predicate, HandleEqualityByBlock) {
    Probe* shared = new Probe("shared");
    Handle owner = Handle::owning(shared);
    Handle separate = Handle::referring(shared);

    x::array<Handle> list;
    list.push_back(owner);
    list.push_back(Handle());
    list.push_back(separate);
    list.push_back(owner);
    list.push_back(Handle());

    // Through the base interface, as list code holds it.
    const x::predicate<Handle>& match_owner = x::EqualityPredicate<Handle>(owner);
    // Binding the temporary predicate to a const reference keeps it alive to the end of the test.
    // Removing entries 0 and 3 leaves empty, separate, empty, which puts separate at index 1 even
    // though it points to the same object as owner.
    EXPECT_EQ(list.remove_if(match_owner), 2u);
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(list[1], separate);

    Handle none;
    // Empty handles compare equal to each other, so an empty reference removes both remaining
    // empty entries.
    EXPECT_EQ(list.remove_if(x::EqualityPredicate<Handle>(none)), 2u);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list[0], separate);
}

}  // namespace
