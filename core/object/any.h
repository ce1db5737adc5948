// x::any: the type-erased value of parameters, choices, script values and command
// results.
//
// Two words: a payload (the value itself, or a pointer to it) and a pointer to the
// operations table of its type, which also carries the type code and a one-bit flag.
// Copying, assigning and destroying go through the table, so callers never need to know
// the type. Boolean, Integer, Real and the empty type also have by-reference tables,
// whose payload points at storage outside the value (a field of an object, another
// value's payload); reads and typed writes go through that pointer.
//
// The flag is chosen when a value is made or copied and carried along; nothing decides
// anything on it.
#pragma once

#include "core/base/iconnector.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "core/base/xstring.h"

#include <cstdint>

namespace x {

// Type codes of values and of parameters. The list kinds are parameter types only: their
// values are object pointers (code 7) to the object's list.
namespace value_type {
constexpr std::int32_t empty = 0;
constexpr std::int32_t boolean = 1;
constexpr std::int32_t integer = 2;
constexpr std::int32_t real = 3;
constexpr std::int32_t string = 4;
constexpr std::int32_t matrix = 5;
constexpr std::int32_t function = 6;  // reserved: nothing makes such values
constexpr std::int32_t pointer = 7;
constexpr std::int32_t rgb = 1000;
constexpr std::int32_t transform = 1001;
constexpr std::int32_t file = 1003;
constexpr std::int32_t point2d_list = 2000;
constexpr std::int32_t point3d_list = 2001;
constexpr std::int32_t triangle_index_list = 2002;
constexpr std::int32_t transform_list = 2003;
}  // namespace value_type

// The type names of scene files, scripts and dialogs ("Boolean", ..., "RGB", "Point2D
// List", ...); null for a code without one.
const char* value_type_name(std::int32_t code) noexcept;
// The code of a type name, compared exactly and with case; 0 for any other text.
std::int32_t value_type_code(const char* name) noexcept;

// The payload of an RGB value: red, green, blue.
struct rgb_triple {
    float red = 0, green = 0, blue = 0;
    bool operator==(const rgb_triple& o) const noexcept { return red == o.red && green == o.green && blue == o.blue; }
    bool operator!=(const rgb_triple& o) const noexcept { return !(*this == o); }
};

class any {
public:
    // One per type, flag and storage variant.
    struct table {
        void (*construct)(any& value, bool flag);  // leaves scalar payloads unwritten
        void (*copy)(any& destination, const any& source, bool flag, bool as_reference);
        void (*destroy)(any& value);
        void (*assign)(any& destination, const any& source);  // called through the source's table
        void (*set_flag)(any& value, bool flag);
        void* reserved;                   // always null
        void (*dereference)(any& value);  // set in by-reference tables only
        std::int32_t type;
        bool flag;
    };

    any() noexcept;
    any(const char* text, bool flag = false);
    // A borrowed string stays borrowed and shares its bytes.
    any(const string& text, bool flag = false);
    explicit any(bool value);
    explicit any(int value);
    explicit any(float value);
    explicit any(double value);  // a Real, narrowed to float
    explicit any(const rgb_triple& value);
    explicit any(const transform& value);
    explicit any(const matrix& value);
    static any file(const string& name, bool flag = false);
    static any pointer(void* object, bool flag = false);
    // A counted handle as a value: type 7 like an object pointer, and get_pointer()
    // answers the object, but the value holds a reference of its own, so the object
    // lives at least as long as the value. get_handle<T>() gives the handle back to a
    // reader that asks for the class it was made with, and an empty handle otherwise.
    template <class T>
    static any handle(const iconnector<T>& object);
    template <class T>
    iconnector<T> get_handle() const;

    // A copy with the source's flag, by value (a by-reference source is read through).
    any(const any& other);
    any(any&& other) noexcept;
    ~any();

    // The table operation: a new value with the given flag, referring to the source's
    // storage when as_reference is set and the type has by-reference tables.
    static any copy(const any& source, bool flag, bool as_reference);

    // Through the source's table: scalars, empty and pointers take the source's table and
    // payload (a reference stays a reference); owned payloads of the same type are
    // assigned in place keeping this value's flag, others replace the payload.
    any& operator=(const any& other);

    // Typed assignment: a value of another type drops its payload and takes the new
    // type with its own flag; a by-reference Boolean, Integer or Real is written through.
    any& operator=(bool value);
    any& operator=(int value);
    any& operator=(float value);
    any& operator=(double value);
    any& operator=(const char* text);
    any& operator=(const string& text);
    any& operator=(const rgb_triple& value);
    any& operator=(const transform& value);
    any& operator=(const matrix& value);
    void set_file(const string& name);
    void set_pointer(void* object);

    std::int32_t get_type() const noexcept { return table_->type; }
    bool flag() const noexcept { return table_->flag; }
    bool is_reference() const noexcept { return table_->dereference != nullptr; }
    const table& operations() const noexcept { return *table_; }
    void set_flag(bool flag) { table_->set_flag(*this, flag); }
    // A by-reference value becomes a by-value copy of what it refers to.
    void dereference() {
        if (table_->dereference) table_->dereference(*this);
    }

    // Conversions; a type that has none answers the static default.
    bool get_bool() const noexcept;
    std::int32_t get_integer() const noexcept;
    float get_real() const noexcept;
    const string& get_string() const noexcept;
    const string& get_file() const noexcept;
    const rgb_triple& get_rgb() const noexcept;
    const transform& get_transform() const noexcept;
    const matrix& get_matrix() const noexcept;
    void* get_pointer() const noexcept;

    // Booleans "true"/"false", numbers as a standard stream writes them, a String's text,
    // a Matrix as "[1,2;3,4]" (compact) or as its row text; "" for every other type.
    string to_text(bool compact = false) const;

    // What a handle value holds: the object's address and its typed handle.
    struct handle_holder {
        void* object = nullptr;
        virtual ~handle_holder() = default;
        virtual handle_holder* clone() const = 0;
    };
    template <class T>
    struct typed_handle_holder;

private:
    friend struct any_operations;

    static any from_holder(handle_holder* holder, bool flag);
    const handle_holder* holder() const noexcept;

    union payload_word {
        std::uintptr_t word;
        bool boolean;
        std::int32_t integer;
        float real;
        void* pointer;
    };

    payload_word payload_;
    const table* table_;
};

template <class T>
struct any::typed_handle_holder final : any::handle_holder {
    iconnector<T> held;
    explicit typed_handle_holder(const iconnector<T>& h) : held(h) { object = h.empty() ? nullptr : h.get(); }
    handle_holder* clone() const override { return new typed_handle_holder(held); }
};

template <class T>
any any::handle(const iconnector<T>& object) {
    return from_holder(new typed_handle_holder<T>(object), false);
}

template <class T>
iconnector<T> any::get_handle() const {
    const auto* typed = dynamic_cast<const typed_handle_holder<T>*>(holder());
    return typed ? typed->held : iconnector<T>();
}

}  // namespace x
