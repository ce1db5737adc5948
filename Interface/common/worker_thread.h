// A worker thread: long work never runs on the window's thread. A worker runs one
// job at a time on an engine thread. Running() is true from Start until the job has
// returned; results are members the job sets, read by the window after Running()
// turned false. A job that throws ends as a failure instead of ending the program,
// and a fault while it runs is reported even when its stack ran over (FaultStack).
#pragma once

#include <atomic>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Joins a finished job; a job still running at the end of the process is left
    // to the process's end (see StopWorkers).
    virtual ~WorkerThread();

    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Called on the job's thread once Running() has turned false, so that whoever
    // waits for the end need not poll; set before Start.
    void (*ended)() = nullptr;
    // Starts the job; false while one still runs or when no thread can be made.
    bool Start();
    // Waits for the job to end; false when there was none or the thread is the
    // caller's own.
    bool Join();

protected:
    virtual void Run() = 0;
    // Called when Run threw.
    virtual void Failed() {}

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
};
