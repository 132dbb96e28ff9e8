#!/usr/bin/env bash
# Orvane.dll's export table is the GNU build's, name for name and ordinal for ordinal: the
# list kept in module/exports/ (written from the g++/ld build), not another build of ours.
# g++-built hosts import by name, but a .def or a host that imports by ordinal must keep
# working with the clang-built library too.
#   exports_test.sh <llvm-readobj> <Orvane.dll> <expected list>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
readobj=$1
dll=$2
expected=$3
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$readobj" --coff-exports "$dll" |
  awk '/Ordinal:/ { ordinal = $2 } /Name:/ { print ordinal, $2 }' >"$actual"
if diff <(grep -v '^#' "$expected") "$actual" >/dev/null; then
  echo "PASS $(wc -l <"$actual") exports, the names and ordinals of $(basename "$expected")"
  exit 0
fi
echo "FAIL the export table differs from $expected (< expected, > $dll):"
diff <(grep -v '^#' "$expected") "$actual" || true
exit 1
