/*
 * Gives the environment base its type code and display name.
 */
#include "core/kinds/environment.h"

namespace Oxel {

int Environment::GetModuleType() const { return type_environment; }
x::string Environment::GetModuleName() const { return x::string("Null Environment"); }

}  // namespace Oxel
