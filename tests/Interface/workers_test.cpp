/*
 * Drives background workers through their life cycle: start, refusal of a second start, end, join
 * and restart, then a job that throws, a script run and a load that fails. The first two tests use
 * a local worker whose job waits on a flag, so the test decides when it may end. Script and load
 * tests use the shared ScriptThread and LoadThread, setting inputs before Start and reading
 * results after the job has ended.
 */
#include "Interface/workers.h"

#include "Interface/app_state.h"
#include "Interface/startup_rules.h"
#include "engine/startup/script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class GatedWorker : public WorkerThread {
public:
    std::atomic<bool> release{false};
    std::atomic<bool> throw_instead{false};
    std::atomic<int> runs{0};
    std::atomic<bool> failed{false};

protected:
    void Run() override {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++runs;
        if (throw_instead) throw std::runtime_error("job failed");
    }
    void Failed() override { failed = true; }
};

// Polls about once a millisecond, so a stuck job fails the expectation; the final look at
// Running() decides, so a job ending during the last sleep still counts.
bool ends_within(const WorkerThread& worker, int ms) {
    for (int i = 0; i < ms && worker.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !worker.Running();
}

TEST(Workers, OneJobAtATime) {
    GatedWorker worker;
    EXPECT_FALSE(worker.Join());
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.Running());
    // release is still false, so the first job cannot have ended and the refusal does not depend
    // on timing.
    EXPECT_FALSE(worker.Start());
    worker.release = true;
    EXPECT_TRUE(ends_within(worker, 2000));
    EXPECT_TRUE(worker.Join());
    ASSERT_TRUE(worker.Start());  // a finished job may be followed by the next
    EXPECT_TRUE(ends_within(worker, 2000));
    // Two accepted starts give two runs: the refused one ran nothing.
    EXPECT_EQ(worker.runs, 2);
    EXPECT_FALSE(worker.failed);
}

TEST(Workers, AThrowingJobEndsAsAFailure) {
    GatedWorker worker;
    worker.release = true;
    worker.throw_instead = true;
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(ends_within(worker, 2000));
    EXPECT_TRUE(worker.failed);
}

TEST(Workers, ScriptProgressText) {
    ScriptWorker script;
    x::string text;
    // With no jobs at all the fraction is 0, not a division by zero.
    EXPECT_EQ(FormatScriptProgress(script, text), 0.0f);
    EXPECT_STREQ(text.c_str(), "Render Job 0/0");
    script.jobsDone = 1;
    script.jobsTotal = 3;
    EXPECT_FLOAT_EQ(FormatScriptProgress(script, text), 1.0f / 3);
    EXPECT_STREQ(text.c_str(), "Render Job 1/3");
}

TEST(Workers, ScriptThreadCountsAndRunsItsJobs) {
    std::string path = "/tmp/workers_test_" + std::to_string(::getpid()) + ".qst";
    std::string marker = path + ".ran";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Start.
    std::ofstream(path) << "message Render\nshell \"touch " << marker << "\"\nmessage Render\n";
    ScriptThread.fileName = path.c_str();
    Oxel::ShellHook = RunShellCommand;
    ASSERT_TRUE(ScriptThread.Start());
    ASSERT_TRUE(ends_within(ScriptThread, 10000));
    ScriptThread.Join();
    Oxel::ShellHook = nullptr;
    EXPECT_EQ(ScriptThread.jobsTotal, 2u);
    EXPECT_EQ(ScriptThread.jobsDone, 2u);
    EXPECT_TRUE(ScriptThread.succeeded);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);  // the script's shell command ran
    std::remove(path.c_str());
    std::remove(marker.c_str());
}

TEST(Workers, LoadingAMissingFileFails) {
    LoadThread.fileName = "/nonexistent/scene.xml";
    ASSERT_TRUE(LoadThread.Start());
    ASSERT_TRUE(ends_within(LoadThread, 10000));
    EXPECT_FALSE(LoadThread.succeeded);
    EXPECT_EQ(LoadThread.modellerIndex, -1);
    EXPECT_TRUE(StopWorkers(std::chrono::milliseconds(100)));
}

TEST(Workers, BusyWhileAWorkerRunsOrAWalkthroughPlays) {
    EXPECT_FALSE(IsApplicationBusy());
    walkthroughPlaying = true;
    EXPECT_TRUE(IsApplicationBusy());
    // The flag outlives the test, so it is put back for whatever runs next.
    walkthroughPlaying = false;
}

}  // namespace
