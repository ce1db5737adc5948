#include "core/base/deque.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<float> elements(const x::deque& q) {
    std::vector<float> v;
    for (std::size_t i = 0; i < q.count(); ++i) v.push_back(q[i]);
    return v;
}

TEST(Deque, Operations) {
    // Operations: "b" push_back, "f" push_front (each followed by the value), "p"
    // pop_front, "c" clear.
    struct Case {
        std::size_t growth;
        std::vector<std::string> ops;
        std::size_t capacity;
        std::size_t front;
        std::vector<float> items;
        std::vector<float> popped;
    };
    const Case cases[] = {
        // Three appends to an empty queue grow it one slot at a time.
        {1, {"b1", "b2", "b3"}, 3, 0, {1, 2, 3}, {}},
        // A push at the front of a full queue grows it by one, elements moved up.
        {1, {"b1", "b2", "b3", "f0"}, 4, 0, {0, 1, 2, 3}, {}},
        // Capacity 4, front 2, count 2: the elements slide to the start.
        {1, {"b1", "b2", "b3", "b4", "p", "p", "b5"}, 4, 0, {3, 4, 5}, {1, 2}},
        // Capacity 4, front 0, count 2: the elements slide to slots 2 and 3.
        {1, {"b1", "b2", "b3", "b4", "c", "b7", "b8", "f9"}, 4, 1, {9, 7, 8}, {}},
        // Room at the front is used without growing.
        {1, {"b1", "b2", "p", "f7"}, 2, 0, {7, 2}, {1}},
        // Pushes at the front of an empty queue.
        {1, {"f1", "f2", "f3"}, 3, 0, {3, 2, 1}, {}},
        // A larger step leaves room on the side the growth came from.
        {3, {"b1", "f0"}, 3, 1, {0, 1}, {}},
        {3, {"f1", "f2"}, 3, 1, {2, 1}, {}},
        // Step 0 still makes room for the value.
        {0, {"b1", "b2", "f0"}, 3, 0, {0, 1, 2}, {}},
        // Popping an empty queue answers 0 and changes nothing.
        {1, {"p", "b1", "p", "p"}, 1, 1, {}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        x::deque q(c.growth);
        std::vector<float> popped;
        std::string trace;
        for (const std::string& op : c.ops) {
            trace += op + " ";
            float value = op.size() > 1 ? std::stof(op.substr(1)) : 0.0f;
            switch (op[0]) {
                case 'b': q.push_back(value); break;
                case 'f': q.push_front(value); break;
                case 'p': popped.push_back(q.pop_front()); break;
                case 'c': q.clear(); break;
            }
        }
        EXPECT_EQ(q.capacity(), c.capacity) << trace;
        EXPECT_EQ(q.header(), c.capacity * 2) << trace;
        EXPECT_EQ(q.front_index(), c.front) << trace;
        EXPECT_EQ(elements(q), c.items) << trace;
        EXPECT_EQ(popped, c.popped) << trace;
        EXPECT_LE(q.front_index() + q.count(), q.capacity()) << trace;
    }
}

TEST(Deque, EmptyQueueHasNoBuffer) {
    x::deque q;
    EXPECT_EQ(q.header(), 0u);
    EXPECT_EQ(q.data(), nullptr);
    EXPECT_EQ(q.growth(), 1u);
    EXPECT_TRUE(q.empty());
}

TEST(Deque, CopiesAreIndependent) {
    x::deque a;
    for (float v : {1.0f, 2.0f, 3.0f}) a.push_back(v);
    a.pop_front();
    x::deque b(a);
    b.push_front(9);
    a.push_back(4);
    EXPECT_EQ(elements(a), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(elements(b), (std::vector<float>{9, 2, 3}));
    a = b;
    EXPECT_EQ(elements(a), elements(b));
    x::deque c(std::move(a));
    EXPECT_EQ(elements(c), (std::vector<float>{9, 2, 3}));
}

}  // namespace
