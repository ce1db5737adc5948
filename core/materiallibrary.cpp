/*
 * Identifies the material library object by its module type and name.
 */
#include "core/materiallibrary.h"

namespace Oxel {

int MaterialLibrary::GetModuleType() const { return type_material_library; }
x::string MaterialLibrary::GetModuleName() const { return x::string("Material Librarian"); }

}  // namespace Oxel
