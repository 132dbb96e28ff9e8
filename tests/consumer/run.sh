#!/usr/bin/env bash
# Installs a Windows build tree into a package folder, builds the consumer project
# against that package and runs it under Wine.
#   run.sh <wine-run.sh> <source-dir> <build-dir> <toolchain-file>
#     the tree's own bitness, with the tree's toolchain, from an install folder named as
#     the x86 package's on 64-bit Windows (spaces and parentheses)
#   run.sh --guide <source-dir> <64-bit build-dir> <32-bit build-dir>
#     the commands of docs/guide.md's "Getting the library" as they stand there (both
#     bitnesses, MinGW g++ toolchain files, regsvr32, the programs under Wine), with the
#     trees' folders put in for build/windows and build/windows-x64, a Wine prefix and
#     build folders of this test's own for the tree's prefix and build/consumer-*
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
. "$(dirname "$0")/../../scripts/ownfolder.sh"

if [ "${1:-}" != --guide ]; then
  wine_run=$1
  source_dir=$2
  build_dir=$3
  toolchain=$4
  work=$build_dir/consumer
  own_folder_fresh "$work"
  package="$work/Program Files (x86)/Orvane"
  cmake --install "$build_dir" --prefix "$package" >/dev/null
  cmake -S "$source_dir/tests/consumer" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$package" >/dev/null
  cmake --build "$work/build"
  "$wine_run" --prefix "$build_dir/wineprefix" "$work/build/consumer.exe" --no-com-class
  own_folder_remove "$work"
  exit 0
fi

source_dir=$(cd "$2" && pwd)
tree64=$(cd "$3" && pwd)
tree32=$(cd "$4" && pwd)
guide=$source_dir/docs/guide.md
work=$tree64/consumer-guide
prefix=$tree64/wineprefix-consumer
own_folder_fresh "$work"
own_folder_remove "$prefix"

commands=$(sed -n '/^<!-- consumer commands: run by tests\/consumer\/run.sh -->$/,/^<!-- end of consumer commands -->$/p' \
             "$guide" | grep '^    ' | sed 's/^    //')
[ "$(grep -c . <<<"$commands")" -ge 12 ] ||
  { echo "FAIL $guide: the consumer commands are missing"; echo "$commands"; exit 1; }
# The tree's wine-run.sh and prefix become this test's own, beside the tree's template.
printf '#!/bin/sh\nexec bash %q --arch win64 --prefix %q "$@"\n' \
  "$source_dir/scripts/wine-run.sh" "$prefix" >"$work/wine-run.sh"
chmod +x "$work/wine-run.sh"
# (Each documented path becomes a token first, so that no replacement meets another's text.)
script=$(sed -e 's|build/windows-x64/wine-run.sh|@WINE_RUN@|g' \
             -e 's|\$PWD/build/windows-x64/wineprefix/|@PREFIX@/|g' \
             -e 's|build/windows-x64|@TREE64@|g' \
             -e 's|build/windows |@TREE32@ |g' \
             -e 's|build/consumer-|@WORK@/consumer-|g' <<<"$commands" |
         sed -e "s|@WINE_RUN@|'$work/wine-run.sh'|g" -e "s|@PREFIX@|'$prefix'|g" \
             -e "s|@TREE64@|'$tree64'|g" -e "s|@TREE32@|'$tree32'|g" -e "s|@WORK@|'$work'|g")
echo "$script"
cd "$source_dir"
output=$(bash -euo pipefail -c "$script" 2>&1) || {
  echo "$output"; echo "FAIL the guide's consumer commands failed"; exit 1; }
echo "$output"
passes=$(grep -c '^consumer: all passed' <<<"$output" || true)
[ "$passes" = 2 ] || { echo "FAIL expected two consumers to pass, $passes did"; exit 1; }
classes=$(grep -c '^PASS CoCreateInstance by class' <<<"$output" || true)
[ "$classes" = 2 ] || { echo "FAIL expected CoCreateInstance to serve both consumers"; exit 1; }
echo "PASS the guide's consumer commands, both bitnesses"

# The guide's JScript example, under the 32-bit and the 64-bit cscript of the same prefix
# (both bitnesses are registered now): Detach's LONG_PTR is VT_I8 under the 64-bit one.
sed -n '/^<!-- JScript example: run by tests\/consumer\/run.sh -->$/,/^```$/p' "$guide" |
  sed '1,/^```js$/d;$d' >"$work/save.js"
grep -q 'ActiveXObject("Orvane.KvIStreamFiler")' "$work/save.js" ||
  { echo "FAIL $guide: no JScript example"; exit 1; }
for bits in 32 64; do
  js=$("$work/wine-run.sh" --$bits cscript //nologo "Z:${work//\//\\}\\save.js" 2>&1 | tr -d '\r') || true
  if [ "$js" = $'Detach: 0\nLoadString: []' ]; then
    echo "PASS the guide's JScript example under $bits-bit cscript"
  else
    echo "FAIL the guide's JScript example under $bits-bit cscript printed:"; echo "$js"; exit 1
  fi
done
own_folder_remove "$work"
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
own_folder_remove "$prefix"
