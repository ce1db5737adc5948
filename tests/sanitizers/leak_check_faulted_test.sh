#!/usr/bin/env bash
# The window session forgives a program's exit status 1 only where the leak checker's
# own tracer faulted: never where a checker reported something, nor a plain exit 1.
set -u
out=$PWD
source "$(dirname "$0")/../Interface/session_lib.sh"
tracer='Tracer caught signal 11: addr=0x1988 pc=0x7fb472ee80f0 sp=0x7fb446594d10
==28840==LeakSanitizer has encountered a fatal error.
==28840==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==28840==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)'
bad=0
check() {  # check WANT NAME TEXT
  printf '%s\n' "$3" >"$out/case.log"
  local got=1; leak_check_faulted "$out/case.log" && got=0
  [ "$got" -eq "$1" ] || { echo "FAILED: $2 (answered $got)"; bad=1; }
}
check 0 "the tracer's fault after a clean render" "Render finished in 0.4s
$tracer"
check 1 "a leak report before the tracer's fault" "==1==ERROR: LeakSanitizer: detected memory leaks
Direct leak of 8 byte(s)
$tracer"
check 1 "an address fault before it" "==1==ERROR: AddressSanitizer: heap-use-after-free
$tracer"
check 1 "an undefined-behaviour report before it" "a.cpp:3:5: runtime error: signed integer overflow
$tracer"
check 1 "the fatal line without the tracer's" "==2==LeakSanitizer has encountered a fatal error."
check 1 "a plain failure" "Error: the scene could not be read"
check 1 "the tracer's fault with the program's lines after it" "$tracer
Render finished in 0.4s
more
lines
and more"
# And wait_for turns only that end into 0.
(printf '%s\n' "$tracer" >"$out/tracer.log"; exit 1) & p=$!
rc=0; wait_for "$p" 10 "$out/tracer.log" >/dev/null || rc=$?
[ "$rc" -eq 0 ] || { echo "FAILED: wait_for kept $rc for the tracer's fault"; bad=1; }
(printf 'Error: no\n' >"$out/plain.log"; exit 1) & p=$!
rc=0; wait_for "$p" 10 "$out/plain.log" || rc=$?
[ "$rc" -eq 1 ] || { echo "FAILED: wait_for answered $rc for a plain failure"; bad=1; }
(exit 1) & p=$!
rc=0; wait_for "$p" 10 || rc=$?
[ "$rc" -eq 1 ] || { echo "FAILED: wait_for answered $rc without a log"; bad=1; }
exit $bad
