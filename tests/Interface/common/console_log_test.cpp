/*
 * Tests how the console log queues, drops and shows text, without opening a window. RecordingLog
 * stands in for the window by collecting appended text in a string, and the thread running the
 * test plays the window's thread. Worker threads only queue; their text is shown once the test's
 * thread flushes or writes. The GlobalConsoleLog tests put their own logs into the shared
 * Oxel::GlobalLog and restore the old one afterwards.
 */
#include "Interface/common/console_log.h"

#include "core/base/consolelog.h"
#include "engine/registry/process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The console log with a string in place of the window.
class RecordingLog : public BufferedConsoleLog {
public:
    using BufferedConsoleLog::BufferedConsoleLog;
    // Has no lock of its own, so tests read it only after their workers are joined.
    std::string shown;
    // Counts calls rather than bytes, so a test can prove that the window was not touched at all.
    int appends = 0;

protected:
    void append_to_window(const char* text, std::size_t length) override {
        shown.append(text, length);
        ++appends;
    }
};

TEST(ConsoleLog, UnbufferedWritesGoStraightToTheWindow) {
    RecordingLog log;
    // Runs through the text, double, float, char, int and unsigned overloads in one chain; 2.0
    // must appear as "2", without decimals.
    log.write("a = ").write(2.0).write(", b = ").write(0.5f).write(' ').write(-3).write(' ').write(7u).write("\n");
    EXPECT_EQ(log.shown, "a = 2, b = 0.5 -3 7\n");
    EXPECT_EQ(log.get_type(), 11);
    log.flush();  // nothing pending: nothing changes
    EXPECT_EQ(log.shown, "a = 2, b = 0.5 -3 7\n");
}

TEST(ConsoleLog, BufferedTextsFlushInWriteOrder) {
    RecordingLog log;
    log.write("before ");
    log.set_buffered(true);
    log.write("one ").write(2).write(" three");
    log.set_buffered(true);  // twice on keeps what is queued
    log.write(" four");
    // Only the text written before buffering began is visible.
    EXPECT_EQ(log.shown, "before ");
    log.flush();
    log.set_buffered(false);
    EXPECT_EQ(log.shown, "before one 2 three four");
    log.write("!");
    EXPECT_EQ(log.shown, "before one 2 three four!");
}

TEST(ConsoleLog, DisabledWritesAreLostButQueuedTextsStillFlush) {
    RecordingLog log;
    log.set_buffered(true);
    log.write("queued ");
    log.set_enabled(false);
    // Whether a text is lost is settled when it is written: "queued " went in earlier and
    // survives, and enabling the log later does not bring this one back.
    log.write("lost ");
    log.set_buffered(false);
    log.write("lost too ");
    log.flush();
    EXPECT_EQ(log.shown, "queued ");
    log.set_enabled(true);
    log.write("back");
    EXPECT_EQ(log.shown, "queued back");
}

TEST(ConsoleLog, WorkerThreadsQueueInTheirOwnOrder) {
    RecordingLog log;
    log.set_buffered(true);
    // 4 threads of 2000 lines make 8000 lines and 51560 bytes. The log's default cap must hold
    // them all, or the count at the end falls short.
    constexpr int threads = 4, lines = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&log, t] {
            // One text a line: pieces of one message from two threads may interleave.
            for (int i = 0; i < lines; ++i) log.write((std::to_string(t) + ":" + std::to_string(i) + "\n").c_str());
        });
    for (std::thread& w : workers) w.join();
    EXPECT_TRUE(log.shown.empty());
    log.flush();
    // next[t] is the line number expected next from thread t. Threads may mix in any order, but
    // each one's numbers must rise by one.
    std::vector<int> next(threads, 0);
    std::size_t at = 0, count = 0;
    while (at < log.shown.size()) {
        std::size_t end = log.shown.find('\n', at);
        std::string line = log.shown.substr(at, end - at);
        int t = std::stoi(line), i = std::stoi(line.substr(line.find(':') + 1));
        EXPECT_EQ(i, next[t]++);
        at = end + 1;
        ++count;
    }
    // Catches lines missing from a thread's end, which the order check alone would not notice.
    EXPECT_EQ(count, std::size_t(threads * lines));
}

