#!/usr/bin/env bash
# Builds every preset and runs every test: native (g++, ASan+UBSan), the libFuzzer
# regression runs (clang), and both releases of the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
for preset in native fuzz windows windows-earlier; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
for preset in native fuzz windows windows-earlier; do
  echo "== ctest --preset $preset"
  ctest --preset "$preset" || status=1
done
# Static analysis of the product code (clang-tidy, cppcheck): a finding fails the run.
bash scripts/static-analysis.sh build/native build/windows build/windows-earlier || status=1
for tree in windows windows-earlier; do
  WINEPREFIX="$PWD/build/$tree/wineprefix" wineserver -k >/dev/null 2>&1 || true
done
exit $status
