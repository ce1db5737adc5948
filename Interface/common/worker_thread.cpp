/*
 * Runs one job at a time on a thread of its own: Start raises the running flag before the thread
 * exists, and the thread lowers it once Run has returned or thrown, then calls ended.
 */
#include "Interface/common/worker_thread.h"

#include "Interface/common/fault_stack.h"

#include <system_error>

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    if (Running()) thread_.detach();
    else thread_.join();
}

bool WorkerThread::Start() {
    if (Running()) return false;
    // A finished job leaves its thread joinable, and assigning to a joinable std::thread would
    // terminate the program.
    if (thread_.joinable()) thread_.join();
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] {
            const FaultStack reports_its_own_overflow;
            try {
                Run();
            } catch (...) {
                Failed();
            }
            running_.store(false, std::memory_order_release);
            if (ended) ended();
        });
    } catch (const std::system_error&) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

bool WorkerThread::Join() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return false;
    thread_.join();
    return true;
}
