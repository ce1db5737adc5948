// Declaring a class's parameters, commands and quick-panel groups once.
//
// The object interface asks the same facts many times: the names, a value, a new
// value, the type, the help text, the choices; the commands and their help; the
// groups of the quick settings panels. A class derived through Oxel::Declared
// writes them down once, in static tables, and every one of those questions is
// answered from them, so lists, setters and help cannot drift apart:
//
//   class CLens : public Oxel::Declared<CLens, Oxel::Object> {
//   public:
//       static const Oxel::ParameterTable<CLens>& Parameters() {
//           static const Oxel::ParameterTable<CLens> table = {
//               Oxel::value("Radius", &CLens::radius, "Aperture radius in scene units"),
//               Oxel::choice("Shape", &CLens::shape, "Aperture shape", {"Round", "Polygon"}),
//               Oxel::param<CLens>("Diameter", x::value_type::real, "Twice the radius",
//                   [](CLens& c, x::any& v) { v = 2 * c.radius; },
//                   [](CLens& c, const x::any& v) { c.radius = v.get_real() / 2; }),
//           };
//           return table;
//       }
//       static const Oxel::CommandTable<CLens>& Commands();       // optional
//       static const Oxel::GroupTable<CLens>& Groups();           // optional
//       float radius = 1;
//       int shape = 0;
//   };
//
// The tables are built once per class. Names are matched whole. The base class's
// own parameters, commands and groups come first in every list, and a name the
// table does not hold goes to the base, so a class can still override the object
// operations directly, and Declared can be stacked on a Declared base. A class
// whose operations replace its base's names the class they fall back to instead
// (Declared<Package, Model, Object>).
//
// Rows for the special cases:
//   value(...).also_named("Old Name")          an alias: answers, never listed
//   param<C>(...).answering(matches).unlisted()
//                                              a family of names ("#" + index); the
//                                              getter and setter may take the name
//   param<C>(..., typed_by_value, ...)         the type is the type of the value read
//                                              (0 when reading fails)
//   help_only<C>("Name", "help")               help for a name that is no parameter
//   choice(..., {strict, {{"Old Text", 2}}})   a choice that takes extra texts
//   embedded("./Part/", &C::part, Part::Parameters())
//                                              the rows of an embedded object under a
//                                              prefix (Part has a table of its own)
//   child_groups<C>("Caption", 0, read)       in a group table: the groups of a child
//
// Value conventions of the member helpers: reading gives the parameter's own type;
// writing converts like the rest of the engine (a Real takes an Integer, a Real or
// a Boolean, any other type reading as 0; a Boolean takes an Integer or a Real,
// true when not 0; a String takes a String's text, anything else giving the empty
// text) and answers true. A choice takes one of its texts or an Integer index and
// refuses anything else, unchanged.
#pragma once

#include "core/object/any.h"
#include "core/object/object.h"
#include "core/object/objectstack.h"
#include "core/object/value_range.h"
#include "core/color/shadingcolor.h"
#include "core/math/transform.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace Oxel {

// A row's type that is the type of the value the row reads, 0 when reading fails.
constexpr int typed_by_value = -1;

template <class C>
struct Parameter {
    // Getters and setters are told the name they were asked by (an alias or a
    // member of a family).
    using Getter = std::function<bool(C&, const x::string& name, x::any&, ObjectStack*)>;
    using Setter = std::function<bool(C&, const x::string& name, const x::any&, ObjectStack*)>;
    using Chooser = std::function<ValueList(C&, ObjectStack*)>;
    using Matcher = std::function<bool(const x::string& name)>;

    x::string name;
    int type = 0;  // value type code (x::value_type), a list kind, or typed_by_value
    x::string help;
    Getter get;
    Setter set;          // none: the parameter is read-only (setting answers false)
    ValueList choices;   // the allowed values, when they are fixed
    Chooser choices_of;  // the allowed values, when they depend on the object or the stack
    Matcher answers;     // other names the row answers to; they are never listed
    bool listed = true;  // whether the name is in the names list
    Range range;         // the values the row takes (value_range.h)
    // How the setter reads a number from a value, for a Real or Integer row whose
    // setter reads texts too; null: as the member rows read one.
    NumberReader reads = nullptr;

    // The same row taking only the values in the range.
    Parameter in(const Range& values) const {
        Parameter p = *this;
        p.range = values;
        return p;
    }
    // The same row telling the range check how its setter reads numbers.
    Parameter reading(NumberReader reader) const {
        Parameter p = *this;
        p.reads = reader;
        return p;
    }

