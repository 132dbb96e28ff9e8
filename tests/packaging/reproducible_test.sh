#!/usr/bin/env bash
# Two builds of the same sources in two different folders give byte-identical Orvane.dll
# and Orvane.pdb files (the DLL names the PDB by its GUID, so the two go together). The second build also reads the sources through another path
# (a symbolic link), so neither the source nor the build folder may leave a trace.
#   reproducible_test.sh <source-dir> <toolchain-file> <build-type> <work-dir>
# Builds the Orvane target only, without the tests. The work folder is removed when the
# files are equal and kept for inspection when they are not.
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
source_dir=$(cd "$1" && pwd)
toolchain=$2
build_type=$3
work=$4

. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
mkdir -p "$work/second/deeper"
ln -s "$source_dir" "$work/second/sources"
first=$work/first
second=$work/second/deeper/build-of-the-same-commit

build() {
  local sources=$1 tree=$2
  cmake -S "$sources" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE="$build_type" -DORVANE_TESTS=OFF >"$tree.configure.log" 2>&1 ||
    { cat "$tree.configure.log"; exit 1; }
  cmake --build "$tree" --target Orvane >"$tree.build.log" 2>&1 ||
    { cat "$tree.build.log"; exit 1; }
}

start=$SECONDS
build "$source_dir" "$first"
build "$work/second/sources" "$second"
echo "two builds of Orvane in $((SECONDS - start)) s"

status=0
for name in Orvane.dll Orvane.pdb; do
  a=$first/bin/$name
  b=$second/bin/$name
  if cmp -s "$a" "$b"; then
    echo "PASS $name: $(stat -c %s "$a") bytes, identical ($(sha256sum "$a" | cut -c1-16))"
  else
    echo "FAIL $name differs in $(cmp -l "$a" "$b" | wc -l) bytes; the first ones:"
    cmp -l "$a" "$b" | head -10 || true
    status=1
  fi
done
if [ $status -eq 0 ]; then own_folder_remove "$work"; fi
exit $status
