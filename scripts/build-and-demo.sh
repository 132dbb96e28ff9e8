#!/usr/bin/env bash
# Builds everything (native core and tools, Orvane.dll in both bitnesses, its tools and
# the demo) and plays a CAD host's session under Wine in the build tree's private prefix;
# then shows the drawing that session saved with kvdump, and lets the 64-bit build save
# the same drawing in a 64-bit host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for preset in native windows windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

bin=build/windows/bin
demo=build/windows/demo
mkdir -p "$demo"
echo
echo "== host demo: Orvane.dll in a CAD host's session (under Wine)"
echo
(cd "$demo" && ../../../scripts/wine-run.sh --prefix "$PWD/../wineprefix" \
   "../bin/host_demo.exe" ground-floor.kvd)

echo
echo "== the saved drawing, read back by kvdump (layout: entity count, then per entity"
echo "   kind, colour, layer, two points; then the external reference)"
echo
build/native/bin/kvdump "l 3(s i s d d d d) s" "$demo/ground-floor.kvd"

echo
echo "== the same session in a 64-bit host: the 64-bit Orvane.dll under 64-bit Wine"
echo
demo64=build/windows-x64/demo
mkdir -p "$demo64"
(cd "$demo64" && ../wine-run.sh --prefix "$PWD/../wineprefix" \
   "../bin/host_demo.exe" ground-floor.kvd)
echo
if cmp -s "$demo/ground-floor.kvd" "$demo64/ground-floor.kvd"; then
  echo "the drawings saved by the 32-bit and the 64-bit library are byte-identical" \
       "($(stat -c %s "$demo64/ground-floor.kvd") bytes)"
else
  echo "the drawings saved by the 32-bit and the 64-bit library differ:"
  cmp "$demo/ground-floor.kvd" "$demo64/ground-floor.kvd" || true
  exit 1
fi