// What a worker queued while the log was unbuffered (an icon render's lines) comes
// before what the window's thread writes afterwards ("Successfully saved ...").
TEST(ConsoleLog, TheWindowsThreadWritesAfterWhatWorkersQueued) {
    RecordingLog log;  // unbuffered
    // Joined at once, so the worker's text is already queued when the next write starts.
    std::thread([&log] { log.write("Rendering icon\n"); }).join();
    // No flush is called: this write itself must bring out the queued text first.
    log.write("Successfully saved\n");
    EXPECT_EQ(log.shown, "Rendering icon\nSuccessfully saved\n");
    log.write("then straight\n");
    EXPECT_EQ(log.shown, "Rendering icon\nSuccessfully saved\nthen straight\n");
}

TEST(ConsoleLog, AnotherThreadNeverWritesIntoTheWindow) {
    RecordingLog log;  // unbuffered
    std::thread([&log] { log.write("from a worker\n"); }).join();
    EXPECT_EQ(log.appends, 0);
    log.flush();
    EXPECT_EQ(log.shown, "from a worker\n");
}

TEST(ConsoleLog, PendingTextsAreCappedAndTheLossCounted) {
    // The cap is 16 bytes. "short\n" would still fit after the first line, as 9 + 6 = 15, which
    // shows that dropping goes on once it has begun.
    RecordingLog log(16);
    log.set_buffered(true);
    log.write("line one\n");   // 9 bytes
    log.write("line two\n");   // would make 18: dropped
    log.write("short\n");      // fits, but dropped: the shown text has no holes
    log.write("and more");     // a cut line
    log.flush();
    // Three texts were dropped, but the warning says 2: "and more" has no line end and is not
    // counted.
    EXPECT_EQ(log.shown, "line one\nWarning: 2 console log lines were dropped while the log was buffered\n");
    log.shown.clear();
    log.write("x\n");
    log.flush();
    // The flush also ended the dropping and cleared the count, so no second warning appears.
    EXPECT_EQ(log.shown, "x\n");
}

class GlobalConsoleLog : public ::testing::Test {
protected:
    // The saved handle holds on to the previous log while a test replaces it.
    void SetUp() override { saved_ = Oxel::GlobalLog; }
    void TearDown() override { Oxel::GlobalLog = saved_; }
    x::iconnector<x::Log> saved_;
};

TEST_F(GlobalConsoleLog, SwitchesActOnTheConsoleLogOnly) {
    // GlobalLog owns this object, so the pointer may be used only until the handle is given
    // another log below.
    auto* console = new RecordingLog;
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(console);
    // For the console log the answer is its new state: 1 for buffered, 0 for unbuffered.
    EXPECT_EQ(SetConsoleLogBuffered(true), 1);
    Oxel::GlobalLog->write("queued");
    EXPECT_EQ(console->shown, "");
    EXPECT_EQ(SetConsoleLogBuffered(false), 0);
    EXPECT_EQ(console->shown, "queued");
    DisableConsoleLog();
    Oxel::GlobalLog->write(" lost");
    EnableConsoleLog();
    Oxel::GlobalLog->write(" kept");
    EXPECT_EQ(console->shown, "queued kept");

    // Batch mode: the standard-output log (type 2) is left alone.
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::ConsoleLog);
    EXPECT_EQ(SetConsoleLogBuffered(true), 2);
    DisableConsoleLog();
    EnableConsoleLog();
    // An empty handle first receives a base log (type 0).
    Oxel::GlobalLog.release();
    // Gives 0 although true was passed, so a 0 alone does not tell a base log from an unbuffered
    // console log.
    EXPECT_EQ(SetConsoleLogBuffered(true), 0);
    EXPECT_EQ(Oxel::GlobalLog->get_type(), 0);
}

TEST(ConsoleLog, RealsInDefaultStreamFormat) {
    EXPECT_STREQ(RealToString(0.1).c_str(), "0.1");
    // Six significant digits are kept, so 1234567 is rounded to 1.23457e+06.
    EXPECT_STREQ(RealToString(1234567.0).c_str(), "1.23457e+06");
    EXPECT_STREQ(RealToString(2.0).c_str(), "2");
}

}  // namespace
