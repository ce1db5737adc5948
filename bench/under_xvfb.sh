# Sourced by the window benchmarks: under_xvfb FLAG SCRIPT QUARIMOND WINDOW_DRIVER
# OXEL_SCRIPT [FOLDER] runs SCRIPT again under a virtual X server, with HOME and a
# work folder in FOLDER (default: a temporary folder, removed at the end), and exits
# with its status; inside that run (FLAG set) it returns at once.
under_xvfb() {
  local flag=$1 script=$2
  shift 2
  [ -z "${!flag:-}" ] || return 0
  [ $# -ge 3 ] || { echo "usage: $script QUARIMOND WINDOW_DRIVER OXEL_SCRIPT [FOLDER]"; exit 2; }
  local folder=${4:-}
  if [ -z "$folder" ]; then
    folder=$(mktemp -d)
    # shellcheck disable=SC2064  # the folder's name now, not at exit
    trap "rm -rf '$folder'" EXIT
  fi
  mkdir -p "$folder/home" "$folder/work"
  export "$flag"=1 HOME
  HOME="$(realpath "$folder")/home"
  export EXAMPLES
  EXAMPLES="$(cd "$(dirname "$script")/../examples" && pwd)"
  local status=0
  xvfb-run -a -s "-screen 0 1280x1024x24" "$script" "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" \
    "$(realpath "$folder")" || status=$?
  exit "$status"
}
