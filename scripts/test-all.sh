#!/usr/bin/env bash
# Builds every preset and runs every test: native (g++, ASan+UBSan), the libFuzzer
# regression runs (clang), both releases of the 32-bit Windows build under Wine, and the
# 64-bit build under 64-bit Wine (its side-by-side tests use the 32-bit build too, so
# every build comes before the first test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
presets=(native fuzz windows windows-earlier windows-x64)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
for preset in "${presets[@]}"; do
  echo "== ctest --preset $preset"
  ctest --preset "$preset" || status=1
done
# Static analysis of the product code (clang-tidy, cppcheck): a finding fails the run.
bash scripts/static-analysis.sh build/native build/windows build/windows-earlier \
  build/windows-x64 || status=1
for prefix in build/*/wineprefix*/; do
  [ -d "$prefix" ] || continue
  WINEPREFIX="$PWD/${prefix%/}" wineserver -k >/dev/null 2>&1 || true
done
exit $status
