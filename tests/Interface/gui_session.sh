#!/usr/bin/env bash
# One step of the window session: the program itself driven under a virtual X server
# of its own, with a fresh HOME:
#   gui_session.sh STEP QUARIMOND WINDOW_DRIVER OXEL_SCRIPT VIEWER_PROBE OUTPUT_FOLDER
# Each step is a function step_NAME below and the CTest test Interface.session.NAME:
# tests/Interface/CMakeLists.txt makes one test of every such function, so the steps
# run in parallel and a new step is one new function (it makes whatever files it
# needs in its own folder, OUTPUT_FOLDER/NAME, where its logs and screenshots stay).
# A step waits for the states it needs (a title, a painted viewer, a picture that
# shows a selection), never for a time; its limits only end a hang and grow with the
# build's OXEL_TIME_FACTOR. The helpers are in session_lib.sh.
set -euo pipefail
if [ -z "${GUI_SESSION_INSIDE:-}" ]; then
  [ $# -eq 6 ] || { echo "usage: $0 STEP QUARIMOND WINDOW_DRIVER OXEL_SCRIPT VIEWER_PROBE OUTPUT_FOLDER"; exit 2; }
  step=$1 folder="$6/$1"
  rm -rf "$folder" && mkdir -p "$folder/work"
  # HOME and TMPDIR are the step's scratch folder (scratch.sh runs this script).
  export GUI_SESSION_INSIDE=1
  # The steps change folder: every path absolute.
  export EXAMPLES="$(cd "$(dirname "$0")/../../examples" && pwd)"
  exec timeout "$(awk -v f="${OXEL_TIME_FACTOR:-1}" 'BEGIN { print 1800 * f }')" \
    "$(dirname "$0")/../x_server.sh" "$0" "$step" \
    "$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")" "$(realpath "$5")" "$(realpath "$folder")"
fi
step=$1 app=$2 driver=$3 script_tool=$4 probe=$5 out=$6
# The program renders at the lowest priority (it yields to the user's other work), so
# on a busy machine its renders, and the steps' waits for them, take many times as
# long as on a quiet one: every limit of the steps and of the driver, there only to
# end a hang, has five times the build's factor.
export OXEL_TIME_FACTOR=$((${OXEL_TIME_FACTOR:-1} * 5))
source "$(dirname "$0")/session_lib.sh"
source "$(dirname "$0")/../sanitizers/gl_environment.sh"
# However the step ends, whatever it still runs in the background ends with it, each
# by its pid: no program outlives its step. A step cut short by a command that failed
# outside any check (set -e) says which.
finish() {
  local status=$? command=$BASH_COMMAND p
  for p in $(jobs -rp); do kill "$p" 2>/dev/null || true; done
  if [ "$status" -ne 0 ] && [ -z "${step_ended:-}" ] && [ "${command%% *}" != exit ]; then
    echo "FAILED: $step stopped at a command that ended with $status: $command"
  fi
  exit "$status"
}
trap finish EXIT

# The program starts, shows its main window (not blank; its viewer, with no scene,
# one colour) and its console, and quits when asked to close.
step_main_window() {
  (cd "$out" && exec "$app" >"$out/window.log" 2>&1) &
  pid=$!
  if "$driver" wait "$title" 20; then
    "$driver" painted "Console Log" 20 || fail "the console shows nothing"
    dump shot
    grep -q "QUARIMOND 2008 TARN EDITION" "$out/window.log" && fail "the banner went to standard output, not the console"
    "$driver" close "$title" 5 || fail "no window to close"
    rc=0; wait_for "$pid" 20 "$out/window.log" || rc=$?
    [ "$rc" -eq 0 ] || fail "quit ended with $rc"
  else
    fail "no main window"; kill "$pid" 2>/dev/null || true
  fi
  if [ -f "$out/shot.xwd" ]; then
    picture_not_blank shot || fail "the screenshot is blank"
  else
    fail "no screenshot"
  fi
}

# The first start on the 1280 x 1024 screen, without a window manager and under
# openbox: the main window at least 60 % of the screen's width, the console beside
# or below it, clear of the viewer. Made smaller and closed, the next start opens it
# at that size again.
step_first_start() {
  command -v openbox >/dev/null || { fail "no window manager (Debian's openbox) installed"; return; }
  overlap() {  # overlap X Y W H X Y W H
    awk -v a="$1 $2 $3 $4" -v b="$5 $6 $7 $8" 'BEGIN { split(a, A, " "); split(b, B, " ")
      exit !(A[1] < B[1] + B[3] && B[1] < A[1] + A[3] && A[2] < B[2] + B[4] && B[2] < A[2] + A[4]) }'
  }
  local manager wm
  for manager in none openbox; do
    rm -rf "$HOME/.foxrc"
    wm=""
    if [ "$manager" = openbox ]; then start_window_manager || continue; fi
    (cd "$out/work" && exec "$app" >"$out/first-$manager.log" 2>&1) &
    pid=$!
    if "$driver" wait "$title" 20 && "$driver" wait "Console Log" 20; then
      read -r mx my mw mh < <("$driver" place "$title")
      read -r cx cy cw ch < <("$driver" place "Console Log")
      read -r vx vy vw vh wx wy < <("$driver" canvas "$title")
      echo "$manager: main $mx $my $mw $mh, console $cx $cy $cw $ch, viewer $((wx + vx)) $((wy + vy)) $vw $vh"
      dump "first-$manager"
      [ "$mw" -ge 768 ] || fail "the main window is $mw wide ($manager): less than 60 % of the screen"
      ! overlap "$cx" "$cy" "$cw" "$ch" $((wx + vx)) $((wy + vy)) "$vw" "$vh" || fail "the console covers the viewer ($manager)"
      ! overlap "$cx" "$cy" "$cw" "$ch" "$mx" "$my" "$mw" "$mh" || fail "the console covers the main window ($manager)"
      [ "$my" -gt 0 ] || fail "the main window's title bar is off the screen ($manager)"
      #    Made smaller, then closed: the next start opens it at that size.
      "$driver" resize "$title" 900 640
      sized() { [ "$("$driver" place "$title" | cut -d' ' -f3-4)" = "900 640" ]; }
      until_true 10 sized || fail "the main window did not take the size ($manager)"
      "$driver" close "$title" 5 || fail "no window to close ($manager)"
      rc=0; wait_for "$pid" 20 "$out/first-$manager.log" || rc=$?
      [ "$rc" -eq 0 ] || fail "the first start ended with $rc ($manager)"
      (cd "$out/work" && exec "$app" >"$out/second-$manager.log" 2>&1) &
      pid=$!
      if "$driver" wait "$title" 20; then
        read -r mx my mw mh < <("$driver" place "$title")
        echo "$manager, second start: main $mx $my $mw $mh"
        [ "$mw $mh" = "900 640" ] || fail "the second start's main window is $mw x $mh ($manager), not 900 x 640"
        dump "second-$manager"
        "$driver" close "$title" 5 || true
      else
        fail "no main window at the second start ($manager)"
      fi
      rc=0; wait_for "$pid" 20 "$out/second-$manager.log" || rc=$?
      [ "$rc" -eq 0 ] || fail "the second start ended with $rc ($manager)"
    else
      fail "no main window or console ($manager)"; kill "$pid" 2>/dev/null || true
    fi
    stop_window_manager
  done
}

# A first argument that is no scene file starts the window and runs as a script;
# its relative path still names the file after the program changed folder.
step_script_argument() {
  printf 'shell "touch %s/work/marker"\n' "$out" >"$out/work/job.XML"
  (cd "$out/work" && exec "$app" job.XML >"$out/script.log" 2>&1) &
  pid=$!
  "$driver" wait "job - $title" 20 || fail "the script's title did not come"
  [ -f "$out/work/marker" ] || fail "the script did not run"
  dump script
  "$driver" close "job - $title" 5 || true
  drop_changes
  rc=0; wait_for "$pid" 20 "$out/script.log" || rc=$?
  [ "$rc" -eq 0 ] || fail "script session ended with $rc"
}

# Scene files select batch mode: no main window, every message in the log, and an
# exit status that tells whether a picture was written. Relative names are the
# caller's.
step_batch_failures() {
  rc=0; batch batch-missing.log missing.qzx -o out.png || rc=$?
  [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "a missing scene ended with $rc"
  grep -qx "Can not open file $out/work/missing.qzx" "$out/batch-missing.log" || fail "no message for the missing scene"
  #    A scene with a camera that is not its active one:
  printf '%s\n' '<Root Label="Default Kernel" Name="" Type="Kernel">' \
    '<Object Identifier="./Scenes/Room" Label="Default Scene" Name="Room" Type="Scene">' \
    '<Object Identifier="./Cameras/Pinhole Camera" Label="Pinhole Camera" Name="" Type="Camera">' '</Object>' \
    '<Parameter Name="./Cameras/Active" Type="String" Value="Null Camera"/>' '</Object>' \
    '<Parameter Name="./Scenes/Active" Type="String" Value="Room"/>' '</Root>' >"$out/work/empty.xml"
  rc=0; batch batch-empty.log empty.xml || rc=$?
  [ "$rc" -eq 2 ] || fail "a scene without active camera ended with $rc"
  grep -qx "No active camera in the scene - rendering aborted" "$out/batch-empty.log" || fail "no message for the missing camera"
  [ ! -e "$out/work/output.png" ] || fail "a picture was written without a render"
}

# The examples render with nobody at the screen, at the scene's resolution, and show
# something; a batch render uses one worker per processor.
step_examples() {
  normal_render_priority
  for scene in box outdoor textured; do
    rc=0
    batch "batch-$scene.log" "$EXAMPLES/$scene.qzx" -o "$scene.png" || rc=$?
    [ "$rc" -eq 0 ] || fail "the example $scene ended with $rc"
    [ "$(identify -format %wx%h "$out/work/$scene.png" 2>/dev/null)" = 320x240 ] || fail "$scene.png is not 320x240"
    spread=$(convert "$out/work/$scene.png" -format "%[standard_deviation]" info: 2>/dev/null || echo 0)
    awk -v s="$spread" 'BEGIN { exit !(s > 1000) }' || fail "$scene.png is uniform"
  done
  # The box's light bounces: its ceiling, which no direct light reaches, is lit (a
  # 20 x 20 patch above the lamp at least a tenth of the floor's front corners), and
  # the floor is redder beside the red wall than beside the green one.
  patch() { convert "$out/work/box.png" -crop "20x20+$1+$2" -format "%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]\n" info:; }
  read -r cr cg cb < <(patch 150 2)   # the ceiling above the lamp
  read -r lr lg lb < <(patch 65 215)  # the floor's front corner beside the red wall
  read -r rr rg rb < <(patch 235 215) # and beside the green wall
  echo "box: ceiling $cr $cg $cb, floor by the red wall $lr $lg $lb, by the green wall $rr $rg $rb"
  awk -v c="$cr $cg $cb" -v l="$lr $lg $lb" -v r="$rr $rg $rb" 'BEGIN {
    split(c, C, " "); split(l, L, " "); split(r, R, " ")
    ceiling = (C[1] + C[2] + C[3]) / 3; floor = (L[1] + L[2] + L[3] + R[1] + R[2] + R[3]) / 6
    exit !(ceiling >= 0.1 * floor) }' || fail "the box's ceiling is dark: no light bounces"
  awk -v l="$lr $lg" -v r="$rr $rg" 'BEGIN { split(l, L, " "); split(r, R, " "); exit !(L[1] - L[2] > R[1] - R[2]) }' ||
    fail "the floor by the red wall is not redder than by the green one"
  cores=$(nproc)
  if [ "$cores" -gt 1 ]; then
    grep -qx "Using $cores worker threads of Standard Ray Tracer - networking unchanged" "$out/batch-box.log" ||
      fail "the box was not rendered on $cores worker threads"
  fi
}

