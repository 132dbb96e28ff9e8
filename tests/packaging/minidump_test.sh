#!/usr/bin/env bash
# A host crashes inside Orvane.dll under Wine and writes a minidump (crash_dump.exe); lldb,
# given Orvane.pdb, shows the crashing function of the library and its source line in
# frame 0, and without the PDB no source line. llvm-symbolizer maps the faulting
# address, read from the dump, to the same function and line.
#
# With --guide, the transcript of these commands (the examples of the guide's "Debugging"
# section) is compared with the guide's examples, addresses aside (they move with every
# change of the library's code): function names and source lines must be this run's, and
# the guide's faulting address must be the one its frame 0 and llvm-symbolizer show;
# ORVANE_UPDATE_GUIDE=1 writes the transcript into the guide instead.
#
#   minidump_test.sh <wine-run.sh> <llvm version> <bin folder> <work folder> <source dir>
#                    [--guide <guide.md>]
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
wine_run=$1
v=$2
bin=$3
work=$4
source_dir=$5
guide=
[ "${6:-}" = --guide ] && guide=$7
lldb=lldb-$v symbolizer=llvm-symbolizer-$v

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
mkdir -p "$work/run" "$work/with-pdb" "$work/without-pdb"

# The crash, in a folder of its own (Wine's programs take the working folder of the run).
# (The earlier release binds the host's Ivorak.dll at load time: its test double comes along.)
cp "$bin/crash_dump.exe" "$bin/Orvane.dll" "$bin"/lib*.dll "$work/run/"
[ ! -f "$bin/Ivorak.dll" ] || cp "$bin/Ivorak.dll" "$work/run/"
code=0
(cd "$work/run" && "$wine_run" ./crash_dump.exe crash.dmp >output.txt 2>&1) || code=$?
if [ "$code" = 3 ] && grep -q '^exception 0xC0000005 at .*, dump written' "$work/run/output.txt" &&
   [ -s "$work/run/crash.dmp" ]; then
  pass "crash_dump.exe crashed with an access violation and wrote a dump: $(head -1 "$work/run/output.txt")"
else
  fail "crash_dump.exe exited $code without a dump:"
  cat "$work/run/output.txt"
  exit 1
fi
address=$(sed -n 's/^exception 0xC0000005 at \([0-9A-Fa-f]*\),.*/0x\1/p' "$work/run/output.txt" |
          tr 'A-F' 'a-f')

# The line that writes through the caller's pointer in the table's lookup.
store_lines=$(grep -n '^\s*\*pRGB = ' "$source_dir/color/colindexmap.cpp" | cut -d: -f1 | tr '\n' ' ')

# lldb reads the dump; Wine writes no CodeView records into it, so lldb takes the module
# from the folder of the dump (the DLL that crashed) and the symbols from the PDB given.
frame0() {  # <lldb output>: the line of frame 0
  grep -m1 -E '^\s*(\* )?frame #0:' <<<"$1" || true
}
for kind in with-pdb without-pdb; do
  cp "$work/run/crash.dmp" "$work/run/Orvane.dll" "$work/$kind/"
done
cp "$bin/Orvane.pdb" "$work/with-pdb/"
with=$(cd "$work/with-pdb" &&
       "$lldb" -b -c crash.dmp -o "target symbols add Orvane.pdb" -o "bt 3" 2>&1) || true
