// Oxel::Object: the base of every engine object. Modules, scenes, models, lights,
// the kernel and the object stack all answer one wide interface: identity, life
// cycle around a render, children in numbered slots, commands, parameters and the
// quick-panel parameter groups. Most operations exist twice, once for this object
// and once addressed by an object path that descends through named children
// (core/objectpath.h); the path forms live here and are shared by every class.
//
// The default bodies make a plain object inert (no children, commands or
// parameters; every query answers 0, false or empty), so a class overrides only
// what it supports. Parameters and commands are best declared once, in a table:
// see core/parameters.h.
//
// The order of the virtual operations below is the order of the interface; module
// base classes (core/modules.h) append theirs after the last one.
#pragma once

#include "core/object/any.h"
#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <cstdint>

namespace Oxel {

class Object;
class ObjectStack;

using Handle = x::iconnector<Object>;
using StringList = x::array<x::string>;
using ValueList = x::array<x::any>;
// Called with its data once a module has stopped what it was running.
using StopCallback = void (*)(std::intptr_t data);

// Module type codes. The registry's records of the three template modules carry
// their kind's code with template_bit set; every object answers the plain code.
enum ModuleType : int {
    type_object = 0,
    type_object_stack = 1,
    type_environment = 2,
    type_ray_tracer = 3,
    type_irradiance_estimator = 4,
    type_direct_light_estimator = 5,
    type_filter = 6,
    type_image_handler = 7,
    type_modeller = 8,
    type_interface = 9,
    type_scene = 11,
    type_camera = 12,
    type_light = 13,
    type_model = 14,
    type_surface = 15,
    type_material = 16,
    type_texture = 17,
    type_emittance = 18,
    type_interior = 19,
    type_intersection_modifier = 20,
    type_acceptance_modifier = 21,
    type_radiance_modifier = 22,
    type_shader = 23,
    type_kernel = 24,
    type_global_settings = 25,
    type_render_settings = 26,
    type_material_library = 27,
    type_any = 28,  // the filter of searches that matches every type
    template_bit = 0x10000,
    type_template_material = type_material | template_bit,
    type_template_texture = type_texture | template_bit,
    type_template_light = type_emittance | template_bit,
};

// Row kinds of the quick-panel parameter groups. 1 and 2 are alike, and so are 5
// and 6; the panels skip every other kind.
enum GroupRowKind : int { row_none = 0, row_value = 1, row_value_alt = 2, row_link = 5, row_link_alt = 6 };

class Object {
public:
    Object() = default;
    // A copy has its own copy of the instance name (the same bytes when the source
    // name is borrowed).
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;

    // --- identity ---
    virtual ~Object() = default;
    virtual int GetModuleType() const;
    virtual x::string GetModuleName() const;
    virtual x::string GetModuleVersion() const;
    virtual x::string GetModuleDescription() const;

    // --- life cycle ---
    virtual bool Initialize();
    virtual bool Finish();
    virtual bool Reserved8();
    virtual bool Stop();
    virtual bool StopWithCallback(StopCallback callback, std::intptr_t data);
    virtual bool SetEnabled(bool enabled);
    virtual bool IsEnabled() const;
    virtual float GetProgress(x::string* status);
    virtual bool IsVoid() const;
    virtual void Update();
    virtual void Compact();
    virtual Handle Clone() const;
    virtual Handle CloneAndUpdate() const;

    // --- children ---
    virtual unsigned GetChildCount() const;
    // The stored handle of slot i, or null past the class's range. Callers assign
    // through it; it stays valid while the object and its child list are unchanged.
    virtual Handle* GetChildSlot(unsigned index);
    virtual const Handle* GetChildSlotConst(unsigned index) const;
    virtual Handle GetChild(unsigned index) const;
    virtual Handle FindChildHandle(const x::string& name, int type_filter);
    virtual bool SetChildAt(unsigned index, const Handle& child);
    virtual bool ReplaceChild(const Handle& old_child, const Handle& new_child);
    virtual x::string GetChildName(unsigned index) const;
    virtual int GetChildType(unsigned index) const;
    virtual x::array<Handle> GetChildren() const;
    virtual StringList GetChildNames() const;
    virtual bool SetChild(const x::string& name, const Handle& child, int type_filter);
    virtual bool RemoveChild(const x::string& name, int type_filter);
    virtual bool RemoveChildAt(unsigned index);
    virtual unsigned RemoveAllChildren();
    virtual int FindChild(const x::string& name_or_path, int type_filter) const;
    virtual bool SetChildByPath(const x::string& path, const Handle& child, int type_filter);
    virtual bool RemoveChildByPath(const x::string& path, int type_filter);
    virtual Handle GetChildByPath(const x::string& path, int type_filter) const;

    // --- commands ---
    virtual StringList GetCommandNames(ObjectStack* stack);
    virtual bool HasCommand(const x::string& name, ObjectStack* stack);
    virtual bool ExecuteCommand(const x::string& command, ObjectStack* stack);
    virtual x::string GetCommandHelp(const x::string& name, ObjectStack* stack);
    virtual StringList GetAllCommandNames(ObjectStack* stack);
    virtual bool HasCommandByPath(const x::string& path, ObjectStack* stack);
    virtual bool ExecuteCommandByPath(const x::string& command, ObjectStack* stack);
    virtual x::string GetCommandHelpByPath(const x::string& path, ObjectStack* stack);

    // --- parameters ---
    virtual StringList GetParameterNames(ObjectStack* stack);
    virtual bool HasParameter(const x::string& name, ObjectStack* stack);
    virtual bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack);
    virtual bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack);
    virtual x::string GetParameterHelp(const x::string& name, ObjectStack* stack);
    virtual int GetParameterType(const x::string& name, ObjectStack* stack);
    virtual ValueList GetParameterChoices(const x::string& name, ObjectStack* stack);
    virtual bool CheckParameter(const x::string& name, ObjectStack* stack);
    virtual StringList GetAllParameterNames(ObjectStack* stack);
    virtual bool HasParameterByPath(const x::string& path, ObjectStack* stack);
    virtual bool GetParameterByPath(const x::string& path, x::any& value, ObjectStack* stack);
    virtual bool SetParameterByPath(const x::string& path, const x::any& value, ObjectStack* stack);
    virtual x::string GetParameterHelpByPath(const x::string& path, ObjectStack* stack);
    virtual int GetParameterTypeByPath(const x::string& path, ObjectStack* stack);
    virtual ValueList GetParameterChoicesByPath(const x::string& path, ObjectStack* stack);
    virtual bool CheckParameterByPath(const x::string& path, ObjectStack* stack);

    // --- quick-panel parameter groups (callers pass panel 0) ---
    virtual int GetParameterGroupCount(int panel);
    virtual x::string GetParameterGroupName(int group, int panel);
    virtual int GetGroupParameterCount(int group, int panel);
    virtual int GetGroupParameterKind(int group, int row, int panel);
    virtual x::string GetGroupParameterName(int group, int row, int panel);

    // --- names ---
    // The instance name, else the module name: the name the object is shown and found by.
    virtual x::string GetName() const;
    virtual void SetName(const x::string& name);
    virtual bool HasName(const x::string& name) const;
    virtual x::string* GetNameRef();
    virtual const x::string* GetNameRefConst() const;

private:
    x::string name_;
};

}  // namespace Oxel

// An empty object handle reads as a shared plain object with an empty name.
OXEL_DEFAULT_INSTANCE(Oxel::Object)
