#!/usr/bin/env bash
# Builds the program's default material library with the engine itself:
#   examples/make_library.sh OXEL_LIBRARY FOLDER
# OXEL_LIBRARY is the developer tool build/bin/oxel-library; FOLDER (the program's
# MaterialEditor/Libraries) receives Default/ with the document, previews, names
# and index scenes. The materials and their icons are the tool's own.
set -euo pipefail
tool=$(realpath "$1")
mkdir -p "$2"
exec "$tool" "$(realpath "$2")"
