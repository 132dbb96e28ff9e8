#!/usr/bin/env bash
# packaging/make-msi.py as the README shows it: run by itself (its first line names
# /usr/bin/python3) or by a python3 without pefile (it runs itself again with Debian's),
# it puts the package into the tree (TREE/packages) and stages in TREE/packaging, never in
# the current folder; with no interpreter that has pefile it says which and how to get
# it. --dry-run shows the places without packaging.
#
#   make_msi_usage_test.sh <source dir> <build tree> <work dir> <version> <x86|x64>
set -euo pipefail
source_dir=$1
tree=$(realpath "$2")
work=$3
. "$source_dir/scripts/ownfolder.sh"
own_folder_fresh "$work"
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

version=$4
arch=$5
expected="package: $tree/packages/Orvane-$version-$arch.msi
work:    $tree/packaging"
# A python3 that cannot import pefile (no site packages).
printf '#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n' >"$work/python-without-pefile"
chmod +x "$work/python-without-pefile"
mkdir "$work/cwd"

run() {  # <what> <expected exit> <expected stdout> <expected text in stderr> <command...>
  local code=0
  (cd "$work/cwd" && "${@:5}") >"$work/out" 2>"$work/err" || code=$?
  if [ "$code" = "$2" ] && [ "$(cat "$work/out")" = "$3" ] &&
     { [ -z "$4" ] || grep -qF -e "$4" "$work/err"; } &&
     [ -z "$(ls -A "$work/cwd")" ]; then
    pass "$1 (exit $code${4:+, \"$(grep -F -e "$4" "$work/err" | head -1 | cut -c1-90)\"})"
  else
    fail "$1: exit $code (expected $2), nothing in the current folder expected:"
    cat "$work/out" "$work/err"
    ls -A "$work/cwd"
  fi
}
run "packaging/make-msi.py --dry-run TREE: the package in TREE/packages" 0 "$expected" "" \
  "$source_dir/packaging/make-msi.py" --dry-run "$tree"
run "python3 without pefile: runs again with /usr/bin/python3" 0 "$expected" \
  "cannot import pefile: running /usr/bin/python3" \
  "$work/python-without-pefile" "$source_dir/packaging/make-msi.py" --dry-run "$tree"
run "no interpreter with pefile: refused with how to get it" 1 "" \
  "install python3-pefile" env ORVANE_PACKAGING_PYTHON="$work/python-without-pefile" \
  "$work/python-without-pefile" "$source_dir/packaging/make-msi.py" --dry-run "$tree"
run "--out-dir DIR names the folder" 0 "package: $work/out-dir/Orvane-$version-$arch.msi
work:    $tree/packaging" "" "$source_dir/packaging/make-msi.py" --dry-run "$tree" \
  --out-dir "$work/out-dir"

if [ "$failures" -eq 0 ]; then echo "== all checks passed"; own_folder_remove "$work"; exit 0; fi
echo "== $failures checks failed"
exit 1