    // The same row answering to another name as well.
    Parameter also_named(const char* alias) const {
        x::string other(alias);
        return answering([other](const x::string& n) { return n == other; });
    }
    // The same row answering to every name the matcher accepts as well.
    Parameter answering(Matcher matcher) const {
        Parameter p = *this;
        p.answers = std::move(matcher);
        return p;
    }
    // The same row left out of the names list (a family's placeholder name).
    Parameter unlisted() const {
        Parameter p = *this;
        p.listed = false;
        return p;
    }

    // The same parameter with a fixed list of text choices.
    Parameter with_choices(std::initializer_list<const char*> texts) const {
        Parameter p = *this;
        p.choices = ValueList();
        for (const char* t : texts) p.choices.push_back(x::any(t));
        return p;
    }
    // The same parameter with choices computed when asked.
    template <class F>
    Parameter with_choices(F chooser) const {
        Parameter p = *this;
        if constexpr (std::is_invocable_v<F, C&, ObjectStack*>)
            p.choices_of = chooser;
        else
            p.choices_of = [chooser](C& c, ObjectStack*) { return chooser(c); };
        return p;
    }
};

template <class C>
struct Command {
    // A name that ends in a blank ("Load ") takes the rest of the text as its argument;
    // any other name must match the whole text.
    x::string name;
    x::string help;
    std::function<bool(C&, const x::string& argument, ObjectStack*)> run;
};

struct GroupRow {
    int kind;        // GroupRowKind
    x::string name;  // the parameter or child path the row edits
};

struct ParameterGroup {
    x::string caption;
    x::array<GroupRow> rows;
    // Set on an entry that stands for the groups of a child (child_groups below).
    std::function<Object*(Object& owner)> child;
    unsigned child_index = 0;

    ParameterGroup() = default;
    ParameterGroup(const char* caption_, std::initializer_list<GroupRow> rows_) : caption(caption_) {
        for (const GroupRow& r : rows_) rows.push_back(r);
    }
};

// The groups of child `index` in this entry's place: `read` gives the child (never
// null; an empty slot reads as its class's default), the rows are named by path
// below the child ("./" + child name + "/" + row), and a child with a single group
// shows it under `caption`.
template <class C, class Read>
ParameterGroup child_groups(const char* caption, unsigned index, Read read) {
    ParameterGroup g(caption, {});
    g.child = [read](Object& owner) -> Object* { return read(static_cast<C&>(owner)); };
    g.child_index = index;
    return g;
}

// A list built from a braced list of entries. The tag keeps the tables of different
// classes apart even when their entries are alike (groups).
template <class T, class Tag = void>
class Table {
public:
    Table() = default;
    Table(std::initializer_list<T> entries) {
        for (const T& e : entries) entries_.push_back(e);
    }
    // Single entries mixed with lists of entries made by helpers (embedded rows).
    struct Entries {
        x::array<T> items;
        Entries(const T& one) { items.push_back(one); }
        Entries(x::array<T> many) : items(std::move(many)) {}
    };
    Table(std::initializer_list<Entries> entries) {
        for (const Entries& e : entries)
            for (const T& item : e.items) entries_.push_back(item);
    }
    std::size_t size() const { return entries_.size(); }
    const T& operator[](std::size_t i) const { return entries_[i]; }
    const T* begin() const { return entries_.begin(); }
    const T* end() const { return entries_.end(); }

private:
    x::array<T> entries_;
};

template <class C>
using ParameterTable = Table<Parameter<C>>;
template <class C>
using CommandTable = Table<Command<C>>;
template <class C>
using GroupTable = Table<ParameterGroup, C>;

