/*
 * Decides whether a value may enter a parameter, and reports it when not. TakesValue picks the
 * declared range or a default for the row's type, tests the numbers inside the value, and on
 * refusal formats them with the rule into one warning. That warning raises a per-thread count and
 * goes to the log which the installed finder returns for the stack. ParameterRange is the separate
 * lookup of a declared range, on the object itself or on a child named by the path.
 */
#include "core/object/value_range.h"

#include "core/base/number_text.h"
#include "core/math/transform.h"
#include "core/object/object.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace Oxel {

namespace {

// A whole number below 1e15 as its digits, anything else as "%g" ("C" locale).
void append_number(std::string& out, double v) {
    char text[32];
    char* end;
    // The finite and magnitude tests keep the cast to long long in range, and 15 digits with a
    // sign fit the buffer. So 360 gives "360", while 1e15 itself takes the other branch and gives
    // "1e+15".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        end = std::to_chars(text, text + sizeof text, static_cast<long long>(v)).ptr;
    else
        end = x::write_float_text(text, static_cast<float>(v));
    // std::to_chars writes no terminating null, so the end pointer alone marks where the text
    // stops.
    out.append(text, end);
}

// The rows Integer parameters take when they declare nothing narrower.
const Range& integer_numbers() {
    static const Range r = between(INT32_MIN, INT32_MAX);
    return r;
}
const Range& finite_numbers() {
    // Both infinities fall outside these bounds, and so does a double such as 1e39 that a float
    // could not hold.
    static const Range r = between(-FLT_MAX, FLT_MAX);
    return r;
}

// The number a Real or Integer row reads from the value (a value that is no number
// reads as 0, as the member rows read it).
double number_of(const x::any& value) {
    switch (value.get_type()) {
        case x::value_type::integer: return value.get_integer();
        case x::value_type::boolean: return value.get_bool() ? 1 : 0;
        default: return value.get_real();
    }
}

bool spans_space(const x::transform& t) {
    x::transform inverse;
    if (!t.invert_linear(inverse)) return false;
    // A nearly flat frame can be inverted and still give entries that overflowed, so success alone
    // is not enough. The origin is left out because it has no part in whether the axes span space.
    for (const x::vec3* axis : {&inverse.x_axis, &inverse.y_axis, &inverse.z_axis})
        if (!std::isfinite(axis->x) || !std::isfinite(axis->y) || !std::isfinite(axis->z)) return false;
    return true;
}

// Kept per thread so that a caller comparing the count before and after a set does not see
// refusals made on other threads.
thread_local unsigned long refusals_on_thread = 0;

void warn(Object& object, const x::string& name, const std::string& value, const std::string& rule,
          ObjectStack* stack) {
    // Counted before the log is looked up, so a refusal counts even when its text is discarded.
    ++refusals_on_thread;
    x::Log& log = WarningLog(stack);
    log.write("Warning: Parameter ").write(name.c_str()).write(" of object ").write(object.GetName().c_str());
    log.write(" does not take ").write(value.c_str()).write(" (").write(rule.c_str()).write(")\n");
}

x::Log& discarding_log(ObjectStack*) { return *x::iconnector<x::Log>().get(); }

WarningLogFinder warning_log_finder = discarding_log;

}  // namespace

x::string Range::text() const {
    // Only the undeclared default, or a declared range with the same bounds, gets this wording in
    // place of two 39-digit limits in "%g" form.
    if (!above && least == -FLT_MAX && most == FLT_MAX) return x::string("finite numbers");
    std::string t;
    if (above) t += "above ";
    append_number(t, least);
    t += above ? " up to " : " to ";
    append_number(t, most);
    return x::string(t.c_str());
}

bool TakesValue(Object& object, const x::string& name, int type, const Range& declared, const x::any& value,
                ObjectStack* stack, NumberReader reads) {
    switch (type) {
        case x::value_type::real:
        case x::value_type::integer: {
            // The flag decides, not the bounds: a default Range has 0 for both, and used as it
            // stands it would refuse every number but 0.
            const Range& range = declared.declared ? declared
                                 : type == x::value_type::integer ? integer_numbers()
                                                                  : finite_numbers();
            // The check has to see the number the row's setter will use, hence the optional reader
            // for rows that interpret the value in their own way.
            const double v = reads ? reads(value) : number_of(value);
            if (range.takes(v)) return true;
            std::string text;
            append_number(text, v);
            // With above(0, 1e15) and the value 0, the line ends "does not take 0 (it takes above
            // 0 up to 1e+15)".
            warn(object, name, text, std::string("it takes ") + range.text().c_str(), stack);
            return false;
        }
        case x::value_type::rgb: {
            const Range& range = declared.declared ? declared : finite_numbers();
            const x::rgb_triple& c = value.get_rgb();
            if (range.takes(c.red) && range.takes(c.green) && range.takes(c.blue)) return true;
            std::string text;
            for (float channel : {c.red, c.green, c.blue}) {
                if (!text.empty()) text += ' ';
                append_number(text, channel);
            }
            warn(object, name, text, std::string("each channel takes ") + range.text().c_str(), stack);
            return false;
        }
        case x::value_type::transform: {
            const Range& range = declared.declared ? declared : finite_numbers();
            const x::transform& t = value.get_transform();
            bool taken = true;
            // The origin is bounded along with the axes, and one refused entry keeps the result
            // false for the rest of the loop.
            for (const x::vec3* column : {&t.x_axis, &t.y_axis, &t.z_axis, &t.origin})
                for (float entry : {column->x, column->y, column->z}) taken = taken && range.takes(entry);
            // Inversion is tried only after the entries have passed, so it works on finite
            // numbers. A frame with two equal axes can pass the entry test and still be refused
            // here.
            if (taken && (!range.frame || spans_space(t))) return true;
            std::string rule = std::string("its entries take ") + range.text().c_str();
            if (range.frame) rule += " and its axes must span space";
            std::string text = t.to_string().c_str();
            while (!text.empty() && text.back() == ' ') text.pop_back();
            warn(object, name, text, rule, stack);
            return false;
        }
        default: return true;
    }
}

unsigned long RefusalsOnThisThread() { return refusals_on_thread; }

// Null brings back the discarding log, so the pointer is never null and WarningLog calls it
// without a test.
void SetWarningLogFinder(WarningLogFinder finder) { warning_log_finder = finder ? finder : discarding_log; }

x::Log& WarningLog(ObjectStack* stack) { return warning_log_finder(stack); }

const Range* ParameterRange(Object& object, const x::string& path) {
    // The object is asked with the whole path first, so a range it declares under that name wins
    // over the child's.
    if (auto* ranges = dynamic_cast<ParameterRanges*>(&object))
        if (const Range* r = ranges->GetParameterRange(path)) return r;
    // "./Child/Name": the child's own row.
    const std::string_view p = path.view();
    const std::size_t slash = p.rfind('/');
    // "./Sampling Criteria/Diffuse Samples" splits at its last slash into the child "./Sampling
    // Criteria" and the name "Diffuse Samples". "./Radius" has its only slash at index 1, names no
    // child and gives null.
    if (p.size() < 3 || p.compare(0, 2, "./") != 0 || slash == std::string_view::npos || slash < 2) return nullptr;
    const x::string child_path(p.data(), static_cast<long>(slash));
    const Handle child = object.GetChildByPath(child_path, type_any);
    if (child.empty()) return nullptr;
    // The remaining name holds no slash, so the nested call either finds the child's own range or
    // returns null; it cannot descend again.
    return ParameterRange(*child, x::string(p.data() + slash + 1, static_cast<long>(p.size() - slash - 1)));
}

}  // namespace Oxel
