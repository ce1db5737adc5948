// x::array: the one growable sequence container of the engine.
//
// Storage is a header (capacity * 2, bit 0 set when borrowed) and an element block of
// exactly capacity constructed slots; the count says how many are in use. Borrowed
// storage is a view over someone else's buffer: it is never freed or replaced, and
// anything that would install new storage exchanges the contents element by element
// instead. Slots past the count (the tail) keep their elements - handles keep their
// objects alive - until clear_tail() or destruction.
//
// Every operation that changes the count takes a growth: -1 asks for the default
// (twice plus one for insert, reckoned from the count for insert_range).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace x {

template <class T>
class array {
public:
    using value_type = T;
    using growth_t = long;

    // Storage: the first two fields of an array, handed to assign().
    struct storage {
        std::size_t header = 0;
        T* elements = nullptr;
        std::size_t capacity() const noexcept { return header >> 1; }
        bool borrowed() const noexcept { return header & 1u; }
    };

    array() noexcept = default;
    array(std::size_t count, std::size_t extra) {
        allocate(count + extra);
        count_ = count;
    }
    array(const array& other) {
        if (other.is_borrowed()) {
            // A copy of a view is a view over the same elements.
            st_.header = other.count_ * 2 + 1;
            st_.elements = other.st_.elements;
        } else {
            allocate(other.count_);
            copy_elements(st_.elements, other.st_.elements, other.count_);
        }
        count_ = other.count_;
    }
    array(array&& other) noexcept : st_(other.st_), count_(other.count_) {
        other.st_ = storage{};
        other.count_ = 0;
    }
    ~array() { destroy(st_); }

    // A borrowed view over count elements of a buffer of capacity slots.
    static array borrow(T* elements, std::size_t capacity, std::size_t count) noexcept {
        array a;
        a.st_.header = capacity * 2 + 1;
        a.st_.elements = elements;
        a.count_ = count;
        return a;
    }

    // A borrowed array keeps its buffer: it takes as many elements as fit.
    array& operator=(const array& other) {
        storage view;
        view.header = other.count_ * 2 + 1;
        view.elements = other.st_.elements;
        assign(view);
        count_ = is_borrowed() && other.count_ > capacity() ? capacity() : other.count_;
        return *this;
    }
    array& operator=(array&& other) noexcept {
        if (this != &other) {
            if (is_borrowed() || other.is_borrowed()) return *this = static_cast<const array&>(other);
            std::swap(st_, other.st_);
            std::swap(count_, other.count_);
        }
        return *this;
    }

    // --- storage operations: never change the count ---
    void allocate(std::size_t n) {
        st_.header = n * 2;
        st_.elements = n ? new T[n] : nullptr;
    }
    void reallocate(std::size_t n) {
        T* fresh = n ? new T[n] : nullptr;
        destroy(st_);
        st_.header = n * 2;
        st_.elements = fresh;
    }
    void set_capacity(std::size_t n, std::size_t keep) {
        if (is_borrowed() || n == capacity()) return;
        if (keep == 0) {
            reallocate(n);
            return;
        }
        storage fresh;
        fresh.header = n * 2;
        fresh.elements = n ? new T[n] : nullptr;
        std::size_t k = keep < n ? keep : n;
        if (capacity() < k) k = capacity();
        for (std::size_t i = 0; i < k; ++i) fresh.elements[i] = st_.elements[i];
        destroy(st_);
        st_ = fresh;
    }
    // A borrowed array keeps its buffer and takes the first capacity() elements.
    array& assign(const storage& other) {
        std::size_t c = other.capacity();
        if (is_borrowed() || capacity() == c) {
            if (c > capacity()) c = capacity();
            if (c && st_.elements != other.elements) copy_elements(st_.elements, other.elements, c);
            return *this;
        }
        storage fresh;
        fresh.header = c * 2;
        fresh.elements = c ? new T[c] : nullptr;
        for (std::size_t i = 0; i < c; ++i) fresh.elements[i] = other.elements[i];
        destroy(st_);
        st_ = fresh;
        return *this;
    }
    static void copy_elements(T* destination, const T* source, std::size_t n) {
        if (destination == source || n == 0) return;
        if (source < destination) {
            for (std::size_t i = n; i-- > 0;) destination[i] = source[i];
        } else {
            for (std::size_t i = 0; i < n; ++i) destination[i] = source[i];
        }
    }

