/*
 * Gives a thread an alternate signal stack for the object's lifetime, provided UseFaultStacks ran
 * before the object was made.
 */
#include "Interface/common/fault_stack.h"

#include <atomic>

#include <signal.h>

namespace {

std::atomic<bool> fault_stacks_used{false};

}  // namespace

void UseFaultStacks() { fault_stacks_used.store(true); }

FaultStack::FaultStack() {
    if (!fault_stacks_used.load()) return;
    stack_.reset(new char[fault_stack_size]);
    stack_t stack{};
    stack.ss_sp = stack_.get();
    stack.ss_size = fault_stack_size;
    ::sigaltstack(&stack, nullptr);
}

FaultStack::~FaultStack() {
    if (!stack_) return;
    // Switched off before the member frees the memory, and on the thread that made it, since
    // sigaltstack acts per thread.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
}
