/*
 * Implements a dynamically typed value as one payload word plus a pointer to a constant table of
 * functions, picked by type, flag and, for scalars, whether the word refers to a value stored
 * elsewhere. Copying and value-to-value assignment dispatch through the source's table, while the
 * old content is released through the destination's own. Typed assignment goes straight to the new
 * type's store function. Getters test the type code before they touch the payload, and fall back
 * to a default when the type does not fit. Table and payload must change together, since the table
 * alone says how the word is to be read.
 */
#include "core/object/any.h"

#include <cmath>
#include <cstring>

namespace x {

namespace {

struct type_name_entry {
    std::int32_t code;
    const char* name;
};

// In the order in which typed-value texts are tested.
constexpr type_name_entry type_names[] = {
    {value_type::boolean, "Boolean"},
    {value_type::integer, "Integer"},
    {value_type::real, "Real"},
    {value_type::string, "String"},
    {value_type::matrix, "Matrix"},
    {value_type::file, "File"},
    {value_type::transform, "Transform"},
    {value_type::rgb, "RGB"},
    {value_type::point2d_list, "Point2D List"},
    {value_type::point3d_list, "Point3D List"},
    {value_type::triangle_index_list, "Triangle Index List"},
    {value_type::transform_list, "Transform List"},
};

// The kinds of payload. Scalars live in the payload word (or behind a reference),
// owned kinds behind a pointer the value owns.
struct empty_kind {
    // There is no payload type here, so code shared with the other scalars must sit behind
    // has_payload or in a template that is not instantiated for this kind.
    static constexpr std::int32_t code = value_type::empty;
};
struct boolean_kind {
    static constexpr std::int32_t code = value_type::boolean;
    using type = bool;
};
struct integer_kind {
    static constexpr std::int32_t code = value_type::integer;
    using type = std::int32_t;
};
struct real_kind {
    static constexpr std::int32_t code = value_type::real;
    using type = float;
};
struct pointer_kind {
    static constexpr std::int32_t code = value_type::pointer;
};
struct string_kind {
    static constexpr std::int32_t code = value_type::string;
    using type = string;
};
// Same payload type as string_kind; only the code separates the two, so get_string on a file value
// returns the fallback and not the name.
struct file_kind {
    static constexpr std::int32_t code = value_type::file;
    using type = string;
};
struct matrix_kind {
    static constexpr std::int32_t code = value_type::matrix;
    using type = matrix;
};
struct rgb_kind {
    static constexpr std::int32_t code = value_type::rgb;
    using type = rgb_triple;
};
struct transform_kind {
    static constexpr std::int32_t code = value_type::transform;
    using type = transform;
};

}  // namespace

// Two conventions hold for the table functions: construct and copy overwrite the target without
// releasing anything, so it must be new or own nothing, while assign and the store functions
// release the old payload first.
struct any_operations {
    using table = any::table;
    using payload_word = any::payload_word;

    // The kind tag selects the union member at compile time, so the scalar template can read and
    // write its payload without a switch.
    static bool& field(payload_word& p, boolean_kind) noexcept { return p.boolean; }
    static std::int32_t& field(payload_word& p, integer_kind) noexcept { return p.integer; }
    static float& field(payload_word& p, real_kind) noexcept { return p.real; }

    // --- empty, Boolean, Integer, Real: by value or by reference ---
    template <class K>
    struct scalar {
        static constexpr bool has_payload = !std::is_same_v<K, empty_kind>;

        // The dereference entry is filled only in by-reference tables. The reserved entry stays
        // null here; a non-null one marks a handle.
        static constexpr table make(bool flag, bool by_reference) {
            return table{&construct, &copy, &destroy, &assign, &set_flag, nullptr,
                         by_reference ? &dereference : nullptr, K::code, flag};
        }
        // Defined after the class because make cannot be used in a constant expression until the
        // class is complete.
        static const table tables[2][2];  // [flag][by reference]
        static const table* pick(bool flag, bool by_reference) noexcept { return &tables[flag][by_reference]; }

        // A template of its own so that Kind::type is looked up only on use; as a plain member its
        // signature would fail to compile for empty_kind.
        template <class Kind = K>
        static typename Kind::type read(const any& v) noexcept {
            using T = typename Kind::type;
            if (v.is_reference()) return *static_cast<const T*>(v.payload_.pointer);
            return field(const_cast<payload_word&>(v.payload_), Kind{});
        }

