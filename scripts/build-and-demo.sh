#!/usr/bin/env bash
# Builds everything (native core, Orvane.dll and its tools) and runs the host demo
# under Wine in the build tree's private prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo
echo "== host demo (Orvane.dll under Wine)"
bin=build/windows/bin
scripts/wine-run.sh --prefix "$PWD/build/windows/wineprefix" "$bin/host_demo.exe"
