// Oxel::ObjectStack: the ancestors of the object an operation runs on, outermost
// first, carried down every path descent so that an object deep in the tree can
// reach the kernel and the module registry. The stack lives on the caller's frame
// and does not own its layers.
#pragma once

#include "core/object/object.h"

namespace Oxel {

class ObjectStack : public Object {
public:
    ObjectStack() = default;
    // A stack of one layer, as the script interpreter makes around the kernel.
    explicit ObjectStack(Object* layer) { push(layer); }
    ObjectStack(const ObjectStack&) = default;
    ObjectStack& operator=(const ObjectStack&) = default;

    void push(Object* layer) { layers_.push_back(layer); }
    void pop() {
        if (!layers_.empty()) layers_.erase(layers_.size() - 1, 1);
    }
    std::size_t size() const { return layers_.size(); }
    bool empty() const { return layers_.empty(); }
    Object* top() const { return layers_.empty() ? nullptr : layers_.back(); }
    Object* layer(std::size_t i) const { return layers_[i]; }

    int GetModuleType() const override;

    // These try the layers from the top down, each with a null stack, and answer
    // at the first layer that accepts; the stack argument is ignored.
    bool GetParameterByPath(const x::string& path, x::any& value, ObjectStack* stack) override;
    bool SetParameterByPath(const x::string& path, const x::any& value, ObjectStack* stack) override;
    bool ExecuteCommandByPath(const x::string& command, ObjectStack* stack) override;
    // Every layer's complete list, top layer first.
    StringList GetAllParameterNames(ObjectStack* stack) override;
    StringList GetAllCommandNames(ObjectStack* stack) override;

    // The topmost layer whose HasName matches (the kernel is found by its module
    // name "Default Kernel" while it has no instance name); null for a null stack.
    static Object* FindLayer(const ObjectStack* stack, const x::string& name);

    // Calls an operation on `object` with `parent` pushed as the top layer, for
    // code that holds an object and its parent but maybe no stack: with a stack and
    // a parent, push, call, pop; without a stack but with a parent and
    // `make_stack`, call with a temporary stack holding only the parent; otherwise
    // call with the stack as it is. A null object answers false or empty.
    static bool GetParameterWithParent(ObjectStack* stack, Object* parent, Object* object, const x::string& path,
                                       x::any& value, bool make_stack);
    static bool SetParameterWithParent(ObjectStack* stack, Object* parent, Object* object, const x::string& path,
                                       const x::any& value, bool make_stack);
    static bool ExecuteCommandWithParent(ObjectStack* stack, Object* parent, Object* object,
                                         const x::string& command, bool make_stack);
    static ValueList GetParameterChoicesWithParent(ObjectStack* stack, Object* parent, Object* object,
                                                   const x::string& path, bool make_stack);
    static StringList GetAllCommandNamesWithParent(ObjectStack* stack, Object* parent, Object* object,
                                                   bool make_stack);
    static StringList GetAllParameterNamesWithParent(ObjectStack* stack, Object* parent, Object* object,
                                                     bool make_stack);

private:
    x::array<Object*> layers_;
};

// Pushes an object onto a stack (when there is one) for the lifetime of the guard,
// so that every return path pops it again.
class StackLayer {
public:
    StackLayer(ObjectStack* stack, Object* layer) : stack_(stack) {
        if (stack_) stack_->push(layer);
    }
    ~StackLayer() {
        if (stack_) stack_->pop();
    }
    StackLayer(const StackLayer&) = delete;
    StackLayer& operator=(const StackLayer&) = delete;

private:
    ObjectStack* stack_;
};

}  // namespace Oxel