# A 3D Studio file, written here chunk by chunk (little-endian; floats by their
# bits): a red box on a grey floor, a camera and an omni light. Batch mode reads it
# through the 3DS modeller and renders the camera's 200 x 200 picture.
step_tds_file() {
  le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
  le32() { printf '%s%s' "$(le16 $(($1 & 65535)))" "$(le16 $(($1 >> 16)))"; }
  chunk() { printf '%s%s%s' "$(le16 "$1")" "$(le32 $((${#2} / 2 + 6)))" "$2"; }  # chunk ID BODY-HEX
  hexname() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; printf '00'; }
  z=00000000 one=0000803f m50=000048c2 p50=00004842 p100=0000c842 m300=000096c3 p300=00009643
  colour() { chunk $((0x0010)) "$1$2$3"; }
  material() {  # material NAME DIFFUSE-HEX
    chunk $((0xAFFF)) "$(chunk $((0xA000)) "$(hexname "$1")")$(chunk $((0xA020)) "$(colour $2)")"
  }
  points=""
  for k in 0 1 2 3 4 5 6 7; do
    points+="$( [ $((k & 1)) -ne 0 ] && echo $p50 || echo $m50)$( [ $((k & 2)) -ne 0 ] && echo $p50 || echo $m50)"
    points+="$( [ $((k & 4)) -ne 0 ] && echo $p100 || echo $z)"
  done
  faces="" group=""
  i=0
  for quad in "0 2 3 1" "4 5 7 6" "0 1 5 4" "2 6 7 3" "0 4 6 2" "1 3 7 5"; do
    set -- $quad
    faces+="$(le16 $1)$(le16 $2)$(le16 $3)0700$(le16 $1)$(le16 $3)$(le16 $4)0700"
    group+="$(le16 $i)$(le16 $((i + 1)))"; i=$((i + 2))
  done
  box=$(chunk $((0x4000)) "$(hexname Box)$(chunk $((0x4100)) "$(chunk $((0x4110)) "$(le16 8)$points")$(chunk $((0x4120)) \
    "$(le16 12)$faces$(chunk $((0x4130)) "$(hexname Red)$(le16 12)$group")")")")
  floor=$(chunk $((0x4000)) "$(hexname Floor)$(chunk $((0x4100)) "$(chunk $((0x4110)) \
    "$(le16 4)$m300$m300$z$p300$m300$z$p300$p300$z$m300$p300$z")$(chunk $((0x4120)) \
    "$(le16 2)$(le16 0)$(le16 1)$(le16 2)0700$(le16 0)$(le16 2)$(le16 3)0700$(chunk $((0x4130)) "$(hexname Grey)$(le16 2)00000100")")")")
  lamp=$(chunk $((0x4000)) "$(hexname Omni)$(chunk $((0x4600)) "0000f0420000a0c200008243$(colour $one $one $one)")")
  cam=$(chunk $((0x4000)) "$(hexname Cam)$(chunk $((0x4700)) "00007a430000afc300007a43${z}${z}00002042${z}00000c42")")
  mdata=$(chunk $((0x3D3D)) "$(chunk $((0x0100)) $one)$(material Red "cdcc4c3f cdcc4c3e cdcc4c3e")$(material Grey \
    "3333333f 3333333f 3333333f")$box$floor$lamp$cam")
  printf '%b' "$(chunk $((0x4D4D)) "$(chunk 2 03000000)$mdata" | sed 's/../\\x&/g')" >"$out/work/box.3ds"
  rc=0; batch batch-3ds.log box.3ds -o box3ds.png || rc=$?
  [ "$rc" -eq 0 ] || fail "the 3DS box ended with $rc"
  grep -q "^Successfully created scene in " "$out/batch-3ds.log" || fail "the 3DS box was not read"
  [ "$(identify -format %wx%h "$out/work/box3ds.png" 2>/dev/null)" = 200x200 ] || fail "box3ds.png is not 200x200"
  spread=$(convert "$out/work/box3ds.png" -format "%[standard_deviation]" info: 2>/dev/null || echo 0)
  awk -v s="$spread" 'BEGIN { exit !(s > 1000) }' || fail "box3ds.png is uniform"
}

# The output name: after "-o" only; the image type follows the name.
step_output_names() {
  scene="$EXAMPLES/textured.qzx"
  batch batch-jpg.log "$scene" -o result.jpg || fail "-o result.jpg failed"
  [ "$(identify -format %m "$out/work/result.jpg" 2>/dev/null)" = JPEG ] || fail "result.jpg is no JPEG picture"
  rm -f "$out/work/output.png"
  batch batch-o.log "$scene" -o || fail "-o alone failed"
  [ -f "$out/work/output.png" ] || fail "-o alone did not write output.png"
  rm -f "$out/work/output.png"
  batch batch-x.log "$scene" -x other.jpg || fail "-x failed"
  [ -f "$out/work/output.png" ] && [ ! -e "$out/work/other.jpg" ] || fail "-x other.jpg did not write output.png"
}

# An output that cannot be written fails the run and leaves what was there.
step_unwritable_outputs() {
  scene="$EXAMPLES/textured.qzx"
  printf 'kept\n' >"$out/work/kept.xyz"
  rc=0; batch batch-format.log "$scene" -o kept.xyz || rc=$?
  [ "$rc" -eq 4 ] || fail "an output without an image format ended with $rc"
  [ "$(cat "$out/work/kept.xyz")" = kept ] || fail "the file without an image format was changed"
  mkdir -p "$out/work/taken.png"
  rc=0; batch batch-folder.log "$scene" -o taken.png || rc=$?
  [ "$rc" -eq 4 ] && [ -d "$out/work/taken.png" ] || fail "an output that is a folder ended with $rc"
  # A full disk (the file-size limit, its signal ignored, stops the picture's
  # writes part way, as a full file system would): the run fails with 4 and says
  # why, and the old picture stays whole.
  printf 'the old picture\n' >"$out/work/full.bmp"
  rc=0; (trap '' XFSZ; ulimit -f 64; batch batch-full.log "$scene" -o full.bmp) || rc=$?
  [ "$rc" -eq 4 ] || fail "an output on a full disk ended with $rc"
  [ "$(cat "$out/work/full.bmp")" = "the old picture" ] || fail "the old picture was lost on a full disk"
  grep -q "^Error: Free Image Support: can not save \"$out/work/full.bmp\": File too large" "$out/batch-full.log" ||
    fail "no Error line names the picture on a full disk and why"
  [ "$(ls -A "$out/work" | grep -c '^\.full\.bmp\.')" -eq 0 ] || fail "a temporary file was left on a full disk"
  # Through a symbolic link: the picture it leads to is replaced, the link stays.
  mkdir -p "$out/work/pictures" && printf 'old\n' >"$out/work/pictures/real.png"
  ln -sfn pictures/real.png "$out/work/link.png"
  batch batch-link.log "$scene" -o link.png || fail "an output through a link failed"
  [ -L "$out/work/link.png" ] && [ "$(identify -format %m "$out/work/pictures/real.png" 2>/dev/null)" = PNG ] ||
    fail "the link's picture was not replaced through it"
  if [ "$(id -u)" -ne 0 ]; then  # permissions bind everybody but root
    printf 'kept\n' >"$out/work/locked.png" && chmod 444 "$out/work/locked.png"
    rc=0; batch batch-locked.log "$scene" -o locked.png || rc=$?
    [ "$rc" -eq 4 ] && [ "$(cat "$out/work/locked.png")" = kept ] || fail "a read-only output ended with $rc"
  fi
}

# Closing the rendered-image window asks whether to stop the render; Yes stops it,
# and the partial picture is still saved. The box at 1280 x 960 renders long enough
# for that.
step_stopped_render() {
  box_scene 1280x960 slow.xml || fail "the slow scene was not made"
  rc=0; stopped_batch batch-stop.log abort slow.xml -o stopped.png || rc=$?
  [ "$rc" -eq 0 ] || fail "the stopped render ended with $rc"
  [ "$(identify -format %wx%h "$out/work/stopped.png" 2>/dev/null)" = 1280x960 ] || fail "the stopped render saved no picture"
  # Stopped early, its last rows were never rendered.
  bottom=$(convert "$out/work/stopped.png" -crop 1280x120+0+840 -format "%[fx:mean]" info: 2>/dev/null || echo 1)
  awk -v m="$bottom" 'BEGIN { exit !(m < 0.01) }' || fail "the render went on after Yes"
}

