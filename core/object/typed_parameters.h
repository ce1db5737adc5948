// Reading and writing one parameter of an object by path with a fixed value type.
// A getter succeeds only when the parameter exists and its value has the expected
// type; on failure its output is left as it was. A null object answers false.
#pragma once

#include "core/math/transform.h"
#include "core/object/object.h"

namespace Oxel {

// Sets a String value holding a copy of the text; the result of the set.
bool SetTypedParameter(Object* object, const x::string& path, const x::string& text, ObjectStack* stack);

bool GetTypedParameter(Object* object, const x::string& path, double& out, ObjectStack* stack);    // Real
bool GetTypedParameter(Object* object, const x::string& path, float& out, ObjectStack* stack);     // Real
bool GetTypedParameter(Object* object, const x::string& path, unsigned& out, ObjectStack* stack);  // Integer
// Whether the parameter holds an Integer; nothing is copied.
bool GetTypedParameter(Object* object, const x::string& path, ObjectStack* stack);
bool GetTypedParameter(Object* object, const x::string& path, x::transform& out, ObjectStack* stack);  // Transform
bool GetTypedParameter(Object* object, const x::string& path, float (&rgb)[3], ObjectStack* stack);    // RGB
bool GetTypedParameter(Object* object, const x::string& path, x::string& out, ObjectStack* stack);    // String

}  // namespace Oxel
