#!/usr/bin/env bash
# A stream written by Orvane.dll's filer under Wine, decoded to JSON and encoded back
# by kvdump.exe under Wine and by the native kvdump: both must give the stream back
# byte for byte, and both must print the same text and JSON.
#   roundtrip.sh <wine-run.sh> <prefix> <windows-bin> <native-kvdump> <work-dir>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
wine_run=$1
prefix=$2
bin=$3
native=$4
work=$5

. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
cd "$work"
win() { "$wine_run" --prefix "$prefix" "$@"; }

layout=$(win "$bin/filer_stream_writer.exe" filer.kvf | tr -d '\r')
echo "filer wrote $(stat -c %s filer.kvf) bytes, layout $layout"

win "$bin/kvdump.exe" --json "$layout" filer.kvf -o windows.json
win "$bin/kvdump.exe" --encode windows.json -o windows.kvf
cmp filer.kvf windows.kvf
win "$bin/kvdump.exe" "$layout" filer.kvf -o windows.txt
echo "kvdump.exe: JSON and back, byte for byte"

# -o replaces a file only when the run succeeds: again over the result (replaced), then
# from damaged JSON (kept as it was, no temporary file left; wine-run.sh passes the
# program's messages on standard output).
win "$bin/kvdump.exe" --encode windows.json -o windows.kvf
cmp filer.kvf windows.kvf
head -c 100 windows.json > damaged.json
status=0
win "$bin/kvdump.exe" --encode damaged.json -o windows.kvf > damaged.err 2>&1 || status=$?
if [ "$status" -ne 3 ] || ! grep -q '^kvdump: damaged.json: JSON ' damaged.err; then
  echo "kvdump.exe on damaged JSON: exit $status, $(cat damaged.err)" >&2
  exit 1
fi
cmp filer.kvf windows.kvf
if ls ./*.tmp >/dev/null 2>&1; then
  echo "kvdump.exe left a temporary file: $(ls ./*.tmp)" >&2
  exit 1
fi
echo "kvdump.exe: -o replaced only after success"

# -o through a symbolic link of the Unix file system, which Wine follows: the file it
# names is replaced and the link stays; a link to a missing file is refused and stays;
# a file without write permission (read-only for Windows) is refused.
cp filer.kvf linked.kvf
echo "old" > linked.kvf
ln -s linked.kvf link.kvf
win "$bin/kvdump.exe" --encode windows.json -o link.kvf
if [ ! -L link.kvf ] || ! cmp -s filer.kvf linked.kvf; then
  echo "kvdump.exe -o through a link: the link was replaced, or its file was not" >&2
  exit 1
fi
ln -s missing.kvf dangling.kvf
status=0
win "$bin/kvdump.exe" --encode windows.json -o dangling.kvf > dangling.err 2>&1 || status=$?
if [ "$status" -ne 4 ] || [ ! -L dangling.kvf ] || [ -e missing.kvf ] ||
   ! grep -q "it is a symbolic link to a missing file" dangling.err; then
  echo "kvdump.exe -o to a dangling link: exit $status, $(cat dangling.err)" >&2
  exit 1
fi
echo "old" > read-only.kvf
chmod a-w read-only.kvf
status=0
win "$bin/kvdump.exe" --encode windows.json -o read-only.kvf > read-only.err 2>&1 || status=$?
if [ "$status" -ne 4 ] || [ "$(cat read-only.kvf)" != old ] ||
   ! grep -q "Permission denied" read-only.err; then
  echo "kvdump.exe -o to a read-only file: exit $status, $(cat read-only.err)" >&2
  exit 1
fi
if ls ./*.tmp >/dev/null 2>&1; then
  echo "kvdump.exe left a temporary file: $(ls ./*.tmp)" >&2
  exit 1
fi
echo "kvdump.exe: -o replaces a link's file, refuses a dangling link and a read-only file"

if [ ! -x "$native" ]; then
  echo "native kvdump not built ($native): build the native preset for the other half"
  exit 77
fi
"$native" --json "$layout" filer.kvf -o native.json
"$native" --encode native.json -o native.kvf
cmp filer.kvf native.kvf
"$native" "$layout" filer.kvf -o native.txt
cmp windows.json native.json
cmp windows.txt native.txt
echo "native kvdump: JSON and back, byte for byte; the same text and JSON as kvdump.exe"
"$native" --encode windows.json -o crossed.kvf
cmp filer.kvf crossed.kvf
echo "JSON from kvdump.exe encoded natively: byte for byte"
