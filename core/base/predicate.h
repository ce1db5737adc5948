// Predicates for searching and pruning lists (x::array::remove_if and the like).
#pragma once

namespace x {

// Answers whether an element matches; the base matches nothing.
template <class T>
class predicate {
public:
    virtual ~predicate() = default;
    virtual bool operator()(const T&) const { return false; }
};

// Matches the elements equal to one reference value, which it does not own and which
// must outlive it. Equality is the element type's own ==: strings by length and bytes,
// handles by control block (two empty handles are equal), pointers by address.
template <class T>
class EqualityPredicate : public predicate<T> {
public:
    explicit EqualityPredicate(const T& reference) noexcept : reference_(&reference) {}
    bool operator()(const T& value) const override { return value == *reference_; }

private:
    const T* reference_;
};

}  // namespace x