        static void construct(any& v, bool flag) { v.table_ = pick(flag, false); }
        static void copy(any& d, const any& s, bool flag, bool as_reference) {
            d.table_ = pick(flag, as_reference);
            if constexpr (has_payload) {
                if (as_reference) {
                    // A reference to a reference takes over the original target, so chains never
                    // form. Otherwise it points into the source's own payload word, and the source
                    // must then outlive it. The const_cast is needed because store later writes
                    // through this pointer.
                    d.payload_.pointer = s.is_reference() ? s.payload_.pointer
                                                          : static_cast<void*>(&field(const_cast<any&>(s).payload_, K{}));
                } else {
                    field(d.payload_, K{}) = read(s);
                }
            }
        }
        static void destroy(any&) {}
        static void assign(any& d, const any& s) {
            // The destination may hold an owned payload of another type, so its old table has to
            // release it before table_ is replaced.
            d.table_->destroy(d);
            d.table_ = s.table_;
            // A by-reference source passes on its pointer along with its table, so the destination
            // becomes a reference to the same target. The copy constructor differs: it reads the
            // value out.
            d.payload_ = s.payload_;
        }
        static void set_flag(any& v, bool flag) { v.table_ = pick(flag, v.is_reference()); }
        static void dereference(any& v) {
            if constexpr (has_payload) {
                // The pointer and the value share one word, so the value is fetched before the
                // word is overwritten. The table changes last because read needs it to know that
                // the word is still a pointer; the flag carries over.
                auto value = read(v);
                field(v.payload_, K{}) = value;
            }
            v.table_ = pick(v.flag(), false);
        }
        // Typed assignment: written through a reference of the same type.
        template <class T>
        static void store(any& v, T value) {
            if constexpr (has_payload) {
                // With a matching type the value stays what it was, reference or not. Assigning 7
                // to a reference to an integer holding 5 changes that integer to 7, and everyone
                // who reads it sees 7.
                if (v.get_type() == K::code) {
                    if (v.is_reference()) {
                        *static_cast<typename K::type*>(v.payload_.pointer) = value;
                    } else {
                        field(v.payload_, K{}) = value;
                    }
                    return;
                }
                // On a change of type the flag survives but a reference does not: the old target
                // is left untouched and the new value goes into the word itself.
                bool flag = v.flag();
                v.table_->destroy(v);
                v.table_ = pick(flag, false);
                field(v.payload_, K{}) = value;
            }
        }
    };

    // --- object pointer: never owned ---
    struct pointer {
        static constexpr table make(bool flag) {
            return table{&construct, &copy, &destroy, &assign, &set_flag, nullptr, nullptr, value_type::pointer, flag};
        }
        static const table tables[2];  // [flag]

        static void construct(any& v, bool flag) {
            v.table_ = &tables[flag];
            v.payload_.pointer = nullptr;
        }
        static void copy(any& d, const any& s, bool flag, bool) {
            d.table_ = &tables[flag];
            // Copies the address only, so both values name the same object and neither deletes it.
            d.payload_.pointer = s.payload_.pointer;
        }
        static void destroy(any&) {}
        static void assign(any& d, const any& s) {
            d.table_->destroy(d);
            d.table_ = s.table_;
            d.payload_ = s.payload_;
        }
        static void set_flag(any& v, bool flag) { v.table_ = &tables[flag]; }
    };

    // --- a counted handle: the payload owns a holder; the marker tells it apart ---
    struct handle {
        // Only the address matters. Handles and plain pointers share value_type::pointer, and
        // holder() tells them apart by comparing the reserved entry with this address.
        static constexpr char marker = 0;
        static constexpr table make(bool flag) {
            return table{&construct, &copy, &destroy, &assign, &set_flag,
                         const_cast<char*>(&marker), nullptr, value_type::pointer, flag};
        }
        static const table tables[2];  // [flag]

        static any::handle_holder* get(const any& v) noexcept {
            return static_cast<any::handle_holder*>(v.payload_.pointer);
        }
        static void construct(any& v, bool flag) {
            v.table_ = &tables[flag];
            v.payload_.pointer = nullptr;
        }
        static void copy(any& d, const any& s, bool flag, bool) {
            d.table_ = &tables[flag];
            // Each value owns a separate holder, since destroy deletes it; sharing one between two
            // values would delete it twice.
            d.payload_.pointer = get(s) ? get(s)->clone() : nullptr;
        }
        static void destroy(any& v) {
            delete get(v);
            v.payload_.pointer = nullptr;
        }
        static void assign(any& d, const any& s) {
            // Cloned before the old payload is released, so assigning a handle to itself does not
            // read a deleted holder, and a clone that throws leaves the destination as it was.
            any::handle_holder* fresh = get(s) ? get(s)->clone() : nullptr;
            d.table_->destroy(d);
            d.table_ = s.table_;
            d.payload_.pointer = fresh;
        }
        static void set_flag(any& v, bool flag) { v.table_ = &tables[flag]; }
    };