# An "Animation Camera" scene writes its numbered frames and no other picture; then
# the "Animation Shell" setting's program gets the frames' facts as its arguments,
# through no shell, so names holding quotes, backquotes and "$(...)" arrive as
# written. A stopped animation runs no shell. The scene: the box seen from its
# camera, then from a second one moved and turned, Linear at 5 frames per second
# over 1 second (6 frames).
step_animation() {
  direct_box 320x240 box-plain.xml || fail "the box was not saved as XML"
  animation_scene() {  # animation_scene RESOLUTION NAME: NAME.qzx in work/, written by the engine
    awk -v resolution="$1" '
      function node(frame) {
        print "<Object Identifier=\"Pinhole Camera\" Label=\"Pinhole Camera\" Name=\"\" Type=\"Camera\">"
        print "<Parameter Name=\"Focal Length (mm)\" Type=\"Real\" Value=\"19\"/>"
        print "<Parameter Name=\"Resolution\" Type=\"String\" Value=\"" resolution "\"/>"
        print "<Parameter Name=\"Frame\" Type=\"Transform\" Value=\"" frame "\"/>"
        print "</Object>"
      }
      /<Parameter Name="\.\/Cameras\/Active"/ {
        print "<Object Identifier=\"./Cameras/Animation Camera\" Label=\"Animation Camera\" Name=\"\" Type=\"Camera\">"
        node("1 0 0 0 0 0 1 -1.95 0 -1 0 1")
        node("0.866 0 0.5 0.45 -0.5 0 0.866 -1.7 0 -1 0 1.15")
        print "<Parameter Name=\"Interpolation\" Type=\"String\" Value=\"Linear\"/>"
        print "<Parameter Name=\"Rate\" Type=\"Integer\" Value=\"5\"/>"
        print "<Parameter Name=\"Duration\" Type=\"Real\" Value=\"1\"/>"
        print "</Object>"
        print "<Parameter Name=\"./Cameras/Active\" Type=\"String\" Value=\"Animation Camera\"/>"
        next
      }
      { print }' "$out/work/box-plain.xml" >"$out/work/$2.xml"
    printf '%s\n' "message \"Load $out/work/$2.xml\"" "message \"Save $out/work/$2.qzx\"" >"$out/work/$2.qst"
    "$script_tool" "$out/work/$2.qst" >"$out/$2-scene.log" 2>&1 || fail "the scene $2 was not made"
  }
  animation_scene 64x48 anim
  animation_scene 1280x960 slow-anim
  #    The program records its arguments, one a line, and ends with status 3.
  printf '%s\n' '#!/bin/sh' 'out=$1; shift' 'for a in "$@"; do printf "%s\n" "$a"; done >"$out"' 'exit 3' \
    >"$out/work/record.sh"
  chmod +x "$out/work/record.sh"
  settings="$HOME/.foxrc/Quarimond Rendering System/Dev OVE"
  mkdir -p "$(dirname "$settings")"
  printf '[Settings]\nAnimation Shell=%s %s --fps "two words"\n' "$out/work/record.sh" "$out/work/args.txt" >"$settings"

  mkdir -p "$out/work/frames"
  rc=0; batch batch-anim.log anim.qzx -o frames/frames.png || rc=$?
  [ "$rc" -eq 0 ] || fail "the animation ended with $rc"
  [ "$(cd "$out/work/frames" && echo *)" = "$(printf 'frames_%04d.png ' 0 1 2 3 4 5 | sed 's/ $//')" ] ||
    fail "the animation wrote $(cd "$out/work/frames" && echo *)"
  for f in 0 5; do
    [ "$(identify -format %wx%h "$out/work/frames/frames_000$f.png" 2>/dev/null)" = 64x48 ] || fail "frame $f is no 64x48 picture"
  done
  cmp -s "$out/work/frames/frames_0000.png" "$out/work/frames/frames_0005.png" && fail "the camera did not move"
  grep -qx "Starting batch/animation rendering of 6 frames in total (5 f/sec)" "$out/batch-anim.log" ||
    fail "the animation's start was not logged"
  [ "$(cat "$out/work/args.txt" 2>/dev/null)" = "$(printf '%s\n' --fps "two words" "$(dirname "$app")" \
    "$out/work/frames/frames" png 6 5)" ] || fail "the animation shell got: $(cat "$out/work/args.txt" 2>/dev/null)"
  grep -qF "Warning: Animation shell \"$out/work/record.sh\" ended with exit status 3" "$out/batch-anim.log" ||
    fail "the animation shell's status was not logged"
  #    A name that a shell would take apart.
  rm -f "$out/work/args.txt"
  odd='o"dd`touch pwned`$(touch pwned)'
  mkdir -p "$out/work/$odd"
  batch batch-odd.log anim.qzx -o "$odd/f\"r\$(touch pwned).png" || fail "the animation with an odd name failed"
  [ -f "$out/work/$odd/f\"r\$(touch pwned)_0005.png" ] || fail "the odd frames were not written"
  [ "$(sed -n 4p "$out/work/args.txt" 2>/dev/null)" = "$out/work/$odd/f\"r\$(touch pwned)" ] ||
    fail "the odd name reached the shell as: $(sed -n 4p "$out/work/args.txt" 2>/dev/null)"
  [ ! -e "$out/work/pwned" ] && [ ! -e "$(dirname "$app")/pwned" ] && [ ! -e "$out/work/$odd/pwned" ] ||
    fail "a name ran a command"
  #    Stopped: the frames written so far are whole, and no shell runs.
  rm -f "$out/work/args.txt"
  mkdir -p "$out/work/stopped"
  rc=0; stopped_batch batch-anim-stop.log "" slow-anim.qzx -o stopped/f.png || rc=$?
  [ "$rc" -eq 0 ] || fail "the stopped animation ended with $rc"
  [ ! -e "$out/work/args.txt" ] || fail "a stopped animation ran the animation shell"
  for f in "$out/work/stopped"/*; do
    [ -e "$f" ] || continue
    case "$(basename "$f")" in f_000[0-5].png) ;; *) fail "the stopped animation left $(basename "$f")" ;; esac
    [ "$(identify -format %wx%h "$f" 2>/dev/null)" = 1280x960 ] || fail "$(basename "$f") is not a whole frame"
  done
  [ ! -e "$out/work/stopped/f_0005.png" ] || fail "the animation went on after Yes"
  #    Failed: a folder that does not exist ends the run with status 4, and no shell
  #    runs for frames that were never written.
  rm -f "$out/work/args.txt"
  rc=0; batch batch-anim-fail.log anim.qzx -o nowhere/frames.png || rc=$?
  [ "$rc" -eq 4 ] || fail "the failed animation ended with $rc"
  grep -qF "Error: The frame can not be written to \"$out/work/nowhere/frames_0000.png\"" "$out/batch-anim-fail.log" ||
    fail "the failed frame was not logged"
  [ ! -e "$out/work/args.txt" ] || fail "a failed animation ran the animation shell"
  grep -q "Animation shell" "$out/batch-anim-fail.log" && fail "a failed animation logged an animation shell"
  rm -f "$settings"
}

# A network client in batch mode whose server never answers gives up after the
# setting's wait (shortened here) with an "Error: " line naming the server, and ends
# with status 3. Only whole-image tracers share a render: a bidirectional one.
step_batch_client() {
  local dead_port=1  # tcpmux: nothing listens there
  printf '%s\n' "message \"Load $EXAMPLES/box.qzx\"" \
    'set "./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution" String "32x24"' \
    'message "./Ray Tracers/Standard Ray Tracer/Remove"' \
    'message "./Ray Tracers/Add Bidirectional Path Tracer"' \
    'set "./Ray Tracers/Bidirectional Path Tracer/Max Iterations" Integer 1' \
    'message "./Ray Tracers/Add Threaded Ray Tracer"' \
    'set "./Ray Tracers/Threaded Ray Tracer/Network Mode" String "Client"' \
    "set \"./Ray Tracers/Threaded Ray Tracer/Host\" String \"127.0.0.1:$dead_port\"" \
    'message "./Ray Tracers/Threaded Ray Tracer/Fill"' \
    'message "./Ray Tracers/Threaded Ray Tracer/Make Active"' \
    "message \"Save $out/work/client.xml\"" >"$out/work/client.qst"
  "$script_tool" "$out/work/client.qst" >"$out/client-scene.log" 2>&1 || fail "the client scene was not made"
  local settings="$HOME/.foxrc/Quarimond Rendering System/Dev OVE"
  mkdir -p "$(dirname "$settings")"
  printf '[Settings]\nBatch Network Wait=2\n' >"$settings"
  rc=0; batch batch-client.log client.xml -o client.png || rc=$?
  [ "$rc" -eq 3 ] || fail "the client without a server ended with $rc"
  grep -qxF "Error: The network server 127.0.0.1:$dead_port did not answer the subscription within 2 seconds" \
    "$out/batch-client.log" || fail "no line for the server that never answered"
}

# Counts of -1 in a scene file (the tracer's, the sampling criteria's, the camera's)
# are refused as it loads (each with its line), and the render ends as usual.
step_minus_counts() {
  direct_box 32x24 small.xml || fail "the small scene was not made"
  counts="Max Ray Tracing Depth|Max Scatter Bounces|Max Dirac Bounces|./Sampling Criteria/Diffuse Samples"
  counts="$counts|./Sampling Criteria/Specular Samples|Lens Samples|Blades"
  sed -E "s#(Name=\"($counts)\" Type=\"Integer\" Value=)\"[0-9]+\"#\1\"-1\"#" "$out/work/small.xml" >"$out/work/minus.xml"
  [ "$(grep -cE "Name=\"($counts)\" Type=\"Integer\" Value=\"-1\"" "$out/work/minus.xml")" -eq 7 ] ||
    fail "the scene with counts of -1 was not made"
  rc=0; batch batch-minus.log minus.xml -o minus.png || rc=$?
  [ "$rc" -eq 0 ] || fail "counts of -1 ended with $rc"
  IFS='|' read -ra names <<<"$counts"
  for name in "${names[@]}"; do
    grep -qE "^Warning: (Can not set parameter|Parameter) $name of object" "$out/batch-minus.log" ||
      fail "no line for $name = -1"
  done
}

# "Max Iterations" -3 renders progressive passes until the render is stopped; the
# stop ends the batch run with the picture saved. No render writes into the
# program's folder, read-only on a real install: here a copy of the program
# (permissions do not bind root, so its listing is compared too).
step_endless_render() {
  direct_box 32x24 small.xml || fail "the small scene was not made"
  mkdir -p "$out/install/bin" && cp "$app" "$out/install/bin/"
  chmod 555 "$out/install/bin"
  sed -e 's#Name="Rasterization" Type="String" Value="Auto"#Name="Rasterization" Type="String" Value="Progressive"#' \
    -e 's#Name="Max Iterations" Type="Integer" Value="5"#Name="Max Iterations" Type="Integer" Value="-3"#' \
    -e 's#Name="Image Filename" Type="String" Value="temp.jpg"#Name="Image Filename" Type="String" Value="../bin/temp.jpg"#' \
    "$out/work/small.xml" >"$out/work/endless.xml"
  [ "$(grep -c 'Value="Progressive"\|Value="-3"' "$out/work/endless.xml")" -eq 2 ] || fail "the endless scene was not made"
  before=$(ls -A "$out/install/bin")
  # Past the default five passes the render still runs: its window's title shows the
  # pass before the scene's name.
  rc=0; PROGRAM="$out/install/bin/quarimond" STOP_WHEN="~ Ray Tracing ([6-9]|[1-9][0-9]+)( .*)? - endless$" \
    stopped_batch batch-endless.log "" endless.xml -o endless.png || rc=$?
  [ "$rc" -eq 0 ] || fail "the stopped endless render ended with $rc"
  [ "$(identify -format %wx%h "$out/work/endless.png" 2>/dev/null)" = 32x24 ] || fail "the endless render saved no picture"
  chmod 755 "$out/install/bin"
  [ "$(ls -A "$out/install/bin")" = "$before" ] || fail "a render wrote into the program's folder: $(ls -A "$out/install/bin")"
}

# An output replaced keeps its mode; over a symbolic link the link's target is
# replaced and the link stays.
step_replaced_outputs() {
  box_scene 32x24 small.xml || fail "the small scene was not made"
  printf 'old\n' >"$out/work/private.png" && chmod 600 "$out/work/private.png"
  batch batch-private.log small.xml -o private.png || fail "the render over a private picture failed"
  [ "$(stat -c %a "$out/work/private.png")" = 600 ] || fail "the private picture became $(stat -c %a "$out/work/private.png")"
  mkdir -p "$out/work/renders" && printf 'old\n' >"$out/work/renders/latest.png"
  ln -sf renders/latest.png "$out/work/latest.png"
  batch batch-link.log small.xml -o latest.png || fail "the render over a link failed"
  [ -L "$out/work/latest.png" ] && [ "$(identify -format %wx%h "$out/work/renders/latest.png" 2>/dev/null)" = 32x24 ] ||
    fail "the link's target was not replaced"
}

# Files that cannot be opened: each says what failed, naming the file.
step_unopenable_files() {
  mkdir -p "$out/work/folder.qzx"
  head -c 3000 /dev/urandom >"$out/work/damaged.qzx"
  for case in "missing.qzx|The file does not exist" "folder.qzx|The file is a folder" \
    "damaged.qzx|The given file (although supported) can not be opened."; do
    file=${case%%|*} text=${case#*|}
    rc=0; batch "batch-open-$file.log" "$file" || rc=$?
    [ "$rc" -eq 1 ] || fail "$file ended with $rc"
    grep -qxF "Error: $text ($out/work/$file)" "$out/batch-open-$file.log" || fail "no line for $file"
  done
}

# File > Open shows a scene in the viewer; a left drag in rotate mode turns the view;
# a click on the glass sphere selects it, in the viewer and in the tree.
step_viewer() {
  status=0; box_window viewer.log || status=$?
  if [ "$status" -eq 0 ]; then
    dump_png viewer1
    "$driver" key "box - $title" ctrl+2  # View > Left Button > Rotate
    "$driver" drag "box - $title" $((vx + vw / 2)) $((vy + vh / 2)) $((vx + vw / 2 + 120)) $((vy + vh / 2 + 40))
    turned() { dump_png viewer2 && "$probe" turned "$out/viewer1.png" "$out/viewer2.png" $((wx + vx)) $((wy + vy)) "$vw" "$vh"; }
    until_true 20 turned >/dev/null || { turned || true; fail "the drag did not turn the view"; }
    "$driver" key "box - $title" c  # back to the camera's view (the canvas has the keyboard)
    "$driver" key "box - $title" ctrl+1  # select
    # (The probe starts an engine: its banner comes first.)
    read -r sx sy sr < <("$probe" sphere "$EXAMPLES/box.qzx" "$vw" "$vh" | tail -n 1)
    "$driver" click "box - $title" $((vx + sx)) $((vy + sy))
    # The tree: the column left of the viewer, from the viewer's top down.
    selected() {
      dump_png viewer3 && "$probe" selected "$out/viewer1.png" "$out/viewer3.png" $((wx + vx)) $((wy + vy)) "$vw" "$vh" \
        "$sx" "$sy" "$sr" "$wx" $((wy + vy)) $((vx - 8)) $((vh / 2))
    }
    until_true 20 selected >/dev/null || { selected || true; fail "the click did not select the sphere"; }
    "$driver" close "box - $title" 5 || true
  fi
  box_window_end viewer.log "$status"
}

# A 1,000,000-triangle scene opens on the loading thread while the window goes on
# answering: its File menu opens during the load (bench/window_latency.sh times it).
# The scene tree's right-click menu on the glass sphere's item (looked at in
# tree_menu.png), then Insert > Spot Light. The viewer inserts at its own frame, so
# the spot sits at the eye: it shows once the view is dollied back by a wheel notch,
# where the viewer's own code says it projects, and nowhere else, against the same
# notch made before the insert (the key C returns to the camera's view between).
step_tree_menu_spot() {
  status=0; box_window tree-menu-spot.log || status=$?
  if [ "$status" -eq 0 ]; then
    local w="box - $title" viewer_rect
    viewer_rect="$((wx + vx)) $((wy + vy)) $vw $vh"
    dump_png start
    read -r sx sy sr < <("$probe" sphere "$EXAMPLES/box.qzx" "$vw" "$vh" | tail -n 1)
    # The sphere selected by a click in the viewer: the tree marks its item, and the
    # selection sets how far the wheel dollies.
    select_sphere() {
      "$driver" click "$w" $((vx + sx)) $((vy + sy))
      chosen() { dump_png "$1" && "$probe" selected "$out/start.png" "$out/$1.png" $viewer_rect \
        "$sx" "$sy" "$sr" "$wx" $((wy + vy)) $((vx - 8)) $((vh / 2)); }
      until_true 20 chosen "$1" >/dev/null || { chosen "$1" || true; fail "the click did not select the sphere ($1)"; }
    }
    select_sphere selected
    local row tx ty
    if row=$("$probe" tree_row "$out/selected.png" "$wx" $((wy + vy)) $((vx - 8)) $((vh / 2))); then
      read -r tx ty <<<"$row"
      if "$driver" popup "$w" $((tx - wx)) $((ty - wy)); then
        dump tree_menu
        "$driver" unpop "$w" || fail "the tree's menu did not close"
      else
        fail "a right click on the sphere's tree item showed no menu"
      fi
    else
      fail "the tree shows no selected item"
    fi

    # back FROM NAME: a middle click where nothing lies (the back wall's inside)
    # gives the viewer the keyboard and puts out whatever the pointer had lit up (a
    # gizmo's handle over the sphere), changing neither the view nor the selection;
    # then one wheel notch back there: the view moved from the picture FROM.
    local qx=$((vx + vw / 5)) qy=$((vy + vh * 3 / 10))
    turned_from() { dump_png "$2" && "$probe" turned "$out/$1.png" "$out/$2.png" $viewer_rect >/dev/null; }
    back() {
      "$driver" click "$w" "$qx" "$qy" 2
      "$driver" click "$w" "$qx" "$qy" 5
      until_true 20 turned_from "$1" "$2"
    }
    back selected plain_back || fail "the wheel did not move the view"
    "$driver" key "$w" c
    until_true 20 turned_from plain_back camera || fail "the key C did not return to the camera's view"

    # Insert > Spot Light (the third entry), named as proposed.
    for k in alt+i Down Down Down Return; do "$driver" key "$w" "$k"; done
    if "$driver" wait "Enter Name" 10; then
      "$driver" press "Enter Name"
      named() { ! "$driver" wait "Enter Name" 0.05 2>/dev/null; }
      until_true 20 named || fail "\"Enter Name\" stayed"
    else
      fail "Insert > Spot Light asked for no name"
    fi
    # The scene shown anew has no selection: the sphere selected again; once the
    # middle click has put out what the pointer lit up, the picture is the camera's
    # view before the insert (the spot at the eye is not seen); then the same notch.
    select_sphere reselected
    "$driver" click "$w" "$qx" "$qy" 2
    same_as_camera() { dump_png inserted && "$probe" same "$out/camera.png" "$out/inserted.png" $viewer_rect; }
    until_true 20 same_as_camera || fail "after the insert the camera's view is not as before"
    back inserted spot_back || fail "the wheel did not move the view after the insert"
    local spot_at
    if spot_at=$("$probe" spot "$EXAMPLES/box.qzx" "$vw" "$vh" -1 | tail -n 1); then
      read -r lx ly lr <<<"$spot_at"
      "$probe" changed_near "$out/plain_back.png" "$out/spot_back.png" $viewer_rect "$lx" "$ly" "$lr" ||
        fail "the inserted spot does not show where it projects ($lx, $ly)"
    else
      fail "no place for the spot"
    fi
    "$driver" close "$w" 5 || true
    drop_changes
  fi
  box_window_end tree-menu-spot.log "$status"
}

step_large_scene() {
  # The loading thread's open of the sheet waits at a gate (holding_library.cpp)
  # until the window has answered: the load surely runs while it is asked.
  mkfifo "$out/work/gate"
  app_env=("LD_PRELOAD=$OXEL_HOLDING_LIBRARY" "OXEL_HOLD_OPEN=$out/work/sheet.obj" "OXEL_HOLD_GATE=$out/work/gate"
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  status=0; box_window large.log || status=$?
  app_env=()
  if [ "$status" -eq 0 ]; then
    sheet_obj "$out/work/sheet.obj"
    open_file "box - $title" "$out/work/sheet.obj" || fail "File > Open showed no dialog again"
    if "$driver" wait "Opening Scene - $title" 10; then
      answer=$("$driver" menu "Opening Scene - $title" f || echo -1)
      still=0; "$driver" wait "Opening Scene - $title" 0.01 && still=1
      echo "the File menu opened in $answer ms during the load (still loading: $still)"
      [ "$still" -eq 1 ] || fail "the load ended before the window was asked"
      awk -v ms="$answer" 'BEGIN { exit !(ms >= 0) }' || fail "the window did not answer during the load"
    else
      fail "the title did not say the scene was opening"
    fi
    # The gate opens (its writer waits for the held reader, within the limit).
    timeout "$(limit 30)" sh -c ': >"$1"' gate "$out/work/gate" || fail "the load never reached its gate"
    "$driver" wait "sheet - $title" 60 || fail "the large scene did not open"
    "$driver" painted "sheet - $title" 20 || fail "the viewer shows nothing of the large scene"
    dump sheet
    "$driver" close "sheet - $title" 5 || true
  fi
  box_window_end large.log "$status"
}

# Render > Start renders what the viewer shows: the box (lit directly: the light's
# bounces are gathered in another order by other threads, so no two renders agree
# pixel for pixel) through the camera and settings dialog on 8 threads; the
# rendered-image window shows the picture batch mode writes from the same camera.
# Then the render in the window, left alone,
# against the batch render of the same scene at 1280 x 960 just before it (long
# enough on a fast machine to outlast the first progress tick, whose title shows
# the render runs). Both render at the background priority: on a shared machine
# their wall times follow its load, so the check compares the processor time the
# rendering took (the batch process's whole life, read exactly once it was waited
# for; in the window, the process's time from the render's start to its end less
# its GUI thread's, which meanwhile redraws the growing picture at a rate that
# follows the wall time); bench/window_latency.sh measures the wall times.
step_render_command() {
  normal_render_priority
  direct_box 320x240 direct.xml || fail "the directly lit box was not made"
  direct_box 1280x960 slow.xml || fail "the slow scene was not made"
  batch batch-direct.log direct.xml -o direct.png || fail "the batch render of the box failed"
  status=0; box_window render.log "$out/work/direct.xml" || status=$?
  if [ "$status" -eq 0 ]; then
    render_through_dialog 320x240 8 || fail "Render > Start showed no dialog"
    "$driver" wait "Rendered Image" 10 || fail "the render showed no rendered-image window"
    # A render of a second or two may end before the first progress tick: wait for
    # the picture instead.
    shows_batch_picture() {
      dump_png window-render || return 1
      read -r rx ry rw rh < <(xwininfo -name "Rendered Image" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
      "$probe" match "$out/window-render.png" "$out/work/direct.png" "$rx" "$ry" "$rw" "$rh" >"$out/window-render.txt"
    }
    until_true 60 shows_batch_picture || fail "the window's render is not the batch picture"
    cat "$out/window-render.txt"

    batch_ticks=$(cd "$out/work" && bash -c '"$@" </dev/null >batch-slow.log 2>&1 || exit 1
      read -r -a f </proc/$$/stat; echo $((f[15] + f[16]))' batch "$app" slow.xml -o slow.png) ||
      fail "the 1280 x 960 batch render failed"
    render_through_dialog 1280x960 8 || fail "Render > Start showed no dialog for the 1280 x 960 render"
    window_ticks=$(cpu_ticks "/proc/$pid/stat")
    gui_ticks=$(cpu_ticks "/proc/$pid/task/$pid/stat")
    render_ended 240 || fail "the 1280 x 960 render did not end"
    gui_ticks=$(($(cpu_ticks "/proc/$pid/task/$pid/stat") - gui_ticks))
    window_ticks=$(($(cpu_ticks "/proc/$pid/stat") - window_ticks - gui_ticks))
    echo "1280 x 960 on 8 threads: window ${window_ticks} processor ticks besides the GUI thread's" \
      "${gui_ticks}, batch ${batch_ticks} ticks; load $(cut -d' ' -f1-3 /proc/loadavg)"
    # Processor time itself grows with the machine's load (spinning film locks, cold
    # caches): the same render measured twice on a busy machine differs by a fifth
    # and more, so the bound catches work the window doubles (a second render, a
    # busy thread); bench/window_latency.sh compares the figures on a quiet machine.
    awk -v w="$window_ticks" -v b="$batch_ticks" 'BEGIN { exit !(w > 0 && w <= 1.6 * b) }' ||
      fail "the render took ${window_ticks} processor ticks in the window, ${batch_ticks} in batch mode"
    "$driver" close "$scene_title" 5 || true
    drop_changes
  fi
  box_window_end render.log "$status"
}

# While the box renders at 2560 x 1920 on 8 threads and the viewer draws it solid,
# the window answers 20 commands (a view turn in the viewer, the console shown or
# hidden from the Window menu), each until it shows (bench/window_latency.sh times
# them); closed while it renders, the program stops the render and ends.
step_busy_render() {
  status=0; box_window busy.log || status=$?
  if [ "$status" -eq 0 ]; then
    busy_commands
    "$driver" wait "* - box" 0.1 || fail "the render ended before the commands did"
    dump render-solid
    echo "commands during the render (ms): ${times[*]}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
    for ms in "${times[@]}"; do
      awk -v ms="$ms" 'BEGIN { exit !(ms >= 0) }' || { fail "a command during the render did not show"; break; }
    done
    "$driver" close "* - box" 5 || true
    drop_changes
  fi
  box_window_end busy.log "$status"
}

# The thread of the program that took the most processor time, among its own (not
# the GL driver's) other than the GUI thread: during a render, a render thread.
busiest_worker() {
  local task best=0 ticks found=""
  for task in /proc/"$1"/task/*; do
    [ "${task##*/}" != "$1" ] && [ "$(cat "$task/comm" 2>/dev/null)" = quarimond ] || continue
    ticks=$(cpu_ticks "$task/stat")
    [ -n "$ticks" ] && [ "$ticks" -gt "$best" ] && best=$ticks found=${task##*/}
  done
  [ "$best" -ge 20 ] && echo "$found"
}

