// A stack of its own for the report of a fault on a worker thread.
#pragma once

#include <cstddef>
#include <memory>

// While it lives, a fault of the thread that made it is reported even when the
// thread's own stack ran over (the report then runs on a stack of its own); nothing
// when no guard is installed. The workers make one for the time they run.
class FaultStack {
public:
    FaultStack();
    ~FaultStack();
    FaultStack(const FaultStack&) = delete;
    FaultStack& operator=(const FaultStack&) = delete;

private:
    std::unique_ptr<char[]> stack_;
};

// The crash guard is installed: FaultStacks made from now on keep their stacks.
void UseFaultStacks();

// The size of the stack a fault report runs on.
constexpr std::size_t fault_stack_size = 64 * 1024;
