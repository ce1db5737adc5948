// The module base of interfaces (type 9). A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

// No module of this kind exists; the kernel keeps a list for them.
class Interface : public Object {
public:
    Interface() = default;
    Interface(const Interface&) = default;
    Interface& operator=(const Interface&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual int Reserved72();
    virtual int Reserved73();
    virtual int Reserved74();
    virtual void Reserved75();
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Interface)
