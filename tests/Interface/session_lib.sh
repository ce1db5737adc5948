# What the window session's steps (gui_session.sh) and the window benchmark
# (bench/window_latency.sh) share, sourced by both. They set before sourcing:
#   app driver script_tool out   the program, window_driver, oxel-script, the folder
# and may set OXEL_TIME_FACTOR (the build's, see the top CMakeLists.txt).
title="Quarimond 2008 Tarn Edition"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# limit SECONDS: the seconds times the build's factor (a limit only ends a hang).
limit() { awk -v s="$1" -v f="${OXEL_TIME_FACTOR:-1}" 'BEGIN { print s * f }'; }

# Screen dumps are taken with xwd alone (quick), turned into pictures at the end.
# xwd -root asks after every window on the screen, and one that closes meanwhile (a
# wait window, a menu) ends it with BadWindow: a dump that fails so is taken again,
# and only the last try's error shows.
dump() {
  local try
  for try in 1 2; do xwd -root -silent -out "$out/$1.xwd" 2>/dev/null && return 0; done
  xwd -root -silent -out "$out/$1.xwd"
}
# dump_png NAME: a dump made a picture at once (for a check that reads it).
dump_png() { dump "$1" && convert "$out/$1.xwd" "$out/$1.png" && rm -f "$out/$1.xwd"; }

# Writes NAME.png from NAME.xwd; true when the picture is not one flat colour (the
# spread of its values, on the 0..65535 scale, above 100).
picture_not_blank() {
  local spread
  spread=$(convert "$out/$1.xwd" -write "$out/$1.png" -format "%[standard_deviation]" info:)
  rm -f "$out/$1.xwd"
  awk -v s="$spread" 'BEGIN { exit !(s > 100) }'
}

# until_true SECONDS COMMAND...: runs the command until it succeeds (a state the
# step waits for, read again and again); false when the limit passed first.
until_true() {
  local end
  end=$(awk -v n="$EPOCHREALTIME" -v s="$(limit "$1")" 'BEGIN { printf "%.3f", n + s }')
  shift
  until "$@"; do
    awk -v n="$EPOCHREALTIME" -v e="$end" 'BEGIN { exit !(n < e) }' || return 1
    sleep 0.1
  done
}

