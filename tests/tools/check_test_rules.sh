#!/usr/bin/env bash
# The rules every test keeps, so that the suite never fails by chance and leaves
# nothing behind:
#   check_test_rules.sh [TREE [BUILD]]
# In TREE (by default this repository; at the top of a git tree its tracked files,
# elsewhere every file) under tests/, outside the few helpers named below:
# 1. No test reads a clock or sleeps. A test waits for the state it needs through the
#    bounded waits of tests/time_limits.h (the hang limit only ends a hang), and a
#    time-out's length is checked on a clock the test controls; time figures belong
#    in bench/. The processor time of a thread or of the process (CLOCK_*_CPUTIME_ID),
#    which a loaded machine does not stretch, may compare two pieces of work of the
#    same test.
# 2. No test names a file or folder of /tmp, nor uses tmpfile or tmpnam (they write
#    there whatever TMPDIR says): everything goes into the test's own scratch folder
#    (tests/scratch_folder.h).
# 3. No test skips itself in a sanitized build: the long statistical tests run on
#    smaller cases there instead.
# With BUILD, a configured build folder: 4. every test CTest runs goes through
# tests/scratch.sh, which gives it a scratch folder of its own.
# Each finding is a line "file:line: rule: text"; exit 0 when there is none.
set -euo pipefail
tree=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${2:-}
cd "$tree"
# The files under tests/, NUL-separated, as paths relative to the tree.
sources() {
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files -z -- tests
  else
    find tests -type f -print0
  fi
}
# The helpers that may do what the rules forbid, each for its reason:
#   the bounded waits of the C++ tests, of the window session and of the window driver;
#   the runner, the X server's start and the scratch folder helper (the fallback for a
#   program run by hand); this check and its planted tree;
#   the one test of the program's own fallback to /tmp without a TMPDIR.
clock_helpers='^tests/(time_limits\.h|Interface/session_lib\.sh|Interface/window_driver\.cpp|x_server\.sh)$'
tmp_helpers='^tests/(scratch\.sh|scratch_folder\.h|x_server\.sh|Interface/shell/startup_rules_test\.cpp)$'
own='^tests/tools/(check_test_rules\.sh|planted_test_rules\.sh)$'
findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
sources | while IFS= read -r -d '' file; do
  [[ $file =~ $own ]] && continue
  case $file in
    *.cpp | *.h) kind=cpp ;;
    *.sh) kind=sh ;;
    *CMakeLists.txt | *.cmake) kind=cmake ;;
    *) continue ;;
  esac
  [ -f "$file" ] || continue
  awk -v file="$file" -v kind="$kind" -v clock_ok="$([[ $file =~ $clock_helpers ]] && echo 1 || echo 0)" \
    -v tmp_ok="$([[ $file =~ $tmp_helpers ]] && echo 1 || echo 0)" '
    function report(rule) { print file ":" FNR ": " rule ": " $0 }
    # Comments say what they like: only code counts.
    { code = $0; if (kind == "cpp") sub(/\/\/.*/, "", code); else sub(/(^|[ \t])#.*/, "", code) }
    # /tmp itself, not a folder named tmp inside another.
    kind == "cpp" && !clock_ok && (code ~ /steady_clock|system_clock|high_resolution_clock|gettimeofday|std::clock\(|[^_[:alnum:]]time\((nullptr|NULL|0)?\)/ ||
                                   (code ~ /clock_gettime/ && code !~ /clock_gettime[ \t]*\([ \t]*CLOCK_(THREAD|PROCESS)_CPUTIME_ID/)) {
      report("reads a clock")
    }
    kind == "cpp" && !clock_ok && code ~ /sleep_for|sleep_until|usleep|nanosleep|[^_[:alnum:]]sleep\(/ { report("sleeps") }
    kind == "sh" && !clock_ok && code ~ /EPOCHREALTIME|EPOCHSECONDS|\$SECONDS|\$\{SECONDS|date [^|;]*\+%[sN]/ { report("reads a clock") }
    kind == "sh" && !clock_ok && code ~ /(^|[^_[:alnum:]-])sleep [0-9.]/ { report("sleeps") }
    !tmp_ok && code ~ /(^|[^_[:alnum:]})\]])\/tmp([^_[:alnum:]]|$)/ { report("names /tmp") }
    !tmp_ok && kind == "cpp" && code ~ /tmpfile[ \t]*\(|tmpnam|tempnam/ { report("writes in /tmp") }
    # A skip within a few lines of a sanitizer test, or a skipping macro of its own.
    kind == "cpp" && code ~ /sanitiz|__SANITIZE_/ { sanitizer_line = FNR }
    kind == "cpp" && code ~ /SKIP_UNDER_SANITIZER|SKIP_ONE_THREAD_ORACLE|GTEST_SKIP/ &&
      (code ~ /SKIP_UNDER_SANITIZER|SKIP_ONE_THREAD_ORACLE/ || (sanitizer_line && FNR - sanitizer_line <= 3)) {
      report("skips under a sanitizer")
    }
  ' "$file"
done >>"$findings"
if [ -n "$build" ]; then
  # CTest's own list: the first word of every test's command (the tests are listed
  # with the command before the name).
  ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | awk -v runner="/tests/scratch.sh" '
    /^      "command" : *$/ { want = 1; next }
    want && /^        "/ { first = $0; gsub(/^ *"|",? *$/, "", first); want = 0; next }
    /^      "name" : / {
      name = $0; sub(/^ *"name" : "/, "", name); sub(/",? *$/, "", name); tests++
      if (substr(first, length(first) - length(runner) + 1) != runner) print "ctest: " name ": runs without tests/scratch.sh: " first
      first = ""
    }
    END { if (!tests) print "ctest: no tests listed" }' >>"$findings"
fi
cat "$findings"
count=$(wc -l <"$findings")
echo "$count finding(s)"
[ "$count" -eq 0 ]
