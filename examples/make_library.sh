#!/usr/bin/env bash
# Builds the program's default material library with the engine itself:
#   examples/make_library.sh OXEL_LIBRARY FOLDER
# OXEL_LIBRARY is the developer tool build/bin/oxel-library; FOLDER (the program's
# MaterialEditor/Libraries) receives Default/ with the document, previews, names
# and index scenes. The materials are the tool's own; their icons are rendered by
# the material preview, as the Material Workshop renders them. The engine's log is
# shown only when the tool fails.
set -euo pipefail
tool=$(realpath "$1")
mkdir -p "$2"
log=$("$tool" "$(realpath "$2")" 2>&1) || { echo "$log"; exit 1; }