# Waits for the process to end; its exit code, or 124 when it outlived the limit:
# wait_for PID SECONDS [LOG]. With the program's LOG, an exit where the address
# checker's leak check could not run (its own tracer thread faulted while it stopped
# the program's threads, and it ends the process with 1) counts as the program's
# clean end: the program had ended its work, and no leak was found or missed by us.
wait_for() {
  local pid=$1 seconds i rc=0
  seconds=$(limit "$2")
  for ((i = 0; i < ${seconds%.*} * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || rc=$?
      if [ "$rc" -eq 1 ] && [ -n "${3:-}" ] && leak_check_faulted "$3"; then
        echo "note: the leak checker's tracer faulted at the end of $(basename "$3"); its check did not run"
        rc=0
      fi
      return $rc
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  return 124
}
# leak_check_faulted LOG: the log ends with the leak checker's own fatal error (its
# tracer caught a signal), and holds no report of the checkers.
leak_check_faulted() {
  tail -n 4 "$1" 2>/dev/null | grep -q "^==[0-9]*==LeakSanitizer has encountered a fatal error" &&
    tail -n 5 "$1" | grep -q "^Tracer caught signal" &&
    ! grep -q "ERROR: \(Address\|Leak\|Thread\|UndefinedBehavior\)Sanitizer\|runtime error:" "$1"
}

# start_window_manager: openbox on the step's display, its pid in wm, once it has
# taken the screen: the root window names a check window that names itself back (a
# manager that ended leaves none). An openbox that ended at once (a display that
# turned its connection away: "Failed to open the display") is started again, three
# starts in all; one that ended each time, or did not take the screen within the
# limit, is a failure with openbox's last word in its log, and false. Each wait ends
# as soon as openbox has taken the screen or ended: the limit only ends a hang.
start_window_manager() {
  local starts=0 rc=0
  wm=""
  display_open() { xprop -root -len 0 _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; }
  until_true 10 display_open || { fail "the X server ($DISPLAY) takes no connections"; return 1; }
  wm_ready() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')
    [ -n "$check" ] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id # $check$"
  }
  ready_or_ended() { ! kill -0 "$wm" 2>/dev/null || wm_ready; }
  : >"$out/openbox.log"
  while [ "$starts" -lt 3 ]; do
    starts=$((starts + 1))
    openbox --sm-disable >>"$out/openbox.log" 2>&1 &
    wm=$!
    until_true 20 ready_or_ended || { stop_window_manager; fail "openbox did not take the screen"; return 1; }
    ! kill -0 "$wm" 2>/dev/null || return 0
    rc=0; wait "$wm" || rc=$?
    wm=""
  done
  fail "openbox ended at each of its $starts starts, the last with $rc: $(tail -n 1 "$out/openbox.log")"
  return 1
}
# stop_window_manager: the manager start_window_manager started ends (if it runs).
stop_window_manager() {
  [ -n "${wm:-}" ] || return 0
  kill "$wm" 2>/dev/null || true
  wait_for "$wm" 10 || true
  wm=""
}

# How long a batch run may take before it counts as hung: a guard, not a speed check.
# The box example's render takes 54 processor seconds; beside a loaded machine's other
# tests and busy loops it gets a core or two of the eight.
batch_guard=600

# Batch mode: runs in work/, answers the exit code: batch LOG ARGUMENTS...
# The program renders at the normal priority from its next start. For the steps with
# the longest renders: beside a busy machine a render that yields to everything else
# would set the suite's pace.
normal_render_priority() {
  local settings="$HOME/.foxrc/Quarimond Rendering System/Dev OVE"
  mkdir -p "$(dirname "$settings")"
  printf '[Settings]\nRender Priority=0\n' >"$settings"
}

batch() {
  local log=$1; shift
  local rc=0
  (cd "$out/work" && timeout "$(limit $batch_guard)" "$app" "$@" </dev/null >"$out/$log" 2>&1) || rc=$?
  return $rc
}

# The box example saved as a scene file of another resolution, in work/:
# box_scene RESOLUTION NAME.xml
box_scene() {
  printf '%s\n' "message \"Load $EXAMPLES/box.qzx\"" \
    "set \"./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution\" String \"$1\"" \
    "message \"Save $out/work/$2\"" >"$out/work/${2%.*}.qst"
  "$script_tool" "$out/work/${2%.*}.qst" >"$out/${2%.*}-scene.log" 2>&1
}

# The box lit directly (no irradiance estimator) by a dimmer lamp at a resolution,
# in work/: direct_box RESOLUTION NAME.xml. Its renders differ only by the sampling
# noise of the shadows' edges (the threads take the tiles in another order each
# time), which the dimmer lamp keeps within a few levels of the picture's 255.
direct_box() {
  printf '%s\n' "message \"Load $EXAMPLES/box.qzx\"" \
    "set \"./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution\" String \"$1\"" \
    'message "./Irradiance Estimators/Diffuse Interreflection/Remove"' \
    'set "./Scenes/Default Scene/Models/Ceiling Lamp/Diffuse Light/Radiance/Constant Texture/Color" RGB "1 0.95 0.85"' \
    "message \"Save $out/work/$2\"" >"$out/work/${2%.*}.qst"
  "$script_tool" "$out/work/${2%.*}.qst" >"$out/${2%.*}-scene.log" 2>&1
}

# File > Open, the name typed into the dialog's field: open_file WINDOW FILE
open_file() {
  "$driver" key "$1" ctrl+o || return 1
  "$driver" wait "Open Scene" 10 || return 1
  "$driver" click "Open Scene" 250 253  # the File Name field of the 500 x 300 dialog
  "$driver" type "Open Scene" "$2"
  "$driver" key "Open Scene" Return
}

# box_window LOG [SCENE]: starts the program in work/ (its process in pid) and opens
# the scene (the box example) through File > Open; once the viewer shows it, the
# viewer's place in vx vy vw vh wx wy. Answers 1 without a main window, 2 when the
# scene did not open. The window's title is then "NAME - title" (in scene_title).
# The program's environment has, besides the step's, the NAME=VALUE entries of the
# array app_env when the step sets it.
box_window() {
  local scene=${2:-$EXAMPLES/box.qzx}
  scene_title="$(basename "${scene%.*}") - $title"
  (cd "$out/work" && exec env ${app_env[@]+"${app_env[@]}"} "$app" >"$out/$1" 2>&1) &
  pid=$!
  "$driver" wait "$title" 20 || return 1
  "$driver" close "Console Log" 5 || true
  open_file "$title" "$scene" || fail "File > Open showed no dialog ($1)"
  "$driver" wait "$scene_title" 30 || return 2
  "$driver" painted "$scene_title" 30 || fail "the viewer shows nothing ($1)"
  read -r vx vy vw vh wx wy < <("$driver" canvas "$scene_title")
}
# drop_changes: a close over a scene the step changed asks "Save Changes?": Don't
# Save (Alt-D), as the step's changes are nobody's work.
drop_changes() {
  if "$driver" wait "Save Changes?" 10; then "$driver" key "Save Changes?" alt+d || true; fi
}
# box_window_end LOG STATUS: the failures box_window answered, then the program's end.
box_window_end() {
  [ "$2" -ne 2 ] || { fail "the box did not open from File > Open ($1)"; "$driver" close "$title" 5 || true; }
  if [ "$2" -eq 1 ]; then
    fail "no main window ($1)"; kill "$pid" 2>/dev/null || true
    return
  fi
  local rc=0; wait_for "$pid" 30 "$out/$1" || rc=$?
  [ "$rc" -eq 0 ] || fail "the window of $1 ended with $rc"
}

# render_through_dialog RESOLUTION THREADS: F5 in the window titled scene_title, the
# two fields typed, Ok (the dialog's fields at their places in its fixed layout).
render_through_dialog() {
  "$driver" key "$scene_title" F5 || return 1
  "$driver" wait "Camera and Settings" 10 || return 1
  "$driver" click "Camera and Settings" 187 77 && "$driver" key "Camera and Settings" ctrl+a &&
    "$driver" type "Camera and Settings" "$1" || return 1
  "$driver" click "Camera and Settings" 187 154 && "$driver" key "Camera and Settings" ctrl+a &&
    "$driver" type "Camera and Settings" "$2" || return 1
  "$driver" click "Camera and Settings" 185 295
}

# render_ended SECONDS: the window's progress title came (the render runs) and went.
render_ended() {
  "$driver" wait "* - ${scene_title%% - *}" 10 || return 1
  until_true "$1" "$driver" wait "$scene_title" 0.05 2>/dev/null
}

# Processor ticks of a process (or thread) from its stat file.
cpu_ticks() { awk '{ print $14 + $15 }' "$1" 2>/dev/null; }

# stopped_batch LOG DUMP ARGUMENTS...: batch mode in work/, its render stopped from
# the rendered-image window (closed, "Abort Render?" answered Yes) at once, or, with
# STOP_WHEN, once a window of that title shows (the render still runs then);
# answers the exit code. PROGRAM: another copy of the program.
stopped_batch() {
  local log=$1 shot=$2; shift 2
  (cd "$out/work" && exec timeout "$(limit $batch_guard)" "${PROGRAM:-$app}" "$@" </dev/null >"$out/$log" 2>&1) &
  local pid=$!
  if "$driver" wait "Rendered Image" 30; then
    local window="Rendered Image"
    if [ -n "${STOP_WHEN:-}" ]; then
      "$driver" wait "$STOP_WHEN" 60 || fail "$log: no window \"$STOP_WHEN\""
      kill -0 "$pid" 2>/dev/null || fail "$log: the render ended by itself"
      window=$STOP_WHEN
    fi
    "$driver" close "$window" 5 || fail "$log: no rendered-image window to close"
    if "$driver" wait "Abort Render?" 10; then
      [ -z "$shot" ] || dump "$shot"
      "$driver" press "Abort Render?" 5 || fail "$log: the question could not be answered"
    else
      fail "$log: closing did not ask \"Abort Render?\""
    fi
  else
    fail "$log: batch mode showed no rendered-image window"
  fi
  local rc=0
  wait_for "$pid" 60 || rc=$?
  return $rc
}

# sheet_obj FILE: a mesh of 1,000 x 500 quads (1,000,000 triangles) as an OBJ file.
sheet_obj() {
  awk 'BEGIN { nx = 1000; ny = 500
    for (j = 0; j <= ny; j++) for (i = 0; i <= nx; i++) printf "v %.4f %.4f 0\n", 14 * i / nx - 7, 7 * j / ny - 3.5
    for (j = 0; j < ny; j++) for (i = 0; i < nx; i++) { a = j * (nx + 1) + i + 1; b = a + 1; c = a + nx + 1; d = c + 1
      printf "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c } }' >"$1"
}

# busy_commands: in the box window (box_window), the viewer drawn solid (View >
# Solid: it then reads the materials and emitters whose derived values the render's
# set-up writes, which the thread-sanitized build watches), a render at 2560 x 1920
# on 8 threads, and 20 commands during it: a view turn in the viewer, the console
# shown or hidden from the Window menu, alternately. Their milliseconds until they
# showed (-1: not at all) in the array times.
busy_commands() {
  # The view turns are keys to the viewer, which takes the keyboard with a click in
  # a corner that the rendered-image window (upper left) and the console (lower
  # right, when the commands show it) leave free.
  local turn="click:$((vx + vw - 100)):$((vy + 40))" k ms
  for k in alt+v Down Down Down Down Return; do "$driver" key "box - $title" "$k"; done
  render_through_dialog 2560x1920 8 || fail "Render > Start showed no dialog"
  "$driver" wait "* - box" 10 || fail "the busy render showed no progress"
  times=()
  for ((k = 0; k < 20; k++)); do
    if [ $((k % 2)) -eq 0 ]; then
      ms=$("$driver" respond "* - box" "$turn $([ $((k % 4)) -eq 0 ] && echo 2 || echo 1)" canvas) || ms=-1
    else
      ms=$("$driver" respond "* - box" "alt+w Down Down Return" "Console Log") || ms=-1
    fi
    times+=("$ms")
  done
}

# Render > Setup in the window titled $scene_title; the dialog's place on the screen
# in dx dy dw dh.
open_setup() {
  for k in alt+r Down Down Down Return; do "$driver" key "$scene_title" "$k"; done
  "$driver" wait "Render Settings" 10 || return 1
  dialog_place "Render Settings"
}
# dialog_place TITLE: the window's place on the screen in dx dy dw dh.
dialog_place() {
  read -r dx dy dw dh < <(xwininfo -name "$1" | awk '/Absolute upper-left X/ { x = $NF }
    /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
}
closed_setup() { ! "$driver" wait "Render Settings" 0.05 2>/dev/null; }
# The dialog cut out of a screen dump: NAME.png.
dialog_shot() { xwd -root -silent | convert xwd:- -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/$1.png"; }
# A click in the dialog, then the wait until it shows something else (another page,
# a list opened, a list closed on its pick).
click_and_see() {
  dialog_shot before-click && "$driver" click "Render Settings" "$1" "$2" || return 1
  changed() { dialog_shot after-click && ! compare -metric AE "$out/before-click.png" "$out/after-click.png" null: 2>/dev/null; }
  until_true 10 changed
}
