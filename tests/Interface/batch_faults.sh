#!/usr/bin/env bash
# Batch mode against bad pictures and faults:
#   batch_faults.sh QUARIMOND FAULTING_LIBRARY OUTPUT_FOLDER [SANITIZERS]
# 1. The image fuzzer's saved inputs (files that made the image library spin, take
#    gigabytes or crash; a first byte chose the extension) as the textured example's
#    bitmap: each gives one "Error: " line naming the file, the render goes on
#    without it and writes its picture, and the run ends with status 0, within
#    limits of processor time and (without sanitizers) address space that a runaway
#    would pass. The seconds and peak memory of each run are printed.
# 2. The image library's decoding made to misbehave in the reader process (a stand-in
#    for FreeImage_LoadFromHandle that the reader inherits): reading from address 0,
#    never returning, taking memory without end. Each refuses the brick bitmap with
#    one "Error: " line that says why, the render goes on and exits with status 0;
#    the memory taken stays within the reader's limit (printed; checked without
#    sanitizers).
# 3. A fault on the loading thread (a stand-in for libzip's zip_open, called there to
#    open the ".qzx" scene) and one in the saving step (FreeImage_SaveToHandle): exit status 5
#    and the crash message in the log, with no picture written.
set -euo pipefail
if [ -z "${BATCH_FAULTS_INSIDE:-}" ]; then
  [ $# -ge 3 ] || { echo "usage: $0 QUARIMOND FAULTING_LIBRARY OUTPUT_FOLDER [SANITIZERS]"; exit 2; }
  # HOME is the test's scratch folder (scratch.sh runs this script).
  rm -rf "$3" && mkdir -p "$3"
  export BATCH_FAULTS_INSIDE=1
  exec timeout "$(awk -v f="${OXEL_TIME_FACTOR:-1}" 'BEGIN { print 280 * f }')" \
    "$(dirname "$0")/../x_server.sh" "$0" "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" "${4:-}"
fi
source "$(dirname "$0")/../sanitizers/gl_environment.sh"
app=$1 faulting=$2 out=$3 sanitizers=$4
here=$(cd "$(dirname "$0")" && pwd)
examples="$here/../../examples"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

work="$out/work"
mkdir -p "$work/textures"
# The program renders at the normal priority (HOME is the test's own): beside a busy
# machine a render that yields to everything else would take minutes.
mkdir -p "$HOME/.foxrc/Quarimond Rendering System"
printf '[Settings]\nRender Priority=0\n' >"$HOME/.foxrc/Quarimond Rendering System/Dev OVE"
unzip -p "$examples/textured.qzx" >"$work/textured.xml"
sed -i 's#Value="320x240"#Value="32x24"#' "$work/textured.xml"

# 1. Bad pictures.
limits="ulimit -t $((120 * ${OXEL_TIME_FACTOR:-1}))"
[ -n "$sanitizers" ] || limits="$limits; ulimit -v 4194304"
for saved in "$here/../fuzz/crashes/image"/*; do
  name=$(basename "$saved")
  bitmap="$name.${name%%-*}"
  tail -c +2 "$saved" >"$work/textures/$bitmap"
  sed "s#textures/bricks.bmp#textures/$bitmap#g" "$work/textured.xml" >"$work/scene-$name.xml"
  rc=0
  (cd "$work" && eval "$limits" && exec /usr/bin/time -f "%e %M" -o "$out/time-$name.txt" "$app" \
    "scene-$name.xml" -o "out-$name.png" </dev/null >"$out/batch-$name.log" 2>&1) || rc=$?
  read -r seconds kb <"$out/time-$name.txt" || true
  echo "$name: exit $rc, ${seconds:-?} s, $(awk -v k="${kb:-0}" 'BEGIN { printf "%.1f", k / 1024 }') MB at the peak"
  [ "$rc" -eq 0 ] || fail "$name ended with $rc"
  [ "$(grep -c '^Error: ' "$out/batch-$name.log")" -eq 1 ] || fail "$name: not one Error line"
  grep -q "^Error: Free Image Support: can not read \"$work/textures/$bitmap\": " "$out/batch-$name.log" ||
    fail "$name: the Error line does not name the file"
  [ "$(identify -format %wx%h "$work/out-$name.png" 2>/dev/null)" = 32x24 ] || fail "$name: no picture written"
done

# runs_faulting LOG FUNCTION HOW ARGUMENTS...: the program in work/ with the stand-in.
runs_faulting() {
  local log=$1 function=$2 how=$3
  shift 3
  (cd "$work" && export LD_PRELOAD="$faulting" OXEL_FAULT_IN="$function" OXEL_FAULT="$how" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" &&
    exec /usr/bin/time -f "%e %M" -o "$out/time-$log.txt" "$app" "$@" </dev/null >"$out/$log.log" 2>&1)
}

# 2. The library misbehaving in the reader.
cp "$examples/textures/bricks.bmp" "$work/textures/bricks.bmp"
for case in "nowhere|the image library failed on it" "spin|the image library took too long on it" \
  "hoard|the image library failed on it"; do
  how=${case%%|*} why=${case#*|}
  rc=0
  runs_faulting "reader-$how" FreeImage_LoadFromHandle "$how" textured.xml -o "reader-$how.png" || rc=$?
  read -r seconds kb <"$out/time-reader-$how.txt" || true
  mb=$(awk -v k="${kb:-0}" 'BEGIN { printf "%d", k / 1024 }')
  echo "the reader made to $how: exit $rc, ${seconds:-?} s, $mb MB at the peak"
  [ "$rc" -eq 0 ] || fail "the reader made to $how: the program ended with $rc"
  [ "$(grep -c '^Error: ' "$out/reader-$how.log")" -eq 1 ] || fail "the reader made to $how: not one Error line"
  grep -q "^Error: Free Image Support: can not read \"$work/textures/bricks.bmp\": $why" "$out/reader-$how.log" ||
    fail "the reader made to $how: no line that says \"$why\""
  [ "$(identify -format %wx%h "$work/reader-$how.png" 2>/dev/null)" = 32x24 ] || fail "$how: no picture written"
  # The reader may take 256 MB and 32 bytes a pixel of the 128 x 128 bitmap.
  [ -n "$sanitizers" ] || [ "$mb" -lt 400 ] || fail "the reader made to $how took $mb MB"
done

# 3. Faults: the loading thread, the saving step.
cp "$examples/textured.qzx" "$work/textured.qzx"
for fault in zip_open FreeImage_SaveToHandle; do
  rc=0
  runs_faulting "batch-fault-$fault" "$fault" nowhere textured.qzx -o "fault-$fault.png" || rc=$?
  echo "a fault in $fault: exit $rc"
  [ "$rc" -eq 5 ] || fail "a fault in $fault ended with $rc"
  grep -qx "Error: Quarimond has just crashed :(" "$out/batch-fault-$fault.log" || fail "$fault: no crash line"
  grep -qx "Your latest changes could not be saved." "$out/batch-fault-$fault.log" || fail "$fault: no crash text"
  [ ! -e "$work/fault-$fault.png" ] || fail "$fault: a picture was written"
done
grep -q "^Opening file " "$out/batch-fault-zip_open.log" || fail "zip_open: the load did not start"
grep -q "^Total Ray Tests" "$out/batch-fault-FreeImage_SaveToHandle.log" || fail "FreeImage_SaveToHandle: the render did not end"

if [ "$failures" -eq 0 ]; then echo "batch faults: all passed"; else echo "batch faults: $failures failed"; exit 1; fi
