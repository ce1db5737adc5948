// The module base of modellers (type 8): scene readers and writers. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

class Modeller : public Object {
public:
    Modeller() = default;
    Modeller(const Modeller&) = default;
    Modeller& operator=(const Modeller&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual bool Load(const x::string& file, const Handle& target);
    virtual bool Save(const x::string& file, const Handle& object);
    virtual bool CanLoad(const x::string& file);
    virtual bool CanSave(const x::string& file);
    // Extensions without the dot.
    virtual StringList GetLoadExtensions();
    virtual StringList GetSaveExtensions();
    // The type code of the file's root object.
    virtual int PeekType(const x::string& file);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Modeller)
