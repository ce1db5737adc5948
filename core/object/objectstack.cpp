/*
 * Answers object operations on behalf of a stack of ancestors, and runs operations on an object
 * with its parent placed on such a stack. Member calls walk the layers from the last pushed to the
 * first and skip null ones; reads, writes and commands stop at the first layer that accepts, while
 * the name lists gather from every layer. The static functions taking a parent go through
 * with_parent, which picks the stack the object gets to see and passes back the call's result.
 */
#include "core/object/objectstack.h"

namespace Oxel {

int ObjectStack::GetModuleType() const { return type_object_stack; }

bool ObjectStack::GetParameterByPath(const x::string& path, x::any& value, ObjectStack*) {
    // The test comes before the decrement, so the unsigned index ends cleanly at 0 and an empty
    // stack answers false without a step.
    for (std::size_t i = layers_.size(); i-- > 0;)
        if (layers_[i] && layers_[i]->GetParameterByPath(path, value, nullptr)) return true;
    return false;
}

bool ObjectStack::SetParameterByPath(const x::string& path, const x::any& value, ObjectStack*) {
    // Stopping at the first success means one write changes one layer; those below it keep their
    // values.
    for (std::size_t i = layers_.size(); i-- > 0;)
        if (layers_[i] && layers_[i]->SetParameterByPath(path, value, nullptr)) return true;
    return false;
}

bool ObjectStack::ExecuteCommandByPath(const x::string& command, ObjectStack*) {
    for (std::size_t i = layers_.size(); i-- > 0;)
        if (layers_[i] && layers_[i]->ExecuteCommandByPath(command, nullptr)) return true;
    return false;
}

StringList ObjectStack::GetAllParameterNames(ObjectStack*) {
    StringList all;
    for (std::size_t i = layers_.size(); i-- > 0;) {
        if (!layers_[i]) continue;
        // Names are appended without a check for duplicates, so a name that two layers share
        // appears twice.
        for (const x::string& name : layers_[i]->GetAllParameterNames(nullptr)) all.push_back(name);
    }
    return all;
}

StringList ObjectStack::GetAllCommandNames(ObjectStack*) {
    StringList all;
    for (std::size_t i = layers_.size(); i-- > 0;) {
        if (!layers_[i]) continue;
        for (const x::string& name : layers_[i]->GetAllCommandNames(nullptr)) all.push_back(name);
    }
    return all;
}

// Static, so that code holding a possibly null stack can ask without testing it first.
Object* ObjectStack::FindLayer(const ObjectStack* stack, const x::string& name) {
    if (!stack) return nullptr;
    for (std::size_t i = stack->layers_.size(); i-- > 0;) {
        Object* layer = stack->layers_[i];
        if (layer && layer->HasName(name)) return layer;
    }
    return nullptr;
}

namespace {

// The three ways of calling with a parent on top of the stack.
template <class Result, class Call>
Result with_parent(ObjectStack* stack, Object* parent, Object* object, bool make_stack, Result none, Call call) {
    if (!object) return none;
    if (stack && parent) {
        // The guard pops only after the call's result has been formed, so the object sees the
        // parent on top and the caller gets the stack back at its former depth.
        StackLayer layer(stack, parent);
        return call(*object, stack);
    }
    if (!stack && parent && make_stack) {
        // This stack dies when the block ends, so the callee must not keep its address.
        ObjectStack temporary(parent);
        return call(*object, &temporary);
    }
    // Reached without a parent, or with a parent but neither a stack nor make_stack; in the latter
    // case the parent is dropped and the object gets a null stack.
    return call(*object, stack);
}

}  // namespace

bool ObjectStack::GetParameterWithParent(ObjectStack* stack, Object* parent, Object* object, const x::string& path,
                                         x::any& value, bool make_stack) {
    // Capturing by reference is enough here, since with_parent runs the lambda before it returns.
    return with_parent(stack, parent, object, make_stack, false, [&](Object& o, ObjectStack* s) {
        return o.GetParameterByPath(path, value, s);
    });
}

bool ObjectStack::SetParameterWithParent(ObjectStack* stack, Object* parent, Object* object, const x::string& path,
                                         const x::any& value, bool make_stack) {
    return with_parent(stack, parent, object, make_stack, false, [&](Object& o, ObjectStack* s) {
        return o.SetParameterByPath(path, value, s);
    });
}

bool ObjectStack::ExecuteCommandWithParent(ObjectStack* stack, Object* parent, Object* object,
                                           const x::string& command, bool make_stack) {
    return with_parent(stack, parent, object, make_stack, false, [&](Object& o, ObjectStack* s) {
        return o.ExecuteCommandByPath(command, s);
    });
}

ValueList ObjectStack::GetParameterChoicesWithParent(ObjectStack* stack, Object* parent, Object* object,
                                                     const x::string& path, bool make_stack) {
    return with_parent(stack, parent, object, make_stack, ValueList(), [&](Object& o, ObjectStack* s) {
        return o.GetParameterChoicesByPath(path, s);
    });
}

StringList ObjectStack::GetAllCommandNamesWithParent(ObjectStack* stack, Object* parent, Object* object,
                                                     bool make_stack) {
    return with_parent(stack, parent, object, make_stack, StringList(),
                       [&](Object& o, ObjectStack* s) { return o.GetAllCommandNames(s); });
}

StringList ObjectStack::GetAllParameterNamesWithParent(ObjectStack* stack, Object* parent, Object* object,
                                                       bool make_stack) {
    return with_parent(stack, parent, object, make_stack, StringList(),
                       [&](Object& o, ObjectStack* s) { return o.GetAllParameterNames(s); });
}

}  // namespace Oxel
