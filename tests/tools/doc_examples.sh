#!/usr/bin/env bash
# The kvdump examples of docs/kvdump.md and docs/guide.md, run as they stand there, with
# the native kvdump first on PATH, in a folder of this test's own that holds the files
# they name (made here byte by byte from the records that the examples show):
# - in a block between "<!-- kvdump examples: run by tests/tools/doc_examples.sh -->" and
#   "<!-- end of kvdump examples -->", a line "$ command" is run and its output must be
#   the lines after it (up to a line "...", which stands for more); every other line
#   that is not a comment is a command that must succeed;
# - $EDITOR is true (the example's hand edit changes nothing), and less copies to its
#   output as it does when that is not a terminal.
# Afterwards the files that the examples encode again must hold the bytes they came from.
#   doc_examples.sh <kvdump> <source dir> <work folder>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
kvdump=$(realpath "$1")
source_dir=$(cd "$2" && pwd)
work=$3
. "$source_dir/scripts/ownfolder.sh"
own_folder_fresh "$work"
mkdir -p "$work/bin"
ln -s "$kvdump" "$work/bin/kvdump"
command -v less >/dev/null || printf '#!/bin/sh\nexec cat "$@"\n' >"$work/bin/less"
chmod +x "$work/bin"/* 2>/dev/null || true
export PATH=$work/bin:$PATH EDITOR=true

# The streams the examples read, record by record.
python3 - "$work" <<'EOF'
import struct, sys
work = sys.argv[1]
def d(v): return struct.pack("<d", v)
def bits(b): return struct.pack("<Q", b)
def l(v): return struct.pack("<i", v)
def z(v): return struct.pack("<I", v)
def s(text):
    if text is None: return z(0)
    units = text.encode("utf-16-le") if isinstance(text, str) else text
    return z(len(units) + 2) + units + b"\0\0"
# '*(d l i z s b16)': the three groups whose first 13 records kvdump.md shows.
layers = (d(1.5) + l(-2) + l(7) + z(4294967295) + s("Layer 0 (walls)") + bytes(range(1, 17)) +
          bits(0x7ff8000000000001) + l(12) + l(-1) + z(0) + s("T\u00fcren") + bytes.fromhex("41424344454647484950515253545556") +
          d(-0.0) + l(0) + l(0) + z(1) + s("") + bytes(16))
for name in ("layer.bin", "layers.bin"):
    open(f"{work}/{name}", "wb").write(layers)
# '2(d s) s' and two trailing bytes.
open(f"{work}/greeting.bin", "wb").write(
    d(1.5) + s("Grüße") + bits(0xfff8000000000000) + s(None) + s(b"\x41\x00\x00\xd8") + b"\x0a\x0b")
# 'z z s *(d d s)'
open(f"{work}/drawing.bin", "wb").write(z(2) + z(1) + s("ground floor") + d(0) + d(12.5) + s("wall"))
# 'l 3(s i s d d d d) s': the drawing of examples/host_demo.cpp's layout.
floor = l(3)
for i, (layer, kind) in enumerate((("Walls", "line"), ("Doors", "arc"), ("Grid", "line"))):
    floor += s(layer) + l(i + 1) + s(kind) + d(0) + d(0) + d(10.5 * (i + 1)) + d(-2.25)
floor += s("C:\\site\\xref\\grid.dwg")
open(f"{work}/ground-floor.kvd", "wb").write(floor)
EOF
cp "$work/layers.bin" "$work/layers.original"
cp "$work/ground-floor.kvd" "$work/ground-floor.original"
# The JSON that the guide's --encode line reads: what its --json line writes.
(cd "$work" && kvdump --json "l 3(s i s d d d d) s" ground-floor.kvd >drawing.json)

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

begin='<!-- kvdump examples: run by tests/tools/doc_examples.sh -->'
end='<!-- end of kvdump examples -->'
run_block() {  # <document> <the block's lines>
  local doc=$1 line command expected actual code
  local -a lines
  mapfile -t lines <<<"$2"
  local i=0 n=${#lines[@]}
  while [ "$i" -lt "$n" ]; do
    line=${lines[$i]}
    i=$((i + 1))
    [ -n "$line" ] && [ "${line:0:1}" != "#" ] || continue
    if [ "${line:0:2}" = '$ ' ]; then
      command=${line:2}
      expected=()
      while [ "$i" -lt "$n" ] && [ "${lines[$i]:0:2}" != '$ ' ] && [ -n "${lines[$i]}" ]; do
        expected+=("${lines[$i]}")
        i=$((i + 1))
      done
      code=0
      actual=$(cd "$work" && bash -o pipefail -c "$command" 2>&1) || code=$?
      local shown=("${expected[@]}") more=0
      if [ "${shown[-1]}" = ... ]; then unset 'shown[-1]'; more=1; fi
      local want got
      want=$(printf '%s\n' "${shown[@]}")
      if [ "$more" = 1 ]; then got=$(head -n "${#shown[@]}" <<<"$actual"); else got=$actual; fi
      if [ "$code" = 0 ] && [ "$got" = "$want" ]; then
        pass "$doc: \$ $command (${#shown[@]} lines as shown)"
      else
        fail "$doc: \$ $command exited $code; shown (<) and output (>):"
        diff <(echo "$want") <(echo "$got") || true
      fi
    else
      code=0
      actual=$(cd "$work" && bash -o pipefail -c "$line" 2>&1) || code=$?
      if [ "$code" = 0 ]; then pass "$doc: $line"
      else fail "$doc: $line exited $code:"; echo "$actual" | head -20; fi
    fi
  done
}

for doc in docs/kvdump.md docs/guide.md; do
  blocks=0
  while IFS= read -r -d '' block; do
    blocks=$((blocks + 1))
    run_block "$doc" "$block"
  done < <(awk -v b="$begin" -v e="$end" '
      $0 == b { inside = 1; text = ""; next }
      $0 == e && inside { inside = 0; printf "%s%c", text, 0; next }
      inside && /^    / { text = text substr($0, 5) "\n" }
      inside && /^$/ { text = text "\n" }' "$source_dir/$doc")
  [ "$blocks" -gt 0 ] || fail "$doc has no kvdump examples between '$begin' and '$end'"
done

# What the examples wrote back must be the bytes they started from.
cmp -s "$work/layers.original" "$work/layers-fixed.bin" &&
  pass "layers-fixed.bin (to JSON and back) is layers.bin" ||
  fail "layers-fixed.bin differs from layers.bin"
cmp -s "$work/ground-floor.original" "$work/ground-floor.kvd" &&
  pass "ground-floor.kvd encoded from drawing.json holds the same bytes" ||
  fail "ground-floor.kvd encoded from drawing.json differs"

[ "$failures" -eq 0 ] || exit 1
own_folder_remove "$work"
