#!/usr/bin/env bash
# How CTest runs a test of tests_Interface:
#   on_display.sh OUTPUT_FOLDER PROGRAM ARGUMENTS...
# A window test (a test named Gui*) gets a virtual X server of its own and
# OUTPUT_FOLDER/<test> for its screenshots (turned into pictures at its end, kept for
# a look), so that the window tests run in parallel; anything else (the test list, the
# window-free tests) runs as it is. HOME and TMPDIR are the test's scratch folder
# (scratch.sh runs this script).
set -euo pipefail
source "$(dirname "$0")/../sanitizers/gl_environment.sh"
out=$1 program=$2
shift 2
test=""
for a in "$@"; do
  case $a in --gtest_filter=Gui*) test=${a#--gtest_filter=} ;; esac
done
[ -n "$test" ] || exec "$program" "$@"
out="$out/${test//[^A-Za-z0-9._-]/_}"
rm -rf "$out" && mkdir -p "$out"
export GUI_SHOT_DIR="$out"
status=0
"$(dirname "$0")/../x_server.sh" "$program" "$@" || status=$?
if compgen -G "$out/*.xwd" >/dev/null; then
  mogrify -format png "$out"/*.xwd && rm -f "$out"/*.xwd
fi
exit "$status"
