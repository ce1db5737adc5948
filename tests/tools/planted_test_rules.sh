#!/usr/bin/env bash
# tests/tools/check_test_rules.sh on a small tree of its own: a clock read, a sleep, a
# fixed name in /tmp, a tmpfile and a sanitizer's skip, in C++ and in shell, are found,
# each named; what only looks like them (comments, a folder named tmp inside another,
# the bounded waits, a thread's processor time) passes, and so does the tree without
# them.
set -euo pipefail
check=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/tests/engine" "$tree/tests/Interface"
cat >"$tree/tests/time_limits.h" <<'EOF'
// The bounded waits may read the clock and pause.
inline bool wait() { auto end = std::chrono::steady_clock::now(); std::this_thread::sleep_for(end - end); return true; }
EOF
cat >"$tree/tests/engine/fine_test.cpp" <<'EOF'
// steady_clock::now() and sleep_for in a comment, "/tmp" there too.
TEST(Fine, Waits) { EXPECT_TRUE(testing_time::wait_until([] { return true; })); }
const std::string folder = scratch_root() + "/work/tmp";
const bool small = testing_time::sanitized;
timespec t{}; clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); clock_gettime( CLOCK_PROCESS_CPUTIME_ID, &t);
EOF
cat >"$tree/tests/Interface/fine.sh" <<'EOF'
#!/usr/bin/env bash
# sleep 1 and $EPOCHREALTIME in a comment
mkdir -p "$out/tmp" && until_true 10 ready
EOF
status=0
"$check" "$tree" >"$tree/clean.txt" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the clean tree was refused:"; cat "$tree/clean.txt"; exit 1; }
cat >"$tree/tests/engine/planted_test.cpp" <<'EOF'
TEST(Planted, All) {
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ofstream("/tmp/planted.txt") << "x";
    std::FILE* f = std::tmpfile();
    if (testing_time::thread_sanitized)
        GTEST_SKIP() << "too slow";
    SKIP_UNDER_SANITIZER();
    clock_gettime(CLOCK_MONOTONIC, &t);
}
EOF
cat >"$tree/tests/Interface/planted.sh" <<'EOF'
#!/usr/bin/env bash
start=$EPOCHREALTIME
sleep 0.5
echo x >/tmp/planted.txt
EOF
status=0
"$check" "$tree" >"$tree/planted.txt" || status=$?
cat "$tree/planted.txt"
failures=0
[ "$status" -ne 0 ] || { echo "FAILED: the planted tree passed"; failures=1; }
for line in "tests/engine/planted_test.cpp:2: reads a clock" "tests/engine/planted_test.cpp:3: sleeps" \
  "tests/engine/planted_test.cpp:4: names /tmp" "tests/engine/planted_test.cpp:5: writes in /tmp" \
  "tests/engine/planted_test.cpp:7: skips under a sanitizer" "tests/engine/planted_test.cpp:8: skips under a sanitizer" \
  "tests/engine/planted_test.cpp:9: reads a clock" \
  "tests/Interface/planted.sh:2: reads a clock" "tests/Interface/planted.sh:3: sleeps" \
  "tests/Interface/planted.sh:4: names /tmp" "10 finding(s)"; do
  grep -qF "$line" "$tree/planted.txt" || { echo "FAILED: not found: $line"; failures=1; }
done
exit "$failures"
