#!/usr/bin/env bash
# A script that sources scripts/errtrap.sh and stops at a failed command (set -e) says on
# the standard error which command, where, and with its exit code kept; a failure that
# the script handles (a condition, ||, !) says nothing. Each row: a script's body, its
# exit code, and the message (or nothing), separated by ~.
#   errtrap_test.sh <source dir> <work folder>
. "$(dirname "$0")/start.sh" "$1" "$2"
n=0
while IFS='~' read -r body code message; do
  n=$((n + 1))
  printf 'set -euo pipefail\n. %q\n%b\n' "$source_dir/scripts/errtrap.sh" "$body" >"$work/case$n.sh"
  rc=0
  bash "$work/case$n.sh" >"$work/out$n.txt" 2>"$work/err$n.txt" || rc=$?
  if [ "$rc" = "$code" ] && { [ -z "$message" ] && [ ! -s "$work/err$n.txt" ] ||
                              [ "$(cat "$work/err$n.txt")" = "$message" ]; }; then
    echo "PASS case $n: exit $rc${message:+, \"$message\"}"
  else
    echo "FAIL case $n: exit $rc (expected $code), standard error: $(cat "$work/err$n.txt")"
    echo "     expected: ${message:-nothing}"
    failures=$((failures + 1))
  fi
done <<EOF
f() { grep -q x /dev/null; }\nf\necho not here~1~case1.sh: stopped: 'grep -q x /dev/null' failed with exit code 1 at case1.sh:3, in f (called at line 4)
x=\$(exit 3)~3~case2.sh: stopped: 'x=\$(exit 3)' failed with exit code 3 at case2.sh:3
f() { return 4; }\nif f; then :; fi\nf || true\n! f\necho \$(f)~0~
g() { false | cat; }\nh() { g; }\nh~1~case4.sh: stopped: 'cat' failed with exit code 1 (the pipeline's commands: 1 0) at case4.sh:3, in g (called at line 4), in h (called at line 5)
EOF

[ "$failures" -eq 0 ] || { echo "== $failures failed"; exit 1; }
own_folder_remove "$work"
echo "== all passed"
