#!/usr/bin/env bash
# Builds everything (native core and tools, Orvane.dll, its tools and the demo) and
# plays a CAD host's session under Wine in the build tree's private prefix; then shows
# the drawing that session saved with kvdump.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for preset in native windows; do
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
