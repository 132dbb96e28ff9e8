#!/usr/bin/env bash
# The README's figures of the stripped install tree (its "Installing" section), measured:
# cmake --install --strip of this tree into a folder of the test's own; each figure of the
# README must be within 10 % of the measured size (MB = 10^6 bytes), so that a change of
# the tree's size shows here rather than in a user's surprise.
#   install_sizes_test.sh <build dir> <README.md> <work folder>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
build_dir=$1
readme=$2
work=$3
. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
cmake --install "$build_dir" --prefix "$work/tree" --strip >/dev/null

# "The stripped 32-bit tree is T MB: R MB the C++ runtime DLLs, D MB `Orvane.dll`,
# P MB `Orvane.pdb`, K MB `kvdump.pdb`" (the sentence may be broken over lines).
sentence=$(tr '\n' ' ' <"$readme" | tr -s ' ' |
  grep -o 'The stripped 32-bit tree is [0-9.]* MB: [0-9.]* MB the C++ runtime DLLs, [0-9.]* MB `Orvane.dll`, [0-9.]* MB `Orvane.pdb`, [0-9.]* MB `kvdump.pdb`' || true)
[ -n "$sentence" ] || { echo "FAIL $readme has no sentence on the stripped tree's sizes"; exit 1; }
read -r doc_tree doc_runtime doc_dll doc_pdb doc_kvpdb <<<"$(grep -o '[0-9.]* MB' <<<"$sentence" |
  cut -d' ' -f1 | tr '\n' ' ')"

bytes() { stat -c %s "$@" | awk '{ s += $1 } END { print s }'; }
tree=$(find "$work/tree" -type f -exec stat -c %s {} + | awk '{ s += $1 } END { print s }')
runtime=$(bytes "$work/tree/bin/libstdc++-6.dll" "$work/tree/bin/libwinpthread-1.dll" \
                "$work/tree"/bin/libgcc_s_*.dll)
dll=$(bytes "$work/tree/bin/Orvane.dll")
pdb=$(bytes "$work/tree/bin/Orvane.pdb")
kvpdb=$(bytes "$work/tree/bin/kvdump.pdb")

failures=0
check() {  # <what> <README's MB> <measured bytes>
  if awk -v d="$2" -v m="$3" 'BEGIN { exit !(d * 1e6 >= m * 0.9 && d * 1e6 <= m * 1.1) }'; then
    echo "PASS $1: README $2 MB, measured $(awk -v m="$3" 'BEGIN { printf "%.3f", m / 1e6 }') MB"
  else
    echo "FAIL $1: README $2 MB, measured $(awk -v m="$3" 'BEGIN { printf "%.3f", m / 1e6 }') MB (more than 10 % apart)"
    failures=$((failures + 1))
  fi
}
check "the stripped tree" "$doc_tree" "$tree"
check "the C++ runtime DLLs" "$doc_runtime" "$runtime"
check "Orvane.dll" "$doc_dll" "$dll"
check "Orvane.pdb" "$doc_pdb" "$pdb"
check "kvdump.pdb" "$doc_kvpdb" "$kvpdb"
[ "$failures" -eq 0 ] || exit 1
own_folder_remove "$work"