namespace detail {

// Answers what a call answers, nothing counting as true.
template <class Call>
bool answer_of(Call call) {
    if constexpr (std::is_void_v<decltype(call())>)
        return call(), true;
    else
        return call();
}

// Getters and setters may leave out the stack, take the name asked for before the
// value, and may answer nothing (true).
template <class C, class F>
typename Parameter<C>::Getter make_getter(F f) {
    return [f](C& c, const x::string& name, x::any& v, ObjectStack* s) -> bool {
        if constexpr (std::is_invocable_v<F, C&, const x::string&, x::any&, ObjectStack*>)
            return answer_of([&] { return f(c, name, v, s); });
        else if constexpr (std::is_invocable_v<F, C&, x::any&, ObjectStack*>)
            return answer_of([&] { return f(c, v, s); });
        else
            return answer_of([&] { return f(c, v); });
    };
}

template <class C, class F>
typename Parameter<C>::Setter make_setter(F f) {
    return [f](C& c, const x::string& name, const x::any& v, ObjectStack* s) -> bool {
        if constexpr (std::is_invocable_v<F, C&, const x::string&, const x::any&, ObjectStack*>)
            return answer_of([&] { return f(c, name, v, s); });
        else if constexpr (std::is_invocable_v<F, C&, const x::any&, ObjectStack*>)
            return answer_of([&] { return f(c, v, s); });
        else
            return answer_of([&] { return f(c, v); });
    };
}

// Reading and writing a member of each value type.
template <class T>
struct member_value;

template <>
struct member_value<bool> {
    static constexpr int type = x::value_type::boolean;
    static void get(const bool& m, x::any& v) { v = m; }
    static void set(bool& m, const x::any& v) { m = v.get_bool(); }
};
template <>
struct member_value<int> {
    static constexpr int type = x::value_type::integer;
    static void get(const int& m, x::any& v) { v = m; }
    static void set(int& m, const x::any& v) { m = v.get_integer(); }
};
template <>
struct member_value<unsigned> {
    static constexpr int type = x::value_type::integer;
    static void get(const unsigned& m, x::any& v) { v = static_cast<int>(m); }
    static void set(unsigned& m, const x::any& v) { m = static_cast<unsigned>(v.get_integer()); }
};
template <>
struct member_value<float> {
    static constexpr int type = x::value_type::real;
    static void get(const float& m, x::any& v) { v = m; }
    static void set(float& m, const x::any& v) { m = v.get_real(); }
};
template <>
struct member_value<x::string> {
    static constexpr int type = x::value_type::string;
    static void get(const x::string& m, x::any& v) { v = m; }
    static void set(x::string& m, const x::any& v) { m = v.get_string(); }
};
template <>
struct member_value<x::transform> {
    static constexpr int type = x::value_type::transform;
    static void get(const x::transform& m, x::any& v) { v = m; }
    static void set(x::transform& m, const x::any& v) { m = v.get_transform(); }
};
template <>
struct member_value<x::rgb_triple> {
    static constexpr int type = x::value_type::rgb;
    static void get(const x::rgb_triple& m, x::any& v) { v = m; }
    static void set(x::rgb_triple& m, const x::any& v) { m = v.get_rgb(); }
};
template <>
struct member_value<x::shading_color> {
    static constexpr int type = x::value_type::rgb;
    static void get(const x::shading_color& m, x::any& v) { v = x::rgb_triple{m.r, m.g, m.b}; }
    static void set(x::shading_color& m, const x::any& v) {
        const x::rgb_triple& t = v.get_rgb();
        m = x::shading_color(t.red, t.green, t.blue);
    }
};

}  // namespace detail

// A parameter with its own reading and writing rules. The getter is called as
// get(object, value[, stack]) and the setter as set(object, value[, stack]); each
// answers whether it succeeded (nothing counts as true). A null setter makes the
// parameter read-only; a null getter makes reading it fail.
template <class C, class Get, class Set>
Parameter<C> param(const char* name, int type, const char* help, Get get, Set set) {
    Parameter<C> p;
    p.name = name;
    p.type = type;
    p.help = help;
    if constexpr (!std::is_same_v<Get, std::nullptr_t>) p.get = detail::make_getter<C>(std::move(get));
    if constexpr (!std::is_same_v<Set, std::nullptr_t>) p.set = detail::make_setter<C>(std::move(set));
    return p;
}

// A parameter that reads and writes a member: bool (Boolean), int or unsigned
// (Integer), float (Real), x::string (String), x::transform (Transform),
// x::rgb_triple or x::shading_color (RGB).
template <class C, class T>
Parameter<C> value(const char* name, T C::*member, const char* help) {
    using M = detail::member_value<T>;
    return param<C>(
        name, M::type, help, [member](C& c, x::any& v) { M::get(c.*member, v); },
        [member](C& c, const x::any& v) { M::set(c.*member, v); });
}

// An Integer member that counts (samples, passes, rays, a depth), from 0 to `most`,
// the most a render can reach: a negative value would otherwise be taken for
// billions.
template <class C>
Parameter<C> count(const char* name, int C::*member, const char* help, int most) {
    return value(name, member, help).in(between(0, most));
}

// A Real member with a meaning only from `least` to `most` (a probability, a
// distance).
template <class C>
Parameter<C> within(const char* name, float C::*member, float least, float most, const char* help) {
    return value(name, member, help).in(between(least, most));
}