    // --- String, File, Matrix, RGB, Transform: an owned payload or null ---
    template <class K>
    struct owned {
        using T = typename K::type;

        static constexpr table make(bool flag) {
            return table{&construct, &copy, &destroy, &assign, &set_flag, nullptr, nullptr, K::code, flag};
        }
        static const table tables[2];  // [flag]

        static T* get(const any& v) noexcept { return static_cast<T*>(v.payload_.pointer); }
        // Null stays null, so a value that has a type but no payload copies as such.
        static T* clone(const T* p) { return p ? new T(*p) : nullptr; }

        static void construct(any& v, bool flag) {
            v.table_ = &tables[flag];
            v.payload_.pointer = nullptr;
        }
        static void copy(any& d, const any& s, bool flag, bool) {
            d.table_ = &tables[flag];
            d.payload_.pointer = clone(get(s));
        }
        static void destroy(any& v) {
            delete get(v);
            v.payload_.pointer = nullptr;
        }
        static void assign(any& d, const any& s) {
            if (&d == &s) return;
            if (d.get_type() == K::code) {
                // Same type: assigned in place, the destination keeps its flag.
                const T* source = get(s);
                if (!source) {
                    // A null source empties the destination but leaves its table alone, so type
                    // and flag remain and only the payload goes.
                    destroy(d);
                } else {
                    store_payload(d, *source);
                }
                return;
            }
            // On a change of type the source's flag is taken over, unlike the in-place case above.
            // Allocating first means that a throwing copy leaves the destination intact.
            T* fresh = clone(get(s));
            d.table_->destroy(d);
            d.table_ = &tables[s.flag()];
            d.payload_.pointer = fresh;
        }
        static void set_flag(any& v, bool flag) { v.table_ = &tables[flag]; }

