# Shell functions that build scenes with the engine itself, sourced by the scripts
# that make the example and test scenes. The caller sets:
#   tool  the developer tool build/bin/oxel-script (an absolute path)
#   work  a scratch folder for the parts
#   out   the folder the finished scenes go to ("." keeps the path that the XML
#         modeller writes into the file's first line relative)
#
# Script paths name objects by their names and the first match wins, and every new
# model is called "Default Model": so each model is made by a script of its own, in
# a scene of its own, saved as a part; a scene's script then loads the first part,
# merges the others in (models added) and adds lights, camera and render settings
# before the XML modeller saves it.

M='./Scenes/Default Scene/Models/Default Model/'
W="${M}Whitted Material/"
S='./Scenes/Default Scene/'

# Runs a script; any "Failed" line of the engine fails the build.
run() {
  local log
  log=$("$tool" "$1" 2>&1) || { echo "$log"; echo "$(basename "$0"): $1 failed" >&2; exit 1; }
  if grep -q "^Failed" <<<"$log"; then
    grep "^Failed" <<<"$log" >&2
    echo "$(basename "$0"): $1 failed" >&2
    exit 1
  fi
}

# part NAME SURFACE FRAME [MODEL], then the model's own lines on standard input.
# MODEL is the name the model shows in the scene tree (scripts cannot name an
# object: the saved part is given it); without one it is "Default Model".
part() {
  {
    echo 'message "./Scenes/Add Default Scene"'
    echo 'message "./Scenes/Default Scene/Models/Add Default Model"'
    echo "message \"${M}Null Surface/Set $2\""
    echo "set \"${M}Frame\" Transform \"$3\""
    cat
    echo "message \"Save $work/$1.xml\""
  } >"$work/$1.qst"
  run "$work/$1.qst"
  if [ -n "${4:-}" ]; then
    local model='Label="Default Model" Name="" Type="Model"'
    grep -q "$model" "$work/$1.xml" || { echo "$(basename "$0"): part $1 has no model to name" >&2; exit 1; }
    sed -i "0,/$model/s//Label=\"Default Model\" Name=\"$4\" Type=\"Model\"/" "$work/$1.xml"
  fi
}

# The lines of a Whitted material with the channels given as NAME "r g b" pairs.
whitted() {
  echo "message \"${M}Null Material/Set Whitted Material\""
  while [ $# -gt 1 ]; do
    echo "message \"${W}$1/Set Constant Texture\""
    echo "set \"${W}$1/Constant Texture/Color\" RGB \"$2\""
    shift 2
  done
}

# scene FILE PART... : the first part loaded, the others merged in as added models,
# then the scene's own lines from standard input, then saved as FILE in $out (".qzx"
# zipped, ".xml" plain).
scene() {
  local file=$1 first=$2 name
  name=$(basename "$file")
  name=${name%.*}
  shift 2
  {
    echo "message \"Load $work/$first.xml\""
    for p in "$@"; do echo "message \"Merge $work/$p.xml 2 2 2 0 0\""; done
    cat
    echo "message \"Save $out/$file\""
  } >"$work/scene-$name.qst"
  run "$work/scene-$name.qst"
}