// A file name held in a string member; setting takes a File or a String value.
template <class C>
Parameter<C> file(const char* name, x::string C::*member, const char* help) {
    return param<C>(
        name, x::value_type::file, help, [member](C& c, x::any& v) { v.set_file(c.*member); },
        [member](C& c, const x::any& v) {
            c.*member = v.get_type() == x::value_type::file ? v.get_file() : v.get_string();
        });
}

// Another text a choice takes for one of its entries (an older name); it is never
// offered and never read back.
struct ChoiceText {
    const char* text;
    int index;
};
// How a choice departs from the plain one.
struct ChoiceRules {
    // Takes texts only (no Integer index), and reading an index outside the texts
    // fails instead of answering the empty text.
    bool strict = false;
    std::initializer_list<ChoiceText> also = {};
};

// An enumerated parameter kept as an index into its texts: it reads as the String
// of the current text and takes a text of the list or an Integer index.
template <class C>
Parameter<C> choice(const char* name, int C::*member, const char* help, std::initializer_list<const char*> texts,
                    ChoiceRules rules = {}) {
    // A strict choice can fail to read: its type is then 0, as for any name that reads
    // nothing.
    int type = rules.strict ? typed_by_value : x::value_type::string;
    Parameter<C> p = param<C>(name, type, help, nullptr, nullptr).with_choices(texts);
    ValueList options = p.choices;
    x::array<std::pair<x::string, int>> also;
    for (const ChoiceText& t : rules.also) also.push_back({x::string(t.text), t.index});
    bool strict = rules.strict;
    p.get = [member, options, strict](C& c, const x::string&, x::any& v, ObjectStack*) {
        int i = c.*member;
        if (i >= 0 && static_cast<std::size_t>(i) < options.size())
            v = options[static_cast<std::size_t>(i)].get_string();
        else if (strict)
            return false;
        else
            v = x::string();
        return true;
    };
    p.set = [member, options, also, strict](C& c, const x::string&, const x::any& v, ObjectStack*) {
        if (v.get_type() == x::value_type::integer && !strict) {
            int i = v.get_integer();
            if (i < 0 || static_cast<std::size_t>(i) >= options.size()) return false;
            c.*member = i;
            return true;
        }
        if (v.get_type() != x::value_type::string) return false;
        for (const auto& [text, index] : also) {
            if (text == v.get_string()) {
                c.*member = index;
                return true;
            }
        }
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i].get_string() == v.get_string()) {
                c.*member = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    return p;
}

// Help for a name that is no parameter (it is not listed, reads and takes nothing).
template <class C>
Parameter<C> help_only(const char* name, const char* help) {
    Parameter<C> p = param<C>(name, 0, help, nullptr, nullptr);
    p.listed = false;
    return p;
}

// Several rows made by one helper; a table takes them among its single rows.
template <class C>
using ParameterRows = x::array<Parameter<C>>;

// The rows of an object embedded in C as a member, each under prefix + its own name.
// The embedded class declares its rows in a ParameterTable of its own.
template <class C, class E, class Rows>
ParameterRows<C> embedded(const char* prefix, E C::*member, const Rows& rows) {
    ParameterRows<C> out;
    x::string head(prefix);
    for (const Parameter<E>& row : rows) {
        Parameter<C> p;
        p.name = head + row.name;
        p.type = row.type;
        p.help = row.help;
        p.choices = row.choices;
        p.listed = row.listed;
        p.range = row.range;
        p.reads = row.reads;
        std::size_t skip = head.length();
        auto inner = [skip](const x::string& n) { return x::text_of(n.view().substr(skip)); };
        if (row.get)
            p.get = [member, get = row.get, inner](C& c, const x::string& n, x::any& v, ObjectStack* s) {
                return get(c.*member, inner(n), v, s);
            };
        if (row.set)
            p.set = [member, set = row.set, inner](C& c, const x::string& n, const x::any& v, ObjectStack* s) {
                return set(c.*member, inner(n), v, s);
            };
        if (row.choices_of)
            p.choices_of = [member, of = row.choices_of](C& c, ObjectStack* s) { return of(c.*member, s); };
        if (row.answers)
            p.answers = [head, answers = row.answers, inner](const x::string& n) {
                return x::begins_with(n, head.view()) && answers(inner(n));
            };
        out.push_back(p);
    }
    return out;
}

