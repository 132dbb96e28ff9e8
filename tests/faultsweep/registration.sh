#!/usr/bin/env bash
# The registration sweep of the 64-bit tree, in its win64 prefix: the 64-bit build alone,
# then beside the 32-bit build (registered by the 32-bit regsvr32 first), then the 32-bit
# build's sweep (build/windows) beside the 64-bit build. At the end nothing of Orvane is
# left in either view.
#   registration.sh <wine-run.sh> <prefix> <x64-bin> <x86-bin>
set -uo pipefail
wine_run=$1
prefix=$2
bin64=$3
bin32=$4

if [ ! -f "$bin32/Orvane.dll" ]; then
  echo "the 32-bit build is missing ($bin32): build the windows preset for the other half"
  exit 77
fi
win() { "$wine_run" --prefix "$prefix" "$@" | tr -d '\r'; }
win cmd /c exit
dll64=$(win winepath -w "$bin64/Orvane.dll")
dll32=$(win winepath -w "$bin32/Orvane.dll")

status=0
step() { echo; echo "== $*"; }
run() {  # run <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

# A run that stopped half-way may have left a registration of either build.
win regsvr32 /u /s "$dll64" >/dev/null 2>&1
win --32 regsvr32 /u /s "$dll32" >/dev/null 2>&1

step "the 64-bit build alone"
run "sweep of the 64-bit registration alone" \
  win "$bin64/faultsweep.exe" --group registration --option alone

step "the 64-bit build beside the 32-bit one"
run "regsvr32 (32-bit) of the 32-bit DLL" win --32 regsvr32 /s "$dll32"
run "sweep of the 64-bit registration beside the 32-bit one" \
  win "$bin64/faultsweep.exe" --group registration --option beside
run "regsvr32 /u (32-bit) of the 32-bit DLL" win --32 regsvr32 /u /s "$dll32"

step "the 32-bit build beside the 64-bit one"
if [ -f "$bin32/faultsweep.exe" ]; then
  run "regsvr32 (64-bit) of the 64-bit DLL" win regsvr32 /s "$dll64"
  run "sweep of the 32-bit registration beside the 64-bit one" \
    win "$bin32/faultsweep.exe" --group registration --option beside
  run "regsvr32 /u (64-bit) of the 64-bit DLL" win regsvr32 /u /s "$dll64"
else
  echo "FAILED: $bin32/faultsweep.exe is missing (build the windows preset)"
  status=1
fi

step "nothing of Orvane left"
for view in 64 32; do
  for key in 'CLSID\{3212DB28-7051-4D55-9293-56BB0B330A50}' \
             'Interface\{592CCA62-02D7-4EA2-A855-AD294ED88F35}' \
             'TypeLib\{304D66EC-4F7E-4334-97C8-E1A773128EBC}' \
             'AppID\{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}' 'AppID\Orvane.DLL' \
             'Orvane.KvIStreamFiler' 'Orvane.KvIStreamFiler.1'; do
    if win reg query "HKCR\\$key" /reg:$view >/dev/null 2>&1; then
      echo "FAILED: HKCR\\$key is left in the $view-bit view"
      status=1
    fi
  done
done
[ $status = 0 ] && echo "ok: nothing left"
exit $status
