#!/usr/bin/env bash
# Installs what is missing, builds an optimised build in build/ and runs the program.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh"
exec "$root/build/bin/quarimond" "$@"
