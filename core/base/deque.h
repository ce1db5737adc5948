// x::deque: a double-ended queue of floats in one contiguous buffer.
//
// The elements occupy slots front .. front + count - 1 of a buffer of capacity
// slots. A push that finds no room on its side first slides the elements to the
// other end of the buffer; only a full buffer is replaced, by one growth step
// larger (the generators' queues stay a few values long, so linear growth is
// cheaper than doubling there). A push that finds room never allocates.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

namespace x {

class deque {
public:
    // The sample generators use a growth step of 1.
    explicit deque(std::size_t growth = 1) noexcept : growth_(growth) {}
    deque(const deque& other) : growth_(other.growth_) {
        if (other.count_) {
            buffer_ = new float[other.count_];
            std::memcpy(buffer_, other.buffer_ + other.front_, other.count_ * sizeof(float));
            header_ = other.count_ * 2;
            count_ = other.count_;
        }
    }
    deque(deque&& other) noexcept
        : header_(other.header_), buffer_(other.buffer_), count_(other.count_),
          growth_(other.growth_), front_(other.front_) {
        other.header_ = 0;
        other.buffer_ = nullptr;
        other.count_ = other.front_ = 0;
    }
    deque& operator=(const deque& other) {
        if (this != &other) {
            deque copy(other);
            swap(copy);
        }
        return *this;
    }
    deque& operator=(deque&& other) noexcept {
        swap(other);
        return *this;
    }
    ~deque() { delete[] buffer_; }

    void push_front(float value) {
        if (front_ == 0) {
            std::size_t cap = capacity();
            if (count_ < cap) {
                // Room only behind the elements: slide them to the end.
                std::memmove(buffer_ + (cap - count_), buffer_, count_ * sizeof(float));
                front_ = cap - count_;
            } else {
                std::size_t step = step_size();
                float* fresh = new float[count_ + step];
                if (count_) std::memcpy(fresh + step, buffer_, count_ * sizeof(float));
                install(fresh, count_ + step);
                front_ = step;
            }
        }
        --front_;
        buffer_[front_] = value;
        ++count_;
    }

    void push_back(float value) {
        if (front_ + count_ == capacity()) {
            if (front_ > 0) {
                // Room only before the elements: slide them to the start.
                std::memmove(buffer_, buffer_ + front_, count_ * sizeof(float));
                front_ = 0;
            } else {
                float* fresh = new float[count_ + step_size()];
                if (count_) std::memcpy(fresh, buffer_, count_ * sizeof(float));
                install(fresh, count_ + step_size());
            }
        }
        buffer_[front_ + count_] = value;
        ++count_;
    }

    // Removes and answers the first value; an empty queue answers 0.
    float pop_front() noexcept {
        if (count_ == 0) return 0.0f;
        float value = buffer_[front_];
        ++front_;
        --count_;
        return value;
    }

    // Drops every element, keeping the buffer.
    void clear() noexcept { count_ = front_ = 0; }

    std::size_t size() const noexcept { return count_; }
    std::size_t count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    std::size_t capacity() const noexcept { return header_ >> 1; }
    std::size_t header() const noexcept { return header_; }
    std::size_t growth() const noexcept { return growth_; }
    std::size_t front_index() const noexcept { return front_; }
    // The buffer itself, slot 0 first (not the first element).
    const float* data() const noexcept { return buffer_; }
    // Element i counted from the front.
    float operator[](std::size_t i) const noexcept { return buffer_[front_ + i]; }

    void swap(deque& other) noexcept {
        std::swap(header_, other.header_);
        std::swap(buffer_, other.buffer_);
        std::swap(count_, other.count_);
        std::swap(growth_, other.growth_);
        std::swap(front_, other.front_);
    }

private:
    // A step of 0 would leave a full queue without a slot for the new value.
    std::size_t step_size() const noexcept { return growth_ ? growth_ : 1; }
    void install(float* fresh, std::size_t capacity) noexcept {
        delete[] buffer_;
        buffer_ = fresh;
        header_ = capacity * 2;
    }

    std::size_t header_ = 0;  // capacity * 2; the queue always owns its buffer
    float* buffer_ = nullptr;
    std::size_t count_ = 0;
    std::size_t growth_ = 1;
    std::size_t front_ = 0;
};

}  // namespace x
