#!/usr/bin/env bash
# Runs a command under a virtual X server of its own and ends the server after it:
#   x_server.sh PROGRAM ARGUMENTS...
# The server takes the first free display number itself and reports it once it
# accepts connections (-displayfd). xvfb-run -a instead chooses a number by looking
# for a free lock file and starts the server after: two tests starting side by side
# can choose the same number, and one of them then finds no display to open.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGUMENTS...]"; exit 2; }
report=$(mktemp "${TMPDIR:-/tmp}/x_server.XXXXXX")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$report" >/dev/null 2>&1 &
server=$!
finish() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$report"
}
trap finish EXIT
# The number is written, newline last, once the server is ready.
until [ -s "$report" ] && [ -z "$(tail -c1 "$report")" ]; do
  kill -0 "$server" 2>/dev/null || { echo "x_server.sh: the X server did not start"; exit 1; }
  sleep 0.02
done
export DISPLAY=":$(tr -dc '0-9' <"$report")"
status=0
"$@" || status=$?
exit "$status"
