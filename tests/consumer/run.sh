#!/usr/bin/env bash
# Installs a Windows build tree into a package folder, builds the consumer project
# against that package with the same toolchain, and runs it under Wine.
#   run.sh <wine-run.sh> <source-dir> <build-dir> <toolchain-file>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
wine_run=$1
source_dir=$2
build_dir=$3
toolchain=$4
work=$build_dir/consumer
. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
cmake --install "$build_dir" --prefix "$work/package" >/dev/null
cmake -S "$source_dir/tests/consumer" -B "$work/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/package" >/dev/null
cmake --build "$work/build"
"$wine_run" --prefix "$build_dir/wineprefix" "$work/build/consumer.exe"
