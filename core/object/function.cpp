/*
 * Supplies the base function's default bodies and reads a function handle as an integer or a text,
 * both by way of one helper that evaluates it without arguments.
 */
#include "core/object/function.h"

#include "core/object/any.h"

namespace x {

const string& function::name() const {
    static const string empty;
    return empty;
}

bool function::evaluate(const any*, const any*, any&) { return false; }

namespace {

// Evaluates into result; false when the function needs arguments or fails.
bool evaluate_value(const iconnector<function>& handle, any& result) {
    function* f = handle.get();
    // An empty handle reads as the shared null function, which needs no arguments, so it passes
    // this test and fails in evaluate() instead.
    if (!f || f->needs_arguments() != 0) return false;
    return f->evaluate(nullptr, nullptr, result);
}

}  // namespace

int function_value_integer(const iconnector<function>& handle) {
    any result;
    if (!evaluate_value(handle, result)) return 0;
    switch (result.get_type()) {
        case value_type::boolean:
        case value_type::integer:
        // The answer is the value's truth, not its number: an Integer 5 gives 1.
        case value_type::real: return result.get_bool() ? 1 : 0;
        default: return 0;
    }
}

string function_value_text(const iconnector<function>& handle, bool compact) {
    any result;
    if (!evaluate_value(handle, result)) return string();
    return result.to_text(compact);
}

}  // namespace x