// A command. The handler is called as run(object[, argument[, stack]]) and answers
// whether the command succeeded (nothing counts as true).
template <class C, class Run>
Command<C> command(const char* name, const char* help, Run run) {
    Command<C> c;
    c.name = name;
    c.help = help;
    c.run = [run](C& object, const x::string& argument, ObjectStack* stack) -> bool {
        return detail::answer_of([&]() {
            if constexpr (std::is_invocable_v<Run, C&, const x::string&, ObjectStack*>)
                return run(object, argument, stack);
            else if constexpr (std::is_invocable_v<Run, C&, const x::string&>)
                return run(object, argument);
            else
                return run(object);
        });
    };
    return c;
}

namespace detail {

// Whether D declares its own table; a table inherited from a base class has the
// base's type and is left to the base.
template <class D, class = void>
struct has_parameters : std::false_type {};
template <class D>
struct has_parameters<D, std::void_t<decltype(D::Parameters())>>
    : std::is_same<decltype(D::Parameters()), const ParameterTable<D>&> {};
template <class D, class = void>
struct has_commands : std::false_type {};
template <class D>
struct has_commands<D, std::void_t<decltype(D::Commands())>>
    : std::is_same<decltype(D::Commands()), const CommandTable<D>&> {};
template <class D, class = void>
struct has_groups : std::false_type {};
template <class D>
struct has_groups<D, std::void_t<decltype(D::Groups())>> : std::is_same<decltype(D::Groups()), const GroupTable<D>&> {};

// Whether a command of that name runs the text, and with which argument.
bool command_matches(const x::string& name, const x::string& text, x::string& argument);

}  // namespace detail

// Answers the parameter, command and group operations from the static tables of
// Derived (Parameters(), Commands(), Groups(); each optional, each public). What
// the tables do not answer goes to Fallback: the base class, or a class further up
// when Derived replaces its base's operations rather than extending them.
namespace detail {
// The query of declared ranges comes in once, with the first declared class of a
// line of classes.
template <class Derived>
struct no_further_ranges {};
template <class Base, class Derived>
using ranges_base = std::conditional_t<std::is_base_of_v<ParameterRanges, Base>, no_further_ranges<Derived>,
                                       ParameterRanges>;

// The type a row's value is checked as: the row's own, else that of the value when
// it is a kind that has a range (a row typed by its value, a number given to a row
// of another kind); an Integer or a Boolean for a row typed by its value that
// declares a range is checked as the number it is.
inline int checked_type(int row_type, const Range& range, const x::any& value, NumberReader reads) {
    switch (row_type) {
        case x::value_type::real:
        case x::value_type::integer:
        case x::value_type::rgb:
        case x::value_type::transform: return row_type;
        default: break;
    }
    const int v = value.get_type();
    if (v == x::value_type::real || v == x::value_type::rgb || v == x::value_type::transform) return v;
    if (range.declared && (v == x::value_type::integer || v == x::value_type::boolean)) return x::value_type::real;
    // A text that the row's setter reads as a number is checked as that number.
    if (range.declared && reads && v == x::value_type::string) return x::value_type::real;
    return 0;
}
}  // namespace detail

template <class Derived, class Base = Object, class Fallback = Base>
class Declared : public Base, public detail::ranges_base<Base, Derived> {
public:
    using Base::Base;

