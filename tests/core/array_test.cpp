#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

template <class T>
std::vector<T> items(const x::array<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

x::array<int> make(std::initializer_list<int> values, std::size_t extra = 0) {
    x::array<int> a(values.size(), extra);
    std::size_t i = 0;
    for (int v : values) a[i++] = v;
    return a;
}

TEST(Array, EmptyStorage) {
    x::array<int> a(0, 0);
    EXPECT_EQ(a.header(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.count(), 0u);
    x::array<int> b;
    b.allocate(0);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(Array, GrowthSequence) {
    struct Case {
        long growth;
        std::vector<std::size_t> capacities;  // after each of five appends
    };
    const Case cases[] = {
        {-1, {1, 3, 3, 7, 7}},
        {0, {1, 2, 3, 4, 5}},
        {2, {3, 3, 3, 6, 6}},
    };
    for (const Case& c : cases) {
        x::array<int> a;
        std::vector<std::size_t> seen;
        for (int i = 0; i < 5; ++i) {
            a.insert(a.count(), i, c.growth);
            seen.push_back(a.capacity());
        }
        EXPECT_EQ(seen, c.capacities) << "growth " << c.growth;
        EXPECT_EQ(items(a), (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

TEST(Array, InsertIntoFullAndSelfInsert) {
    x::array<int> a = make({1, 2, 3});
    a.insert(0, 9, -1);
    EXPECT_EQ(a.capacity(), 7u);
    EXPECT_EQ(items(a), (std::vector<int>{9, 1, 2, 3}));

    // A value from the same array is the element that stood there before the shift,
    // both in place and when rebuilding.
    a.insert(1, a[2], -1);  // in place: capacity 7, count 4
    EXPECT_EQ(items(a), (std::vector<int>{9, 2, 1, 2, 3}));
    x::array<int> full = make({5, 6, 7});
    full.insert(0, full[2], -1);
    EXPECT_EQ(items(full), (std::vector<int>{7, 5, 6, 7}));
}

TEST(Array, InsertRange) {
    x::array<int> full = make({1, 2, 3, 4});
    full.insert_range(2, 0, nullptr, 5);
    EXPECT_EQ(full.capacity(), 4u);
    const int src[] = {8, 9};
    full.insert_range(2, 2, src, -1);
    EXPECT_EQ(full.capacity(), 10u);
    EXPECT_EQ(items(full), (std::vector<int>{1, 2, 8, 9, 3, 4}));

    struct Case {
        std::size_t index, from, n;
        std::vector<int> expect;
    };
    // Sources inside the array are inserted as they were before the shift.
    const Case cases[] = {
        {1, 3, 2, {0, 3, 4, 1, 2, 3, 4}},  // above the gap
        {3, 0, 2, {0, 1, 2, 0, 1, 3, 4}},  // wholly below
        {2, 1, 3, {0, 1, 1, 2, 3, 2, 3, 4}},  // straddling the insertion point
        {2, 2, 2, {0, 1, 2, 3, 2, 3, 4}},  // starting at it
    };
    for (const Case& c : cases) {
        x::array<int> a = make({0, 1, 2, 3, 4}, 10);
        a.insert_range(c.index, c.n, a.data() + c.from, -1);
        EXPECT_EQ(items(a), c.expect) << c.index << " " << c.from;
        x::array<int> tight = make({0, 1, 2, 3, 4});
        tight.insert_range(c.index, c.n, tight.data() + c.from, -1);
        EXPECT_EQ(items(tight), c.expect) << "rebuilding " << c.index << " " << c.from;
    }
}

// A source in the tail (removed elements the array still keeps) is inserted as it
// was, and nothing past the capacity is read, wholly in the tail or across the count.
TEST(Array, InsertRangeFromTheTail) {
    struct Case {
        std::size_t index, from, n;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {2, 6, 3, {0, 1, 60, 70, 80, 2, 3, 4}},  // wholly in the tail, up to the last slot
        {1, 3, 3, {0, 3, 4, 50, 1, 2, 3, 4}},    // across the count
        {5, 7, 2, {0, 1, 2, 3, 4, 70, 80}},      // appended from the tail
        {0, 5, 4, {50, 60, 70, 80, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        x::array<int> a = make({0, 1, 2, 3, 4, 50, 60, 70, 80});
        a.set_count(5);  // 50 .. 80 stay in the tail
        a.insert_range(c.index, c.n, a.data() + c.from, -1);
        EXPECT_EQ(a.capacity(), 9u);
        EXPECT_EQ(items(a), c.expect) << c.index << " " << c.from;
    }
}

TEST(Array, EraseKeepsTailUntilCleared) {
    auto obj = std::make_shared<int>(7);
    x::array<std::shared_ptr<int>> a;
    for (int i = 0; i < 3; ++i) a.push_back(obj);
    EXPECT_EQ(obj.use_count(), 4);
    a.erase(0, 2, -1);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(a.capacity(), 3u);
    EXPECT_EQ(obj.use_count(), 4);  // the tail still holds two references
    a.clear_tail();
    EXPECT_EQ(obj.use_count(), 2);
    a.erase(0, 0, 0);  // nothing, for any growth
    EXPECT_EQ(a.capacity(), 3u);

    x::array<int> b = make({0, 1, 2, 3, 4, 5});
    b.erase(3, 3, 0);
    EXPECT_EQ(b.capacity(), 3u);
    EXPECT_EQ(items(b), (std::vector<int>{0, 1, 2}));
    x::array<int> c = make({0, 1, 2, 3, 4, 5});
    c.erase(1, 2, 3);  // (6 - 2) + 3 != 6: rebuilt with capacity 7
    EXPECT_EQ(c.capacity(), 7u);
    EXPECT_EQ(items(c), (std::vector<int>{0, 3, 4, 5}));
    c.erase(0, 1, 4);  // 3 + 4 == 7: in place
    EXPECT_EQ(c.capacity(), 7u);
    EXPECT_EQ(items(c), (std::vector<int>{3, 4, 5}));

    x::array<int> exact = make({1, 2});
    exact.clear_tail();  // count equals capacity: nothing to do
    EXPECT_EQ(items(exact), (std::vector<int>{1, 2}));
}

TEST(Array, RemoveIf) {
    x::array<int> a = make({1, 2, 3, 4, 5, 6});
    std::size_t removed = a.remove_if([](const int& v) { return v % 2 == 0; });
    EXPECT_EQ(removed, 3u);
    EXPECT_EQ(items(a), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(a.capacity(), 6u);
    EXPECT_EQ(a.remove_if([](const int&) { return false; }), 0u);
}

TEST(Array, SetCapacity) {
    x::array<int> a = make({1, 2, 3});
    a.set_capacity(3, 0);  // same capacity: contents kept
    EXPECT_EQ(items(a), (std::vector<int>{1, 2, 3}));
    a.set_capacity(5, 100);  // keep above both capacities keeps min(n, old) elements
    EXPECT_EQ(a.capacity(), 5u);
    EXPECT_EQ(items(a), (std::vector<int>{1, 2, 3}));
    a.set_capacity(2, 100);
    a.set_count(2);
    EXPECT_EQ(items(a), (std::vector<int>{1, 2}));

    int buffer[4] = {4, 5, 6, 7};
    x::array<int> view = x::array<int>::borrow(buffer, 4, 4);
    view.set_capacity(10, 4);
    EXPECT_EQ(view.capacity(), 4u);
    EXPECT_TRUE(view.is_borrowed());
}

TEST(Array, AssignmentCapacity) {
    x::array<int> src = make({1, 2, 3}, 7);
    x::array<int> five(0, 5);
    five = src;
    EXPECT_EQ(five.capacity(), 3u);
    EXPECT_EQ(items(five), (std::vector<int>{1, 2, 3}));

    x::array<int> three(0, 3);
    const int* block = three.data();
    three = src;
    EXPECT_EQ(three.data(), block);
    EXPECT_EQ(items(three), (std::vector<int>{1, 2, 3}));

    src = src;  // self-assignment keeps the elements, rebuilt to capacity = count
    EXPECT_EQ(items(src), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(src.capacity(), 3u);
}

TEST(Array, BorrowedCopiesShare) {
    x::string names[3] = {"a", "b", "c"};
    x::array<x::string> view = x::array<x::string>::borrow(names, 3, 3);
    {
        x::array<x::string> copy(view);
        EXPECT_TRUE(copy.is_borrowed());
        EXPECT_EQ(copy.data(), names);
        EXPECT_EQ(copy.count(), 3u);
    }
    EXPECT_STREQ(names[2].c_str(), "c");

    // An owned copy copies the in-use elements only.
    x::array<x::string> owned(2, 3);
    owned[0] = "x";
    owned[1] = "y";
    x::array<x::string> copy(owned);
    EXPECT_EQ(copy.capacity(), 2u);
    EXPECT_STREQ(copy[1].c_str(), "y");

    // Assigning into a view writes through it.
    view = copy;
    EXPECT_STREQ(names[0].c_str(), "x");
    EXPECT_EQ(view.capacity(), 3u);
}

// A view takes what fits of a larger array and never writes past its buffer.
TEST(Array, AssignmentIntoAViewStaysInItsBuffer) {
    int* buffer = new int[3]{7, 8, 9};
    {
        x::array<int> view = x::array<int>::borrow(buffer, 3, 1);
        view = make({1, 2, 3, 4, 5});
        EXPECT_TRUE(view.is_borrowed());
        EXPECT_EQ(view.capacity(), 3u);
        EXPECT_EQ(items(view), (std::vector<int>{1, 2, 3}));
        view = make({6});  // smaller: written through, the rest of the buffer stays
        EXPECT_EQ(items(view), (std::vector<int>{6}));
        EXPECT_EQ(buffer[1], 2);
        x::array<int> moved = make({4, 5, 6, 7});
        view = std::move(moved);
        EXPECT_EQ(items(view), (std::vector<int>{4, 5, 6}));
    }
    EXPECT_EQ(buffer[2], 6);
    delete[] buffer;
}

TEST(Array, DestructionReleasesWholeCapacity) {
    auto obj = std::make_shared<int>(1);
    {
        x::array<std::shared_ptr<int>> a;
        a.push_back(obj);
        a.push_back(obj);
        a.erase(0, 2, -1);
        EXPECT_EQ(obj.use_count(), 3);
    }
    EXPECT_EQ(obj.use_count(), 1);
}

}  // namespace
