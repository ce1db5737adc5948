#!/usr/bin/env bash
# How promptly the program's window answers, under a virtual X server:
#   bench/window_latency.sh build/bin/quarimond build/bin/window_driver build/bin/oxel-script [FOLDER]
# (window_driver is built by ./test.sh.) Four figures, each beside the bound it
# is expected to hold on a quiet machine (they do not hold on a loaded one, which
# is why they are measured here and not in the window session's tests):
#   - batch mode: seconds from the box's last render line to the program's exit
#     (the render's end wakes the saving step at once: at most 0.3 s);
#   - the File menu opened while a 1,000,000-triangle OBJ file loads (at most 100 ms);
#   - 20 commands (view turns, the console shown or hidden) while the box renders at
#     2560 x 1920 on 8 threads: their 95th percentile (at most 100 ms);
#   - the box at 1280 x 960 on 8 threads in the window against batch mode: processor
#     time of the render (the window's GUI thread left out), their ratio (at most 1.25).
# The machine's load is printed with them. FOLDER keeps the logs (default: a
# temporary folder, removed at the end).
set -euo pipefail
source "$(dirname "$0")/under_xvfb.sh"
under_xvfb WINDOW_LATENCY_INSIDE "$0" "$@"
app=$1 driver=$2 script_tool=$3 out=$4
source "$(dirname "$0")/../tests/Interface/session_lib.sh"
report() {  # report WHAT VALUE BOUND UNIT
  awk -v w="$1" -v v="$2" -v b="$3" -v u="$4" 'BEGIN {
    printf "%-58s %10s %s (bound %s %s: %s)\n", w, v, u, b, u, (v + 0 <= b + 0 && v + 0 >= 0) ? "held" : "over" }'
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Batch mode: each log line stamped with the time it arrived.
(cd "$out/work" && { "$app" "$EXAMPLES/box.qzx" -o box.png </dev/null 2>&1; echo "exit $?"; }) |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$out/batch-box.stamped"
exit_seconds=$(awk '/ Total Ray Tests : / { end = $1 } $2 == "exit" { quit = $1 }
  END { if (end == "" || quit == "") print -1; else printf "%.3f", quit - end }' "$out/batch-box.stamped")
report "render end to exit in batch mode" "$exit_seconds" 0.3 s

# The File menu during a large load.
sheet_obj "$out/work/sheet.obj"
status=0; box_window large.log || status=$?
if [ "$status" -eq 0 ]; then
  open_file "box - $title" "$out/work/sheet.obj"
  "$driver" wait "Opening Scene - $title" 10 || true
  answer=$("$driver" menu "Opening Scene - $title" f || echo -1)
  report "File menu during the 1,000,000-triangle load" "$answer" 100 ms
  "$driver" wait "sheet - $title" 120 || true
  "$driver" close "sheet - $title" 5 || true
fi
box_window_end large.log "$status"

# Commands during a render.
status=0; box_window busy.log || status=$?
if [ "$status" -eq 0 ]; then
  busy_commands
  p95=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[1] < 0 ? -1 : t[int(NR * 0.95 + 0.999)] }')
  echo "commands during the render (ms): ${times[*]}"
  report "95th percentile of 20 commands during a render" "$p95" 100 ms
  "$driver" close "* - box" 5 || true
fi
box_window_end busy.log "$status"

# The render's processor time in the window against batch mode.
box_scene 1280x960 slow.xml
batch_ticks=$(cd "$out/work" && bash -c '"$@" </dev/null >batch-slow.log 2>&1 || exit 1
  read -r -a f </proc/$$/stat; echo $((f[15] + f[16]))' batch "$app" slow.xml -o slow.png)
status=0; box_window render.log || status=$?
if [ "$status" -eq 0 ]; then
  render_through_dialog 1280x960 8
  window_ticks=$(cpu_ticks "/proc/$pid/stat")
  gui_ticks=$(cpu_ticks "/proc/$pid/task/$pid/stat")
  render_ended 600 || true
  gui_ticks=$(($(cpu_ticks "/proc/$pid/task/$pid/stat") - gui_ticks))
  window_ticks=$(($(cpu_ticks "/proc/$pid/stat") - window_ticks - gui_ticks))
  echo "1280 x 960 on 8 threads: window $window_ticks processor ticks (GUI thread $gui_ticks), batch $batch_ticks"
  report "window / batch processor time of one render" \
    "$(awk -v w="$window_ticks" -v b="$batch_ticks" 'BEGIN { printf "%.2f", (b > 0 ? w / b : -1) }')" 1.25 ""
  "$driver" close "box - $title" 5 || true
fi
box_window_end render.log "$status"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failures" -eq 0 ] || echo "$failures steps failed (see the logs in $out)"