# The scene object of a kernel file, nested objects and all.
scene_object() {
  awk '/<Object Identifier="\.\/Scenes\// { on = 1 }
    on { print }
    on && /^<Object / { depth++ }
    on && /^<\/Object>/ { if (--depth == 0) exit }' "$1"
}

# A fault on the GUI thread of the window showing a scene, and one on a render thread
# while it renders: each ends in the crash box, with the scene saved as recovered.xml
# in the scene's folder, loadable and the same scene: the scene object of both files,
# each loaded and saved again by the script tool, is the same text (the camera a
# render from the viewer makes is no part of it, as in a scene File > Save writes). The next start
# offers that file and opens it on Yes, and forgets it.
step_crash_recovery() {
  box_scene 1280x960 box.xml || fail "the box scene was not made"
  local thread window
  for thread in gui render; do
    mkdir -p "$out/work/$thread" && cp "$out/work/box.xml" "$out/work/$thread/box.xml"
    # After a fault no thread is joined (the faulted one waits for the end, holding
    # what it held): the thread checker's leak report at the exit says only that.
    app_env=("TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0")
    status=0; box_window "crash-$thread.log" "$out/work/$thread/box.xml" || status=$?
    app_env=()
    [ "$status" -eq 0 ] || { box_window_end "crash-$thread.log" "$status"; continue; }
    tid=$pid window=$scene_title
    if [ "$thread" = render ]; then
      render_through_dialog 1280x960 4 || fail "Render > Start showed no dialog"
      window="* - box"
      "$driver" wait "$window" 30 || fail "the render did not start"
      tid=$(until_true 60 busiest_worker "$pid") || fail "no render thread took processor time"
    fi
    "$driver" fault "$window" "$pid" "$tid" || fail "no fault raised on the $thread thread"
    if "$driver" wait "Quarimond has just crashed :(" 60; then
      dump "crash-$thread"
      "$driver" press "Quarimond has just crashed :(" || true
    else
      fail "no crash box after a fault on the $thread thread"
    fi
    rc=0; wait_for "$pid" 60 || rc=$?
    [ "$rc" -eq 0 ] || fail "the window ended with $rc after a fault on the $thread thread"
    recovered="$out/work/$thread/recovered.xml"
    if [ -f "$recovered" ]; then
      [ -z "$(find "$out/work/$thread" -name '.recovered.xml.*')" ] || fail "a temporary file was left ($thread)"
      for f in box recovered; do
        printf '%s\n' "message \"Load $out/work/$thread/$f.xml\"" "message \"Save $out/work/$thread/$f-again.xml\"" \
          >"$out/work/$thread/$f-again.qst"
        "$script_tool" "$out/work/$thread/$f-again.qst" >"$out/$thread-$f-again.log" 2>&1 || fail "$f.xml did not load ($thread)"
        scene_object "$out/work/$thread/$f-again.xml" >"$out/$thread-$f.scene"
      done
      [ -s "$out/$thread-box.scene" ] && cmp -s "$out/$thread-box.scene" "$out/$thread-recovered.scene" ||
        fail "recovered.xml is not the scene the window showed ($thread)"
    else
      fail "no recovered.xml after a fault on the $thread thread"
    fi
    (cd "$out/work/$thread" && exec "$app" >"$out/restart-$thread.log" 2>&1) &
    pid=$!
    if "$driver" wait "Recovered Scene" 30; then
      dump "offer-$thread"
      "$driver" press "Recovered Scene" || true
      "$driver" wait "recovered - $title" 30 || fail "the offered scene did not open ($thread)"
      "$driver" close "recovered - $title" 5 || true
    else
      fail "the next start did not offer recovered.xml ($thread)"
      "$driver" close "$title" 5 || true
    fi
    rc=0; wait_for "$pid" 30 "$out/restart-$thread.log" || rc=$?
    [ "$rc" -eq 0 ] || fail "the start after the crash ($thread) ended with $rc"
  done
  # Offered once: the settings no longer name it.
  ! grep -q "Recovered Scene" "$HOME/.foxrc/Quarimond Rendering System/Dev OVE" ||
    fail "the recovered scene is still remembered after its offer"
}

