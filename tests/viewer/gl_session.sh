#!/usr/bin/env bash
# Runs the viewer's GL test program under a virtual X server:
#   gl_session.sh VIEWER_GL_TEST OUTPUT_FOLDER [GTEST ARGUMENTS...]
# The frames the program draws stay in OUTPUT_FOLDER as PNG pictures; HOME and TMPDIR
# are the test's scratch folder (scratch.sh runs this script).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 VIEWER_GL_TEST OUTPUT_FOLDER [GTEST ARGUMENTS...]"; exit 2; }
program=$(realpath "$1") out=$2
shift 2
rm -rf "$out" && mkdir -p "$out"
export VIEWER_SHOT_DIR="$(realpath "$out")"
source "$(dirname "$0")/../sanitizers/gl_environment.sh"
exec timeout "$(awk -v f="${OXEL_TIME_FACTOR:-1}" 'BEGIN { print 1200 * f }')" "$(dirname "$0")/../x_server.sh" "$program" "$@"