    // --- element operations ---
    void insert(std::size_t index, const T& value, growth_t growth = -1) {
        const T* v = &value;
        if (count_ < capacity()) {
            T* e = st_.elements;
            // A value inside the shifted range moves one slot up with it. Compare
            // integer addresses: the value is usually another object.
            auto at = [](const T* p) { return reinterpret_cast<std::uintptr_t>(p); };
            bool shifted = at(v) >= at(e + index) && at(v) < at(e + count_);
            std::size_t from = shifted ? (at(v) - at(e)) / sizeof(T) + 1 : 0;
            for (std::size_t i = count_; i > index; --i) e[i] = e[i - 1];
            if (shifted)
                e[index] = e[from];
            else
                e[index] = *v;
            ++count_;
            return;
        }
        std::size_t cap = capacity();
        std::size_t next = cap + static_cast<std::size_t>(growth == -1 ? static_cast<growth_t>(cap) : growth) + 1;
        storage fresh = make(next);
        fresh.elements[index] = *v;
        for (std::size_t i = 0; i < index; ++i) fresh.elements[i] = st_.elements[i];
        for (std::size_t i = index; i < count_; ++i) fresh.elements[i + 1] = st_.elements[i];
        exchange(fresh, count_ + 1);
    }
    void push_back(const T& value) { insert(count_, value, -1); }

    void insert_range(std::size_t index, std::size_t n, const T* source, growth_t growth = -1) {
        if (n == 0) return;
        if (capacity() - count_ < n) {
            std::size_t extra = growth == -1 ? count_ : static_cast<std::size_t>(growth);
            storage fresh = make(count_ + n + extra);
            if (source)
                for (std::size_t i = 0; i < n; ++i) fresh.elements[index + i] = source[i];
            for (std::size_t i = 0; i < index; ++i) fresh.elements[i] = st_.elements[i];
            for (std::size_t i = index; i < count_; ++i) fresh.elements[i + n] = st_.elements[i];
            exchange(fresh, count_ + n);
            return;
        }
        T* e = st_.elements;
        // Integer addresses: the source may be another object entirely.
        auto at = [](const T* p) { return reinterpret_cast<std::uintptr_t>(p); };
        std::uintptr_t first = at(e), src = at(source);
        bool inside = source && src >= first && src < at(e + capacity());
        std::size_t from = inside ? (src - first) / sizeof(T) : 0;
        if (inside && from + n > count_) {
            // A source reaching into the tail: the shift overwrites the tail and moves
            // nothing there, so the elements are read before it.
            T* copy = new T[n];
            for (std::size_t i = 0; i < n; ++i) copy[i] = source[i];
            for (std::size_t i = count_; i-- > index;) e[i + n] = e[i];
            for (std::size_t i = 0; i < n; ++i) e[index + i] = copy[i];
            delete[] copy;
            count_ += n;
            return;
        }
        for (std::size_t i = count_; i-- > index;) e[i + n] = e[i];
        if (source) {
            if (!inside || from + n <= index) {
                // Outside this array, or wholly below the gap: read where it is.
                for (std::size_t i = 0; i < n; ++i) e[index + i] = source[i];
            } else if (from >= index) {
                // Moved up by n with the shift.
                for (std::size_t i = 0; i < n; ++i) e[index + i] = e[from + n + i];
            } else {
                // Straddles the gap: the part below index stays, the rest moved up
                // by n. Neither piece is read from inside the gap.
                std::size_t below = index - from;
                for (std::size_t i = 0; i < below; ++i) e[index + i] = e[from + i];
                for (std::size_t i = below; i < n; ++i) e[index + i] = e[from + n + i];
            }
        }
        count_ += n;
    }

