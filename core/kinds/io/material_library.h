// Oxel::MaterialLibrary: the engine object of a material library: its entries (the
// children, in list order), the bitmaps they use in the form of a scene's bitmap
// list, and the name of the library's image file (its one parameter). The kernel
// keeps libraries in its "./Libraries/" list; the XML format stores one under the
// root label "Material Librarian".
#pragma once

#include "core/image/bitmapinfo.h"
#include "core/kinds/module/module.h"
#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

namespace Oxel {

class MaterialLibrary : public Declared<MaterialLibrary, Object> {
public:
    MaterialLibrary() = default;
    MaterialLibrary(const MaterialLibrary&) = default;
    MaterialLibrary& operator=(const MaterialLibrary&) = default;
    // Drops the bitmaps (last first), then the entries (last first), then the image
    // file name: the reverse of the members' order.
    ~MaterialLibrary() override = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // Lets go of what the entry list's spare slots still hold after removals.
    void Compact() override;

    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    // Appends the handle, an empty one too, whatever the name and the type filter.
    bool SetChild(const x::string& name, const Handle& child, int type_filter) override;

    static const ParameterTable<MaterialLibrary>& Parameters();

    x::string images_filename;
    x::array<Handle> entries;
    x::array<BitmapInfo> bitmaps;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::MaterialLibrary)
