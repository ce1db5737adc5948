// x::iconnector: the reference-counted handle through which every engine object is held.
//
// A handle is one pointer to a control block shared by all handles on the object. The
// block's word holds (number of handles) * 4, plus 2 when the block owns the object: a
// block made for a new object starts at 6, a block that only refers to an object owned
// elsewhere starts at 4. Each further handle adds 4, each release subtracts 4, and a
// release that leaves 3 or less frees the block (and deletes the object when owned).
// Handles are equal when they share a block; objects are never compared.
//
// An empty handle is never read as a null pointer: it reads as the shared default
// ("Null") instance of its class (see x::default_instance below). Code that wants to
// change the object first fills an empty handle with a new one (get_or_create).
//
// The word is a plain integer: handles on one block must not be copied or released
// from two threads at once (bench/handle_copy.cpp has the figures behind this choice).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace x {

// --- shared default instances ----------------------------------------------------------

// A class with a shared default instance specialises this trait, normally through
// OXEL_DEFAULT_INSTANCE right after the class. Without one (Oxel::Shader) an empty handle
// reads as null and its holders test it for emptiness before reading.
template <class T>
struct default_instance {
    static constexpr bool exists = false;
    static T* get() noexcept {
        // A forward declaration here would silently pick "no default": include the header.
        static_assert(sizeof(T) > 0, "the class must be complete where its handle is read");
        return nullptr;
    }
};

// Static storage for one default instance, built once under a one-byte guard and
// destroyed by an exit callback. It is never held by an owning block, so no release
// ever deletes it.
template <class T>
class shared_default {
public:
    static T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
    static bool built() noexcept { return guard_ != 0; }
    static void build() {
        if (guard_) return;
        guard_ = 1;
        ::new (static_cast<void*>(storage_)) T();
        std::atexit(&destroy);
    }

private:
    static void destroy() { get()->~T(); }

    alignas(T) static inline unsigned char storage_[sizeof(T)];
    static inline unsigned char guard_ = 0;
};

// Every source file that includes a class's header gets one of these (internal linkage),
// so the default instance is built during the static initialisation of the first such
// file, before any object of that file, and outlives them all.
template <class T>
struct shared_default_builder {
    shared_default_builder() { shared_default<T>::build(); }
};

// --- control block ---------------------------------------------------------------------

// One layout for every handle type, so that handles of a class and of its bases can share
// a block. The delete function is the creator's, so the last release deletes the object
// as the type it was made as, whatever the type of the releasing handle.
struct connector_block {
    void* object;
    std::uint32_t word;
    void (*destroy)(void*);
};

namespace connector_word {
constexpr std::uint32_t owned_new = 6;     // one handle, owns the object
constexpr std::uint32_t referring_new = 4; // one handle, object owned elsewhere
constexpr std::uint32_t per_handle = 4;
constexpr std::uint32_t owned_bit = 2;
}  // namespace connector_word

template <class T>
class iconnector {
public:
    using element_type = T;

    iconnector() noexcept = default;
    iconnector(const iconnector& other) noexcept : block_(other.block_) { acquire(block_); }
    iconnector(iconnector&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    // A handle of a derived class converts to a handle of its base on the same block.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    iconnector(const iconnector<U>& other) noexcept : block_(other.block()) {
        check_same_address<U>(block_);
        acquire(block_);
    }
    ~iconnector() { release(); }

    // A new owning block {object, 6}.
    static iconnector owning(T* object) {
        return iconnector(new connector_block{object, connector_word::owned_new, &delete_object});
    }
    // A new block {object, 4} that never deletes its object.
    static iconnector referring(T* object) {
        return iconnector(new connector_block{object, connector_word::referring_new, nullptr});
    }
    // A handle on an existing block, taking one more reference (the conversions use it).
    static iconnector from_block(connector_block* block) noexcept {
        acquire(block);
        return iconnector(block);
    }

    // The source's reference is taken before the old block is released, so assigning a
    // handle to itself or to another handle on the same block is safe.
    iconnector& operator=(const iconnector& other) noexcept {
        assign(other);
        return *this;
    }
    iconnector& operator=(iconnector&& other) noexcept {
        if (this != &other) {
            connector_block* old = block_;
            block_ = other.block_;
            other.block_ = nullptr;
            release_block(old);
        }
        return *this;
    }
    bool assign(const iconnector& other) noexcept {
        acquire(other.block_);
        connector_block* old = block_;
        block_ = other.block_;
        release_block(old);
        return true;
    }