line=$(frame0 "$with")
if [[ "$line" =~ Orvane\.dll\`CKvColIndexMap::GetColRGBbyIndex.*\ at\ colindexmap\.cpp:([0-9]+) ]] &&
   [[ " $store_lines" == *" ${BASH_REMATCH[1]} "* ]]; then
  pass "lldb with Orvane.pdb, frame 0:${line#*:}"
else
  fail "lldb with Orvane.pdb: expected CKvColIndexMap::GetColRGBbyIndex at colindexmap.cpp line" \
       "$store_lines in frame 0:"
  echo "$with"
fi
without=$(cd "$work/without-pdb" && "$lldb" -b -c crash.dmp -o "bt 1" 2>&1) || true
line=$(frame0 "$without")
# (lldb names the function from the export table, but knows no source.)
if [[ "$line" == *Orvane.dll* ]] && [[ "$line" != *colindexmap.cpp* ]]; then
  pass "lldb without the PDB, frame 0 has no source line:${line#*:}"
else
  fail "lldb without the PDB, frame 0: '$line'"
  echo "$without"
fi

# llvm-symbolizer on the faulting address, the PDB beside the DLL.
symbolized=$("$symbolizer" --obj="$work/with-pdb/Orvane.dll" "$address")
if grep -q '^CKvColIndexMap::GetColRGBbyIndex' <<<"$symbolized" &&
   grep -qE '^/orvane/color/colindexmap\.cpp:[0-9]+' <<<"$symbolized"; then
  pass "llvm-symbolizer $address: $(echo "$symbolized" | grep -v '^$' | tr '\n' ' ')"
else
  fail "llvm-symbolizer $address gave:"
  echo "$symbolized"
fi

if [ -n "$guide" ]; then
  # The transcript: commands as a user types them in the folder of the dump.
  transcript=$work/transcript.md
  {
    echo "    \$ $lldb -b -c crash.dmp -o \"target symbols add Orvane.pdb\" -o \"bt 3\""
    sed -e 's/^/    /' -e 's/ *$//' <<<"$with"
    echo "    \$ llvm-symbolizer-$v --obj=Orvane.dll $address"
    grep -v '^$' <<<"$symbolized" | sed 's/^/    /'
  } | sed "s|$work/with-pdb/||g" >"$transcript"
  begin='<!-- debugging example: produced by tests/packaging/minidump_test.sh -->'
  end='<!-- end of debugging example -->'
  shown=$(sed -n "\|^$begin\$|,\|^$end\$|p" "$guide" | sed '1d;$d')
  normalise() { sed -E 's/0x[0-9a-fA-F]+/0x#/g'; }
  # The one address the example is about, where the guide shows it.
  shown_addresses=$(printf '%s\n' "$shown" |
    sed -n -E 's/.*encountered at address (0x[0-9a-f]+).*/\1/p; s/.*frame #0: (0x[0-9a-f]+) .*/\1/p;
               s/.*llvm-symbolizer-[0-9]+ --obj=Orvane\.dll (0x[0-9a-f]+)$/\1/p' | sort -u)
  if [ "${ORVANE_UPDATE_GUIDE:-}" = 1 ]; then
    python3 - "$guide" "$transcript" "$begin" "$end" <<'EOF'
import sys
guide, transcript, begin, end = sys.argv[1:]
text = open(guide).read()
head, rest = text.split(begin + "\n", 1)
_, tail = rest.split(end + "\n", 1)
open(guide, "w").write(head + begin + "\n" + open(transcript).read() + end + "\n" + tail)
EOF
    pass "the guide's debugging example written from this run"
  elif [ -z "$shown" ]; then
    fail "$guide has no debugging example between '$begin' and '$end'"
  elif [ "$(wc -l <<<"$shown_addresses")" != 1 ]; then
    fail "the guide's debugging example shows different faulting addresses: $(echo $shown_addresses)"
  elif [ "$(normalise <<<"$shown")" = "$(normalise <"$transcript")" ]; then
    pass "the guide's debugging example is this run's, addresses aside (the guide's: $shown_addresses, this run's: $address)"
  else
    fail "the guide's debugging example differs from this run's, addresses aside (ORVANE_UPDATE_GUIDE=1 rewrites it):"
    diff <(normalise <<<"$shown") <(normalise <"$transcript") || true
  fi
fi

if [ "$failures" -eq 0 ]; then own_folder_remove "$work"; fi
[ "$failures" -eq 0 ]
