/*
 * Presents the entry list as the object's children, addressed by position, and declares the single
 * stored parameter.
 */
#include "core/kinds/io/material_library.h"

namespace Oxel {

int MaterialLibrary::GetModuleType() const { return type_material_library; }
x::string MaterialLibrary::GetModuleName() const { return x::string("Material Librarian"); }

void MaterialLibrary::Compact() { entries.clear_tail(); }

unsigned MaterialLibrary::GetChildCount() const { return static_cast<unsigned>(entries.count()); }

Handle* MaterialLibrary::GetChildSlot(unsigned index) {
    // An index equal to the count already gives null, so an empty library has no slot 0.
    return index < entries.count() ? &entries[index] : nullptr;
}

bool MaterialLibrary::SetChild(const x::string&, const Handle& child, int) {
    // The new child's index is the count before the call: with three entries it lands in slot 3.
    entries.insert(entries.count(), child, -1);
    return true;
}

const ParameterTable<MaterialLibrary>& MaterialLibrary::Parameters() {
    // A String member: any other value type stores the empty text.
    static const ParameterTable<MaterialLibrary> table = {
        value("Images Filename", &MaterialLibrary::images_filename, ""),
    };
    return table;
}

}  // namespace Oxel
