/*
 * Checks what happens when guarded code throws or a thread faults. The first group runs a throwing
 * function under the guard with actions that record their calls: the workers are stopped, the
 * scene is saved under a free name in the current folder, and the user is told the outcome. The
 * second group installs the fault guard in a child process for each fault and checks the report
 * and the exit status.
 */
#include "Interface/shell/crash_guard.h"

#include "Interface/common/app_state.h"
#include "Interface/common/language.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Records what the guard does, in order, and saves a small file for real.
class CrashGuard : public ::testing::Test {
protected:
    void SetUp() override {
        InitLanguageTable(nullptr);
        std::string folder = scratch_root() + "/crashguardXXXXXX";
        ASSERT_TRUE(mkdtemp(&folder[0]));
        folder_ = folder;
        char here[4096];
        ASSERT_TRUE(getcwd(here, sizeof here));
        previous_ = here;
        // The guard saves into the current folder, so the test moves into a folder of its own; the
        // expected paths are built from it.
        ASSERT_EQ(chdir(folder.c_str()), 0);
        crashSaveArmed = true;
        actions_.stopWorkers = [this](std::chrono::milliseconds) {
            steps_.push_back("stop");
            return workers_stop_;
        };
        actions_.saveScene = [this](const x::string& name) {
            steps_.push_back(std::string("save ") + name.c_str());
            std::ofstream(name.c_str()) << "scene";
            return true;
        };
        actions_.tell = [this](const x::string& caption, const x::string& text) {
            steps_.push_back(std::string("tell ") + caption.c_str());
            text_ = text.c_str();
        };
    }
    void TearDown() override {
        crashSaveArmed = true;
        // Goes back before the folder is removed, or the tests after this one would run in a
        // folder that no longer exists.
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        std::system(("rm -rf " + folder_).c_str());
    }
    static void crash() { throw std::runtime_error("in the event loop"); }

    std::string folder_, previous_, text_;
    std::vector<std::string> steps_;
    bool workers_stop_ = true;
    CrashGuardActions actions_;
};

TEST_F(CrashGuard, SavesAfterStoppingTheWorkersAndTellsTheUser) {
    EXPECT_TRUE(RunWithCrashGuard(crash, actions_));
    EXPECT_EQ(steps_, (std::vector<std::string>{"stop", "save " + folder_ + "/recovered.xml",
                                                 "tell Quarimond has just crashed :("}));
    EXPECT_EQ(text_.rfind("We are sorry for the inconvenience", 0), 0u);
    EXPECT_NE(text_.find("\"recovered.xml\" in the folder " + folder_ + "."), std::string::npos) << text_;
}

TEST_F(CrashGuard, AnEarlierRecoveryIsKept) {
    std::ofstream(folder_ + "/recovered.xml") << "earlier";
    EXPECT_TRUE(RunWithCrashGuard(crash, actions_));
    // Entry 0 is the stop and entry 1 the save. With recovered.xml taken, the next name is
    // recovered-1.xml.
    EXPECT_EQ(steps_[1], "save " + folder_ + "/recovered-1.xml");
    EXPECT_NE(text_.find("\"recovered-1.xml\""), std::string::npos);
    std::ifstream earlier(folder_ + "/recovered.xml");
    std::string content;
    earlier >> content;
    EXPECT_EQ(content, "earlier");
}

TEST_F(CrashGuard, NothingAfterAConfirmedQuit) {
    crashSaveArmed = false;
    // The exception is still caught and answered with true; the stop, the save and the message are
    // left out.
    EXPECT_TRUE(RunWithCrashGuard(crash, actions_));
    EXPECT_TRUE(steps_.empty());
    EXPECT_NE(access("recovered.xml", F_OK), 0);
}

TEST_F(CrashGuard, NothingWithoutACrash) {
    EXPECT_FALSE(RunWithCrashGuard([] {}, actions_));
    EXPECT_TRUE(steps_.empty());
}

TEST_F(CrashGuard, WorkersThatDoNotStopPreventTheSave) {
    workers_stop_ = false;
    EXPECT_TRUE(RunWithCrashGuard(crash, actions_));
    // No save comes between the two: a scene that workers may still be using is not written.
    EXPECT_EQ(steps_, (std::vector<std::string>{"stop", "tell Quarimond has just crashed :("}));
    EXPECT_EQ(text_, "Your latest changes could not be saved.");
}

TEST_F(CrashGuard, AFailedSaveIsNotReportedAsSaved) {
    actions_.saveScene = [](const x::string&) { return false; };
    EXPECT_TRUE(RunWithCrashGuard(crash, actions_));
    EXPECT_EQ(text_, "Your latest changes could not be saved.");
}

// Faults of a batch run, each in a process of its own: whatever thread faults, the
// report comes out once and the process ends with the status, before anything else
// runs (the thread would have gone on to print otherwise).
int deep(int n) {
    // Each call takes at least 4 KB, so a stack of 8 MB is used up after about 2000 calls. Reading
    // frame after the inner call keeps the recursion from becoming a loop, and volatile keeps the
    // array in place.
    volatile char frame[4096];
    frame[0] = char(n);
    return n < 0 ? 0 : deep(n + 1) + frame[0];
}

TEST(FaultGuard, AFaultOnAnyThreadEndsWithTheReportAndTheStatus) {
    // The death tests start the test program afresh: threads are safe there.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct {
        const char* fault;
        void (*cause)();
    } cases[] = {
        // (Not address 0: the undefined-behaviour sanitizer would end the test first.)
        {"a bad access on another thread",
         [] {
             std::thread([] {
                 // The low address 16 lies in a page that an ordinary process does not have
                 // mapped, so the write raises SIGSEGV.
                 volatile int* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t(16));
                 *nowhere = 1;
             }).join();
         }},
        {"an exception no thread caught", [] { std::thread([] { throw std::runtime_error("lost"); }).join(); }},
        {"an arithmetic fault on another thread", [] { std::thread([] { std::raise(SIGFPE); }).join(); }},
        {"an abort on the guarding thread", [] { std::abort(); }},
        {"the guarding thread's stack running over", [] { std::printf("%d", deep(0)); }},
        {"a worker's stack running over",
         [] {
             std::thread([] {
                 // A signal handler can not run on a stack that has just run out, and an alternate
                 // signal stack belongs to one thread. The worker therefore makes its own, which
                 // has to live as long as the deep calls run.
                 const FaultStack own;
                 std::printf("%d", deep(0));
             }).join();
         }},
    };
    for (const auto& c : cases) {
        // If the guard misses the fault, the child goes on to exit with 0 and the check for status
        // 5 fails. The expected text is a regular expression, hence the escaped brackets.
        EXPECT_EXIT(
            {
                GuardAgainstFaults("Error: crashed (guard test)\n", STDERR_FILENO, 5);
                c.cause();
                std::fprintf(stderr, "went on\n");
                std::exit(0);
            },
            ::testing::ExitedWithCode(5), "Error: crashed \\(guard test\\)")
            << c.fault;
    }
}

}  // namespace
