/*
 * Reads and writes one parameter addressed by path. The getters share one helper that fetches the
 * value into a local x::any and compares its type tag, and they assign the caller's output only
 * after it succeeds. The setter wraps its text in a new value and passes back the object's answer.
 * Nothing is kept between calls.
 */
#include "core/object/typed_parameters.h"

namespace Oxel {

namespace {

// The parameter's value when it has the expected type.
bool read(Object* object, const x::string& path, std::int32_t type, x::any& value, ObjectStack* stack) {
    // The order matters: the null test guards the call, and the type is looked at only once the
    // fetch has filled the value. The match is exact, so an Integer parameter is not read through
    // the double overload.
    return object && object->GetParameterByPath(path, value, stack) && value.get_type() == type;
}

}  // namespace

bool SetTypedParameter(Object* object, const x::string& path, const x::string& text, ObjectStack* stack) {
    // The value goes out as a String whatever the parameter's own type; no type is compared here,
    // unlike in the getters.
    return object && object->SetParameterByPath(path, x::any(x::string(text.c_str())), stack);
}

bool GetTypedParameter(Object* object, const x::string& path, double& out, ObjectStack* stack) {
    x::any v;
    if (!read(object, path, x::value_type::real, v, stack)) return false;
    out = v.get_real();
    return true;
}

bool GetTypedParameter(Object* object, const x::string& path, float& out, ObjectStack* stack) {
    x::any v;
    if (!read(object, path, x::value_type::real, v, stack)) return false;
    out = v.get_real();
    return true;
}

bool GetTypedParameter(Object* object, const x::string& path, unsigned& out, ObjectStack* stack) {
    x::any v;
    if (!read(object, path, x::value_type::integer, v, stack)) return false;
    // A negative Integer still succeeds and wraps: -1 arrives as 4294967295 where unsigned has 32
    // bits.
    out = static_cast<unsigned>(v.get_integer());
    return true;
}

bool GetTypedParameter(Object* object, const x::string& path, ObjectStack* stack) {
    x::any v;
    return read(object, path, x::value_type::integer, v, stack);
}

bool GetTypedParameter(Object* object, const x::string& path, x::transform& out, ObjectStack* stack) {
    x::any v;
    if (!read(object, path, x::value_type::transform, v, stack)) return false;
    out = v.get_transform();
    return true;
}

bool GetTypedParameter(Object* object, const x::string& path, float (&rgb)[3], ObjectStack* stack) {
    x::any v;
    if (!read(object, path, x::value_type::rgb, v, stack)) return false;
    const x::rgb_triple& c = v.get_rgb();
    rgb[0] = c.red, rgb[1] = c.green, rgb[2] = c.blue;
    return true;
}

bool GetTypedParameter(Object* object, const x::string& path, x::string& out, ObjectStack* stack) {
    x::any v;
    if (!read(object, path, x::value_type::string, v, stack)) return false;
    out = v.get_string();
    return true;
}

}  // namespace Oxel
