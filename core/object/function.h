// x::function: the interface of callable parameter values (type code 6 of x::any).
//
// No concrete function exists: there is the base with its default bodies and the shared
// null function that an empty function handle reads as. Evaluating always fails, so a
// function value reads as false, 0 or the empty text.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xstring.h"

namespace x {

class any;

class function {
public:
    virtual ~function() = default;
    virtual const string& name() const;       // the shared empty text
    virtual int needs_arguments() const { return 0; }
    virtual int argument_count() const { return -1; }
    // Writes the result into result and answers true; the base answers false and leaves
    // result untouched.
    virtual bool evaluate(const any* first, const any* second, any& result);
    virtual bool first_flag() const { return false; }
    virtual bool second_flag() const { return true; }
    virtual bool third_flag() const { return true; }
    virtual string text() const { return string(); }
};

// How a value holder reads a function value: the function of the handle (the null
// function when empty); one that needs arguments, or whose evaluation with two null
// arguments fails, reads as 0 or the empty text. Otherwise the result's truth (Boolean
// as is, Integer and Real when not zero, anything else 0) or the result's text.
int function_value_integer(const iconnector<function>& handle);
string function_value_text(const iconnector<function>& handle, bool compact);

}  // namespace x

OXEL_DEFAULT_INSTANCE(x::function)
