#!/usr/bin/env bash
# Drives the program and the window tests under a virtual X server:
#   gui_session.sh QUARIMOND WINDOW_DRIVER TESTS_INTERFACE OUTPUT_FOLDER
# Every step is bounded by `timeout`; the settings store goes to a fresh HOME. The
# screenshots stay in OUTPUT_FOLDER for a person to look at.
set -euo pipefail
if [ -z "${GUI_SESSION_INSIDE:-}" ]; then
  [ $# -eq 4 ] || { echo "usage: $0 QUARIMOND WINDOW_DRIVER TESTS_INTERFACE OUTPUT_FOLDER"; exit 2; }
  rm -rf "$4" && mkdir -p "$4/home"
  export GUI_SESSION_INSIDE=1 HOME="$4/home"
  # The steps below change folder: every path absolute.
  exec timeout 170 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" \
    "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")"
fi
app=$1 driver=$2 tests=$3 out=$4
title="Quarimond 2008 Tarn Edition"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Screen dumps are taken with xwd alone (quick), turned into pictures at the end.
dump() { xwd -root -silent -out "$out/$1.xwd"; }

# Writes NAME.png from NAME.xwd; true when the picture is not one flat colour (the
# spread of its values, on the 0..65535 scale, above 100).
picture_not_blank() {
  local spread
  spread=$(convert "$out/$1.xwd" -write "$out/$1.png" -format "%[standard_deviation]" info:)
  rm -f "$out/$1.xwd"
  awk -v s="$spread" 'BEGIN { exit !(s > 100) }'
}

# Waits for the process to end within the seconds given; its exit code, or 124.
wait_for() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && return 0 || return $?
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  return 124
}

# 1. The window tests of the test program.
GUI_SHOT_DIR="$out" timeout 60 "$tests" --gtest_filter='Gui*' || fail "window tests"

# 2. The program starts, shows its main window and quits when asked to close.
(cd "$out" && exec "$app" >"$out/window.log" 2>&1) &
pid=$!
if "$driver" wait "$title" 20; then
  sleep 2  # let it paint
  dump shot
  grep -q "QUARIMOND 2008 TARN EDITION" "$out/window.log" && fail "the banner went to standard output, not the console"
  "$driver" close "$title" 5 || fail "no window to close"
  rc=0; wait_for "$pid" 20 || rc=$?
  [ "$rc" -eq 0 ] || fail "quit ended with $rc"
else
  fail "no main window"; kill "$pid" 2>/dev/null || true
fi

# 3. A first argument that is no scene file starts the window and runs as a script;
#    its relative path still names the file after the program changed folder.
mkdir -p "$out/work"
printf 'shell "touch %s/work/marker"\n' "$out" >"$out/work/job.XML"
(cd "$out/work" && exec "$app" job.XML >"$out/script.log" 2>&1) &
pid=$!
"$driver" wait "job - $title" 20 || fail "the script's title did not come"
[ -f "$out/work/marker" ] || fail "the script did not run"
dump script
"$driver" close "job - $title" 5 || true
rc=0; wait_for "$pid" 20 || rc=$?
[ "$rc" -eq 0 ] || fail "script session ended with $rc"

# 4. Scene files select batch mode: no main window, every message in the log, and
#    an exit status that tells whether a picture was written. Relative names are
#    the caller's.
batch() {  # batch LOG ARGUMENTS...: runs in work/, answers the exit code
  local log=$1; shift
  local rc=0
  (cd "$out/work" && timeout 30 "$app" "$@" >"$out/$log" 2>&1) || rc=$?
  return $rc
}
rc=0; batch batch-missing.log missing.qzx -o out.png || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "a missing scene ended with $rc"
grep -qx "Can not open file $out/work/missing.qzx" "$out/batch-missing.log" || fail "no message for the missing scene"
printf '%s\n' '<Root Label="Default Kernel" Name="" Type="Kernel">' \
  '<Object Identifier="./Scenes/Room" Label="Default Scene" Name="Room" Type="Scene">' '</Object>' \
  '<Parameter Name="./Scenes/Active" Type="String" Value="Room"/>' '</Root>' >"$out/work/empty.xml"
rc=0; batch batch-empty.log empty.xml || rc=$?
[ "$rc" -eq 2 ] || fail "a scene without camera ended with $rc"
grep -qx "No active camera in the scene - rendering aborted" "$out/batch-empty.log" || fail "no message for the missing camera"
[ ! -e "$out/work/output.png" ] || fail "a picture was written without a render"

# 5. The pictures: the program's window must not be blank.
if [ -f "$out/shot.xwd" ]; then
  picture_not_blank shot || fail "the screenshot is blank"
else
  fail "no screenshot"
fi
# The other dumps become pictures for a person to look at, in one go.
if compgen -G "$out/*.xwd" >/dev/null; then
  mogrify -format png "$out"/*.xwd && rm -f "$out"/*.xwd
fi

if [ "$failures" -eq 0 ]; then echo "GUI session: all passed"; else echo "GUI session: $failures failed"; exit 1; fi
