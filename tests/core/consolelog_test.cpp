/*
 * Captures standard output around writes to a console log and compares the exact text, for chained
 * calls, number formats and a null string.
 */
#include "core/base/consolelog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleLog, WritesPiecesToStandardOutput) {
    x::ConsoleLog log;
    EXPECT_EQ(log.get_type(), 2);

    testing::internal::CaptureStdout();
    x::Log& same = log.write("a").write(-5).write(0.25f);
    EXPECT_EQ(&same, &log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a-50.25");

    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {{0.5, "0.5"}, {3.0, "3"}, {0.00001, "1e-05"}, {1e6, "1e+06"}, {123456.0, "123456"},
                        {0.0001, "0.0001"}, {-2.5, "-2.5"}, {1.0 / 3.0, "0.333333"}};
    for (const Row& r : rows) {
        testing::internal::CaptureStdout();
        // Float and double must print alike: 1.0 / 3.0 gives "0.333333" from both, since six
        // significant digits hide the float's rounding.
        log.write(static_cast<float>(r.value));
        log.write(' ');
        log.write(r.value);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(r.text) + " " + r.text);
    }

    testing::internal::CaptureStdout();
    // 4000000000 exceeds the largest 32-bit signed int, so a signed conversion would show; the
    // null string adds nothing.
    log.write(4000000000u).write('\n').write(static_cast<const char*>(nullptr));
    log.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "4000000000\n");
}

}  // namespace