        // Into a value of this type: overwrite the payload or make one.
        static void store_payload(any& v, const T& value) {
            // The payload may be null even though the type matches, for instance after construct
            // or after assignment from a null source.
            T* target = get(v);
            if (!target) {
                v.payload_.pointer = new T(value);
                return;
            }
            if constexpr (std::is_same_v<T, string>) {
                // A borrowed string is written in place; where the new text would not
                // fit the borrowed bytes, the value takes a copy instead of overrunning.
                if (target->is_borrowed() && value.header() / 2 > target->length() + 1) {
                    // The copy is made before the old string is deleted, because value may refer
                    // to that very string. For a borrowed target of length 4, a header() / 2 of 5
                    // is still written in place, while 6 leads here.
                    v.payload_.pointer = new T(value);
                    delete target;
                    return;
                }
            }
            *target = value;
        }
        // Typed assignment.
        static void store(any& v, const T& value) {
            if (v.get_type() == K::code) {
                store_payload(v, value);
                return;
            }
            // Copied before destroy, so value may live inside the payload about to be released.
            // Unlike assign, a typed store keeps the destination's flag.
            T* fresh = new T(value);
            bool flag = v.flag();
            v.table_->destroy(v);
            v.table_ = &tables[flag];
            v.payload_.pointer = fresh;
        }
    };
};

// Constant-initialised, so values made during other files' static initialisation find
// their tables filled.
template <class K>
const any::table any_operations::scalar<K>::tables[2][2] = {{make(false, false), make(false, true)},
                                                            {make(true, false), make(true, true)}};
const any::table any_operations::pointer::tables[2] = {make(false), make(true)};
const any::table any_operations::handle::tables[2] = {make(false), make(true)};
template <class K>
const any::table any_operations::owned<K>::tables[2] = {make(false), make(true)};

namespace {

using ops = any_operations;
using empty_ops = ops::scalar<empty_kind>;
using boolean_ops = ops::scalar<boolean_kind>;
using integer_ops = ops::scalar<integer_kind>;
using real_ops = ops::scalar<real_kind>;
using string_ops = ops::owned<string_kind>;
using file_ops = ops::owned<file_kind>;
using matrix_ops = ops::owned<matrix_kind>;
using rgb_ops = ops::owned<rgb_kind>;
using transform_ops = ops::owned<transform_kind>;

// Shared fallbacks that the getters return by reference on a type mismatch or null payload. A
// caller therefore cannot tell a missing payload from one that equals the fallback.
const string empty_string;
const rgb_triple black;
const transform identity;
const matrix empty_matrix;

// x86's truncation answer for a float outside the int range or NaN.
std::int32_t truncate_to_int(float f) noexcept {
    // The lower bound is the next float below -2147483648, so -2147483648.0f itself passes and
    // converts exactly, while 2147483648.0f is rejected. NaN fails both comparisons, and the
    // negated test sends it here too, before the cast, which would be undefined for it.
    if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(f);
}

}  // namespace

const char* value_type_name(std::int32_t code) noexcept {
    for (const auto& e : type_names)
        if (e.code == code) return e.name;
    // Codes without an entry, such as empty and pointer, give null, so callers must check before
    // using the result as text.
    return nullptr;
}

std::int32_t value_type_code(const char* name) noexcept {
    if (!name) return value_type::empty;
    // The match is exact, including case and spaces: "Integer" is found, "integer" gives empty.
    for (const auto& e : type_names)
        if (std::strcmp(e.name, name) == 0) return e.code;
    return value_type::empty;
}

// --- construction ---

any::any() noexcept : table_(empty_ops::pick(false, false)) { payload_.word = 0; }

any::any(const char* text, bool flag) : any(string(text), flag) {}

any::any(const string& text, bool flag) : table_(&string_ops::tables[flag]) { payload_.pointer = new string(text); }

any::any(bool value) : table_(boolean_ops::pick(false, false)) {
    // Clears the whole word first, so that bytes of it the bool does not cover are zero.
    payload_.word = 0;
    payload_.boolean = value;
}

any::any(int value) : table_(integer_ops::pick(false, false)) {
    payload_.word = 0;
    payload_.integer = value;
}

any::any(float value) : table_(real_ops::pick(false, false)) {
    payload_.word = 0;
    payload_.real = value;
}

// Reals are kept as float, so precision is lost: 16777217.0 is stored as 16777216.
any::any(double value) : any(static_cast<float>(value)) {}

any::any(const rgb_triple& value) : table_(&rgb_ops::tables[0]) { payload_.pointer = new rgb_triple(value); }

any::any(const transform& value) : table_(&transform_ops::tables[0]) { payload_.pointer = new transform(value); }

any::any(const matrix& value) : table_(&matrix_ops::tables[0]) { payload_.pointer = new matrix(value); }

any any::file(const string& name, bool flag) {
    any v;
    v.table_ = &file_ops::tables[flag];
    v.payload_.pointer = new string(name);
    return v;
}

any any::pointer(void* object, bool flag) {
    any v;
    v.table_ = &ops::pointer::tables[flag];
    v.payload_.pointer = object;
    return v;
}

any::any(const any& other) {
    // table_ is not set yet at this point; the source's copy function sets it and must not read
    // it. Passing false for as_reference makes a copy of a reference a value of its own.
    payload_.word = 0;
    other.table_->copy(*this, other, other.flag(), false);
}

any::any(any&& other) noexcept : payload_(other.payload_), table_(other.table_) {
    // The payload now belongs to the new value. The source turns into an unflagged empty, whose
    // destroy does nothing, so the payload is released once.
    other.table_ = empty_ops::pick(false, false);
    other.payload_.word = 0;
}

any::~any() { table_->destroy(*this); }

any any::copy(const any& source, bool flag, bool as_reference) {
    any v;
    // Only scalars honour as_reference; pointers are copied as addresses, and handles and owned
    // payloads are cloned regardless. Since v starts out empty, copy can overwrite it without a
    // release.
    source.table_->copy(v, source, flag, as_reference);
    return v;
}

// --- assignment ---

any& any::operator=(const any& other) {
    // The source's type decides how the assignment works, including whether the destination keeps
    // its flag.
    other.table_->assign(*this, other);
    return *this;
}

any& any::operator=(bool value) {
    boolean_ops::store(*this, value);
    return *this;
}

any& any::operator=(int value) {
    integer_ops::store(*this, static_cast<std::int32_t>(value));
    return *this;
}

any& any::operator=(float value) {
    real_ops::store(*this, value);
    return *this;
}

any& any::operator=(double value) { return *this = static_cast<float>(value); }

// Needed as its own overload: a text literal would otherwise prefer the built-in pointer-to-bool
// conversion over the user-defined one to string.
any& any::operator=(const char* text) { return *this = string(text); }

any& any::operator=(const string& text) {
    string_ops::store(*this, text);
    return *this;
}

any& any::operator=(const rgb_triple& value) {
    rgb_ops::store(*this, value);
    return *this;
}

any& any::operator=(const transform& value) {
    transform_ops::store(*this, value);
    return *this;
}

any& any::operator=(const matrix& value) {
    matrix_ops::store(*this, value);
    return *this;
}

void any::set_file(const string& name) { file_ops::store(*this, name); }

void any::set_pointer(void* object) {
    // The flag is part of the table, so it is read before table_ is replaced. destroy frees a
    // previous owned payload or holder; the new object is never owned.
    bool f = flag();
    table_->destroy(*this);
    table_ = &ops::pointer::tables[f];
    payload_.pointer = object;
}

// --- reading ---

bool any::get_bool() const noexcept {
    switch (get_type()) {
        case value_type::boolean: return boolean_ops::read(*this);
        case value_type::integer: return integer_ops::read(*this) != 0;
        // NaN compares unequal to zero and so reads as true, while -0.0f reads as false.
        case value_type::real: return real_ops::read(*this) != 0.0f;
        default: return false;
    }
}

std::int32_t any::get_integer() const noexcept {
    switch (get_type()) {
        case value_type::boolean: return boolean_ops::read(*this) ? 1 : 0;
        case value_type::integer: return integer_ops::read(*this);
        case value_type::real: return truncate_to_int(real_ops::read(*this));
        case value_type::matrix: {
            // The truth of a one-element matrix (NaN counts as non-zero).
            const matrix* m = matrix_ops::get(*this);
            // Gives 1 or 0, not the element: a single 5.0 yields 1. Matrices of another capacity,
            // or without a payload, yield 0. get_bool and get_real have no matrix case and return
            // their defaults.
            return m && m->capacity() == 1 && !(m->data()[0] == 0.0f) ? 1 : 0;
        }
        default: return 0;
    }
}

float any::get_real() const noexcept {
    switch (get_type()) {
        case value_type::boolean: return boolean_ops::read(*this) ? 1.0f : 0.0f;
        // Integers beyond 24 bits may round: 16777217 becomes 16777216.0f.
        case value_type::integer: return static_cast<float>(integer_ops::read(*this));
        case value_type::real: return real_ops::read(*this);
        default: return 0.0f;
    }
}

const string& any::get_string() const noexcept {
    // The type test has to come first, since get casts the payload without checking and would
    // treat a scalar's bits as an address.
    const string* s = get_type() == value_type::string ? string_ops::get(*this) : nullptr;
    return s ? *s : empty_string;
}

const string& any::get_file() const noexcept {
    const string* s = get_type() == value_type::file ? file_ops::get(*this) : nullptr;
    return s ? *s : empty_string;
}

const rgb_triple& any::get_rgb() const noexcept {
    const rgb_triple* c = get_type() == value_type::rgb ? rgb_ops::get(*this) : nullptr;
    return c ? *c : black;
}

const transform& any::get_transform() const noexcept {
    const transform* t = get_type() == value_type::transform ? transform_ops::get(*this) : nullptr;
    return t ? *t : identity;
}

const matrix& any::get_matrix() const noexcept {
    const matrix* m = get_type() == value_type::matrix ? matrix_ops::get(*this) : nullptr;
    return m ? *m : empty_matrix;
}

void* any::get_pointer() const noexcept {
    if (get_type() != value_type::pointer) return nullptr;
    const handle_holder* h = holder();
    // For a handle without a holder, the non-null reserved entry leads to null; a plain pointer
    // value returns its payload word.
    return h ? h->object : (table_->reserved ? nullptr : payload_.pointer);
}

any any::from_holder(handle_holder* holder, bool flag) {
    any value;
    value.table_->destroy(value);
    value.table_ = &any_operations::handle::tables[flag];
    // Takes ownership without cloning: the caller must not delete the holder afterwards. A null
    // holder is accepted and reads as a null pointer.
    value.payload_.pointer = holder;
    return value;
}

const any::handle_holder* any::holder() const noexcept {
    return table_->reserved == &any_operations::handle::marker ? any_operations::handle::get(*this) : nullptr;
}

string any::to_text(bool compact) const {
    switch (get_type()) {
        case value_type::boolean: return string(get_bool() ? "true" : "false");
        case value_type::integer: return int_to_string(get_integer());
        case value_type::real: return float_to_string(get_real());
        case value_type::string: return get_string();
        case value_type::matrix: {
            const matrix& m = get_matrix();
            string text;
            if (!compact) return text << m;
            // Commas separate columns and semicolons rows, so two rows a, b and c, d become
            // [a,b;c,d]; with no readable rows the result is [].
            text << "[";
            for (std::uint32_t i = 0, rows = m.readable_rows(); i < rows; ++i) {
                if (i) text << ";";
                for (std::uint32_t j = 0; j < m.columns(); ++j) {
                    if (j) text << ",";
                    text << m.at(i, j);
                }
            }
            return text << "]";
        }
        // Types without a text form, among them file, RGB, transform and pointer, give a
        // default-constructed string and no error.
        default: return string();
    }
}

}  // namespace x