    void erase(std::size_t index, std::size_t n, growth_t growth = -1) {
        if (n == 0) return;
        std::size_t left = count_ - n;
        if (growth == -1 || left + static_cast<std::size_t>(growth) == capacity()) {
            T* e = st_.elements;
            for (std::size_t i = index; i < left; ++i) e[i] = e[i + n];
            count_ = left;
            return;
        }
        storage fresh = make(left + static_cast<std::size_t>(growth));
        for (std::size_t i = 0; i < index; ++i) fresh.elements[i] = st_.elements[i];
        for (std::size_t i = index + n; i < count_; ++i) fresh.elements[i - n] = st_.elements[i];
        exchange(fresh, left);
    }

    // Removes the elements the predicate holds for, keeping the order of the rest;
    // returns how many were removed. The capacity is kept.
    template <class Predicate>
    std::size_t remove_if(const Predicate& predicate, growth_t = -1) {
        std::size_t i = 0;
        for (std::size_t j = 0; j < count_; ++j) {
            if (predicate(st_.elements[j])) continue;
            if (i < j) st_.elements[i] = st_.elements[j];
            ++i;
        }
        std::size_t removed = count_ - i;
        count_ = i;
        return removed;
    }

    // Resets the tail to default elements, letting go of what removed slots held.
    void clear_tail() {
        for (std::size_t i = count_; i < capacity(); ++i) {
            T empty{};
            std::swap(st_.elements[i], empty);
        }
    }

    // --- access ---
    std::size_t size() const noexcept { return count_; }
    std::size_t count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    std::size_t capacity() const noexcept { return st_.capacity(); }
    bool is_borrowed() const noexcept { return st_.borrowed(); }
    std::size_t header() const noexcept { return st_.header; }
    const storage& get_storage() const noexcept { return st_; }
    // The caller keeps the count within the capacity.
    void set_count(std::size_t n) noexcept { count_ = n; }

    T* data() noexcept { return st_.elements; }
    const T* data() const noexcept { return st_.elements; }
    T& operator[](std::size_t i) noexcept { return st_.elements[i]; }
    const T& operator[](std::size_t i) const noexcept { return st_.elements[i]; }
    T* begin() noexcept { return st_.elements; }
    T* end() noexcept { return st_.elements + count_; }
    const T* begin() const noexcept { return st_.elements; }
    const T* end() const noexcept { return st_.elements + count_; }
    T& back() noexcept { return st_.elements[count_ - 1]; }
    const T& back() const noexcept { return st_.elements[count_ - 1]; }

private:
    static storage make(std::size_t n) {
        storage s;
        s.header = n * 2;
        s.elements = n ? new T[n] : nullptr;
        return s;
    }
    static void destroy(storage& s) noexcept {
        // delete[] destroys from the last slot to the first, tail included.
        if (!s.borrowed()) delete[] s.elements;
        s = storage{};
    }
    // Installs a completely filled new storage and sets the count.
    void exchange(storage& fresh, std::size_t new_count) {
        if (!is_borrowed()) {
            std::swap(st_, fresh);
        } else {
            // A view keeps its buffer: trade contents slot by slot, never writing
            // outside the borrowed capacity.
            std::size_t n = fresh.capacity() < capacity() ? fresh.capacity() : capacity();
            for (std::size_t i = 0; i < n; ++i) {
                T temp = fresh.elements[i];
                fresh.elements[i] = st_.elements[i];
                st_.elements[i] = temp;
            }
            if (new_count > capacity()) new_count = capacity();
        }
        count_ = new_count;
        destroy(fresh);
    }

    storage st_;
    std::size_t count_ = 0;
};

}  // namespace x
