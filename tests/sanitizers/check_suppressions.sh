#!/usr/bin/env bash
# Every entry of the sanitizer suppression files names a shared library (type:lib.so),
# never a function or file of ours: a report of our own code is never hidden.
#   check_suppressions.sh FOLDER
set -euo pipefail
bad=0 entries=0
for file in "$1"/*.supp; do
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in '' | '#'*) continue ;; esac
    entries=$((entries + 1))
    if ! [[ $line =~ ^(race|race_top|mutex|thread|signal|deadlock|called_from_lib|leak):[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so(\.[0-9]+)*$ ]]; then
      echo "$(basename "$file"): not a library entry: $line"
      bad=$((bad + 1))
    fi
  done <"$file"
done
echo "$entries entries, $bad not naming a library"
[ "$entries" -gt 0 ] && [ "$bad" -eq 0 ]
