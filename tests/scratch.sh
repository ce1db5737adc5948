#!/usr/bin/env bash
# How CTest runs every test (and lists the tests of a test program):
#   scratch.sh ROOT PROGRAM ARGUMENTS...
# The test gets a new folder of its own under ROOT (in the build folder): its working
# folder, its TMPDIR (and gtest's TEST_TMPDIR, which ::testing::TempDir() reads) and
# its HOME. Whatever the test writes without naming a folder lands there, and two
# tests, or two suites on one machine, never share a name. The folder is removed when
# the test passes and kept, for a look, when it fails.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 ROOT PROGRAM [ARGUMENTS...]" >&2; exit 2; }
root=$1
shift
# The folder is named after the test where CTest's command names it.
name=$(basename "$1")
for a in "$@"; do
  case $a in --gtest_filter=*) name=${a#--gtest_filter=} ;; esac
done
mkdir -p "$root" || exit 2
folder=$(mktemp -d "$root/${name//[^A-Za-z0-9._-]/_}.XXXXXX") || exit 2
mkdir -p "$folder/home"
export TMPDIR="$folder" TEST_TMPDIR="$folder" HOME="$folder/home"
status=0
(cd "$folder" && exec "$@") || status=$?
[ "$status" -ne 0 ] || rm -rf "$folder"
exit "$status"