# File > Merge: "Open Settings" (its title as the X server reports it), then the
# textured example merged into the box (models, lights and cameras added): the title
# is the bare product title, and the viewer shows the box from its own camera, which
# stays active, with the textured example's sphere added.
step_merge() {
  status=0; box_window merge.log || status=$?
  if [ "$status" -eq 0 ]; then
    # The box alone once its wireframes show (the loading dialog may still cover it).
    box_alone() {
      dump_png merge-box || return 1
      convert "$out/merge-box.png" -crop "${vw}x${vh}+$((wx + vx))+$((wy + vy))" +repage "$out/merge-box-viewer.png"
      awk -v n="$(convert "$out/merge-box-viewer.png" -colorspace gray -threshold 70% -format '%[fx:mean*w*h]' info:)" \
        'BEGIN { exit !(n + 0 >= 1000) }'
    }
    until_true 20 box_alone || fail "the viewer did not show the box before the merge"
    "$driver" key "box - $title" ctrl+m
    if "$driver" wait "Open Settings" 10; then
      dump open-settings
      "$driver" click "Open Settings" 160 260  # Ok, below the five menus
      if "$driver" wait "Merge Scene" 10; then
        "$driver" click "Merge Scene" 250 253
        "$driver" type "Merge Scene" "$EXAMPLES/textured.qzx"
        "$driver" key "Merge Scene" Return
        "$driver" wait "$title" 30 || fail "the merge did not end with the product title"
        merged() {
          dump_png merge-both || return 1
          convert "$out/merge-both.png" -crop "${vw}x${vh}+$((wx + vx))+$((wy + vy))" +repage "$out/merge-both-viewer.png"
          changed=$(compare -metric AE -fuzz 3% "$out/merge-box-viewer.png" "$out/merge-both-viewer.png" null: 2>&1 || true)
          awk -v c="${changed%% *}" -v n=$((vw * vh)) 'BEGIN { exit !(c + 0 >= 0.003 * n && c + 0 <= 0.03 * n) }'
        }
        until_true 20 merged ||
          fail "the merged scene's viewer differs from the box alone in $changed pixels (a sphere more, the same view)"
        echo "the merge changed $changed of $((vw * vh)) viewer pixels"
      else
        fail "Ok in \"Open Settings\" showed no \"Merge Scene\" dialog"
      fi
    else
      fail "File > Merge (Ctrl-M) showed no \"Open Settings\""
    fi
    "$driver" close "$title" 5 || "$driver" close "box - $title" 5 || true
    drop_changes
  fi
  box_window_end merge.log "$status"
}

# Under a window manager (openbox), as a person uses the program: the View, Edit and
# Render menus shown (the viewer's keys beside their entries; Stop and Pause disabled
# while nothing renders, enabled during a render), then a render of the box paused:
# the "Rendering Paused" box stays above the rendered image, the console and the
# main window, whichever of them is clicked (the manager's stacking order, read
# once it has dealt with the click).
step_pause_box_stacking() {
  command -v openbox >/dev/null || { fail "no window manager (Debian's openbox) installed"; return; }
  local wm
  start_window_manager || return 0
  status=0; box_window stacking.log || status=$?
  if [ "$status" -eq 0 ]; then
    # A menu: Alt and its letter, the pane dumped once it shows, Escape.
    menu() {  # menu WINDOW LETTER NAME
      "$driver" open "$1" "$2" || fail "Alt+$2 showed no menu"
      dump "$3"
      "$driver" key "$1" Escape
      "$driver" key "$1" Escape
    }
    menu "box - $title" v menu-view
    menu "box - $title" e menu-edit
    menu "box - $title" r menu-render-idle
    "$driver" key "box - $title" alt+w  # the console shown again (box_window hid it)
    for k in Down Down Return; do "$driver" key "box - $title" "$k"; done
    "$driver" wait "Console Log" 10 || fail "Window > Console Log showed no console"
    # Large, on one thread: still running when it is paused.
    render_through_dialog 2048x1536 1 || fail "Render > Start showed no dialog"
    "$driver" wait "Rendered Image" 20 || fail "the render showed no rendered-image window"
    if "$driver" wait "* - box" 20; then
      menu "* - box" r menu-render-running
      # Render > Pause, the fifth entry; the box comes with the next progress tick. A
      # pause asked while the photon map is still being shot, before the tracer
      # traces, is not taken: asked again until it is.
      pause() {
        for k in alt+r Down Down Down Down Down Return; do "$driver" key "* - box" "$k"; done
        "$driver" wait "Rendering Paused" 20
      }
      if pause || pause || pause; then
        dump paused
        # Points that the rendered image (700 x 550 at 150, 50) leaves in sight: the
        # right part of the main window's menu bar (as wide as the screen), the
        # console (the strip below the main window).
        local others=("Rendered Image" "Console Log" "* - box") click
        for click in "* - box:1000:12:main-menu-bar" "Rendered Image:300:300:image" "Console Log:510:100:console" \
          "* - box:1000:12:main-again"; do
          IFS=: read -r window x y name <<<"$click"
          "$driver" click "$window" "$x" "$y"
          if "$driver" above "Rendering Paused" "${others[@]}" >"$out/stacking-$name.txt"; then
            echo "after a click on \"$window\": $(cat "$out/stacking-$name.txt")"
          else
            fail "the pause box is not above the program's windows after a click on \"$window\": $(cat "$out/stacking-$name.txt")"
          fi
          dump "paused-$name"
        done
        "$driver" press "Rendering Paused" 5 || fail "the pause box could not be answered"
      else
        fail "Render > Pause showed no box"
      fi
      # Closed while it renders, the program stops the render and ends.
      "$driver" close "* - box" 10 || "$driver" close "box - $title" 5 || true
      drop_changes
    else
      fail "the render did not start"
      "$driver" close "box - $title" 5 || true
      drop_changes
    fi
  fi
  box_window_end stacking.log "$status"
  stop_window_manager
}

# Settings > Advanced over the box: "Advanced Options" with the kernel's tree, the
# group Ray Tracers opened from the keyboard and its first module (the active ray
# tracer) selected, its parameters listed beside the tree.
step_advanced_options() {
  status=0; box_window advanced.log || status=$?
  if [ "$status" -eq 0 ]; then
    # Settings > Advanced, the fourth entry (below Scene, Sun and Sky and Walkthrough Animation).
    for k in alt+s Down Down Down Down Return; do "$driver" key "box - $title" "$k"; done
    if "$driver" wait "Advanced Options" 10; then
      dump advanced-opened
      # The kernel's item, the tree's first row, takes the keyboard with a click;
      # Ray Tracers is the fourth group below it.
      "$driver" click "Advanced Options" 60 45
      for k in Down Down Down Down Right Down space; do "$driver" key "Advanced Options" "$k"; done
      read -r ax ay < <(xwininfo -name "Advanced Options" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } END { print x, y }')
      # The tree's pane below its header, and the value list between its headers and
      # its scroll bar.
      shows_tracer() {
        dump_png advanced && "$probe" panes "$out/advanced.png" $((ax + 8)) $((ay + 40)) 260 490 \
          $((ax + 300)) $((ay + 60)) 390 420 >"$out/advanced.txt"
      }
      until_true 20 shows_tracer || fail "Advanced Options do not show the tree and the tracer's values"
      echo "Advanced Options at $ax, $ay: $(cat "$out/advanced.txt")"
      "$driver" close "Advanced Options" 5 || fail "Advanced Options could not be closed"
    else
      fail "Settings > Advanced showed no \"Advanced Options\""
    fi
    "$driver" close "box - $title" 5 || true
  fi
  box_window_end advanced.log "$status"
}

# A walkthrough on the box through three cameras the step adds (Start, Middle, End),
# made and played as a person does: the three selected in the tree, Settings >
# Walkthrough Animation shows them as its rows, Ok adds "Tour"; its Go-to/Follow
# (the item's menu) plays it in the viewer, which on the way shows a view that
# differs from those of the first and the last node's cameras (each looked through
# with Go-to/Follow) in at least 5 % of its pixels, and ends near the last one's.
# Saved, the scene holds Tour with its three nodes, duration and rate.
step_walkthrough() {
  box_scene 320x240 box-plain.xml || fail "the box was not saved as XML"
  awk '
    function camera(name, frame) {
      print "<Object Identifier=\"./Cameras/" name "\" Label=\"Pinhole Camera\" Name=\"" name "\" Type=\"Camera\">"
      print "<Parameter Name=\"Focal Length (mm)\" Type=\"Real\" Value=\"19\"/>"
      print "<Parameter Name=\"Frame\" Type=\"Transform\" Value=\"" frame "\"/>"
      print "</Object>"
    }
    /<Parameter Name="\.\/Instances\/Surface\/Active"/ && !added {
      camera("Start", "1 0 0 0 0 0 1 -1.95 0 -1 0 1")
      camera("Middle", "0.866 0 0.5 0.45 -0.5 0 0.866 -1.7 0 -1 0 1.15")
      camera("End", "0.866 0 -0.5 -0.45 0.5 0 0.866 -1.7 0 -1 0 0.85")
      added = 1
    }
    { print }' "$out/work/box-plain.xml" >"$out/work/walk.xml"
  status=0; box_window walk.log "$out/work/walk.xml" || status=$?
  if [ "$status" -eq 0 ]; then
    local row=0 height=0
    # The tree: the column left of the viewer, above the 200 x 200 small view.
    selection_is() {  # selection_is TEST: the selected rows (row, height) pass the test
      dump_png tree && read -r row height < <("$probe" row "$out/tree.png" $((wx + 4)) $((wy + vy)) $((vx - 30)) \
        $((vh - 210))) && eval "$1"
    }
    # pick LETTER: the tree's top row clicked (the tree takes the keyboard), Home
    # (which also ends the tree's search of the letters typed before), then the
    # first item whose text begins with the letter, typed.
    pick() {
      "$driver" click "$scene_title" 60 $((vy + 9)) && "$driver" key "$scene_title" Home
      until_true 10 selection_is '[ "$row" -lt 20 ]' || return 1
      "$driver" type "$scene_title" "$1"
      until_true 10 selection_is '[ "$row" -gt 20 ]'
    }
    # goto_follow LETTER: Go-to/Follow from the picked item's menu, which a right
    # click opens at the pointer: its tenth entry, 174 pixels below.
    goto_follow() {
      pick "$1" || return 1
      "$driver" popup "$scene_title" 60 $((vy + row)) || return 1
      "$driver" click "$scene_title" 100 $((vy + row + 174))
    }
    viewer_changed() { dump_png "$2" && "$probe" turned "$out/$1.png" "$out/$2.png" $((wx + vx)) $((wy + vy)) "$vw" "$vh"; }
    # View > Solid: the walls' colours, not only their outlines, move with the view.
    dump_png view-wires
    for k in alt+v Down Down Down Down Return; do "$driver" key "$scene_title" "$k"; done
    until_true 20 viewer_changed view-wires view-box >/dev/null || fail "View > Solid did not change the viewer"
    goto_follow E || fail "Go-to/Follow could not be chosen on End"
    until_true 20 viewer_changed view-box view-last >/dev/null || fail "Go-to/Follow on End did not show its view"
    goto_follow S || fail "Go-to/Follow could not be chosen on Start"
    until_true 20 viewer_changed view-last view-first >/dev/null || fail "Go-to/Follow on Start did not show its view"

    # The three cameras selected: End, then Shift+Up twice.
    pick E || fail "the tree did not select End"
    "$driver" key "$scene_title" shift+Up && "$driver" key "$scene_title" shift+Up
    until_true 10 selection_is '[ "$height" -gt 40 ]' || fail "the tree did not select three cameras"
    # Settings > Walkthrough Animation, the third entry.
    for k in alt+s Down Down Down Return; do "$driver" key "$scene_title" "$k"; done
    if "$driver" wait "Walkthrough Animation" 10; then
      # The fields of its fixed layout: name, duration and rate; Ok at the bottom.
      "$driver" click "Walkthrough Animation" 275 41 && "$driver" type "Walkthrough Animation" Tour
      "$driver" click "Walkthrough Animation" 275 80 && "$driver" key "Walkthrough Animation" ctrl+a &&
        "$driver" type "Walkthrough Animation" 10
      "$driver" click "Walkthrough Animation" 275 119 && "$driver" key "Walkthrough Animation" ctrl+a &&
        "$driver" type "Walkthrough Animation" 10
      dialog_place "Walkthrough Animation"
      dialog_shot walkthrough-dialog
      awk -v s="$(convert "$out/walkthrough-dialog.png" -format "%[standard_deviation]" info:)" 'BEGIN { exit !(s > 100) }' ||
        fail "the walkthrough dialog is one flat colour"
      "$driver" click "Walkthrough Animation" 180 461
      closed() { ! "$driver" wait "Walkthrough Animation" 0.05 2>/dev/null; }
      until_true 10 closed || fail "Ok did not close the walkthrough dialog"
    else
      fail "Settings > Walkthrough Animation showed no \"Walkthrough Animation\""
    fi
    goto_follow T || fail "Go-to/Follow could not be chosen on Tour"
    # apart SHOT OTHER: the percentage of the viewer's pixels that differ.
    apart() { "$probe" apart "$out/$1.png" "$out/$2.png" $((wx + vx)) $((wy + vy)) "$vw" "$vh"; }
    local from_first="" from_last=""
    on_the_way() {
      dump_png view-playing && from_first=$(apart view-playing view-first) && from_last=$(apart view-playing view-last) &&
        awk -v f="$from_first" -v l="$from_last" 'BEGIN { exit !(f >= 5 && l >= 5) }'
    }
    until_true 60 on_the_way ||
      fail "the playback showed no view apart from the first and the last (${from_first} %, ${from_last} %)"
    echo "on the way the view differs from the first node's in ${from_first} % of the viewer, from the last's in ${from_last} %"
    # The end: the last frame's view, within the last frame step of the path; then
    # the editor opens again (it is refused while a playback runs), on Tour's rows.
    local at_end=""
    ended() { dump_png view-ended && at_end=$(apart view-ended view-last) && awk -v e="$at_end" 'BEGIN { exit !(e < 5) }'; }
    until_true 60 ended || fail "the playback did not end near the last node's view (${at_end} % apart)"
    editor_opens() {
      for k in alt+s Down Down Down Return; do "$driver" key "$scene_title" "$k"; done
      "$driver" wait "Walkthrough Animation" 2 2>/dev/null
    }
    if until_true 30 editor_opens; then
      dialog_place "Walkthrough Animation"
      dialog_shot walkthrough-editing
      "$driver" close "Walkthrough Animation" 5 || fail "the walkthrough editor could not be closed"
    else
      fail "the walkthrough editor did not open after the playback"
    fi
    # File > Save Scene, the name typed into the dialog's field.
    "$driver" key "$scene_title" ctrl+s && "$driver" wait "Save Scene" 10 &&
      "$driver" click "Save Scene" 250 253 && "$driver" type "Save Scene" "$out/work/toured.qzx" &&
      "$driver" key "Save Scene" Return || fail "File > Save Scene showed no dialog"
    saved() { [ -s "$out/work/toured.qzx" ]; }
    until_true 20 saved || fail "the scene was not saved"
    "$driver" close "~ - $title\$" 5 || true
  fi
  box_window_end walk.log "$status"
  # The saved walkthrough: its three node cameras, its duration and its rate.
  [ -s "$out/work/toured.qzx" ] || return 0
  local tour="./Scenes/Default Scene/Cameras/Tour"
  printf '%s\n' "message \"Load $out/work/toured.qzx\"" >"$out/work/toured.qst"
  "$script_tool" "$out/work/toured.qst" --get "$tour/Duration" --get "$tour/Rate" --get "$tour/Start/Frame" \
    --get "$tour/Middle/Frame" --get "$tour/End/Frame" >"$out/toured.txt" 2>&1
  [ "$(grep -c -e "Tour/Duration = 10$" -e "Tour/Rate = 10$" -e "Tour/Start/Frame = " -e "Tour/Middle/Frame = " \
    -e "Tour/End/Frame = " "$out/toured.txt")" -eq 5 ] ||
    fail "the saved Tour is not a walkthrough of Start, Middle and End, 10 s at 10 frames a second"
}

