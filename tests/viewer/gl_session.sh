#!/usr/bin/env bash
# Runs the viewer's GL test program under a virtual X server with a fresh HOME:
#   gl_session.sh VIEWER_GL_TEST OUTPUT_FOLDER [GTEST ARGUMENTS...]
# The frames the program draws stay in OUTPUT_FOLDER as PNG pictures.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 VIEWER_GL_TEST OUTPUT_FOLDER [GTEST ARGUMENTS...]"; exit 2; }
program=$(realpath "$1") out=$2
shift 2
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp"
out=$(realpath "$out")
# The X server's report too is in the session's own folder: nothing outside can take it away.
export HOME="$out/home" VIEWER_SHOT_DIR="$out" TMPDIR="$out/tmp"
source "$(dirname "$0")/../sanitizers/gl_environment.sh"
exec timeout "$(awk -v f="${OXEL_TIME_FACTOR:-1}" 'BEGIN { print 1200 * f }')" "$(dirname "$0")/../x_server.sh" "$program" "$@"