    // Drops this handle's reference and empties it. Returns the word left on the block:
    // 0 when the block was freed or the handle was empty.
    std::uint32_t release() noexcept {
        connector_block* old = block_;
        block_ = nullptr;
        return release_block(old);
    }
    void reset() noexcept { release(); }
    void swap(iconnector& other) noexcept {
        connector_block* t = block_;
        block_ = other.block_;
        other.block_ = t;
    }

    // The held object; the shared default instance for an empty handle (null for a class
    // without one); null for a block that holds a null object.
    T* get() const noexcept {
        return block_ ? static_cast<T*>(block_->object) : default_instance<T>::get();
    }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }

    // Fills an empty handle with a new default object of T in an owning block; a handle
    // that has a block (even one holding null) is left alone. Returns the held object.
    T* get_or_create() {
        if (!block_) block_ = new connector_block{new T(), connector_word::owned_new, &delete_object};
        return static_cast<T*>(block_->object);
    }

    bool empty() const noexcept { return block_ == nullptr; }
    connector_block* block() const noexcept { return block_; }
    // The block's word (0 for an empty handle): references * 4, plus 2 when owning.
    std::uint32_t word() const noexcept { return block_ ? block_->word : 0; }
    bool owns() const noexcept { return block_ && (block_->word & connector_word::owned_bit); }

    friend bool operator==(const iconnector& a, const iconnector& b) noexcept { return a.block_ == b.block_; }
    friend bool operator!=(const iconnector& a, const iconnector& b) noexcept { return a.block_ != b.block_; }

private:
    explicit iconnector(connector_block* block) noexcept : block_(block) {}

    static void acquire(connector_block* block) noexcept {
        if (block) block->word += connector_word::per_handle;
    }
    static std::uint32_t release_block(connector_block* block) noexcept {
        if (!block) return 0;
        // A word that was already below 4 wraps to a large number and frees nothing.
        std::uint32_t word = block->word -= connector_word::per_handle;
        if (word > 3) return word;
        free_block(block);
        return 0;
    }
    // Out of line: the rare path stays off the copy loops.
    [[gnu::noinline, gnu::cold]] static void free_block(connector_block* block) noexcept {
        if ((block->word & connector_word::owned_bit) && block->object && block->destroy)
            block->destroy(block->object);
        delete block;
    }
    static void delete_object(void* object) { delete static_cast<T*>(object); }

    // Blocks hold one untyped object pointer: a handle of another class may only share
    // one when the two views of the object start at the same address.
    template <class U>
    static void check_same_address([[maybe_unused]] connector_block* block) noexcept {
        assert(!block || !block->object ||
               static_cast<void*>(static_cast<T*>(static_cast<U*>(block->object))) == block->object);
    }

    connector_block* block_ = nullptr;
};

// A handle of another class on the same block (a derived class from its base, say). The
// caller knows the object's class; the object must start where its T part starts.
template <class T, class U>
iconnector<T> iconnector_cast(const iconnector<U>& handle) noexcept {
    connector_block* block = handle.block();
    assert(!block || !block->object ||
           static_cast<void*>(static_cast<T*>(static_cast<U*>(block->object))) == block->object);
    return iconnector<T>::from_block(block);
}

template <class T>
void swap(iconnector<T>& a, iconnector<T>& b) noexcept {
    a.swap(b);
}

}  // namespace x

// Gives class T a shared default instance: use it at global scope right after the class,
// in the class's header. The instance is built by T's default constructor. (Variadic so
// that a template argument list with a comma passes through.)
#define OXEL_DEFAULT_INSTANCE(...) OXEL_DEFAULT_INSTANCE_AT(__COUNTER__, __VA_ARGS__)
#define OXEL_DEFAULT_INSTANCE_AT(n, ...) OXEL_DEFAULT_INSTANCE_AT_(n, __VA_ARGS__)
#define OXEL_DEFAULT_INSTANCE_AT_(n, ...)                                                     \
    template <>                                                                               \
    struct x::default_instance<__VA_ARGS__> {                                                 \
        static constexpr bool exists = true;                                                  \
        static __VA_ARGS__* get() noexcept { return x::shared_default<__VA_ARGS__>::get(); }  \
    };                                                                                        \
    namespace {                                                                               \
    [[maybe_unused]] const x::shared_default_builder<__VA_ARGS__> oxel_default_builder_##n;   \
    }