    StringList GetParameterNames(ObjectStack* stack) override {
        StringList names = Fallback::GetParameterNames(stack);
        for (const Parameter<Derived>& p : parameters())
            if (p.listed) names.push_back(p.name);
        return names;
    }
    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->get && p->get(self(), name, value, stack);
        return Fallback::GetParameter(name, value, stack);
    }
    // A value outside the row's range is refused here, before the row sees it.
    bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) {
            if (!p->set) return false;
            if (!TakesValue(self(), name, detail::checked_type(p->type, p->range, value, p->reads), p->range, value, stack, p->reads))
                return false;
            return p->set(self(), name, value, stack);
        }
        return Fallback::SetParameter(name, value, stack);
    }
    const Range* GetParameterRange(const x::string& name) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->range.declared ? &p->range : nullptr;
        if constexpr (std::is_base_of_v<ParameterRanges, Fallback>)
            return Fallback::GetParameterRange(name);
        else
            return nullptr;
    }
    x::string GetParameterHelp(const x::string& name, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->help;
        return Fallback::GetParameterHelp(name, stack);
    }
    int GetParameterType(const x::string& name, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) {
            if (p->type != typed_by_value) return p->type;
            x::any value;
            return GetParameter(name, value, stack) ? value.get_type() : 0;
        }
        return Fallback::GetParameterType(name, stack);
    }
    ValueList GetParameterChoices(const x::string& name, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name))
            return p->choices_of ? p->choices_of(self(), stack) : p->choices;
        return Fallback::GetParameterChoices(name, stack);
    }

    StringList GetCommandNames(ObjectStack* stack) override {
        StringList names = Fallback::GetCommandNames(stack);
        for (const Command<Derived>& c : commands()) names.push_back(c.name);
        return names;
    }
    bool ExecuteCommand(const x::string& text, ObjectStack* stack) override {
        x::string argument;
        for (const Command<Derived>& c : commands())
            if (detail::command_matches(c.name, text, argument)) return c.run(self(), argument, stack);
        return Fallback::ExecuteCommand(text, stack);
    }
    x::string GetCommandHelp(const x::string& name, ObjectStack* stack) override {
        for (const Command<Derived>& c : commands())
            if (c.name == name) return c.help;
        return Fallback::GetCommandHelp(name, stack);
    }

    int GetParameterGroupCount(int panel) override {
        int count = Fallback::GetParameterGroupCount(panel);
        for (const ParameterGroup& g : groups()) count += g.child ? g.child(self())->GetParameterGroupCount(panel) : 1;
        return count;
    }
    x::string GetParameterGroupName(int group, int panel) override {
        OwnGroup at = own_group(group, panel);
        if (!at.group) return Fallback::GetParameterGroupName(group, panel);
        if (!at.child) return at.group->caption;
        if (at.child->GetParameterGroupCount(panel) == 1) return at.group->caption;
        return at.child->GetParameterGroupName(at.index, panel);
    }
    int GetGroupParameterCount(int group, int panel) override {
        OwnGroup at = own_group(group, panel);
        if (!at.group) return Fallback::GetGroupParameterCount(group, panel);
        if (at.child) return at.child->GetGroupParameterCount(at.index, panel);
        return static_cast<int>(at.group->rows.size());
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        OwnGroup at = own_group(group, panel);
        if (!at.group) return Fallback::GetGroupParameterKind(group, row, panel);
        if (at.child) return at.child->GetGroupParameterKind(at.index, row, panel);
        const x::array<GroupRow>& rows = at.group->rows;
        return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[row].kind : row_none;
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        OwnGroup at = own_group(group, panel);
        if (!at.group) return Fallback::GetGroupParameterName(group, row, panel);
        if (at.child) {
            x::string below = at.child->GetGroupParameterName(at.index, row, panel);
            return x::string("./") + self().GetChildName(at.group->child_index) + "/" + below;
        }
        const x::array<GroupRow>& rows = at.group->rows;
        return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[row].name : x::string();
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    static const ParameterTable<Derived>& parameters() {
        if constexpr (detail::has_parameters<Derived>::value) {
            return Derived::Parameters();
        } else {
            static const ParameterTable<Derived> none;
            return none;
        }
    }
    static const CommandTable<Derived>& commands() {
        if constexpr (detail::has_commands<Derived>::value) {
            return Derived::Commands();
        } else {
            static const CommandTable<Derived> none;
            return none;
        }
    }
    static const GroupTable<Derived>& groups() {
        if constexpr (detail::has_groups<Derived>::value) {
            return Derived::Groups();
        } else {
            static const GroupTable<Derived> none;
            return none;
        }
    }

    // A row of that name, else the first row that answers to it.
    static const Parameter<Derived>* find_parameter(const x::string& name) {
        for (const Parameter<Derived>& p : parameters())
            if (p.name == name) return &p;
        for (const Parameter<Derived>& p : parameters())
            if (p.answers && p.answers(name)) return &p;
        return nullptr;
    }
    // This class's entry for an index past the base's groups (null for the base's,
    // an empty group past the end); for a child's groups also the child and the
    // group's index among them.
    struct OwnGroup {
        const ParameterGroup* group = nullptr;
        Object* child = nullptr;
        int index = 0;
    };
    OwnGroup own_group(int group, int panel) {
        OwnGroup at;
        int i = group - Fallback::GetParameterGroupCount(panel);
        if (i < 0) return at;
        for (const ParameterGroup& g : groups()) {
            Object* child = g.child ? g.child(self()) : nullptr;
            int count = child ? child->GetParameterGroupCount(panel) : 1;
            if (i < count) return {&g, child, i};
            i -= count;
        }
        static const ParameterGroup empty;
        at.group = &empty;
        return at;
    }
};

}  // namespace Oxel
