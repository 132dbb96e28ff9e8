#!/usr/bin/env bash
# A Wine prefix of wine-run.sh's own that lost files of Wine's (as a full disk was seen to
# take user32, shell32 and ucrtbase) says so and is made again, and the program runs: a
# key file gone from the prefix (64-bit and 32-bit side), a file gone that only the start
# shows missing, and a key file gone from the template as well. In a prefix of the test's
# own, beside a template of its own that starts as a linked copy of the tree's.
#   wineprefix_repair_test.sh <tree's wine-run.sh> <tree's prefix> <work folder>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
wine_run=$1
tree_prefix=$2
. "$(dirname "$0")/../../scripts/ownfolder.sh"
work=$(realpath -m -- "$3")
if [ -e "$work/prefix" ]; then WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true; fi
own_folder_fresh "$work"
prefix=$work/prefix
template=$work/wineprefix-template-win64

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The tree's template exists once a program has run in the tree's prefix.
"$wine_run" cmd /c exit
cp -al "$(dirname "$tree_prefix")/wineprefix-template-win64" "$template"

run() {  # <what> <expected message or -> <wine-run.sh arguments...>
  local code=0 start=$SECONDS
  "$wine_run" --prefix "$prefix" "${@:3}" >"$work/out.txt" 2>"$work/err.txt" || code=$?
  if [ "$code" = 0 ] && [ "$(tr -d '\r' <"$work/out.txt")" = ran ] &&
     { [ "$2" = - ] && [ ! -s "$work/err.txt" ] || grep -qF -- "$2" "$work/err.txt"; }; then
    pass "$1 ($((SECONDS - start)) s)"
    [ "$2" = - ] || sed 's/^/     /' "$work/err.txt"
  else
    fail "$1: exit $code; standard output: $(cat "$work/out.txt"); standard error: $(cat "$work/err.txt")"
  fi
}
stop() { WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; WINEPREFIX=$prefix wineserver -w || true; }
said() { echo "wine-run.sh: the Wine prefix $1 no longer starts programs ($2"; }
made_again() { echo "wine-run.sh: the Wine prefix $1 no longer starts programs ($2); it is made again"; }
sys=drive_c/windows/system32
wow=drive_c/windows/syswow64

run "a new prefix from the template" - cmd /c echo ran
# (Each file removed is a hard link: the template keeps its own.)
rm "$prefix/$sys/user32.dll" "$prefix/$wow/shell32.dll"
run "user32 (64-bit) and shell32 (32-bit) gone from the prefix" \
  "$(made_again "$prefix" "missing: $sys/user32.dll $wow/shell32.dll")" cmd /c echo ran
run "the 32-bit side of the prefix made again runs too" - --32 cmd /c echo ran
rm "$prefix/$sys/cmd.exe"
stop
run "cmd.exe gone from the prefix: the start fails" \
  "$(said "$prefix" "cmd /c exit: exit code 1")" cmd /c echo ran
rm "$template/$wow/ucrtbase.dll" "$prefix/$sys/ucrtbase.dll"
run "ucrtbase gone from the prefix and (32-bit) from the template: both made again" \
  "$(made_again "$template" "missing: $wow/ucrtbase.dll")" cmd /c echo ran
if [ -s "$template/$wow/ucrtbase.dll" ] && [ -s "$prefix/$sys/ucrtbase.dll" ] &&
   [ "$(stat -c %i "$template/$wow/ucrtbase.dll")" = "$(stat -c %i "$prefix/$wow/ucrtbase.dll")" ]; then
  pass "the template made again, and the prefix copied from it"
else
  fail "the template or the prefix lacks ucrtbase.dll, or the prefix is not linked to the new template"
fi

stop
[ "$failures" -eq 0 ] || { echo "== $failures failed (files in $work)"; exit 1; }
own_folder_remove "$work"
echo "== all passed"
