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
// operations directly, and Declared can be stacked on a Declared base.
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
#include "core/color/shadingcolor.h"
#include "core/math/transform.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace Oxel {

template <class C>
struct Parameter {
    using Getter = std::function<bool(C&, x::any&, ObjectStack*)>;
    using Setter = std::function<bool(C&, const x::any&, ObjectStack*)>;
    using Chooser = std::function<ValueList(C&, ObjectStack*)>;

    x::string name;
    int type = 0;  // value type code (x::value_type), or a list kind
    x::string help;
    Getter get;
    Setter set;          // none: the parameter is read-only (setting answers false)
    ValueList choices;   // the allowed values, when they are fixed
    Chooser choices_of;  // the allowed values, when they depend on the object or the stack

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

    ParameterGroup() = default;
    ParameterGroup(const char* caption_, std::initializer_list<GroupRow> rows_) : caption(caption_) {
        for (const GroupRow& r : rows_) rows.push_back(r);
    }
};

// A list built from a braced list of entries. The tag keeps the tables of different
// classes apart even when their entries are alike (groups).
template <class T, class Tag = void>
class Table {
public:
    Table() = default;
    Table(std::initializer_list<T> entries) {
        for (const T& e : entries) entries_.push_back(e);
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

// Getters and setters may leave out the stack, and may answer nothing (true).
template <class C, class F>
typename Parameter<C>::Getter make_getter(F f) {
    return [f](C& c, x::any& v, ObjectStack* s) -> bool {
        if constexpr (std::is_invocable_v<F, C&, x::any&, ObjectStack*>) {
            if constexpr (std::is_void_v<std::invoke_result_t<F, C&, x::any&, ObjectStack*>>)
                return f(c, v, s), true;
            else
                return f(c, v, s);
        } else {
            if constexpr (std::is_void_v<std::invoke_result_t<F, C&, x::any&>>)
                return f(c, v), true;
            else
                return f(c, v);
        }
    };
}

template <class C, class F>
typename Parameter<C>::Setter make_setter(F f) {
    return [f](C& c, const x::any& v, ObjectStack* s) -> bool {
        if constexpr (std::is_invocable_v<F, C&, const x::any&, ObjectStack*>) {
            if constexpr (std::is_void_v<std::invoke_result_t<F, C&, const x::any&, ObjectStack*>>)
                return f(c, v, s), true;
            else
                return f(c, v, s);
        } else {
            if constexpr (std::is_void_v<std::invoke_result_t<F, C&, const x::any&>>)
                return f(c, v), true;
            else
                return f(c, v);
        }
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

// A file name held in a string member; setting takes a File or a String value.
template <class C>
Parameter<C> file(const char* name, x::string C::*member, const char* help) {
    return param<C>(
        name, x::value_type::file, help, [member](C& c, x::any& v) { v.set_file(c.*member); },
        [member](C& c, const x::any& v) {
            c.*member = v.get_type() == x::value_type::file ? v.get_file() : v.get_string();
        });
}

// An enumerated parameter kept as an index into its texts: it reads as the String
// of the current text and takes a text of the list or an Integer index.
template <class C>
Parameter<C> choice(const char* name, int C::*member, const char* help, std::initializer_list<const char*> texts) {
    Parameter<C> p = param<C>(name, x::value_type::string, help, nullptr, nullptr).with_choices(texts);
    ValueList options = p.choices;
    p.get = [member, options](C& c, x::any& v, ObjectStack*) {
        int i = c.*member;
        if (i >= 0 && static_cast<std::size_t>(i) < options.size())
            v = options[static_cast<std::size_t>(i)].get_string();
        else
            v = x::string();
        return true;
    };
    p.set = [member, options](C& c, const x::any& v, ObjectStack*) {
        if (v.get_type() == x::value_type::integer) {
            int i = v.get_integer();
            if (i < 0 || static_cast<std::size_t>(i) >= options.size()) return false;
            c.*member = i;
            return true;
        }
        if (v.get_type() != x::value_type::string) return false;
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

// A command. The handler is called as run(object[, argument[, stack]]) and answers
// whether the command succeeded (nothing counts as true).
template <class C, class Run>
Command<C> command(const char* name, const char* help, Run run) {
    Command<C> c;
    c.name = name;
    c.help = help;
    c.run = [run](C& object, const x::string& argument, ObjectStack* stack) -> bool {
        auto call = [&]() {
            if constexpr (std::is_invocable_v<Run, C&, const x::string&, ObjectStack*>)
                return run(object, argument, stack);
            else if constexpr (std::is_invocable_v<Run, C&, const x::string&>)
                return run(object, argument);
            else
                return run(object);
        };
        if constexpr (std::is_void_v<decltype(call())>)
            return call(), true;
        else
            return call();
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
// Derived (Parameters(), Commands(), Groups(); each optional, each public).
template <class Derived, class Base = Object>
class Declared : public Base {
public:
    using Base::Base;

    StringList GetParameterNames(ObjectStack* stack) override {
        StringList names = Base::GetParameterNames(stack);
        for (const Parameter<Derived>& p : parameters()) names.push_back(p.name);
        return names;
    }
    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->get && p->get(self(), value, stack);
        return Base::GetParameter(name, value, stack);
    }
    bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->set && p->set(self(), value, stack);
        return Base::SetParameter(name, value, stack);
    }
    x::string GetParameterHelp(const x::string& name, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->help;
        return Base::GetParameterHelp(name, stack);
    }
    int GetParameterType(const x::string& name, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name)) return p->type;
        return Base::GetParameterType(name, stack);
    }
    ValueList GetParameterChoices(const x::string& name, ObjectStack* stack) override {
        if (const Parameter<Derived>* p = find_parameter(name))
            return p->choices_of ? p->choices_of(self(), stack) : p->choices;
        return Base::GetParameterChoices(name, stack);
    }

    StringList GetCommandNames(ObjectStack* stack) override {
        StringList names = Base::GetCommandNames(stack);
        for (const Command<Derived>& c : commands()) names.push_back(c.name);
        return names;
    }
    bool ExecuteCommand(const x::string& text, ObjectStack* stack) override {
        x::string argument;
        for (const Command<Derived>& c : commands())
            if (detail::command_matches(c.name, text, argument)) return c.run(self(), argument, stack);
        return Base::ExecuteCommand(text, stack);
    }
    x::string GetCommandHelp(const x::string& name, ObjectStack* stack) override {
        for (const Command<Derived>& c : commands())
            if (c.name == name) return c.help;
        return Base::GetCommandHelp(name, stack);
    }

    int GetParameterGroupCount(int panel) override {
        return Base::GetParameterGroupCount(panel) + static_cast<int>(groups().size());
    }
    x::string GetParameterGroupName(int group, int panel) override {
        const ParameterGroup* g = own_group(group, panel);
        return g ? g->caption : Base::GetParameterGroupName(group, panel);
    }
    int GetGroupParameterCount(int group, int panel) override {
        const ParameterGroup* g = own_group(group, panel);
        return g ? static_cast<int>(g->rows.size()) : Base::GetGroupParameterCount(group, panel);
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        const ParameterGroup* g = own_group(group, panel);
        if (!g) return Base::GetGroupParameterKind(group, row, panel);
        return row >= 0 && static_cast<std::size_t>(row) < g->rows.size() ? g->rows[row].kind : row_none;
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        const ParameterGroup* g = own_group(group, panel);
        if (!g) return Base::GetGroupParameterName(group, row, panel);
        return row >= 0 && static_cast<std::size_t>(row) < g->rows.size() ? g->rows[row].name : x::string();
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

    static const Parameter<Derived>* find_parameter(const x::string& name) {
        for (const Parameter<Derived>& p : parameters())
            if (p.name == name) return &p;
        return nullptr;
    }
    // This class's group for an index past the base's groups; null for the base's.
    const ParameterGroup* own_group(int group, int panel) {
        int first = Base::GetParameterGroupCount(panel);
        if (group < first) return nullptr;
        std::size_t i = static_cast<std::size_t>(group - first);
        static const ParameterGroup empty;
        return i < groups().size() ? &groups()[i] : &empty;
    }
};

}  // namespace Oxel