# Settings > Scene on the box: "Scene Settings" on each of its three pages; Cancel
# closes it.
step_scene_settings() {
  status=0; box_window scene_settings.log || status=$?
  if [ "$status" -eq 0 ]; then
    # A page shows once the screen differs from what it showed before.
    shows_new_page() { dump "$1" && ! cmp -s "$out/$1.xwd" "$out/$2.xwd"; }
    dump before-settings
    for k in alt+s Down Return; do "$driver" key "box - $title" "$k"; done
    if "$driver" wait "Scene Settings" 10; then
      # The Lights page is blank (the box is lit by its lamp): no viewer to wait for.
      until_true 20 shows_new_page settings-lights before-settings || fail "Scene Settings shows nothing"
      rm -f "$out/before-settings.xwd"
      # The tabs along the top of the book: Lights, Cameras, Global Settings.
      "$driver" click "Scene Settings" 140 26
      until_true 20 shows_new_page settings-cameras settings-lights || fail "the Cameras tab shows no new page"
      "$driver" click "Scene Settings" 250 26
      until_true 20 shows_new_page settings-global settings-cameras || fail "the Global Settings tab shows no new page"
      "$driver" close "Scene Settings" 5 || fail "Scene Settings could not be closed"
    else
      fail "Settings > Scene showed no \"Scene Settings\""
    fi
    "$driver" close "box - $title" 5 || true
  fi
  box_window_end scene_settings.log "$status"
}

# Render > Setup on the box: both tabs of "Render Settings" shown (each not one flat
# colour, the two different in at least a fifth of the dialog's 4 x 4 pixel cells),
# and Cancel closes it.
step_render_settings() {
  not_flat() { awk -v s="$(convert "$out/$1.png" -format "%[standard_deviation]" info:)" 'BEGIN { exit !(s > 100) }'; }
  # The share of the dialog's 4 x 4 pixel cells in which two shots differ.
  differing_cells() {
    compare -metric AE "$out/$1.png" "$out/$2.png" -compose src -highlight-color white \
      -lowlight-color black "$out/$1-$2.png" 2>/dev/null || true
    convert "$out/$1-$2.png" -colorspace gray -filter box -resize 25% -threshold 0 -format "%[fx:mean]" info:
  }
  status=0; box_window settings.log || status=$?
  if [ "$status" -eq 0 ]; then
    if open_setup; then
      shows_page() { dialog_shot "$1" && not_flat "$1"; }
      until_true 20 shows_page settings-tracing || fail "the Ray Tracing tab shows one colour"
      click_and_see 200 26 || fail "the Global Illumination tab shows no new page"
      until_true 20 shows_page settings-gi || fail "the Global Illumination tab shows one colour"
      cells=$(differing_cells settings-tracing settings-gi)
      echo "the tabs differ in $cells of the dialog's 4 x 4 pixel cells," \
        "$(compare -metric AE "$out/settings-tracing.png" "$out/settings-gi.png" null: 2>&1) of its $((dw * dh)) pixels"
      awk -v d="$cells" 'BEGIN { exit !(d >= 0.2) }' || fail "the two tabs differ in $cells of the dialog"
      "$driver" click "Render Settings" 340 511  # Cancel
      until_true 10 closed_setup || fail "Cancel did not close Render Settings"
    else
      fail "Render > Setup showed no \"Render Settings\""
    fi
    "$driver" close "$scene_title" 5 || true
  fi
  box_window_end settings.log "$status"
}

# Settings > Sun and Sky on the outdoor example whose scene stores Paris, 21 June
# 2008, 15:00: the wizard opens on them; Next shows the sky page, whose physical sky
# preview is not one colour and changes with the turbidity; Finish places the sun,
# File > Save Scene writes it, and the saved light stands where the engine's own sun
# command puts the sun for the same place and time; the saved scene renders in batch
# mode.
step_sun_sky() {
  local place="2.35 48.85 GT1 21-6-2008 15:00:00" paris="$out/work/paris.qzx" sun="./Scenes/Default Scene/Lights/sun"
  not_flat() { awk -v s="$(convert "$out/$1.png" -format "%[standard_deviation]" info:)" 'BEGIN { exit !(s > 100) }'; }
  printf '%s\n' "message \"Load $EXAMPLES/outdoor.qzx\"" \
    'set "./Scenes/Default Scene/Default Global Settings/Location/Latitude" Real "48.85"' \
    'set "./Scenes/Default Scene/Default Global Settings/Location/Longitude" Real "2.35"' \
    'set "./Scenes/Default Scene/Default Global Settings/Location/Timezone" Integer "1"' \
    'set "./Scenes/Default Scene/Default Global Settings/Location/Date" String "20/5/2008"' \
    'set "./Scenes/Default Scene/Default Global Settings/Location/Time" String "15:0:0"' \
    'set "./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution" String "80x60"' \
    "message \"Save $paris\"" >"$out/work/paris.qst"
  "$script_tool" "$out/work/paris.qst" >"$out/paris-scene.log" 2>&1 || fail "the Paris scene could not be made"
  status=0; box_window sun_sky.log "$paris" || status=$?
  if [ "$status" -eq 0 ]; then
    # Settings > Sun and Sky, the second entry.
    for k in alt+s Down Down Return; do "$driver" key "$scene_title" "$k"; done
    if "$driver" wait "Sun & Sky Wizard" 10; then
      read -r ax ay < <(xwininfo -name "Sun & Sky Wizard" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } END { print x, y }')
      wizard_shot() { xwd -root -silent | convert xwd:- -crop "560x380+$ax+$ay" +repage "$out/$1.png"; }
      # The swatch of the Map/Color button, inside its 192 x 48 icon.
      preview_shot() { xwd -root -silent | convert xwd:- -crop "184x40+$((ax + 169))+$((ay + 166))" +repage "$out/$1.png"; }
      shows_values() { wizard_shot sun-page && [ "$(convert "$out/sun-page.png" -format "%[standard_deviation]" info:)" != 0 ]; }
      until_true 20 shows_values || fail "the wizard shows nothing"
      "$driver" key "Sun & Sky Wizard" alt+n  # Next
      shows_sky() { preview_shot clear-sky && not_flat clear-sky; }
      until_true 20 shows_sky || fail "the physical sky preview is one colour"
      wizard_shot sky-page
      # Turbidity 8 typed into its field: the preview changes in a tenth of its pixels at least.
      "$driver" click "Sun & Sky Wizard" 525 108
      "$driver" key "Sun & Sky Wizard" ctrl+a && "$driver" type "Sun & Sky Wizard" 8
      changed_share() {
        compare -metric AE "$out/clear-sky.png" "$out/$1.png" null: 2>&1 |
          awk '{ printf "%.3f", $1 / (184 * 40) }'
      }
      hazier() { preview_shot hazy-sky && awk -v d="$(changed_share hazy-sky)" 'BEGIN { exit !(d >= 0.1) }'; }
      until_true 20 hazier || fail "turbidity 8 changed $(changed_share hazy-sky) of the preview"
      echo "turbidity 2 to 8 changed $(changed_share hazy-sky) of the preview's pixels"
      wizard_shot hazy-page
      "$driver" click "Sun & Sky Wizard" 511 357  # Finish
      closed() { ! "$driver" wait "Sun & Sky Wizard" 0.05 2>/dev/null; }
      until_true 10 closed || fail "Finish did not close the wizard"
      # File > Save Scene, the name typed into the dialog's field.
      "$driver" key "$scene_title" ctrl+s && "$driver" wait "Save Scene" 10 &&
        "$driver" click "Save Scene" 250 253 && "$driver" type "Save Scene" "$out/work/placed.qzx" &&
        "$driver" key "Save Scene" Return || fail "File > Save Scene showed no dialog"
      saved() { [ -s "$out/work/placed.qzx" ]; }
      until_true 20 saved || fail "the scene was not saved"
    else
      fail "Settings > Sun and Sky showed no \"Sun & Sky Wizard\""
    fi
    "$driver" close "~ - $title\$" 5 || true
  fi
  box_window_end sun_sky.log "$status"
  [ -s "$out/work/placed.qzx" ] || return 0
  # The light the wizard saved, and the one the engine's sun command makes for the
  # same place and time in the same scene: their directions from the sky's origin.
  printf '%s\n' "message \"Load $out/work/placed.qzx\"" >"$out/work/placed.qst"
  printf '%s\n' "message \"Load $paris\"" "message \"./Scenes/Default Scene/GenerateSun $place\"" \
    >"$out/work/engine.qst"
  origin() { "$script_tool" "$out/work/$1.qst" --get "$sun/Frame" | awk -F' = ' '/Frame = / { split($2, m, " "); print m[4], m[8], m[12] }'; }
  read -r px py pz < <(origin placed)
  read -r ex ey ez < <(origin engine)
  angle=$(awk -v a="$px $py $pz" -v b="$ex $ey $ez" 'BEGIN { split(a, p, " "); split(b, e, " ")
    d = (p[1] * e[1] + p[2] * e[2] + p[3] * e[3]) / sqrt((p[1]^2 + p[2]^2 + p[3]^2) * (e[1]^2 + e[2]^2 + e[3]^2))
    if (d > 1) d = 1; printf "%.5f", atan2(sqrt(1 - d * d), d) * 45 / atan2(1, 1) }')
  echo "the saved sun at $px $py $pz, the engine's at $ex $ey $ez: $angle degrees apart"
  awk -v a="$angle" -v z="$pz" 'BEGIN { exit !(a != "" && a <= 0.1 && z > 0) }' ||
    fail "the saved sun is $angle degrees from the engine's"
  location=$("$script_tool" "$out/work/placed.qst" --get "./Scenes/Default Scene/Default Global Settings/Location/Date" \
    --get "./Scenes/Default Scene/Default Global Settings/Location/Time" | grep -c -e "Date = 20/5/2008" -e "Time = 15:0:0")
  [ "$location" -eq 2 ] || fail "the saved location is not 21 June 2008, 15:00:00"
  rc=0; batch batch-placed.log "$out/work/placed.qzx" -o placed.png || rc=$?
  [ "$rc" -eq 0 ] || fail "the saved scene rendered with $rc"
  not_flat_file() { awk -v s="$(convert "$1" -format "%[standard_deviation]" info: 2>/dev/null || echo 0)" 'BEGIN { exit !(s > 1000) }'; }
  not_flat_file "$out/work/placed.png" || fail "the saved scene's picture is uniform"
}

