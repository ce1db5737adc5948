// Oxel::Linker: the registry of module types. Every module the engine can make -
// built in or loaded from a plug-in library - is entered once as a ModuleRecord,
// and everything that creates a module by name goes through here: the kernel's
// list commands, the "Set " commands of module slots, the scene reader, texture
// slots and the default-module choice at start-up.
//
// Index space of every operation that takes an index:
//    0 .. count-1  registered records, in registration order
//   -1             none / end of an enumeration / not found
//   -2 .. -9       the engine's own object classes ("Default Light" ... "Model
//                  Package"), reachable only through FindModule, NextModule,
//                  GetModuleNames and NewObject
//
// Names are compared exactly: case-sensitive, whole text, never trimmed. The
// registry has no lock: records are added at start-up and by scripts, and only
// read (from any thread) afterwards.
#pragma once

#include "core/base/iconnector.h"
#include "core/kinds/module/module.h"
#include "core/object/object.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <cstdint>

namespace Oxel {

class Kernel;

class Linker {
public:
    // The built-in pseudo-modules: first and last index.
    enum : int { none = -1, first_builtin = -2, last_builtin = -9, builtin_count = 8 };

    Linker() = default;
    Linker(const Linker&) = default;
    Linker& operator=(const Linker&) = default;
    virtual ~Linker() = default;

    // Registered records; the built-ins are not counted.
    virtual int GetModuleCount() const;
    // The plain registry loads nothing: -1.
    virtual int LoadPlugin(const x::string& path);
    // Appends the record and answers its index; -1 when a plug-in record names a
    // template module that is not registered.
    virtual int RegisterModule(const ModuleRecord& record);
    // Later records move down by one.
    virtual bool UnregisterModule(int index);
    virtual void Clear();
    // Every record's kernel hook, in index order. Always true.
    virtual bool SetKernel(Kernel* kernel);
    // A new object owned by the caller, or null.
    virtual Object* NewObject(int index) const;
    // Record queries: 0, "" or false for an index that is not a registered record.
    virtual int GetModuleType(int index) const;
    virtual const char* GetModuleName(int index) const;
    virtual const char* GetModuleVersion(int index) const;
    virtual bool SetModuleKernel(int index, Kernel* kernel);
    // The hooks of the records of a type (28: any) and, when name is not empty, of
    // that name; answers how many accepted.
    virtual int SetKernelByName(const x::string& name, int type, Kernel* kernel);
    virtual int FindModule(const x::string& name, int type) const;
    // Enumeration: start with -1 and feed each answer back until -1 comes.
    virtual int NextModule(int type, int index) const;
    virtual int GetTypeCode(const x::string& name) const;
    virtual x::string GetTypeName(int type) const;
    // Registered records of the type (28: all) that have a name function, then the
    // built-ins of the type.
    virtual StringList GetModuleNames(int type) const;
    // "Set " + name for every registered record of the type that has a name
    // function, then "Reset".
    virtual StringList GetSetCommands(int type) const;
    // "Reset" empties the slot; "Set " + name replaces its module by a new one of
    // that name and type. The slot is left alone on failure.
    virtual bool ExecuteSetCommand(Handle& slot, const x::string& text, int type) const;

    const x::array<ModuleRecord>& GetRecords() const { return records_; }

    // The engine's own object classes behind -2 .. -9 live with the scene model and
    // the kernel: their source files install their creators here during static
    // initialisation, with the class's shared default instance. Until one is
    // installed, NewObject of that index answers null.
    static void SetBuiltin(int index, CreateFunction create, const Object* shared_default);
    static const char* GetBuiltinName(int index);
    static int GetBuiltinType(int index);
    // A new object of a built-in (null when none is installed or the index is not
    // a built-in one).
    static Object* NewBuiltin(int index);
    // The shared default instance of a built-in's class; while none is installed, a
    // plain object that answers the built-in's name and type.
    static const Object* GetBuiltinDefault(int index);

private:
    x::array<ModuleRecord> records_;
};

}  // namespace Oxel

// A kernel without a registry reads it as this one: no records, only the built-ins.
OXEL_DEFAULT_INSTANCE(Oxel::Linker)
