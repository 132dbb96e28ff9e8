#!/usr/bin/env bash
# Streams across bitness: the 32-bit and the 64-bit filer each write the sample stream
# (every record kind); both files must be byte-identical, and each must read back value
# for value through the filer of the other bitness. Runs in the 64-bit build's win64
# prefix, which runs 32-bit programs as well.
#   crossbitness.sh <wine-run.sh> <prefix> <x64-bin> <x86-bin> <work-dir>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
wine_run=$1
prefix=$2
bin64=$3
bin32=$4
work=$5

if [ ! -f "$bin32/filer_stream_samples.exe" ]; then
  echo "the 32-bit build is missing ($bin32/filer_stream_samples.exe):"
  echo "build the windows preset for the other half"
  exit 77
fi

. "$(dirname "$0")/../../scripts/ownfolder.sh"
own_folder_fresh "$work"
cd "$work"
win() { "$wine_run" --prefix "$prefix" "$@" | tr -d '\r'; }

win "$bin32/filer_stream_samples.exe" write from32.kvf
win "$bin64/filer_stream_samples.exe" write from64.kvf
cmp from32.kvf from64.kvf
echo "the same values saved by both bitnesses: identical bytes ($(stat -c %s from32.kvf))"
win "$bin64/filer_stream_samples.exe" check from32.kvf
win "$bin32/filer_stream_samples.exe" check from64.kvf
echo "each stream reads back through the filer of the other bitness"