# Settings > Scene on the box with an area light of its own (the example's lamp is a
# model, which the Lights page does not list): the light's page, scrolled down to its
# radiance, shows the colour swatch in the light's colour. Then the Global Settings
# page of the outdoor example, which differs from that page in at least a fifth of
# the dialog's pixels.
step_scene_settings_pages() {
  # The lamp's hue at 0.9: on the swatch, each channel x 255 rounded.
  local colour="0.9 0.855 0.765" swatch_rgb="230 218 195" L='./Scenes/Default Scene/Lights/Default Light/'
  printf '%s\n' "message \"Load $EXAMPLES/box.qzx\"" 'message "./Scenes/Default Scene/Lights/Add Default Light"' \
    "set \"${L}Frame\" Transform \"1 0 0 0 0 1 0 0.2 0 0 1 1.99\"" \
    "message \"${L}Null Emittance/Set Diffuse Light\"" "message \"${L}Diffuse Light/Radiance/Set Constant Texture\"" \
    "set \"${L}Diffuse Light/Radiance/Constant Texture/Color\" RGB \"$colour\"" \
    "message \"Save $out/work/lit-box.qzx\"" >"$out/work/lit-box.qst"
  "$script_tool" "$out/work/lit-box.qst" >"$out/lit-box-scene.log" 2>&1 || fail "the box with a light was not made"
  # Settings > Scene in the window titled scene_title; the dialog's place in dx dy dw dh.
  open_scene_settings() {
    for k in alt+s Down Return; do "$driver" key "$scene_title" "$k"; done
    "$driver" wait "Scene Settings" 10 && dialog_place "Scene Settings"
  }
  status=0; box_window lit-box.log "$out/work/lit-box.qzx" || status=$?
  if [ "$status" -eq 0 ]; then
    if open_scene_settings; then
      # The radiance block lies below the page's fold: the scroll bar's down arrow,
      # pressed until the swatch shows.
      scrolled_to_swatch() {
        "$driver" click "Scene Settings" $((dw - 26)) 392 &&
          dialog_shot settings-light && "$probe" swatch "$out/settings-light.png" $swatch_rgb >"$out/swatch.txt"
      }
      until_true 30 scrolled_to_swatch || fail "the light's page shows no swatch of $swatch_rgb: $(cat "$out/swatch.txt")"
      cat "$out/swatch.txt"
      "$driver" close "Scene Settings" 5 || fail "Scene Settings could not be closed"
    else
      fail "Settings > Scene showed no \"Scene Settings\" on the box"
    fi
    "$driver" close "$scene_title" 5 || true
  fi
  box_window_end lit-box.log "$status"

  status=0; box_window outdoor.log "$EXAMPLES/outdoor.qzx" || status=$?
  if [ "$status" -eq 0 ]; then
    if open_scene_settings; then
      shown() { dialog_shot "$1" && ! cmp -s "$out/$1.png" "$out/$2.png"; }
      until_true 20 dialog_shot settings-sun || fail "no shot of the outdoor Lights page"
      "$driver" click "Scene Settings" 250 26  # the Global Settings tab
      until_true 20 shown settings-global settings-sun || fail "the Global Settings tab shows no new page"
      local differ
      differ=$(compare -metric AE "$out/settings-light.png" "$out/settings-global.png" null: 2>&1 || true)
      echo "the box light's page and the outdoor Global Settings differ in $differ of $((dw * dh)) pixels"
      awk -v d="$differ" -v n=$((dw * dh)) 'BEGIN { exit !(d >= 0.2 * n) }' ||
        fail "the two pages differ in only $differ of $((dw * dh)) pixels"
      "$driver" close "Scene Settings" 5 || fail "Scene Settings could not be closed"
    else
      fail "Settings > Scene showed no \"Scene Settings\" on the outdoor scene"
    fi
    "$driver" close "$scene_title" 5 || true
  fi
  box_window_end outdoor.log "$status"
}

# editor_on_glass LOG: the box in the window, its glass sphere clicked in the viewer,
# Edit Material from its tree item's menu: 0 once "Material Editor" shows the
# preview the probe rendered of the same material (its place dx dy dw dh, the
# preview's pane at px py, 96 x 96); 1 when the window did not come (the failures
# told), 2 when it came but no editor showed.
editor_on_glass() {
  "$probe" preview "$EXAMPLES/box.qzx" 96 96 "$out/preview.png" >"$out/preview.log" 2>&1 ||
    fail "no preview picture: $(tail -n 1 "$out/preview.log")"
  status=0; box_window "$1" || status=$?
  [ "$status" -eq 0 ] || return 1
  local w="box - $title" row tx ty
  dump_png start
  read -r sx sy sr < <("$probe" sphere "$EXAMPLES/box.qzx" "$vw" "$vh" | tail -n 1)
  "$driver" click "$w" $((vx + sx)) $((vy + sy))
  chosen() { dump_png selected && "$probe" selected "$out/start.png" "$out/selected.png" $((wx + vx)) $((wy + vy)) \
    "$vw" "$vh" "$sx" "$sy" "$sr" "$wx" $((wy + vy)) $((vx - 8)) $((vh / 2)); }
  until_true 20 chosen >/dev/null || { fail "the click did not select the sphere"; return 2; }
  row=$("$probe" tree_row "$out/selected.png" "$wx" $((wy + vy)) $((vx - 8)) $((vh / 2))) ||
    { fail "the tree shows no selected item"; return 2; }
  read -r tx ty <<<"$row"
  "$driver" popup "$w" $((tx - wx)) $((ty - wy)) || { fail "a right click on the sphere's tree item showed no menu"; return 2; }
  dump tree_menu
  # The pane opens at the pointer: its first entry just below and right of it.
  "$driver" click "$w" $((tx - wx + 30)) $((ty - wy + 10))
  "$driver" wait "Material Editor" 20 || { fail "Edit Material showed no \"Material Editor\""; return 2; }
  shows_preview() {
    dump_png editor && dialog_place "Material Editor" &&
      "$probe" match "$out/editor.png" "$out/preview.png" "$dx" "$dy" "$dw" "$dh" >"$out/editor.txt"
  }
  until_true 60 shows_preview || { fail "the editor does not show the preview: $(cat "$out/editor.txt")"; return 2; }
  cat "$out/editor.txt"
  read -r px py < <(sed -n 's/^the picture at \([0-9]*\),\([0-9]*\):.*/\1 \2/p' "$out/editor.txt")
}

# editor_end: the editor closed, then the window.
# editor_end [drop]: the editor closed (with drop, after edits that were not applied:
# its question answered No, Alt-N), then the main window.
editor_end() {
  "$driver" close "Material Editor" 5 || fail "the editor could not be closed"
  if [ "${1:-}" = drop ]; then
    if "$driver" wait "Apply Changes?" 10; then
      "$driver" key "Apply Changes?" alt+n || true
    else
      fail "closing the editor over an edit did not ask \"Apply Changes?\""
    fi
  fi
  gone() { ! "$driver" wait "Material Editor" 0.05 2>/dev/null; }
  until_true 20 gone || fail "the editor stayed after its close"
  "$driver" close "box - $title" 5 || true
}

# The scene tree's Edit Material on the box's glass sphere (its item's right-click
# menu, first entry) opens "Material Editor", whose pane shows, once rendered, the
# picture the material preview renders for that material outside the program at the
# editor's first size (96 x 96), through the same filters and pixel conversion; the
# editor closes.
step_material_editor() {
  local status=0
  editor_on_glass material-editor.log || status=$?
  [ "$status" -ne 0 ] || editor_end
  [ "$status" -ne 2 ] || "$driver" close "box - $title" 5 || true
  box_window_end material-editor.log "$([ "$status" -eq 1 ] && echo 1 || echo 0)"
}

# The glass sphere's Whitted material gets a diffuse colour in the editor: the
# Diffuse channel's menu, Add Color, a colour picked in "Select Color". The preview
# pane then shows another picture (at least a tenth of its pixels changed) within
# 3 s, and once it is finished its centre has moved towards the colour.
step_material_editor_colour() {
  local status=0
  editor_on_glass colour.log || status=$?
  if [ "$status" -eq 0 ]; then
    cp "$out/editor.png" "$out/editor-before.png"
    convert "$out/editor.png" -crop "96x96+$px+$py" +repage "$out/pane-before.png"
    # The Diffuse channel's header: the second row of the Reflectance group, in the
    # editor's fixed layout; the channel's menu opens at the pointer, Add Color first.
    if "$driver" popup "Material Editor" 287 63; then
      dump_png channel-menu
      "$driver" click "Material Editor" 303 79
      if "$driver" wait "Select Color" 10; then
        # The red well of the dialog's row of colours, then Accept.
        dialog_place "Select Color"
        "$driver" click "Select Color" 50 188
        dump_png colour-dialog
        "$driver" click "Select Color" 411 224
        pane_changed() {
          dump_png editor-after &&
            convert "$out/editor-after.png" -crop "96x96+$px+$py" +repage "$out/pane-after.png" &&
            local n && n=$(compare -metric AE -fuzz 2% "$out/pane-before.png" "$out/pane-after.png" null: 2>&1 || true) &&
            awk -v n="$n" 'BEGIN { exit !(n >= 0.1 * 96 * 96) }'
        }
        if until_true 30 pane_changed; then
          # The finished preview: the pane stops changing once the worker has ended.
          settled() {
            cp "$out/pane-after.png" "$out/pane-last.png" && pane_changed &&
              compare -metric AE "$out/pane-last.png" "$out/pane-after.png" null: 2>/dev/null
          }
          until_true 60 settled || fail "the pane kept changing"
          centre() { convert "$out/$1" -crop 8x8+44+44 -format "%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]\n" info:; }
          read -r br bg bb < <(centre pane-before.png)
          read -r ar ag ab < <(centre pane-after.png)
          echo "the preview sphere's centre: $br $bg $bb before, $ar $ag $ab after the red"
          awk -v b="$br $bg $bb" -v a="$ar $ag $ab" 'BEGIN { split(b, B, " "); split(a, A, " ")
            d0 = (255 - B[1]) ^ 2 + B[2] ^ 2 + B[3] ^ 2; d1 = (255 - A[1]) ^ 2 + A[2] ^ 2 + A[3] ^ 2
            exit !(d1 < d0) }' || fail "the preview's centre did not move towards red"
        else
          fail "the preview pane did not change after the colour was picked"
        fi
      else
        fail "Add Color showed no \"Select Color\""
      fi
    else
      fail "a right click on the Diffuse header showed no menu"
    fi
    editor_end drop
  fi
  [ "$status" -ne 2 ] || "$driver" close "box - $title" 5 || true
  box_window_end colour.log "$([ "$status" -eq 1 ] && echo 1 || echo 0)"
}

# Twenty turns in a row of the glass's Shininess dial, each a drag sent by the
# driver while the preview renders (every release restarts it): each shows on the
# row (its number and dial), and the program never runs more than one thread beyond
# those it has while idle, the one preview worker. How soon it shows is printed, a
# figure of the machine's load as much as of the program's, and is not checked.
step_material_editor_dial() {
  local status=0
  editor_on_glass dial.log || status=$?
  if [ "$status" -eq 0 ]; then
    dialog_place "Material Editor"
    local idle ex=$dx ey=$dy
    idle=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    # The Shininess row in the editor's fixed layout, from the pane's corner: its
    # dial, and the rectangle of its number field and dial.
    local x=$((px + 420 - ex)) y=$((py + 162 - ey))
    if "$driver" dial "Material Editor" "$x" "$y" -6 20 $((px + 327 - ex)) $((py + 152 - ey)) 99 19 "$pid" \
      >"$out/dial.txt"; then
      local most slowest
      most=$(awk '/^threads/ { print $2 }' "$out/dial.txt")
      slowest=$(awk '!/^threads/ && $1 > m { m = $1 } END { print m + 0 }' "$out/dial.txt")
      echo "20 dial turns: the slowest showed after $slowest ms; threads $most at most, $idle idle"
      [ "$most" -le $((idle + 1)) ] || fail "$most threads ran during the turns, $idle when idle"
      dump_png dial-after
    else
      fail "a dial turn did not show on its row: $(tr '\n' ' ' <"$out/dial.txt")"
    fi
    editor_end drop
  fi
  [ "$status" -ne 2 ] || "$driver" close "box - $title" 5 || true
  box_window_end dial.log "$([ "$status" -eq 1 ] && echo 1 || echo 0)"
}

# Tools > Instancing Brush beside the viewer with the box: the dialog shows, and
# checking Grid changes its pixels where the X, Y and Z spinners are (they are
# enabled), and nowhere above them.
step_instancing_brush() {
  status=0; box_window brush.log || status=$?
  if [ "$status" -eq 0 ]; then
    for k in alt+t Down Return; do "$driver" key "$scene_title" "$k"; done
    if "$driver" wait "Instancing Brush" 10; then
      dialog_place "Instancing Brush"
      dump_png brush-beside-viewer
      dialog_shot grid-off
      # The Grid check box, then the spinners' strip of the grid row, in the dialog's
      # fixed layout.
      "$driver" click "Instancing Brush" 28 272
      spinners() { convert "$out/$1.png" -crop 180x24+85+260 +repage "$out/$1-spinners.png"; }
      grid_shown() {
        dialog_shot grid-on && spinners grid-on && spinners grid-off &&
          ! compare -metric AE "$out/grid-off-spinners.png" "$out/grid-on-spinners.png" null: 2>/dev/null
      }
      until_true 10 grid_shown || fail "checking Grid changed nothing where the spinners are"
      # The perturbation sliders above stay as they were.
      above() { convert "$out/$1.png" -crop 240x110+10+75 +repage "$out/$1-above.png"; }
      above grid-off && above grid-on
      compare -metric AE "$out/grid-off-above.png" "$out/grid-on-above.png" null: 2>/dev/null ||
        fail "checking Grid changed the perturbation rows"
      "$driver" close "Instancing Brush" 5 || fail "the brush dialog could not be closed"
    else
      fail "Tools > Instancing Brush showed no \"Instancing Brush\""
    fi
    "$driver" close "$scene_title" 5 || true
  fi
  box_window_end brush.log "$status"
}

# The textured example with a weighted texture of two layers (a constant and a
# checker) as the blue sphere's diffuse colour, in work/: layered_scene NAME.qzx
layered_scene() {
  local d='./Scenes/Default Scene/Models/Blue Sphere/Whitted Material/Diffuse/'
  cp -r "$EXAMPLES/textures" "$out/work/"
  printf '%s\n' "message \"Load $EXAMPLES/textured.qzx\"" "message \"${d}Set Weighted Texture\"" \
    "message \"${d}Weighted Texture/Add Constant Texture\"" "message \"${d}Weighted Texture/Add Checker Texture\"" \
    "message \"Save $out/work/$1\"" >"$out/work/${1%.*}.qst"
  "$script_tool" "$out/work/${1%.*}.qst" >"$out/${1%.*}-scene.log" 2>&1
}

# Three windows of the textures, each waited for by its title and looked at in its
# screenshot: "Bitmap Coordinates" (Tools menu) on the brick wall of the textured
# example, selected in the scene tree; the material editor on the blue sphere, whose
# diffuse colour is a weighted texture of two layers, with that channel's texture
# page; and "Procedural Selection" from the channel's Add Procedural, whose icons are
# not one flat colour.
step_texture_windows() {
  layered_scene layers.qzx || fail "the layered scene was not made: $(tail -n 1 "$out/layers-scene.log")"
  status=0; box_window textures.log "$out/work/layers.qzx" || status=$?
  if [ "$status" -eq 0 ]; then
    # The scene tree beside the viewer, from the viewer's top: rows of 19 pixels, the
    # scene, Models, then the models in their order (Brick Floor, Brick Wall, Blue Sphere).
    local tree_x=80 wall_y=$((vy + 66)) sphere_y=$((vy + 85)) row height
    # The item's menu opens at the pointer: "Select" 257 pixels below it (looked at
    # in wall-menu.png), which selects the wall in the viewer. The right click waits
    # until the tree shows the item picked: a busy program that takes the two clicks
    # together opens a menu whose items the pointer does not light, and a click on
    # "Select" then closes it and selects nothing.
    "$driver" click "$scene_title" "$tree_x" "$wall_y"
    wall_picked() {
      dump_png tree && read -r row height < <("$probe" row "$out/tree.png" $((wx + 4)) $((wy + vy)) $((vx - 30)) \
        $((vh - 210))) && [ "$row" -gt 56 ] && [ "$row" -lt 76 ]
    }
    until_true 10 wall_picked || fail "a click on the wall's tree item did not pick it"
    "$driver" popup "$scene_title" "$tree_x" "$wall_y" || fail "a right click on the wall's tree item showed no menu"
    dump wall-menu
    "$driver" click "$scene_title" $((tree_x + 30)) $((wall_y + 257))
    for k in alt+t Down Down Return; do "$driver" key "$scene_title" "$k"; done
    if "$driver" wait "Bitmap Coordinates" 10; then
      dialog_place "Bitmap Coordinates"
      # The wall's cubic projection: its button green, the controls enabled.
      wall_shown() {
        dialog_shot bitmap-coordinates &&
          [ "$(convert "$out/bitmap-coordinates.png" -fill black +opaque "rgb(0,255,0)" -fill white -opaque "rgb(0,255,0)" \
            -format "%[fx:mean*w*h]" info:)" -gt 50 ]
      }
      until_true 10 wall_shown || fail "\"Bitmap Coordinates\" does not show the brick wall's projection"
      "$driver" close "Bitmap Coordinates" 5 || fail "\"Bitmap Coordinates\" could not be closed"
    else
      fail "Tools > Bitmap Coordinates showed no \"Bitmap Coordinates\""
    fi
    # The blue sphere's "Edit Material...", the first entry of its item's menu.
    "$driver" popup "$scene_title" "$tree_x" "$sphere_y" || fail "a right click on the sphere's tree item showed no menu"
    "$driver" click "$scene_title" $((tree_x + 30)) $((sphere_y + 11))
    if "$driver" wait "Material Editor" 20; then
      dialog_place "Material Editor"
      dialog_shot editor-start
      # The Diffuse channel's header (the second row of the Reflectance group in the
      # editor's fixed layout) opens the channel's texture page.
      "$driver" click "Material Editor" 287 63
      # The page beside the texture tree then shows the root's two weights.
      weights() { convert "$out/$1.png" -crop 245x65+500+465 +repage "$out/$1-weights.png"; }
      page_shown() {
        dialog_shot texture-page && weights texture-page && weights editor-start &&
          ! compare -metric AE "$out/editor-start-weights.png" "$out/texture-page-weights.png" null: 2>/dev/null
      }
      until_true 10 page_shown || fail "the Diffuse header showed no texture page"
      # Its menu, a row of buttons at the pointer: Add Color, Add Bitmap, Add
      # Procedural (looked at in channel-menu.png).
      "$driver" popup "Material Editor" 287 63 || fail "a right click on the Diffuse header showed no menu"
      dump channel-menu
      "$driver" click "Material Editor" 351 79
      if "$driver" wait "Procedural Selection" 20; then
        dialog_place "Procedural Selection"
        # The icon list (above the Ok and Cancel row) shows pictures.
        icons_shown() {
          dialog_shot procedural-selection &&
            convert "$out/procedural-selection.png" -crop 536x370+14+14 +repage "$out/procedural-icons.xwd" &&
            picture_not_blank procedural-icons
        }
        until_true 20 icons_shown || fail "the icons of \"Procedural Selection\" are one flat colour"
        "$driver" close "Procedural Selection" 5 || fail "\"Procedural Selection\" could not be closed"
      else
        fail "Add Procedural showed no \"Procedural Selection\""
      fi
      "$driver" close "Material Editor" 5 || fail "the editor could not be closed"
      editor_gone() { ! "$driver" wait "Material Editor" 0.05 2>/dev/null; }
      until_true 20 editor_gone || fail "the editor stayed after its close"
    else
      fail "Edit Material showed no \"Material Editor\""
    fi
    "$driver" close "$scene_title" 5 || true
  fi
  box_window_end textures.log "$status"
}

# "Material Workshop" on the box (Window menu, last entry), in icon view: Select All
# and Rebuild Selected from the scene pane's menu build every item's icon on the
# preview worker. Each item's icon region then shows more than one colour, and the
# glass and the mirror sphere's icons differ in at least a tenth of their pixels.
# Meanwhile the main window keeps answering: a view key in the viewer (the canvas
# changes) within 100 ms, asked again and again while the icons build.
step_material_workshop() {
  local status=0
  box_window workshop.log || status=$?
  if [ "$status" -eq 0 ]; then
    local w="box - $title" m="Material Workshop" wait="Please wait..."
    for k in alt+w Down Down Down Down Return; do "$driver" key "$w" "$k"; done
    if "$driver" wait "$m" 20; then
      dialog_place "$m"
      dump_png workshop-placeholders
      local squares=() at
      while read -r at; do squares+=("$at"); done < <("$probe" placeholders "$out/workshop-placeholders.png" "$dx" "$dy" "$dw" "$dh")
      [ "${#squares[@]}" -eq 9 ] || fail "the scene pane shows ${#squares[@]} placeholders, not the box's 9 models"
      # The first item's menu opens at the pointer: Select All its last entry, then
      # Rebuild Selected its fifth (the pane's fixed font and layout).
      local ix iy
      read -r ix iy <<<"${squares[0]:-0 0}"
      ix=$((ix - dx + 48)) iy=$((iy - dy + 48))
      "$driver" popup "$m" "$ix" "$iy" && "$driver" click "$m" $((ix + 50)) $((iy + 199))
      # The viewer takes the keys with a click in its lower right corner, which the
      # workshop leaves free; 1 and 2 turn the view.
      local turn="click:$((vx + vw - 30)):$((vy + vh - 30))" times=() round k=0 ms
      # Once before the build, for the figure of the idle window.
      ms=$("$driver" respond "$w" "$turn 2" canvas) || ms=-1
      echo "a view key while idle: $ms ms"
      for round in 1 2 3 4 5; do
        "$driver" popup "$m" "$ix" "$iy" && "$driver" click "$m" $((ix + 50)) $((iy + 73))
        "$driver" wait "$wait" 10 || { fail "Rebuild Selected showed no wait window (round $round)"; break; }
        [ "$round" -eq 1 ] && dump_png building
        while "$driver" wait "$wait" 0.05 2>/dev/null; do
          ms=$("$driver" respond "$w" "$turn $((k % 2 + 1))" canvas) || ms=-1
          times+=("$ms"); k=$((k + 1))
        done
      done
      echo "view keys while 45 icons built (ms): ${times[*]}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
      [ "${#times[@]}" -gt 0 ] || fail "no view key was sent while the icons built"
      for ms in "${times[@]}"; do
        awk -v ms="$ms" 'BEGIN { exit !(ms >= 0) }' || { fail "the viewer did not answer a key while the icons built"; break; }
      done
      # A click beside the items ends the selection, whose shading would cover the icons.
      "$driver" click "$m" 200 $((dh - 40))
      icons_shown() { dump_png workshop-icons && ! "$probe" placeholders "$out/workshop-icons.png" "$dx" "$dy" "$dw" "$dh" >/dev/null; }
      until_true 20 icons_shown || fail "placeholders still show after the rebuild"
      local colours
      for at in "${squares[@]}"; do
        colours=$("$probe" icon_colours "$out/workshop-icons.png" $at) || colours=0
        [ "$colours" -gt 1 ] || fail "the icon at $at is one flat colour"
      done
      # The glass sphere (model 7) and the mirror sphere (model 8).
      local apart
      apart=$("$probe" icons_apart "$out/workshop-icons.png" ${squares[7]:-0 0} ${squares[8]:-0 0}) || apart=0
      echo "the glass and the mirror icons differ in $apart % of their pixels"
      awk -v a="$apart" 'BEGIN { exit !(a >= 10) }' || fail "the glass and mirror icons differ in only $apart %"
      convert "$out/workshop-icons.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/workshop.png"
    else
      fail "Window > Material Workshop showed no window"
    fi
    "$driver" close "$w" 5 || true
  fi
  box_window_end workshop.log "$status"
}


# The workshop's Open button shows "Library Selection" with the program's default
# library; chosen and accepted, the library pane shows its icons: the pane's icon
# region is not one flat colour.
step_material_library() {
  local status=0
  box_window library.log || status=$?
  if [ "$status" -eq 0 ]; then
    local w="box - $title" m="Material Workshop" s="Library Selection"
    for k in alt+w Down Down Down Down Return; do "$driver" key "$w" "$k"; done
    if "$driver" wait "$m" 20; then
      dialog_place "$m"
      # Open: the first button above the library pane (the workshop's fixed layout).
      "$driver" click "$m" 470 64
      if "$driver" wait "$s" 10; then
        dialog_place "$s"
        dump_png library-selection
        convert "$out/library-selection.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/selection.png"
        # The first library's name (no picture), then Ok (the first of the centred buttons).
        "$driver" click "$s" 66 26
        "$driver" click "$s" 86 $((dh - 26))
        dialog_place "$m"
        library_shown() {
          dump_png workshop-library &&
            local n && n=$(convert "$out/workshop-library.png" -crop "380x400+$((dx + 430))+$((dy + 90))" +repage \
              -format %k info:) && [ "$n" -gt 20 ]
        }
        until_true 20 library_shown || fail "the library pane shows no icons"
        convert "$out/workshop-library.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/workshop-with-library.png"
      else
        fail "Open showed no Library Selection"
      fi
    else
      fail "Window > Material Workshop showed no window"
    fi
    "$driver" close "$m" 5 || true
    "$driver" close "$w" 5 || true
  fi
  box_window_end library.log "$status"
}

declare -F "step_$step" >/dev/null || { echo "gui_session.sh: no step $step"; exit 2; }
"step_$step"
step_ended=1
# The dumps become pictures for a person to look at, in one go.
if compgen -G "$out/*.xwd" >/dev/null; then
  mogrify -format png "$out"/*.xwd && rm -f "$out"/*.xwd
fi
if [ "$failures" -eq 0 ]; then echo "$step: passed"; else echo "$step: $failures failed"; exit 1; fi
